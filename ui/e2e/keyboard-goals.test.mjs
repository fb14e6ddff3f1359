// What a person does in the window, done by keyboard alone: every control
// is reached with Tab (or the arrow keys inside a menu or a radio group)
// and worked with Enter, Space, the arrows and Escape. One case per goal:
//
//   1 add a task            13 edit a title (Enter)   25 create a list
//   2 set its estimate      14 edit (F2), Esc cancels 26 delete a list
//   3 start a row's task    15 edit an estimate       27 settings open/close
//   4 pause and resume      16 reorder                28 choose an accent
//   5 complete              17 cancel a reorder       29 window opacity
//   6 skip                  18 duplicate              30 flip a switch
//   7 break on and off (B)  19 move to another list   31 weekly summary
//   8 end break (button)    20 delete a task          32 mini bar and back
//   9 the card's buttons    21 cancel a delete        33 hide the window
//  10 switch the clock      22 move to Today          34 the break prompt
//  11 open the task's link  23 reopen a done task     35 the check-in prompt
//  12 write notes           24 switch lists
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, hostState, lastSaved, makeState, openPage, sharedSuite, task, DEFAULT_LISTS } from './harness.mjs';

const T = new Date(2026, 2, 4, 10, 0, 0).getTime();
const MIN = 60_000;

const suite = sharedSuite();

const running = (fields = {}) =>
  task({ id: 'cur', title: 'Write report', status: 'active', order: 0, estimateMinutes: 25, url: 'https://example.com/a', segments: [{ start: T - 5 * MIN, end: null }], ...fields });
const pending = () => [task({ id: 'p1', title: 'Call the bank', order: 1, estimateMinutes: 15 }), task({ id: 'p2', title: 'Plan the week', order: 2 })];
const done = () => task({ id: 'd1', title: 'Read mail', status: 'completed', order: 3, completedAt: T - MIN, segments: [{ start: T - 9 * MIN, end: T - MIN }] });
const lists = [...DEFAULT_LISTS, { id: 'side', name: 'Side', type: 'custom', order: DEFAULT_LISTS.length }];

async function open({ tasks = [running(), ...pending(), done()], settings = {}, host, activeListId, realClock = false } = {}) {
  // The drag library measures the rows in animation frames, which a paused clock holds back.
  const clock = realClock ? undefined : T;
  const opened = await openPage(suite, { clock, host, state: makeState({ now: realClock ? Date.now() : T, tasks, settings, lists, activeListId }) });
  await opened.page.locator('#root > *').first().waitFor();
  return opened;
}

/** Presses Tab (or Shift+Tab) until `target` has the focus; fails when it is never reached. */
async function tabTo(page, target, { back = false, max = 60 } = {}) {
  const handle = await target.elementHandle();
  for (let i = 0; i < max; i++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    if (await handle.evaluate((el) => el === document.activeElement)) return;
  }
  assert.fail(`never reached by Tab: ${target}`);
}

const focused = (page) => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent);
async function saved(page) {
  await page.clock.runFor(2500);
  return lastSaved(page);
}
// The drag library's own (assertive) live region.
const dragSays = (page, re) => eventually(async () => assert.match(await page.locator('[aria-live="assertive"]').first().textContent(), re));
const row = (page, title) => page.getByRole('listitem', { name: title, exact: true });
const pendingTitles = (page) => page.getByRole('list', { name: 'Pending tasks' }).getByRole('listitem').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
/** Opens the delete confirmation of `title` from its row's menu, by keyboard (Delete is the menu's last item). */
async function askToDelete(page, title) {
  await tabTo(page, page.getByRole('button', { name: `More actions for ${title}` }));
  await page.keyboard.press('Enter');
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await page.getByRole('dialog', { name: 'Delete task?' }).waitFor();
}

