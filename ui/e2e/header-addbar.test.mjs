// The header, the list switcher with its menu, the list progress, the add
// bar's estimate editor and the empty list view, in the built page.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, lastSaved, makeState, openPage, sharedSuite, task, DEFAULT_LISTS } from './harness.mjs';

const suite = sharedSuite();

const customLists = [
  ...DEFAULT_LISTS,
  { id: 'c-work', name: 'Work', type: 'custom', sortOrder: 3 },
  { id: 'c-home', name: 'Home', type: 'custom', sortOrder: 4 },
];

describe('add bar', () => {
  it('adds a task with the estimate from the editor and clears the bar', async () => {
    const { page, context } = await openPage(suite, { state: null });
    const title = page.getByRole('textbox', { name: 'Task title' });
    await title.fill('Write tests');
    await page.getByRole('button', { name: 'Estimate' }).click();
    // Nothing typed yet: the minutes field takes the focus.
    await eventually(async () => assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Minutes'));
    await page.getByRole('textbox', { name: 'Hours' }).click();
    await page.keyboard.type('01');
    // Two hour digits move on to the minutes.
    await eventually(async () => assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Minutes'));
    await page.keyboard.type('05');
    await page.keyboard.press('Enter');

    await eventually(async () => assert.equal(await page.getByRole('listitem', { name: 'Write tests' }).count(), 1));
    assert.equal(await title.inputValue(), '');
    assert.equal(await page.getByRole('button', { name: 'Estimate' }).textContent(), '0m');
    await assert.doesNotReject(page.getByRole('listitem', { name: 'Write tests' }).getByText('1h 5m').waitFor());

    const saved = await eventually(async () => {
      const doc = await lastSaved(page);
      assert.ok(doc && Object.keys(doc.tasks).length === 1);
      return doc;
    });
    const [t] = Object.values(saved.tasks);
    assert.equal(t.title, 'Write tests');
    assert.equal(t.estimateMinutes, 65);
    assert.equal(t.listId, 'today');
    assert.equal(t.url, '');
    await context.close();
  });

  const digitCases = [
    // field, typed, value left in the field, estimate text afterwards
    { field: 'Hours', typed: '123', left: '12', text: '12h 3m', focusMoved: true },
    { field: 'Hours', typed: '7', left: '7', text: '7h', focusMoved: false },
    { field: 'Hours', typed: 'a2b', left: '2', text: '2h', focusMoved: false },
    { field: 'Minutes', typed: '75', left: '59', text: '59m', focusMoved: false },
    { field: 'Minutes', typed: '7', left: '7', text: '7m', focusMoved: false },
    { field: 'Minutes', typed: 'x4y5z', left: '45', text: '45m', focusMoved: false },
    { field: 'Minutes', typed: '59', left: '59', text: '59m', focusMoved: false },
  ];
  for (const c of digitCases) {
    it(`typing ${JSON.stringify(c.typed)} into ${c.field} leaves ${c.left} and shows ${c.text}`, async () => {
      const { page, context } = await openPage(suite, { state: null });
      await page.getByRole('button', { name: 'Estimate' }).click();
      const field = page.getByRole('textbox', { name: c.field });
      await field.click();
      await page.keyboard.type(c.typed);
      assert.equal(await field.inputValue(), c.left);
      const focused = await page.evaluate(() => document.activeElement?.getAttribute('aria-label'));
      assert.equal(focused === 'Minutes' && c.field === 'Hours', c.focusMoved);
      // Leaving the editor closes it; the digits stay and show in the button.
      await page.getByRole('textbox', { name: 'Task title' }).click();
      await eventually(async () => assert.equal(await page.getByRole('button', { name: 'Estimate' }).textContent(), c.text));
      await context.close();
    });
  }

  it('reopening the editor focuses the hours when they hold digits', async () => {
    const { page, context } = await openPage(suite, { state: null });
    await page.getByRole('button', { name: 'Estimate' }).click();
    await page.getByRole('textbox', { name: 'Hours' }).click();
    await page.keyboard.type('2');
    await page.getByRole('textbox', { name: 'Task title' }).click();
    await eventually(async () => assert.equal(await page.getByRole('button', { name: 'Estimate' }).textContent(), '2h'));
    await page.getByRole('button', { name: 'Estimate' }).click();
    await eventually(async () => assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Hours'));
    await context.close();
  });

  it('a blank title adds nothing and keeps the estimate; the add button stays disabled', async () => {
    const { page, context } = await openPage(suite, { state: null });
    const add = page.getByRole('button', { name: 'Add task' });
    assert.equal(await add.isDisabled(), true);
    await page.getByRole('button', { name: 'Estimate' }).click();
    await page.getByRole('textbox', { name: 'Minutes' }).fill('30');
    await page.getByRole('textbox', { name: 'Minutes' }).press('Enter');
    await page.getByRole('textbox', { name: 'Task title' }).fill('   ');
    await page.getByRole('textbox', { name: 'Task title' }).press('Enter');
    assert.equal(await add.isDisabled(), true);
    assert.equal(await page.getByText('No tasks in Today').count(), 1);
    await eventually(async () => assert.equal(await page.getByRole('button', { name: 'Estimate' }).textContent(), '30m'));
    // With a title the button adds, trimmed, with the kept estimate.
    await page.getByRole('textbox', { name: 'Task title' }).fill('  Stretch  ');
    assert.equal(await add.isDisabled(), false);
    await add.click();
    await eventually(async () => assert.equal(await page.getByRole('listitem', { name: 'Stretch' }).count(), 1));
    await assert.doesNotReject(page.getByRole('listitem', { name: 'Stretch' }).getByText('30m').waitFor());
    await context.close();
  });

  const fields = [
    { name: 'the add bar title', open: async () => {}, field: (p) => p.getByRole('textbox', { name: 'Task title' }) },
    {
      name: 'the new list name',
      open: async (p) => {
        await p.getByRole('button', { name: 'Today' }).first().click();
        await p.getByRole('menuitem', { name: '+ New List' }).click();
      },
      field: (p) => p.getByRole('textbox', { name: 'List name' }),
    },
    {
      name: 'the estimate minutes',
      open: async (p) => p.getByRole('button', { name: 'Estimate' }).click(),
      field: (p) => p.getByRole('textbox', { name: 'Minutes' }),
      typed: '12',
    },
  ];
  for (const f of fields) {
    it(`keys typed into ${f.name} reach only the field`, async () => {
      const now = Date.now();
      const state = makeState({
        now,
        tasks: [task({ id: 'run', title: 'Running', status: 'active', segments: [{ start: now - 60_000, end: null }] })],
      });
      const { page, context } = await openPage(suite, { state });
      await page.getByRole('region', { name: 'Current task' }).waitFor();
      await f.open(page);
      const field = f.field(page);
      await field.click();
      const typed = f.typed ?? 's b x';
      // Space, s and b would pause, skip or break the running task outside a field.
      await page.keyboard.type(f.typed ? ` s b ${typed}` : typed);
      assert.equal(await field.inputValue(), typed);
      assert.equal(await page.getByRole('region', { name: 'Current task' }).getAttribute('data-state'), 'active');
      assert.equal(await page.getByRole('region', { name: 'Break' }).count(), 0);
      await context.close();
    });
  }

  it('the space bar on a focused button presses the button and leaves the task running', async () => {
    const now = Date.now();
    const state = makeState({ now, tasks: [task({ id: 'run', title: 'Running', status: 'active', segments: [{ start: now - 60_000, end: null }] })] });
    const { page, context } = await openPage(suite, { state });
    const card = page.getByRole('region', { name: 'Current task' });
    await card.waitFor();
    await page.getByRole('button', { name: 'Settings' }).focus();
    await page.keyboard.press('Space');
    await page.getByRole('region', { name: 'Settings' }).waitFor();
    await page.getByRole('button', { name: 'Done' }).click();
    assert.equal(await card.getAttribute('data-state'), 'active');
    await context.close();
  });
});

describe('list switcher', () => {
  it('shows "Today" for an unknown list id, with no checked row', async () => {
    const { page, context } = await openPage(suite, { state: makeState({ activeListId: 'gone' }) });
    const switcher = page.getByRole('button', { name: 'Today', exact: true }).first();
    await switcher.click();
    const menu = page.getByRole('menu', { name: 'Lists' });
    await menu.waitFor();
    // Every entry of the menu is a menu item: the lists, then "+ New List".
    assert.deepEqual(await menu.getByRole('menuitem').allTextContents(), ['Today', 'This Week', 'Backlog', '+ New List']);
    assert.equal(await menu.locator('[aria-current="true"]').count(), 0);
    assert.equal(await page.getByText('No tasks in this list').count(), 1);
    await context.close();
  });

  it('switches lists and closes on a press outside', async () => {
    const { page, context } = await openPage(suite, {
      state: makeState({ tasks: [task({ title: 'Weekly review', listId: 'this-week' })] }),
    });
    await page.getByRole('button', { name: 'Today' }).first().click();
    await page.getByRole('menuitem', { name: 'This Week', exact: true }).click();
    await eventually(async () => assert.equal(await page.getByRole('menu', { name: 'Lists' }).count(), 0));
    await page.getByRole('listitem', { name: 'Weekly review' }).waitFor();
    // The heading is "Tasks" on every list but Today.
    await page.getByText('Tasks', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'This Week' }).click();
    await page.getByRole('menu', { name: 'Lists' }).waitFor();
    await page.mouse.click(170, 300);
    await eventually(async () => assert.equal(await page.getByRole('menu', { name: 'Lists' }).count(), 0));
    await context.close();
  });

  it('creates a list from the menu: it is shown at once and listed last', async () => {
    const { page, context } = await openPage(suite, { state: null });
    await page.getByRole('button', { name: 'Today' }).first().click();
    await page.getByRole('menuitem', { name: '+ New List' }).click();
    const field = page.getByRole('textbox', { name: 'List name' });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'List name');
    // Blanks do nothing on Enter.
    await field.fill('   ');
    await field.press('Enter');
    assert.equal(await field.count(), 1);
    await field.fill('  Errands ');
    await field.press('Enter');
    await eventually(async () => assert.equal(await page.getByRole('menu', { name: 'Lists' }).count(), 0));
    await page.getByRole('button', { name: 'Errands' }).click();
    assert.deepEqual(await page.getByRole('menu', { name: 'Lists' }).getByRole('menuitem').allTextContents(), [
      'Today',
      'This Week',
      'Backlog',
      'Errands',
      '', // the list's delete cross
      '+ New List',
    ]);
    assert.equal(await page.getByRole('menuitem', { name: 'Errands', exact: true }).getAttribute('aria-current'), 'true');
    await context.close();
  });

  it('the new-list form closes when left blank and keeps its text on Escape', async () => {
    const { page, context } = await openPage(suite, { state: null });
    await page.getByRole('button', { name: 'Today' }).first().click();
    await page.getByRole('menuitem', { name: '+ New List' }).click();
    await page.getByRole('menuitem', { name: 'Backlog', exact: true }).hover();
    await page.getByRole('textbox', { name: 'List name' }).blur();
    await eventually(async () => assert.equal(await page.getByRole('menuitem', { name: '+ New List' }).count(), 1));
    await page.getByRole('menuitem', { name: '+ New List' }).click();
    await page.getByRole('textbox', { name: 'List name' }).fill('Half typed');
    await page.getByRole('textbox', { name: 'List name' }).press('Escape');
    await page.getByRole('menuitem', { name: '+ New List' }).click();
    assert.equal(await page.getByRole('textbox', { name: 'List name' }).inputValue(), 'Half typed');
    await context.close();
  });

  it('deletes a custom list only after Confirm; one row confirms at a time; built-ins have no delete', async () => {
    const state = makeState({
      lists: customLists,
      activeListId: 'c-work',
      tasks: [task({ id: 'w1', title: 'Work item', listId: 'c-work' }), task({ id: 'h1', title: 'Home item', listId: 'c-home' })],
    });
    const { page, context } = await openPage(suite, { state });
    await page.getByRole('button', { name: 'Work' }).first().click();
    const menu = page.getByRole('menu', { name: 'Lists' });
    assert.equal(await menu.getByRole('menuitem', { name: /^Delete list/ }).count(), 2);
    await menu.getByRole('menuitem', { name: 'Work', exact: true }).hover();
    await menu.getByRole('menuitem', { name: 'Delete list Work' }).click();
    assert.equal(await menu.getByRole('menuitem', { name: /^Confirm/ }).count(), 1);
    await menu.getByRole('menuitem', { name: 'Home', exact: true }).hover();
    await menu.getByRole('menuitem', { name: 'Delete list Home' }).click();
    // The confirmation moved to Home; Work has its cross again.
    assert.equal(await menu.getByRole('menuitem', { name: /^Confirm/ }).count(), 1);
    assert.equal(await menu.getByRole('menuitem', { name: 'Delete list Work' }).count(), 1);
    await menu.getByRole('menuitem', { name: 'Work', exact: true }).hover();
    await menu.getByRole('menuitem', { name: 'Delete list Work' }).click();
    await menu.getByRole('menuitem', { name: /^Confirm/ }).click();
    // The menu stays open; the shown list is gone, so the first one shows.
    assert.deepEqual(await menu.getByRole('menuitem').allTextContents(), ['Today', 'This Week', 'Backlog', 'Home', '', '+ New List']);
    assert.equal(await menu.getByRole('menuitem', { name: 'Today', exact: true }).getAttribute('aria-current'), 'true');
    const saved = await eventually(async () => {
      const doc = await lastSaved(page);
      assert.ok(doc && !doc.tasks.w1);
      return doc;
    });
    assert.ok(saved.tasks.h1, 'tasks of other lists stay');
    assert.equal(saved.activeListId, 'today');
    await context.close();
  });
});

describe('list progress', () => {
  const cases = [
    { name: 'no focus time, nothing done', statuses: ['pending', 'pending'], focus: 0, text: '0/2 tasks', time: '∞', percent: '0%', fill: 'accent' },
    { name: 'one of two done', statuses: ['completed', 'pending'], focus: 90, text: '1/2 tasks', time: '1h 30m', percent: '50%', fill: 'accent' },
    { name: 'a skipped one counts as done', statuses: ['skipped', 'completed', 'pending'], focus: 25, text: '2/3 tasks', time: '25m', percent: '67%', fill: 'accent' },
    { name: 'all done', statuses: ['completed', 'completed'], focus: 5, text: '2/2 tasks', time: '5m', percent: '100%', fill: 'success' },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const now = Date.now();
      const tasks = c.statuses.map((status, i) =>
        task({
          title: `T${i}`,
          status,
          order: i,
          completedAt: status === 'completed' ? now - 1000 * (i + 1) : null,
          segments: i === 0 && c.focus ? [{ start: now - c.focus * 60_000, end: now }] : [],
        }),
      );
      // A task of another list counts nowhere here.
      tasks.push(task({ title: 'Elsewhere', listId: 'backlog', status: 'completed', completedAt: now }));
      // A blue accent tells the accent fill from the (green) success fill.
      const { page, context } = await openPage(suite, { state: makeState({ now, tasks, settings: { accentColor: 'blue' } }) });
      const progress = page.getByTestId('list-progress');
      await progress.waitFor();
      await progress.getByText(c.text).waitFor();
      assert.equal(await progress.getByTitle('Focus time').textContent(), c.time);
      await progress.getByText(c.percent).waitFor();
      const bar = progress.getByRole('progressbar');
      const expected = c.fill === 'success' ? 'rgb(34, 197, 94)' : 'rgb(59, 130, 246)';
      await eventually(async () => assert.equal(await bar.evaluate((el) => getComputedStyle(el).backgroundColor), expected));
      assert.equal(await bar.evaluate((el) => el.style.width), c.percent);
      await context.close();
    });
  }
});

