// The pending list (rows, menu, drag reordering with a real pointer), the
// inline editor, the delete confirmation and the completed section.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, lastSaved, makeState, openPage, sharedSuite, task, DEFAULT_LISTS } from './harness.mjs';

const suite = sharedSuite();

const rowTitles = (page) =>
  page
    .getByRole('list', { name: 'Pending tasks' })
    .getByRole('listitem')
    .evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));

/** Waits for the save that follows loading, so later saves can be told apart. */
async function loadedSave(page) {
  return eventually(async () => {
    const doc = await lastSaved(page);
    assert.ok(doc, 'no save yet');
    return doc;
  });
}

const pending4 = () =>
  makeState({
    tasks: [
      task({ id: 'a', title: 'Alpha', order: 5 }),
      task({ id: 'b', title: 'Bravo', order: 5 }),
      task({ id: 'c', title: 'Charlie', order: 9 }),
      task({ id: 'd', title: 'Delta', order: 2 }),
    ],
  });

async function handleOf(page, title) {
  const row = page.getByRole('listitem', { name: title });
  await row.hover();
  const box = await row.getByRole('button', { name: 'Drag to reorder' }).boundingBox();
  return { row, x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

async function centreOf(page, title) {
  const box = await page.getByRole('listitem', { name: title }).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

describe('drag reordering', () => {
  it('sorts by order (ties in key order) and renumbers all rows after a drag', async () => {
    const { page, context } = await openPage(suite, { state: pending4() });
    await page.getByRole('listitem', { name: 'Delta' }).waitFor();
    assert.deepEqual(await rowTitles(page), ['Delta', 'Alpha', 'Bravo', 'Charlie']);
    const first = await loadedSave(page);
    assert.deepEqual(Object.fromEntries(Object.values(first.tasks).map((t) => [t.id, t.order])), { a: 5, b: 5, c: 9, d: 2 });

    const h = await handleOf(page, 'Delta');
    const target = await centreOf(page, 'Charlie');
    await page.mouse.move(h.x, h.y);
    await page.mouse.down();
    for (let i = 1; i <= 12; i++) await page.mouse.move(h.x, h.y + ((target.y + 4 - h.y) * i) / 12);
    await page.mouse.up();

    await eventually(async () => assert.deepEqual(await rowTitles(page), ['Alpha', 'Bravo', 'Charlie', 'Delta']));
    const doc = await eventually(async () => {
      const d = await lastSaved(page);
      assert.equal(d.tasks.d.order, 3);
      return d;
    });
    assert.deepEqual(Object.fromEntries(Object.values(doc.tasks).map((t) => [t.id, t.order])), { a: 0, b: 1, c: 2, d: 3 });
    await context.close();
  });

  it('a press and release, or a move of exactly 5 px, starts no drag', async () => {
    const { page, context } = await openPage(suite, { state: pending4() });
    await loadedSave(page);
    const h = await handleOf(page, 'Alpha');
    await page.mouse.move(h.x, h.y);
    await page.mouse.down();
    await page.mouse.up();
    await page.mouse.move(h.x, h.y);
    await page.mouse.down();
    await page.mouse.move(h.x + 3, h.y + 4); // 5 px away in a straight line
    const dragged = () => h.row.evaluate((el) => getComputedStyle(el.firstElementChild).opacity);
    assert.equal(await dragged(), '1');
    await page.mouse.move(h.x + 3, h.y + 6);
    await eventually(async () => assert.equal(await dragged(), '0.5'));
    // Back to where it started: dropped on itself, nothing changes.
    await page.mouse.move(h.x, h.y);
    await page.mouse.up();
    await eventually(async () => assert.equal(await dragged(), '1'));
    await new Promise((r) => setTimeout(r, 2600)); // one save delay: nothing may be written
    const doc = await lastSaved(page);
    assert.deepEqual(Object.fromEntries(Object.values(doc.tasks).map((t) => [t.id, t.order])), { a: 5, b: 5, c: 9, d: 2 });
    await context.close();
  });

  it('a dragged row moves neither sideways nor out of the list block', async () => {
    const { page, context } = await openPage(suite, { state: pending4() });
    const h = await handleOf(page, 'Bravo');
    const block = await page.getByRole('list', { name: 'Pending tasks' }).boundingBox();
    await page.mouse.move(h.x, h.y);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(h.x + 12 * i, h.y + 40 * i);
    await eventually(async () => {
      const box = await h.row.boundingBox();
      const start = block.x;
      assert.ok(Math.abs(box.x - start) <= 1, `row moved sideways: ${box.x} vs ${start}`);
      assert.ok(box.y + box.height <= block.y + block.height + 0.5, 'row left the block at the bottom');
      assert.ok(box.y + box.height >= block.y + block.height - 1, 'row did not follow the pointer down');
    });
    for (let i = 1; i <= 10; i++) await page.mouse.move(h.x, h.y - 60 * i);
    await eventually(async () => {
      const box = await h.row.boundingBox();
      assert.ok(box.y >= block.y - 0.5, 'row left the block at the top');
      assert.ok(box.y <= block.y + 1, 'row did not follow the pointer up');
    });
    await page.mouse.up();
    await eventually(async () => assert.deepEqual(await rowTitles(page), ['Bravo', 'Delta', 'Alpha', 'Charlie']));
    await context.close();
  });
});

describe('inline editor', () => {
  const editCases = [
    { name: 'saves a trimmed new title on Enter', title: '  Renamed  ', key: 'Enter', expect: { title: 'Renamed' } },
    { name: 'an emptied title keeps the old one', title: '', key: 'Enter', expect: { title: 'Stored' } },
    { name: 'estimate keeps digits only', estimate: 'a1b2', key: 'Enter', expect: { estimateMinutes: 12 }, field: '12' },
    { name: 'an estimate of 0 keeps the old one', estimate: '0', key: 'Enter', expect: { estimateMinutes: 40 } },
    { name: 'an empty estimate keeps the old one', estimate: '', key: 'Enter', expect: { estimateMinutes: 40 } },
    { name: 'notes replace the old ones untrimmed', notes: ' new notes ', key: 'Enter', expect: { notes: ' new notes ' } },
    { name: 'Escape discards everything', title: 'Never', estimate: '99', notes: 'nope', key: 'Escape', expect: { title: 'Stored', estimateMinutes: 40, notes: 'old' } },
    { name: 'a press outside saves', title: 'Clicked away', key: 'outside', expect: { title: 'Clicked away' } },
  ];
  for (const c of editCases) {
    it(c.name, async () => {
      const { page, context } = await openPage(suite, {
        state: makeState({ tasks: [task({ id: 'e', title: 'Stored', estimateMinutes: 40, notes: 'old' }), task({ id: 'f', title: 'Other', order: 1 })] }),
      });
      await loadedSave(page);
      await page.getByRole('listitem', { name: 'Stored' }).getByTitle('Click to edit').click();
      const editor = page.getByTestId('inline-editor');
      const title = editor.getByRole('textbox', { name: 'Edit title' });
      // The title field has the focus with the whole title selected.
      assert.equal(await title.evaluate((el) => document.activeElement === el && el.value.slice(el.selectionStart, el.selectionEnd)), 'Stored');
      if (c.title !== undefined) await title.fill(c.title);
      if (c.estimate !== undefined) {
        await editor.getByRole('textbox', { name: 'Edit estimate' }).fill('');
        await editor.getByRole('textbox', { name: 'Edit estimate' }).pressSequentially(c.estimate);
        if (c.field) assert.equal(await editor.getByRole('textbox', { name: 'Edit estimate' }).inputValue(), c.field);
      }
      if (c.notes !== undefined) await editor.getByRole('textbox', { name: 'Edit notes' }).fill(c.notes);
      if (c.key === 'outside') await page.getByTestId('list-progress').click();
      else await editor.getByRole('textbox', { name: 'Edit title' }).press(c.key);
      await eventually(async () => assert.equal(await editor.count(), 0));
      // The editor starts from the stored values: reopening it shows what was kept.
      const want = { title: 'Stored', estimateMinutes: 40, notes: 'old', ...c.expect };
      const row = page.getByRole('listitem', { name: want.title });
      await row.getByTitle('Click to edit').click();
      assert.equal(await editor.getByRole('textbox', { name: 'Edit title' }).inputValue(), want.title);
      assert.equal(await editor.getByRole('textbox', { name: 'Edit estimate' }).inputValue(), String(want.estimateMinutes));
      assert.equal(await editor.getByRole('textbox', { name: 'Edit notes' }).inputValue(), want.notes);
      await editor.getByRole('textbox', { name: 'Edit title' }).press('Escape');
      // And the saved document carries the same.
      await eventually(async () => {
        const doc = await lastSaved(page);
        for (const [k, v] of Object.entries(want)) assert.equal(doc.tasks.e[k], v, k);
      });
      await context.close();
    });
  }

  it('typing right after the click replaces the selected title', async () => {
    const { page, context } = await openPage(suite, { state: makeState({ tasks: [task({ id: 'e', title: 'Old name' })] }) });
    await page.getByRole('listitem', { name: 'Old name' }).getByTitle('Click to edit').click();
    await page.keyboard.type('Fresh name');
    await page.keyboard.press('Enter');
    await page.getByRole('listitem', { name: 'Fresh name' }).waitFor();
    await eventually(async () => assert.equal((await lastSaved(page))?.tasks.e.title, 'Fresh name'));
    await context.close();
  });

  it('trims a stored title and truncates a fractional estimate at the next save', async () => {
    const { page, context } = await openPage(suite, {
      state: makeState({ tasks: [task({ id: 'e', title: '  Padded ', estimateMinutes: 12.5 })] }),
    });
    await page.getByRole('listitem', { name: '  Padded ' }).getByTitle('Click to edit').click();
    assert.equal(await page.getByRole('textbox', { name: 'Edit estimate' }).inputValue(), '12.5');
    await page.getByRole('textbox', { name: 'Edit notes' }).press('Enter');
    await eventually(async () => {
      const doc = await lastSaved(page);
      assert.equal(doc?.tasks.e.title, 'Padded');
      assert.equal(doc.tasks.e.estimateMinutes, 12);
    });
    await context.close();
  });

  it('Shift+Enter breaks the notes line; opening another row first saves the open editor', async () => {
    const { page, context } = await openPage(suite, {
      state: makeState({ tasks: [task({ id: 'e', title: 'First' }), task({ id: 'f', title: 'Second', order: 1 })] }),
    });
    await page.getByRole('listitem', { name: 'First' }).getByTitle('Click to edit').click();
    const notes = page.getByRole('textbox', { name: 'Edit notes' });
    await notes.click();
    await page.keyboard.type('one');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('two');
    assert.equal(await notes.inputValue(), 'one\ntwo');
    await page.getByRole('listitem', { name: 'Second' }).getByTitle('Click to edit').click();
    await eventually(async () => assert.equal(await page.getByTestId('inline-editor').count(), 1));
    assert.equal(await page.getByRole('textbox', { name: 'Edit title' }).inputValue(), 'Second');
    await eventually(async () => assert.equal((await lastSaved(page))?.tasks.e.notes, 'one\ntwo'));
    await context.close();
  });
});

describe('row actions', () => {
  it('Start task on Today starts the row; estimates show as durations', async () => {
    const { page, context } = await openPage(suite, {
      state: makeState({ tasks: [task({ id: 's', title: 'Startable', estimateMinutes: 90 }), task({ title: 'No estimate', order: 1 })] }),
    });
    await page.getByRole('listitem', { name: 'Startable' }).getByText('1h 30m').waitFor();
    await page.getByRole('listitem', { name: 'No estimate' }).getByText('∞').waitFor();
    await page.getByRole('listitem', { name: 'Startable' }).hover();
    await page.getByRole('listitem', { name: 'Startable' }).getByRole('button', { name: 'Start Startable' }).click();
    await page.getByRole('region', { name: 'Current task' }).getByText('Startable').waitFor();
    assert.deepEqual(await rowTitles(page), ['No estimate']);
    await context.close();
  });

  it('starting another task during a break ends that break', async () => {
    const now = Date.now();
    const { page, context } = await openPage(suite, {
      state: makeState({ now, tasks: [task({ id: 'r', title: 'Resting', status: 'active', segments: [{ start: now - 60_000, end: null }] }), task({ id: 'n', title: 'Next' })] }),
    });
    await page.getByRole('region', { name: 'Current task' }).waitFor();
    await page.keyboard.press('b');
    await page.getByRole('region', { name: 'Break' }).waitFor();
    const row = page.getByRole('listitem', { name: 'Next' });
    await row.hover();
    await row.getByRole('button', { name: 'Start Next' }).click();
    await page.getByRole('region', { name: 'Current task' }).getByText('Next').waitFor();
    assert.equal(await page.getByRole('region', { name: 'Break' }).count(), 0);
    // The keys act on the new task, not on a break.
    await page.keyboard.press('Space');
    await eventually(async () => assert.equal(await page.getByRole('region', { name: 'Current task' }).getAttribute('data-state'), 'paused'));
    await eventually(async () => {
      const doc = await lastSaved(page);
      assert.equal(doc?.tasks.r.status, 'pending');
      assert.equal(doc.tasks.r.breakSegments.length, 1);
      assert.notEqual(doc.tasks.r.breakSegments[0].end, null);
      assert.equal(doc.tasks.n.status, 'paused');
    });
    await context.close();
  });

  it('other lists offer Move to Today, which follows the task', async () => {
    const { page, context } = await openPage(suite, {
      state: makeState({ activeListId: 'backlog', tasks: [task({ id: 'm', title: 'Someday', listId: 'backlog' })] }),
    });
    const row = page.getByRole('listitem', { name: 'Someday' });
    await row.hover();
    assert.equal(await row.getByRole('button', { name: /^Start / }).count(), 0);
    await row.getByRole('button', { name: 'Move Someday to Today' }).click();
    await page.getByRole('button', { name: 'Today' }).first().waitFor();
    await page.getByRole('listitem', { name: 'Someday' }).waitFor();
    await page.getByText('Vantor', { exact: true }).waitFor();
    await context.close();
  });

  it('the menu: Move to lists the other lists and leaves the shown list; Duplicate adds a copy', async () => {
    const { page, context } = await openPage(suite, { state: makeState({ tasks: [task({ id: 'x', title: 'Movable' })] }) });
    const row = page.getByRole('listitem', { name: 'Movable' });
    await row.hover();
    await row.getByRole('button', { name: 'More' }).click();
    const menu = page.getByRole('menu', { name: 'Task actions' });
    assert.deepEqual(await menu.getByRole('menuitem').allTextContents(), ['Duplicate', 'Move to', 'Delete']);
    await menu.getByRole('menuitem', { name: 'Duplicate' }).click();
    await eventually(async () => assert.deepEqual(await rowTitles(page), ['Movable', 'Movable']));
    await row.first().hover();
    await row.first().getByRole('button', { name: 'More' }).click();
    await menu.getByRole('menuitem', { name: 'Move to' }).click();
    const sub = page.getByRole('menu', { name: 'Move to' });
    assert.deepEqual(await sub.getByRole('menuitem').allTextContents(), ['This Week', 'Backlog']);
    await sub.getByRole('menuitem', { name: 'Backlog' }).click();
    await eventually(async () => assert.deepEqual(await rowTitles(page), ['Movable']));
    assert.equal(await page.getByRole('button', { name: 'Today' }).count() > 0, true);
    await context.close();
  });

  it('a task of a list that no longer exists may move to any list; leaving the row closes the menu', async () => {
    const { page, context } = await openPage(suite, {
      state: makeState({ activeListId: 'ghost', tasks: [task({ title: 'Orphan', listId: 'ghost' })] }),
    });
    const row = page.getByRole('listitem', { name: 'Orphan' });
    await row.hover();
    await row.getByRole('button', { name: 'More' }).click();
    await page.getByRole('menuitem', { name: 'Move to' }).click();
    assert.deepEqual(await page.getByRole('menu', { name: 'Move to' }).getByRole('menuitem').allTextContents(), ['Today', 'This Week', 'Backlog']);
    await page.mouse.move(170, 490);
    await eventually(async () => assert.equal(await page.getByRole('menu', { name: 'Task actions' }).count(), 0));
    await context.close();
  });
});

describe('delete confirmation', () => {
  async function openConfirm(page, title) {
    const row = page.getByRole('listitem', { name: title });
    await row.hover();
    await row.getByRole('button', { name: 'More' }).click();
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    const dialog = page.getByRole('dialog', { name: 'Delete task?' });
    await dialog.waitFor();
    return dialog;
  }

  it('the backdrop and Cancel close it; a click in the panel does not', async () => {
    const { page, context } = await openPage(suite, { state: makeState({ tasks: [task({ id: 'k', title: 'Keep me' })] }) });
    let dialog = await openConfirm(page, 'Keep me');
    await dialog.getByText('“Keep me”').waitFor();
    await dialog.getByText('Delete task?').click();
    assert.equal(await dialog.count(), 1);
    await page.mouse.click(5, 5); // the dimmed backdrop beside the panel
    await eventually(async () => assert.equal(await dialog.count(), 0));
    dialog = await openConfirm(page, 'Keep me');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await eventually(async () => assert.equal(await dialog.count(), 0));
    await page.getByRole('listitem', { name: 'Keep me' }).waitFor();
    // Escape closes it too.
    dialog = await openConfirm(page, 'Keep me');
    await page.keyboard.press('Escape');
    await eventually(async () => assert.equal(await dialog.count(), 0));
    await context.close();
  });

  it('Delete removes the task; its id stays in the day record', async () => {
    const { page, context } = await openPage(suite, {
      state: makeState({ tasks: [task({ id: 'gone', title: 'Delete me' }), task({ id: 'stay', title: 'Stay', order: 1 })] }),
    });
    const dialog = await openConfirm(page, 'Delete me');
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await eventually(async () => assert.equal(await dialog.count(), 0));
    assert.deepEqual(await rowTitles(page), ['Stay']);
    const doc = await eventually(async () => {
      const d = await lastSaved(page);
      assert.ok(d && !d.tasks.gone);
      return d;
    });
    assert.ok(doc.days[doc.currentDate].taskIds.includes('gone'));
    await context.close();
  });
});

describe('completed section', () => {
  it('starts collapsed, lists latest first with their marks, reopens, and keeps its state across lists', async () => {
    const now = Date.now();
    const state = makeState({
      now,
      lists: DEFAULT_LISTS,
      tasks: [
        task({ id: 'o', title: 'Older', status: 'completed', completedAt: now - 5000, segments: [{ start: now - 30 * 60000, end: now - 5 * 60000 }] }),
        task({ id: 'n', title: 'Newer', status: 'completed', completedAt: now - 1000 }),
        task({ id: 'sk', title: 'Skipped one', status: 'skipped', completedAt: null }),
        task({ id: 'w', title: 'Week done', status: 'completed', completedAt: now, listId: 'this-week' }),
      ],
    });
    const { page, context } = await openPage(suite, { state });
    const toggle = page.getByRole('button', { name: /^Done \(/ });
    assert.equal(await toggle.textContent(), 'Done (3)');
    assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
    assert.equal(await page.getByRole('list', { name: 'Completed tasks' }).count(), 0);
    // No pending task: still the progress and the section, not the empty view.
    assert.equal(await page.getByText(/^No tasks in/).count(), 0);
    await toggle.click();
    const done = page.getByRole('list', { name: 'Completed tasks' });
    assert.deepEqual(await done.getByRole('listitem').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))), ['Newer', 'Older', 'Skipped one']);
    assert.equal(await done.getByRole('listitem', { name: 'Older' }).getByText('25m').count(), 1);
    assert.equal(await done.getByRole('listitem', { name: 'Newer' }).getByText('∞').count(), 1);
    assert.equal(await done.getByTestId('skipped-mark').count(), 1);
    assert.equal(await done.getByTestId('completed-mark').count(), 2);

    await page.getByRole('button', { name: 'Today' }).first().click();
    await page.getByRole('menuitem', { name: 'This Week' }).click();
    await page.getByRole('button', { name: 'Done (1)' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Done (1)' }).getAttribute('aria-expanded'), 'true');
    await page.getByRole('button', { name: 'This Week' }).click();
    await page.getByRole('menuitem', { name: 'Today' }).click();

    const older = done.getByRole('listitem', { name: 'Older' });
    await older.hover();
    await older.getByRole('button', { name: 'Reopen' }).click();
    await page.getByRole('listitem', { name: 'Older' }).and(page.locator('[data-task-id]')).waitFor();
    assert.equal(await toggle.textContent(), 'Done (2)');
    await context.close();
  });
});
