// Enter and Space in the real page: a focused control keeps both keys and
// acts as it would on a click; only on the page itself (or a row, or the
// card's own area) do they pause and complete the current task. One case per
// kind of focused control and key.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, lastSaved, makeState, openPage, sharedSuite, task } from './harness.mjs';

const T = new Date(2026, 2, 4, 10, 0, 0).getTime();
const MIN = 60_000;

const suite = sharedSuite();

async function open() {
  const cur = task({ id: 'cur', title: 'Focus task', status: 'active', order: 0, estimateMinutes: 25, url: 'https://example.com/x', segments: [{ start: T - 5 * MIN, end: null }] });
  const next = task({ id: 'nxt', title: 'Next up', order: 1 });
  const done = task({ id: 'old', title: 'Old one', status: 'completed', order: 2, completedAt: T - MIN, segments: [{ start: T - 9 * MIN, end: T - MIN }] });
  const lists = undefined;
  const opened = await openPage(suite, { clock: T, state: makeState({ now: T, tasks: [cur, next, done], lists }) });
  await opened.page.getByRole('region', { name: 'Current task' }).waitFor();
  return opened;
}

/** The status the page holds for the running task, read from what it saved. */
async function statusOfCurrent(page) {
  await page.clock.runFor(2500);
  const doc = await lastSaved(page);
  return doc ? doc.tasks.cur.status : 'active';
}

const byRole = (role, name) => (page) => page.getByRole(role, { name, exact: true });
const inSettings = (role, name) => async (page) => {
  await page.getByRole('button', { name: 'Settings' }).click();
  return page.getByRole(role, { name, exact: true });
};

// name, how to reach the control, what the control itself does when pressed,
// and the status of the running task afterwards for Enter and for Space.
const CONTROLS = [
  {
    name: 'the page body',
    focus: null,
    enter: 'completed',
    space: 'paused',
  },
  {
    name: 'the Settings button',
    focus: byRole('button', 'Settings'),
    acts: (page) => page.getByRole('region', { name: 'Settings' }).waitFor(),
  },
  {
    name: 'the list switcher',
    focus: byRole('button', 'Today'),
    acts: (page) => page.getByRole('menu', { name: 'Lists' }).waitFor(),
  },
  {
    name: 'an entry of the lists menu',
    focus: async (page) => {
      await page.getByRole('button', { name: 'Today' }).click();
      return page.getByRole('menuitem', { name: 'Backlog' });
    },
    acts: (page) => page.getByRole('button', { name: 'Backlog' }).waitFor(),
  },
  {
    name: 'the clock',
    focus: (page) => page.getByTestId('task-timer'),
    acts: (page) => eventually(async () => assert.match(await page.getByTestId('task-timer').textContent(), /^05:0\d$/)),
  },
  {
    name: 'the URL chip (a link-like button)',
    focus: (page) => page.getByRole('button', { name: /example\.com/ }),
    acts: (page) => eventually(async () => assert.deepEqual(await page.evaluate(() => window.__fakeHost.opened), ['https://example.com/x'])),
  },
  {
    name: 'the notes button',
    focus: byRole('button', 'Add notes'),
    acts: (page) => page.getByRole('textbox', { name: 'Notes' }).waitFor(),
  },
  {
    name: "the card's Pause button",
    focus: (page) => page.getByRole('button', { name: /^Pause/ }),
    enter: 'paused',
    space: 'paused',
  },
  {
    name: "the card's Skip button",
    focus: (page) => page.getByRole('button', { name: /^Skip/ }),
    enter: 'pending',
    space: 'pending',
  },
  {
    name: "a row's More button",
    focus: (page) => page.getByRole('listitem', { name: 'Next up' }).getByRole('button', { name: /^More/ }),
    acts: (page) => page.getByRole('menu', { name: 'Task actions' }).waitFor(),
  },
  {
    name: 'the Done section toggle',
    focus: byRole('button', 'Done (1)'),
    acts: (page) => page.getByRole('list', { name: 'Completed tasks' }).waitFor(),
  },
  {
    name: 'an accent swatch (radio)',
    focus: inSettings('radio', 'blue'),
    acts: (page) => eventually(async () => assert.equal(await page.getByRole('radio', { name: 'blue' }).getAttribute('aria-checked'), 'true')),
  },
  {
    name: 'a switch',
    focus: inSettings('switch', 'Celebrations'),
    acts: (page) => eventually(async () => assert.equal(await page.getByRole('switch', { name: 'Celebrations' }).getAttribute('aria-checked'), 'false')),
  },
  {
    name: 'the opacity slider',
    focus: inSettings('slider', 'Window Opacity'),
    acts: async () => {},
  },
  {
    name: "the settings' Done button",
    focus: inSettings('button', 'Done'),
    acts: (page) => page.getByRole('region', { name: 'Current task' }).waitFor(),
  },
];

describe('Enter and Space on every kind of focused control', () => {
  for (const c of CONTROLS) {
    for (const [label, key] of [['Enter', 'Enter'], ['Space', 'Space']]) {
      it(`${label} on ${c.name}`, async () => {
        const { page, context } = await open();
        if (c.focus) await (await c.focus(page)).focus();
        else await page.evaluate(() => document.activeElement?.blur());
        await page.keyboard.press(key);
        if (c.acts) await c.acts(page);
        const want = (key === 'Enter' ? c.enter : c.space) ?? 'active';
        assert.equal(await statusOfCurrent(page), want);
        await context.close();
      });
    }
  }
});