const GOALS = [
  ['1 add a task by Enter', {}, async (page) => {
    await tabTo(page, page.getByRole('textbox', { name: 'Task title' }));
    await page.keyboard.type('Buy milk');
    await page.keyboard.press('Enter');
    await row(page, 'Buy milk').waitFor();
  }],
  ['2 set the new task\'s estimate', { realClock: true }, async (page) => {
    await tabTo(page, page.getByRole('textbox', { name: 'Task title' }));
    await page.keyboard.type('Estimated');
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'Estimate 0m');
    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal(await focused(page), 'Minutes'));
    await page.keyboard.type('30');
    // Enter in the estimate adds the task, as it does in the title.
    await page.keyboard.press('Enter');
    await row(page, 'Estimated').getByText('30m').waitFor();
  }],
  ['3 start a row\'s task', { tasks: pending() }, async (page) => {
    await tabTo(page, page.getByRole('button', { name: 'Start Call the bank' }));
    await page.keyboard.press('Enter');
    await page.getByRole('region', { name: 'Current task' }).getByText('Call the bank').waitFor();
  }],
  ['4 pause and resume with Space', {}, async (page) => {
    const card = page.getByRole('region', { name: 'Current task' });
    await page.keyboard.press('Space');
    await eventually(async () => assert.equal(await card.getAttribute('data-state'), 'paused'));
    await page.keyboard.press('Space');
    await eventually(async () => assert.equal(await card.getAttribute('data-state'), 'active'));
  }],
  ['5 complete with Enter', { settings: { celebrationsEnabled: false } }, async (page) => {
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Done (2)' }).waitFor();
  }],
  ['6 skip with S', {}, async (page) => {
    await page.keyboard.press('s');
    await eventually(async () => assert.equal(await page.getByRole('region', { name: 'Current task' }).count(), 0));
    await row(page, 'Write report').waitFor();
  }],
  ['7 break on and off with B', {}, async (page) => {
    await page.keyboard.press('b');
    await page.getByRole('region', { name: 'Break' }).waitFor();
    await page.keyboard.press('b');
    await page.getByRole('region', { name: 'Current task' }).waitFor();
  }],
  ['8 end a break with its button', {}, async (page) => {
    await page.keyboard.press('b');
    await tabTo(page, page.getByRole('button', { name: /End break/ }));
    await page.keyboard.press('Enter');
    await page.getByRole('region', { name: 'Current task' }).waitFor();
  }],
  ['9 the card\'s buttons, shown on focus', {}, async (page) => {
    const pause = page.getByRole('button', { name: 'Pause (Space)' });
    await tabTo(page, pause);
    await eventually(async () => assert.equal(await pause.evaluate((el) => getComputedStyle(el.parentElement.parentElement).opacity), '1'));
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Resume (Space)' }).waitFor();
  }],
  ['10 switch the clock', {}, async (page) => {
    await tabTo(page, page.getByRole('button', { name: /^Counting down/ }));
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Counting up 05:00' }).waitFor();
  }],
  ['11 open the task\'s link', {}, async (page) => {
    await tabTo(page, page.getByRole('button', { name: 'example.com' }));
    await page.keyboard.press('Enter');
    await eventually(async () => assert.deepEqual((await hostState(page)).opened, ['https://example.com/a']));
  }],
  ['12 write notes for the current task', {}, async (page) => {
    await tabTo(page, page.getByRole('button', { name: 'Add notes' }));
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    await page.keyboard.type('see mail');
    assert.equal(await page.getByRole('textbox', { name: 'Notes' }).inputValue(), 'see mail');
  }],
  ['13 edit a title with Enter on its row', {}, async (page) => {
    await tabTo(page, row(page, 'Call the bank'));
    await page.keyboard.press('Enter');
    await page.keyboard.type('Call the bank today');
    await page.keyboard.press('Enter');
    await row(page, 'Call the bank today').waitFor();
    assert.equal(await focused(page), 'Call the bank today');
  }],
  ['14 F2 opens the editor, Escape cancels it', {}, async (page) => {
    await tabTo(page, row(page, 'Plan the week'));
    await page.keyboard.press('F2');
    await page.keyboard.type('Nope');
    await page.keyboard.press('Escape');
    await row(page, 'Plan the week').waitFor();
    assert.equal(await focused(page), 'Plan the week');
  }],
  ['15 edit a row\'s estimate', {}, async (page) => {
    await tabTo(page, row(page, 'Call the bank'));
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Control+a');
    await page.keyboard.type('45');
    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal((await saved(page)).tasks.p1.estimateMinutes, 45));
  }],
  ['16 reorder with the handle', { tasks: pending(), realClock: true }, async (page) => {
    await tabTo(page, page.getByRole('button', { name: 'Drag to reorder Call the bank' }));
    await page.keyboard.press('Space');
    await dragSays(page, /Call the bank.*position 1 of 2/);
    await page.keyboard.press('ArrowDown');
    await dragSays(page, /Call the bank moved to position 2 of 2/);
    await page.keyboard.press('Space');
    await eventually(async () => assert.deepEqual(await pendingTitles(page), ['Plan the week', 'Call the bank']));
    await eventually(async () => assert.match(await page.locator('[aria-live="assertive"]').first().textContent(), /Call the bank dropped at position 2 of 2/));
    assert.equal(await focused(page), 'Drag to reorder Call the bank');
  }],
  ['17 Escape cancels a reorder', { tasks: pending(), realClock: true }, async (page) => {
    await tabTo(page, page.getByRole('button', { name: 'Drag to reorder Call the bank' }));
    await page.keyboard.press('Space');
    await dragSays(page, /Call the bank.*position 1 of 2/);
    await page.keyboard.press('ArrowDown');
    await dragSays(page, /moved to position 2 of 2/);
    await page.keyboard.press('Escape');
    await eventually(async () => assert.match(await page.locator('[aria-live="assertive"]').first().textContent(), /Reordering cancelled/));
    assert.deepEqual(await pendingTitles(page), ['Call the bank', 'Plan the week']);
    assert.equal(await focused(page), 'Drag to reorder Call the bank');
  }],
  ['18 duplicate a task', {}, async (page) => {
    await tabTo(page, page.getByRole('button', { name: 'More actions for Plan the week' }));
    await page.keyboard.press('Enter');
    assert.equal(await focused(page), 'Duplicate');
    await page.keyboard.press('Enter');
    await eventually(async () => assert.deepEqual(await pendingTitles(page), ['Call the bank', 'Plan the week', 'Plan the week']));
  }],
  ['19 move a task to another list', {}, async (page) => {
    await tabTo(page, page.getByRole('button', { name: 'More actions for Plan the week' }));
    await page.keyboard.press('Enter');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowRight');
    await page.getByRole('menu', { name: 'Move to' }).waitFor();
    await page.keyboard.press('End');
    assert.equal(await focused(page), 'Side');
    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal((await saved(page)).tasks.p2.listId, 'side'));
  }],
  ['20 delete a task', { tasks: [running(), ...pending(), task({ id: 'p3', title: 'Water the plants', order: 3 }), done()] }, async (page) => {
    await askToDelete(page, 'Call the bank');
    assert.equal(await focused(page), 'Cancel');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'Cancel', 'Tab stays inside the dialog');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal(await row(page, 'Call the bank').count(), 0));
    // Its row went with the button that opened the dialog: the focus goes to
    // the row that took its place, not to the page's body.
    await eventually(async () => assert.equal(await focused(page), 'Plan the week'));
    // The last row: the one before it takes the focus.
    await askToDelete(page, 'Water the plants');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal(await row(page, 'Water the plants').count(), 0));
    await eventually(async () => assert.equal(await focused(page), 'Plan the week'));
  }],
  ['21 Escape cancels a delete and gives the focus back', {}, async (page) => {
    await askToDelete(page, 'Plan the week');
    await page.keyboard.press('Escape');
    await eventually(async () => assert.equal(await page.getByRole('dialog').count(), 0));
    assert.equal(await focused(page), 'More actions for Plan the week');
    await row(page, 'Plan the week').waitFor();
  }],
  ['22 move a task to Today', { activeListId: 'backlog', tasks: [task({ id: 'b1', title: 'Someday', listId: 'backlog' })] }, async (page) => {
    await tabTo(page, page.getByRole('button', { name: 'Move Someday to Today' }));
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Start Someday' }).waitFor();
  }],
  ['23 reopen a completed task', {}, async (page) => {
    await tabTo(page, page.getByRole('button', { name: 'Done (1)' }));
    await page.keyboard.press('Enter');
    const reopen = page.getByRole('button', { name: 'Reopen Read mail' });
    await tabTo(page, reopen);
    assert.ok((await reopen.boundingBox()).width > 10, 'Reopen shows while focused');
    await page.keyboard.press('Enter');
    await row(page, 'Read mail').waitFor();
  }],
  ['24 switch lists with the arrow keys', {}, async (page) => {
    await tabTo(page, page.getByRole('button', { name: 'Today', exact: true }));
    await page.keyboard.press('Enter');
    assert.equal(await focused(page), 'Today');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'This Week', exact: true }).waitFor();
    assert.equal(await focused(page), 'This Week');
  }],
  ['25 create a list', {}, async (page) => {
    await tabTo(page, page.getByRole('button', { name: 'Today', exact: true }));
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.keyboard.type('Errands');
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Errands', exact: true }).waitFor();
  }],
  ['26 delete a list', {}, async (page) => {
    await tabTo(page, page.getByRole('button', { name: 'Today', exact: true }));
    await page.keyboard.press('Enter');
    await page.keyboard.press('End');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focused(page), 'Delete list Side');
    await page.keyboard.press('Enter');
    assert.equal(await focused(page), 'Confirm deleting Side');
    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal(await page.getByRole('menuitem', { name: 'Side', exact: true }).count(), 0));
  }],
  ['27 open settings and close them with Escape', {}, async (page) => {
    await tabTo(page, page.getByRole('button', { name: 'Settings' }));
    await page.keyboard.press('Enter');
    await page.getByRole('region', { name: 'Settings' }).waitFor();
    assert.equal(await focused(page), 'Done');
    await page.keyboard.press('Escape');
    await page.getByRole('region', { name: 'Current task' }).waitFor();
    assert.equal(await focused(page), 'Settings');
  }],
  ['28 choose an accent with the arrow keys', {}, async (page) => {
    await page.getByRole('button', { name: 'Settings' }).focus();
    await page.keyboard.press('Enter');
    await tabTo(page, page.getByRole('radio', { name: 'green' }));
    await page.keyboard.press('ArrowRight');
    assert.equal(await focused(page), 'blue');
    await eventually(async () => assert.equal(await page.getByRole('radio', { name: 'blue' }).getAttribute('aria-checked'), 'true'));
  }],
  ['29 window opacity with the slider', {}, async (page) => {
    await page.getByRole('button', { name: 'Settings' }).focus();
    await page.keyboard.press('Enter');
    await tabTo(page, page.getByRole('slider', { name: 'Window Opacity' }));
    await page.keyboard.press('ArrowLeft');
    await page.getByText('99%').waitFor();
  }],
  ['30 flip a switch with Space', {}, async (page) => {
    await page.getByRole('button', { name: 'Settings' }).focus();
    await page.keyboard.press('Enter');
    const sw = page.getByRole('switch', { name: 'Celebrations' });
    await tabTo(page, sw);
    await page.keyboard.press('Space');
    await eventually(async () => assert.equal(await sw.getAttribute('aria-checked'), 'false'));
    assert.equal(await page.getByRole('region', { name: 'Settings' }).count(), 1);
  }],
  ['31 weekly summary: open by keys, close with Done', {}, async (page) => {
    await page.keyboard.press('Control+Shift+W');
    await page.getByRole('region', { name: 'Weekly Summary' }).waitFor();
    assert.equal(await focused(page), 'Done');
    await page.keyboard.press('Enter');
    await page.getByRole('region', { name: 'Current task' }).waitFor();
    assert.equal((await saved(page))?.tasks.cur.status ?? 'active', 'active');
  }],
  ['32 mini bar and back', {}, async (page) => {
    await page.keyboard.press('Control+m');
    await page.getByTestId('mini-bar').waitFor();
    await tabTo(page, page.getByRole('button', { name: 'Expand' }));
    await page.keyboard.press('Enter');
    await page.getByTestId('full-layout').waitFor();
  }],
  ['33 hide the window', {}, async (page) => {
    const hide = page.getByRole('button', { name: 'Minimize', exact: true });
    await tabTo(page, hide);
    await eventually(async () => assert.equal(await hide.evaluate((el) => getComputedStyle(el).opacity), '1'));
    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal((await hostState(page)).hidden, 1));
  }],
  ['34 answer the break prompt', { tasks: [running({ segments: [{ start: T - 26 * MIN, end: null }] })], settings: { pomodoro: { enabled: true, focusMinutes: 25 } } }, async (page) => {
    const dialog = page.getByRole('dialog', { name: 'Time for a break?' });
    await eventually(async () => {
      await page.clock.runFor(1000);
      assert.equal(await dialog.count(), 1);
    });
    assert.equal(await focused(page), 'Keep Going');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.getByRole('region', { name: 'Break' }).waitFor();
  }],
  ['35 answer the check-in prompt', { tasks: [running({ estimateMinutes: 60, segments: [{ start: T - 31 * MIN, end: null }] })], settings: { checkIn: { enabled: true, intervalMinutes: 30 } } }, async (page) => {
    const dialog = page.getByRole('dialog', { name: 'Still working on this?' });
    await eventually(async () => {
      await page.clock.runFor(2000);
      assert.equal(await dialog.count(), 1);
    });
    assert.equal(await focused(page), 'Yes, continue');
    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal(await dialog.count(), 0));
    assert.equal(await page.getByRole('region', { name: 'Current task' }).getAttribute('data-state'), 'active');
  }],
];

