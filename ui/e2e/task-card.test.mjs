// The active task card: its clock in both modes, overtime and pause looks,
// the controls under the pointer and the keys, breaks, the URL chip, notes,
// and the celebration that completing opens.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { CELEBRATION_PHRASES, eventually, lastSaved, makeState, openPage, sharedSuite, task } from './harness.mjs';

const T = new Date(2026, 2, 4, 10, 0, 0).getTime(); // a Wednesday morning, local time
const MIN = 60_000;

const suite = sharedSuite();

/** Opens the page at the paused time T with one current task and a pending one. */
async function withCurrent(fields, extra = {}) {
  const current = task({ id: 'cur', title: 'Focus task', status: 'active', order: 0, ...fields });
  const other = task({ id: 'oth', title: 'Next up', order: 1 });
  const opened = await openPage(suite, { clock: T, state: makeState({ now: T, tasks: [current, other], ...extra }) });
  const card = opened.page.getByRole('region', { name: 'Current task' });
  return { ...opened, card, timer: opened.page.getByTestId('task-timer') };
}

const clockCases = [
  {
    name: 'countdown of the remaining estimate',
    fields: { estimateMinutes: 25, segments: [{ start: T - 10 * MIN, end: null }] },
    shows: '15:00', after1s: '14:59', toggled: '10:01', state: 'active',
  },
  {
    name: 'no estimate counts up in countdown mode',
    fields: { estimateMinutes: 0, segments: [{ start: T - 5 * MIN, end: null }] },
    shows: '05:00', after1s: '05:01', toggled: '05:01', state: 'active',
  },
  {
    name: 'an hour or more shows hours',
    fields: { estimateMinutes: 0, segments: [{ start: T - 90 * MIN, end: T - 28 * MIN }, { start: T - 3000, end: null }] },
    shows: '1:02:03', after1s: '1:02:04', toggled: '1:02:04', state: 'active',
  },
  {
    name: 'overtime shows the whole focus time with a plus',
    fields: { estimateMinutes: 25, segments: [{ start: T - 26 * MIN, end: null }] },
    shows: '+26:00', after1s: '+26:01', toggled: '+26:01', state: 'overtime',
  },
  {
    name: 'paused overtime keeps the red look and stops the clock',
    fields: { status: 'paused', estimateMinutes: 25, segments: [{ start: T - 26 * MIN, end: T }] },
    shows: '+26:00', after1s: '+26:00', toggled: '+26:00', state: 'overtime',
  },
  {
    name: 'paused within the estimate',
    fields: { status: 'paused', estimateMinutes: 25, segments: [{ start: T - 10 * MIN, end: T - MIN }] },
    shows: '16:00', after1s: '16:00', toggled: '09:00', state: 'paused',
  },
];

describe('timer display', () => {
  for (const c of clockCases) {
    it(c.name, async () => {
      const { page, context, card, timer } = await withCurrent(c.fields);
      await eventually(async () => assert.equal(await timer.textContent(), c.shows));
      assert.equal(await card.getAttribute('data-state'), c.state);
      await page.clock.runFor(1000);
      await eventually(async () => assert.equal(await timer.textContent(), c.after1s));
      await timer.click({ force: true });
      await eventually(async () => assert.equal(await timer.textContent(), c.toggled));

      const look = await card.evaluate((el) => {
        const cs = getComputedStyle(el);
        return { border: cs.borderTopColor, animation: cs.animationName };
      });
      const timerColor = await timer.evaluate((el) => getComputedStyle(el).color);
      const pauseMarks = await page.getByTestId('pause-mark').count();
      if (c.state === 'overtime') {
        assert.deepEqual(look, { border: 'rgb(239, 68, 68)', animation: 'pulse-red' });
        assert.equal(timerColor, 'rgb(239, 68, 68)');
      } else if (c.state === 'paused') {
        assert.deepEqual(look, { border: 'rgb(156, 163, 175)', animation: 'none' });
        assert.equal(timerColor, 'rgb(156, 163, 175)');
      } else {
        assert.deepEqual(look, { border: 'rgb(34, 197, 94)', animation: 'pulse-gold' });
        assert.equal(timerColor, 'rgb(26, 26, 26)');
      }
      assert.equal(pauseMarks, c.fields.status === 'paused' ? 1 : 0);
      await context.close();
    });
  }
});

