// The built page's saving against the fake shell: a change made just
// before the shell quits, and a change made just before another program's
// change arrives.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, lastSaved, makeState, openPage, sharedSuite, task } from './harness.mjs';

const T = new Date(2026, 2, 4, 10, 0, 0).getTime();

const suite = sharedSuite();

const titles = (doc) => Object.values(doc.tasks).map((t) => `${t.title}:${t.status}`);

async function addTask(page, title) {
  await page.getByRole('textbox', { name: 'Task title' }).fill(title);
  await page.keyboard.press('Enter');
  await page.getByRole('listitem', { name: title }).waitFor();
}

describe('saving', () => {
  it('the shell\'s flush before Quit saves a change of the last moment at once', async () => {
    const state = makeState({ now: T, tasks: [task({ id: 'a', title: 'Old' })] });
    const { page, context } = await openPage(suite, { state, clock: T });
    await page.clock.runFor(2_100); // the write-back after the load
    const before = (await page.evaluate(() => window.__fakeHost.saves.length));
    // Nothing pending: the flush answers without a save.
    await page.evaluate(() => window.__vantorBridge.flush());
    assert.equal(await page.evaluate(() => window.__fakeHost.saves.length), before);

    await addTask(page, 'Typed just before Quit');
    // The clock stands still, so only the flush can make this save.
    await page.evaluate(() => window.__vantorBridge.flush());
    assert.deepEqual(titles(await lastSaved(page)), ['Old:pending', 'Typed just before Quit:pending']);
    await context.close();
  });

  it('a task added on the page just before an agent\'s change arrives is kept with it', async () => {
    const state = makeState({ now: T, tasks: [task({ id: 'a', title: 'Old' })] });
    const { page, context } = await openPage(suite, { state, clock: T });
    await eventually(async () => assert.ok((await page.evaluate(() => window.__fakeHost.listeners['state-file-changed']?.length ?? 0)) >= 2)); // the loader's and the live region's
    await page.clock.runFor(2_100);

    await addTask(page, 'Mine');
    await page.clock.runFor(1_000);
    const agent = structuredClone(state);
    agent.tasks.a = { ...agent.tasks.a, status: 'completed', completedAt: T + 500 };
    agent.tasks.b = task({ id: 'b', title: 'From the agent', order: 1 });
    agent.days[state.currentDate].taskIds.push('b');
    await page.evaluate((text) => window.__fakeHost.emit('state-file-changed', text), JSON.stringify(agent));

    await page.getByRole('listitem', { name: 'From the agent' }).waitFor();
    await page.getByRole('listitem', { name: 'Mine' }).waitFor();
    const doc = await eventually(async () => {
      await page.clock.runFor(2_100);
      const d = await lastSaved(page);
      assert.equal(Object.keys(d.tasks).length, 3);
      return d;
    });
    assert.deepEqual(titles(doc), ['Old:completed', 'From the agent:pending', 'Mine:pending']);
    const mine = Object.keys(doc.tasks)[2];
    assert.deepEqual(doc.days[state.currentDate].taskIds, ['a', 'b', mine]);
    await context.close();
  });
});