describe('empty list view', () => {
  const cases = [
    { name: 'This Week has pending tasks', week: 3, backlog: 2, shown: 'today', button: 'Pick from This Week (3)', goes: 'This Week' },
    { name: 'only Backlog has pending tasks', week: 0, backlog: 2, shown: 'today', button: 'Pick from Backlog (2)', goes: 'Backlog' },
    { name: 'nothing anywhere', week: 0, backlog: 0, shown: 'today', button: null },
    { name: 'another empty list', week: 3, backlog: 2, shown: 'c-work', button: null },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const tasks = [];
      for (let i = 0; i < c.week; i++) tasks.push(task({ title: `W${i}`, listId: 'this-week', order: i }));
      for (let i = 0; i < c.backlog; i++) tasks.push(task({ title: `B${i}`, listId: 'backlog', order: i }));
      // Completed tasks elsewhere do not count.
      tasks.push(task({ title: 'Done week', listId: 'this-week', status: 'completed', completedAt: 1 }));
      const { page, context } = await openPage(suite, {
        state: makeState({ tasks, lists: customLists, activeListId: c.shown }),
      });
      await page.getByText(/^No tasks in /).waitFor();
      const picks = page.getByRole('button', { name: /^Pick from/ });
      if (c.button === null) {
        assert.equal(await picks.count(), 0);
        await page.getByText('Add a task below to get started').waitFor();
      } else {
        assert.deepEqual(await picks.allTextContents(), [c.button]);
        assert.equal(await page.getByText('Add a task below to get started').count(), 0);
        await picks.click();
        await page.getByRole('button', { name: c.goes }).first().waitFor();
        await page.getByTestId('list-progress').waitFor();
      }
      await context.close();
    });
  }
});
