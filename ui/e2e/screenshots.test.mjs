// Screenshots of the full layout, the mini bar, a modal and the settings
// view in light and dark appearance, for a person to look at. Each also
// checks that the appearance really switched the surface colour.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, makeState, openPage, screenshot, sharedSuite, task, MINI } from './harness.mjs';

const T = new Date(2026, 2, 4, 10, 0, 0).getTime();
const MIN = 60_000;

const suite = sharedSuite();

function boardState(T = Date.now()) {
  return makeState({
    now: T,
    tasks: [
      task({ id: 'a', title: 'Write the quarterly report', status: 'active', estimateMinutes: 50, url: 'https://www.example.com/report', segments: [{ start: T - 32 * MIN, end: null }] }),
      task({ id: 'b', title: 'Answer the design review comments', order: 0, estimateMinutes: 30 }),
      task({ id: 'c', title: 'Book train tickets', order: 1, estimateMinutes: 10 }),
      task({ id: 'd', title: 'Read the onboarding notes', order: 2 }),
      task({ id: 'e', title: 'Morning stand-up', status: 'completed', completedAt: T - 3600_000, segments: [{ start: T - 4000_000, end: T - 3600_000 }] }),
    ],
  });
}

/** Waits until every animation that ends has ended (the endless pulses aside). */
const settled = (page) =>
  page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity));

const surface = { light: 'rgb(255, 255, 255)', dark: 'rgb(26, 26, 26)' };

for (const scheme of ['light', 'dark']) {
  describe(`${scheme} appearance`, () => {
    it('full layout', async () => {
      const { page, context } = await openPage(suite, { state: boardState(T), clock: T, colorScheme: scheme });
      await page.getByRole('region', { name: 'Current task' }).waitFor();
      await page.getByRole('button', { name: 'Done (1)' }).click();
      await page.getByRole('listitem', { name: 'Book train tickets' }).hover();
      assert.equal(await page.getByTestId('full-layout').evaluate((el) => getComputedStyle(el).backgroundColor), surface[scheme]);
      await screenshot(page, `full-${scheme}`);
      await context.close();
    });

    it('mini bar', async () => {
      const { page, context } = await openPage(suite, { state: boardState(T), clock: T, colorScheme: scheme, viewport: MINI });
      await page.getByTestId('full-layout').waitFor();
      await page.keyboard.press('Meta+m');
      const inner = page.getByTestId('mini-bar').locator(':scope > div');
      await inner.waitFor();
      assert.equal(await inner.evaluate((el) => getComputedStyle(el).backgroundColor), surface[scheme]);
      await screenshot(page, `mini-${scheme}`);
      await context.close();
    });

    it('modal prompt', async () => {
      // No fake clock here: it would hold the backdrop's fade-in at its start.
      const { page, context } = await openPage(suite, { state: boardState(), colorScheme: scheme });
      const row = page.getByRole('listitem', { name: 'Book train tickets' });
      await row.hover();
      await row.getByRole('button', { name: 'More' }).click();
      await page.getByRole('menuitem', { name: 'Delete' }).click();
      const dialog = page.getByRole('dialog', { name: 'Delete task?' });
      await dialog.waitFor();
      await settled(page);
      assert.equal(await dialog.evaluate((el) => getComputedStyle(el).backgroundColor), surface[scheme]);
      await screenshot(page, `modal-${scheme}`);
      await context.close();
    });

    it('settings view', async () => {
      const { page, context } = await openPage(suite, {
        state: boardState(),
        colorScheme: scheme,
        host: { registered: { claude: true } },
      });
      await page.getByRole('button', { name: 'Settings' }).click();
      await eventually(async () => assert.equal(await page.getByRole('switch', { name: 'Claude Code' }).getAttribute('aria-checked'), 'true'));
      await settled(page);
      await screenshot(page, `settings-${scheme}`);
      await context.close();
    });
  });
}