describe('task controls', () => {
  it('pause, resume, skip from the controls under the pointer', async () => {
    const { page, context, card } = await withCurrent({ segments: [{ start: T - MIN, end: null }] });
    const pause = page.getByRole('button', { name: 'Pause (Space)' });
    // Hidden until the pointer is over the top area.
    await assert.rejects(pause.click({ timeout: 500 }));
    await card.hover();
    await pause.click();
    await eventually(async () => assert.equal(await card.getAttribute('data-state'), 'paused'));
    await page.getByRole('button', { name: 'Resume (Space)' }).click();
    await eventually(async () => assert.equal(await card.getAttribute('data-state'), 'active'));
    await page.getByRole('button', { name: 'Skip (S)' }).click();
    await eventually(async () => assert.equal(await card.count(), 0));
    // Skipped tasks return to their place in the pending list.
    assert.deepEqual(await page.getByRole('list', { name: 'Pending tasks' }).getByRole('listitem').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))), [
      'Focus task',
      'Next up',
    ]);
    await context.close();
  });

  it('break from the card shows the break card counting from the break; End break resumes', async () => {
    const { page, context, card } = await withCurrent({ segments: [{ start: T - 20 * MIN, end: null }] });
    await card.hover();
    await page.getByRole('button', { name: 'Break (B)' }).click();
    const brk = page.getByRole('region', { name: 'Break' });
    await brk.getByText('On a break').waitFor();
    assert.equal(await card.count(), 0);
    assert.equal(await page.getByTestId('break-timer').textContent(), '00:00');
    await page.clock.runFor(3000);
    await eventually(async () => assert.equal(await page.getByTestId('break-timer').textContent(), '00:03'));
    await brk.getByRole('button', { name: /End break/ }).click();
    await eventually(async () => assert.equal(await card.getAttribute('data-state'), 'active'));
    await context.close();
  });

  it('the keys act on the current task; during a break only b and space', async () => {
    const { page, context, card } = await withCurrent({ segments: [{ start: T - MIN, end: null }] });
    await card.waitFor();
    const steps = [
      { key: ' ', expect: 'paused' },
      { key: ' ', expect: 'active' },
      { key: 'Shift+S', expect: 'active' }, // letters are compared exactly
      { key: 'b', expect: 'break' },
      { key: 'Enter', expect: 'break' },
      { key: 's', expect: 'break' },
      { key: ' ', expect: 'active' },
      { key: 'b', expect: 'break' },
      { key: 'b', expect: 'active' },
    ];
    for (const step of steps) {
      await page.keyboard.press(step.key === ' ' ? 'Space' : step.key);
      await eventually(async () => {
        const onBreak = await page.getByRole('region', { name: 'Break' }).count();
        const state = onBreak ? 'break' : await card.getAttribute('data-state');
        assert.equal(state, step.expect, `after ${JSON.stringify(step.key)}`);
      });
    }
    await page.keyboard.press('s');
    await eventually(async () => assert.equal(await card.count(), 0));
    await page.getByRole('listitem', { name: 'Focus task' }).waitFor();
    await context.close();
  });

  it('Enter completes: the celebration shows a phrase, makes no GIF request without a key, ends after 5 s', async () => {
    const requests = [];
    const { page, context, card } = await withCurrent({ segments: [{ start: T - MIN, end: null }] });
    page.on('request', (r) => requests.push(r.url()));
    await card.waitFor();
    await page.keyboard.press('Enter');
    const celebration = page.getByTestId('celebration');
    await celebration.waitFor();
    const phrase = await celebration.locator('p').textContent();
    assert.ok(CELEBRATION_PHRASES.includes(phrase), `unexpected phrase ${phrase}`);
    assert.equal(await page.getByRole('list', { name: 'Pending tasks' }).count(), 0);
    // The list progress stays above it.
    await page.getByTestId('list-progress').getByText('1/2 tasks').waitFor();
    await page.clock.runFor(4900);
    assert.equal(await celebration.count(), 1);
    await page.clock.runFor(200);
    await eventually(async () => assert.equal(await celebration.count(), 0));
    await page.getByRole('button', { name: 'Done (1)' }).waitFor();
    assert.deepEqual(requests.filter((u) => u.includes('/v2/search')), []);
    await context.close();
  });

  it('a click on the celebration ends it; with celebrations off none shows', async () => {
    const { page, context, card } = await withCurrent({ segments: [{ start: T - MIN, end: null }] });
    await card.hover();
    await page.getByRole('button', { name: 'Complete (Enter)' }).click();
    await page.getByTestId('celebration').click();
    await eventually(async () => assert.equal(await page.getByTestId('celebration').count(), 0));
    await context.close();

    const off = await withCurrent({ segments: [{ start: T - MIN, end: null }] }, { settings: { celebrationsEnabled: false } });
    await off.card.waitFor();
    await off.page.keyboard.press('Enter');
    await off.page.getByRole('button', { name: 'Done (1)' }).waitFor();
    assert.equal(await off.page.getByTestId('celebration').count(), 0);
    await off.context.close();
  });

  it('a current task of another list shows no card until that list is shown', async () => {
    const { page, context, card } = await withCurrent({ listId: 'this-week', segments: [{ start: T - MIN, end: null }] });
    await page.getByRole('listitem', { name: 'Next up' }).waitFor();
    assert.equal(await card.count(), 0);
    await page.getByRole('button', { name: 'Today' }).first().click();
    await page.getByRole('menuitem', { name: 'This Week' }).click();
    await card.waitFor();
    await context.close();
  });
});

