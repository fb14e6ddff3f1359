// The celebration's confetti when the view mounts before the window has its
// full size: Expand from the mini bar renders the full layout while the
// window is still the 64 px strip, and the shell grows it a moment later.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, FULL, hostState, makeState, MINI, openPage, sharedSuite, task } from './harness.mjs';

const T = new Date(2026, 2, 4, 10, 0, 0).getTime();
const MIN = 60_000;

const suite = sharedSuite();

/** The canvas's drawing size, its displayed size, its box and how many pixels it painted. */
const canvasReport = (canvas) =>
  canvas.evaluate((c, strip) => {
    const box = c.parentElement;
    let painted = 0;
    let paintedBelowStrip = 0;
    if (c.width > 0 && c.height > 0) {
      const { data } = c.getContext('2d').getImageData(0, 0, c.width, c.height);
      for (let i = 3; i < data.length; i += 4) {
        if (data[i] === 0) continue;
        painted += 1;
        if ((i - 3) / 4 / c.width >= strip) paintedBelowStrip += 1;
      }
    }
    return { width: c.width, height: c.height, boxWidth: box.clientWidth, boxHeight: box.clientHeight, painted, paintedBelowStrip };
  }, MINI.height);

describe('confetti', () => {
  it('after completing in the mini bar and Expand, the canvas takes the full layout\'s size and paints', async () => {
    const state = makeState({
      now: T,
      tasks: [task({ id: 'm', title: 'Mini task', status: 'active', segments: [{ start: T - MIN, end: null }] }), task({ id: 'n', title: 'Other', order: 1 })],
    });
    const { page, context, pageErrors } = await openPage(suite, { state, clock: T });
    await page.getByRole('region', { name: 'Current task' }).waitFor();
    await page.keyboard.press('Meta+m');
    const bar = page.getByTestId('mini-bar');
    await bar.waitFor();
    await page.setViewportSize(MINI);
    await bar.getByRole('button', { name: 'Complete' }).click();
    await bar.getByText('Vantor', { exact: true }).waitFor();

    await bar.getByRole('button', { name: 'Expand' }).click();
    const celebration = page.getByTestId('celebration');
    // Mounted in the strip, where the view has (almost) no height yet.
    await celebration.waitFor({ state: 'attached' });
    const early = await canvasReport(celebration.locator('canvas'));
    assert.ok(early.boxHeight < MINI.height, `box ${early.boxHeight} px high in the strip`);
    await eventually(async () => assert.deepEqual((await hostState(page)).sizes.at(-1), [FULL.width, FULL.height]));
    await page.setViewportSize(FULL);

    const grown = await eventually(async () => {
      await page.clock.runFor(100); // a few animation frames
      const r = await canvasReport(celebration.locator('canvas'));
      assert.ok(r.boxHeight > MINI.height * 3, `box ${r.boxHeight} px high in the full layout`);
      assert.deepEqual([r.width, r.height], [r.boxWidth, r.boxHeight]);
      assert.ok(r.painted > 0, 'no confetti painted');
      return r;
    });
    // The particles started in the grown view (from 30 % of its height),
    // not in the strip it mounted in.
    assert.ok(grown.paintedBelowStrip > 0, 'no confetti below the strip');
    assert.deepEqual(pageErrors, []);
    await context.close();
  });
});
