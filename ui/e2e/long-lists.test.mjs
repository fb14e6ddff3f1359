// Lists of hundreds and thousands of rows: only the rows near the visible part
// of the middle area are in the page, yet scrolling reaches every row, a drag
// by the handle reorders the whole list, and the generated documents of a
// long-time user open with the same counts.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, lastSaved, makeState, openPage, sharedSuite, task, localDate, FULL } from './harness.mjs';
import { installFakeHost } from './fake-host.mjs';
import { eighteenMonths, stress } from '../../bench/fixtures/generate.mjs';

const suite = sharedSuite();

/** openPage for a document too large for its time limits. */
async function openLarge(state) {
  const context = await suite.browser.newContext({ viewport: FULL, colorScheme: 'light', deviceScaleFactor: 1 });
  context.setDefaultTimeout(60_000);
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.addInitScript(installFakeHost, { state: JSON.stringify(state) });
  await page.goto(suite.url);
  return { page, context, pageErrors };
}

const pad = (i) => String(i).padStart(4, '0');

function longState({ pending = 0, completed = 0 } = {}) {
  const tasks = [];
  for (let i = 1; i <= pending; i++) tasks.push(task({ id: `p${pad(i)}-0000-4000-8000-000000000000`, title: `Row ${pad(i)}`, order: i - 1 }));
  for (let i = 1; i <= completed; i++) {
    tasks.push(
      task({
        id: `c${pad(i)}-0000-4000-8000-000000000000`,
        title: `Done ${pad(i)}`,
        status: 'completed',
        completedAt: 1_700_000_000_000 + i * 60_000,
        segments: [{ start: 1_700_000_000_000, end: 1_700_000_000_000 + 25 * 60_000 }],
      }),
    );
  }
  return makeState({ tasks });
}

const rowsIn = (page, list) =>
  page.getByRole('list', { name: list }).getByRole('listitem').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));

const scrollMiddle = (page, to) =>
  page.evaluate((to) => {
    const main = document.querySelector('main');
    main.scrollTop = to === 'bottom' ? main.scrollHeight : to;
  }, to);

/** Whether a row lies inside the visible part of the middle area. */
const inView = (page, name) =>
  page.getByRole('listitem', { name, exact: true }).evaluate((el) => {
    const r = el.getBoundingClientRect();
    const m = document.querySelector('main').getBoundingClientRect();
    return r.top >= m.top - 1 && r.bottom <= m.bottom + 1;
  });

describe('a long pending list', () => {
  it('keeps few rows in the page and reaches the last row at the bottom', async () => {
    const { page, context, pageErrors } = await openPage(suite, { state: longState({ pending: 800 }) });
    await page.getByRole('listitem', { name: 'Row 0001' }).waitFor();
    const first = await rowsIn(page, 'Pending tasks');
    assert.ok(first.length < 80, `${first.length} rows in the page`);
    assert.deepEqual(first.slice(0, 3), ['Row 0001', 'Row 0002', 'Row 0003']);
    // The spacers give the scroll area the height of every row.
    const height = await page.evaluate(() => document.querySelector('main').scrollHeight);
    assert.ok(height > 800 * 30, `scroll height ${height}`);

    await scrollMiddle(page, 'bottom');
    await eventually(async () => assert.ok(await inView(page, 'Row 0800')));
    const bottom = await rowsIn(page, 'Pending tasks');
    assert.ok(bottom.length < 80, `${bottom.length} rows in the page`);
    assert.equal(bottom.at(-1), 'Row 0800');
    // Rows in the page are a contiguous run in the list's order.
    const nums = bottom.map((t) => Number(t.slice(4)));
    assert.deepEqual(nums, nums.map((_, i) => nums[0] + i));

    // Halfway down, then back to the top: the first row is where it was.
    await scrollMiddle(page, Math.floor(height / 2));
    await eventually(async () => {
      const mid = await rowsIn(page, 'Pending tasks');
      assert.ok(mid.includes('Row 0400') || mid.includes('Row 0380') || mid.includes('Row 0420'), mid.join());
    });
    await scrollMiddle(page, 0);
    await eventually(async () => assert.ok(await inView(page, 'Row 0001')));
    assert.deepEqual(pageErrors, []);
    await context.close();
  });

  it('a drag by the handle far down the list renumbers every pending task', async () => {
    const { page, context } = await openPage(suite, { state: longState({ pending: 300 }) });
    await page.getByRole('listitem', { name: 'Row 0001' }).waitFor();
    await eventually(async () => assert.ok(await lastSaved(page)));
    await page.evaluate(() => window.__fakeHost.saves.splice(0));

    await page.evaluate(() => {
      const main = document.querySelector('main');
      const row = [...document.querySelectorAll('[role="listitem"]')].find((e) => e.getAttribute('aria-label') === 'Row 0001');
      main.scrollTop = row.getBoundingClientRect().height * 200;
    });
    const row = page.getByRole('listitem', { name: 'Row 0205', exact: true });
    await eventually(async () => assert.ok(await inView(page, 'Row 0205')));
    // The dragged row a third of the way down, away from the edges where a drag scrolls the list.
    await row.evaluate((el) => {
      const main = document.querySelector('main');
      const m = main.getBoundingClientRect();
      main.scrollTop += el.getBoundingClientRect().top - m.top - m.height / 3;
    });
    await eventually(async () => assert.ok(await inView(page, 'Row 0207')));
    await row.hover();
    const hb = await row.getByRole('button', { name: 'Drag to reorder' }).boundingBox();
    const tb = await page.getByRole('listitem', { name: 'Row 0207', exact: true }).boundingBox();
    const [x, y] = [hb.x + hb.width / 2, hb.y + hb.height / 2];
    const ty = tb.y + tb.height / 2 + 4;
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let i = 1; i <= 12; i++) await page.mouse.move(x, y + ((ty - y) * i) / 12);
    await page.mouse.up();

    const doc = await eventually(async () => {
      const d = await lastSaved(page);
      assert.ok(d, 'no save after the drop');
      return d;
    });
    const order = Object.values(doc.tasks)
      .sort((a, b) => a.order - b.order)
      .map((t) => t.title);
    const expected = Array.from({ length: 300 }, (_, i) => `Row ${pad(i + 1)}`);
    expected.splice(206, 0, ...expected.splice(204, 1));
    assert.deepEqual(order.slice(195, 215), expected.slice(195, 215));
    assert.deepEqual(order, expected);
    assert.deepEqual(
      Object.values(doc.tasks).map((t) => t.order).sort((a, b) => a - b),
      Array.from({ length: 300 }, (_, i) => i),
    );
    const shown = await rowsIn(page, 'Pending tasks');
    const at = shown.indexOf('Row 0207');
    assert.deepEqual(shown.slice(at, at + 3), ['Row 0207', 'Row 0205', 'Row 0208']);
    await context.close();
  });

  it('a row opened for editing far down the list edits and closes as in a short list', async () => {
    const { page, context } = await openPage(suite, { state: longState({ pending: 200 }) });
    await page.getByRole('listitem', { name: 'Row 0001' }).waitFor();
    await scrollMiddle(page, 'bottom');
    const title = page.getByRole('listitem', { name: 'Row 0198', exact: true }).getByTitle('Click to edit');
    await eventually(async () => assert.ok(await inView(page, 'Row 0198')));
    await title.click();
    const field = page.getByPlaceholder('Task title');
    await field.fill('Row 0198 renamed');
    await field.press('Enter');
    await page.getByRole('listitem', { name: 'Row 0198 renamed' }).waitFor();
    await scrollMiddle(page, 'bottom');
    await eventually(async () => assert.ok(await inView(page, 'Row 0200')));
    await context.close();
  });

  it('a task added to a long list is filed last and shows at the bottom', async () => {
    const { page, context } = await openPage(suite, { state: longState({ pending: 400 }) });
    await page.getByRole('listitem', { name: 'Row 0001' }).waitFor();
    const input = page.getByRole('textbox', { name: 'Task title' });
    await input.fill('Newest');
    await input.press('Enter');
    await scrollMiddle(page, 'bottom');
    await eventually(async () => assert.ok(await inView(page, 'Newest')));
    const doc = await eventually(async () => {
      const d = await lastSaved(page);
      assert.ok(d && Object.values(d.tasks).some((t) => t.title === 'Newest'));
      return d;
    });
    assert.equal(Object.values(doc.tasks).find((t) => t.title === 'Newest').order, 400);
    await context.close();
  });
});