describe('URL chip and notes', () => {
  it('shows the host without www. and opens the stored URL', async () => {
    const url = 'https://www.example.com/path?q=1';
    const { page, context } = await withCurrent({ url, segments: [{ start: T, end: null }] });
    const chip = page.getByRole('button', { name: 'example.com' });
    assert.equal(await chip.getAttribute('title'), url);
    await chip.click();
    await eventually(async () => assert.deepEqual(await page.evaluate(() => window.__fakeHost.opened), [url]));
    await context.close();
  });

  it('a text without a scheme shows itself and fails to open with the console text', async () => {
    const { page, context, consoleLines } = await withCurrent({ url: 'notes.txt', segments: [{ start: T, end: null }] });
    await page.getByRole('button', { name: 'notes.txt' }).click();
    await eventually(async () => assert.ok(consoleLines.some((l) => l.startsWith('Failed to open URL:')), consoleLines.join('\n')));
    assert.deepEqual(await page.evaluate(() => window.__fakeHost.opened), []);
    await context.close();
  });

  it('the notes editor: toggle texts, edits saved, typed letters never act as shortcuts', async () => {
    const { page, context, card } = await withCurrent({ segments: [{ start: T, end: null }] });
    await card.getByRole('button', { name: 'Add notes' }).click();
    const notes = card.getByRole('textbox', { name: 'Notes' });
    assert.equal(await notes.getAttribute('placeholder'), 'Notes...');
    await notes.click();
    await page.keyboard.type('s b ok');
    assert.equal(await card.getAttribute('data-state'), 'active');
    await card.getByRole('button', { name: 'Hide notes' }).click();
    await card.getByRole('button', { name: 'Show notes' }).waitFor();
    await page.clock.runFor(2500);
    const doc = await eventually(async () => {
      const d = await lastSaved(page);
      assert.equal(d?.tasks.cur.notes, 's b ok');
      return d;
    });
    assert.equal(doc.tasks.cur.status, 'active');
    await context.close();
  });

  it('moving the pointer onto the top area takes the focus out of the title field', async () => {
    const { page, context, card } = await withCurrent({ segments: [{ start: T, end: null }] });
    await page.getByRole('textbox', { name: 'Task title' }).click();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Task title');
    const box = await card.getByText('Focus task').boundingBox();
    await page.mouse.move(box.x + 5, box.y + box.height / 2);
    await eventually(async () => assert.equal(await page.evaluate(() => document.activeElement === document.body), true));
    // Now the shortcut keys reach the task again.
    await page.keyboard.press('Space');
    await eventually(async () => assert.equal(await card.getAttribute('data-state'), 'paused'));
    await context.close();
  });
});