describe('goals reached by keyboard alone', () => {
  for (const [name, opts, run] of GOALS) {
    it(name, async () => {
      const { page, context, pageErrors } = await open(opts);
      await run(page);
      assert.deepEqual(pageErrors, []);
      await context.close();
    });
  }
});

describe('the live region says what happened', () => {
  it('pause, resume, break, complete and the celebration are told politely', async () => {
    const { page, context } = await open();
    // The drag library keeps a status region of its own.
    const region = page.getByTestId('announcer');
    assert.equal(await region.getAttribute('role'), 'status');
    assert.equal(await region.getAttribute('aria-live'), 'polite');
    const says = (re) => eventually(async () => assert.match(await region.textContent(), re));
    await page.keyboard.press('Space');
    await says(/Paused: Write report/);
    await page.keyboard.press('Space');
    await says(/Resumed: Write report/);
    await page.keyboard.press('b');
    await says(/Break started/);
    await page.keyboard.press('b');
    await says(/Break ended/);
    await page.keyboard.press('Enter');
    await says(/Completed: Write report/);
    const phrase = await page.getByTestId('celebration').locator('p').textContent();
    await says(new RegExp(phrase.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
    await context.close();
  });

  it('skipping, and an outside change that reloads the lists', async () => {
    const { page, context } = await open();
    const region = page.getByTestId('announcer');
    await page.keyboard.press('s');
    await eventually(async () => assert.match(await region.textContent(), /Skipped: Write report/));
    const doc = makeState({ now: T, lists, tasks: [task({ id: 'x', title: 'From outside' })] });
    await page.evaluate((text) => window.__fakeHost.emit('state-file-changed', text), JSON.stringify(doc));
    await row(page, 'From outside').waitFor();
    await eventually(async () => assert.match(await region.textContent(), /Lists reloaded after an outside change/));
    await context.close();
  });
});