describe('a long completed section', () => {
  it('expanded, it keeps few rows in the page and reaches the oldest at the bottom', async () => {
    const { page, context } = await openPage(suite, { state: longState({ pending: 3, completed: 3000 }) });
    await page.getByRole('button', { name: 'Done (3000)' }).click();
    await page.getByRole('listitem', { name: 'Done 3000' }).waitFor();
    assert.ok((await rowsIn(page, 'Completed tasks')).length < 80);
    await scrollMiddle(page, 'bottom');
    await eventually(async () => assert.ok(await inView(page, 'Done 0001')));
    const rows = await rowsIn(page, 'Completed tasks');
    assert.ok(rows.length < 80, `${rows.length} rows`);
    assert.equal(rows.at(-1), 'Done 0001');
    // Reopening a row far down brings it back to the pending list.
    await page.getByRole('listitem', { name: 'Done 0002' }).hover();
    await page.getByRole('listitem', { name: 'Done 0002' }).getByRole('button', { name: 'Reopen' }).click();
    await page.getByRole('button', { name: 'Done (2999)' }).waitFor();
    await scrollMiddle(page, 0);
    await eventually(async () => assert.ok((await rowsIn(page, 'Pending tasks')).includes('Done 0002')));
    await context.close();
  });
});

describe('generated documents of a long-time user', () => {
  const today = localDate(Date.now());
  it('eighteen months: Today shows its 8 pending tasks, the paused one and "Done (5700)"', async () => {
    const { page, context, pageErrors } = await openPage(suite, { state: eighteenMonths({ today }) });
    await page.getByRole('button', { name: 'Done (5700)' }).waitFor();
    assert.equal((await rowsIn(page, 'Pending tasks')).length, 8);
    await page.getByRole('button', { name: 'Done (5700)' }).click();
    await scrollMiddle(page, 'bottom');
    await eventually(async () => {
      const rows = await rowsIn(page, 'Completed tasks');
      assert.ok(rows.length > 0 && rows.length < 80, `${rows.length} rows`);
    });
    assert.ok((await page.locator('[role="listitem"]').count()) < 120);
    assert.deepEqual(pageErrors, []);
    await context.close();
  });

  it('stress: 1,600 pending rows, of which only a few are in the page', async () => {
    // Fifteen megabytes through the fake shell's start-up script take longer than a small file.
    const { page, context, pageErrors } = await openLarge(stress({ today }));
    await page.getByRole('button', { name: 'Done (2800)' }).waitFor();
    assert.ok((await rowsIn(page, 'Pending tasks')).length < 80);
    await page.getByText('2800/4400 tasks').waitFor();
    await scrollMiddle(page, 'bottom');
    await eventually(async () => assert.ok((await page.locator('[role="listitem"]').count()) < 80));
    assert.deepEqual(pageErrors, []);
    await context.close();
  });
});
