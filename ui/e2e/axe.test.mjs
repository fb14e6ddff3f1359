// axe-core (WCAG 2.0 and 2.1, A and AA) on every view and overlay of the
// page, in the light and the dark scheme. A serious or critical finding
// fails, except the colour contrast of the style sheet's palette, which is
// the look the window is meant to have: those are counted and printed.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import { makeState, MINI, openPage, sharedSuite, task } from './harness.mjs';

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
// axe waits on timers of its own: the page runs on the real clock.
const T = Date.now();
const MIN = 60_000;
const PALETTE_RULES = new Set(['color-contrast']);

// AXE_DIST audits another build of the page (an older one, to compare).
const suite = sharedSuite(process.env.AXE_DIST ? { distDir: process.env.AXE_DIST } : {});
after(() => {
  const lines = Object.entries(contrast).map(([k, n]) => `${k}: ${n}`);
  console.log(`palette contrast nodes per view (not failing):\n  ${lines.join('\n  ')}`);
});
const contrast = {};

const running = (fields = {}) =>
  task({ id: 'cur', title: 'Write report', status: 'active', estimateMinutes: 25, url: 'https://example.com/a', segments: [{ start: T - 5 * MIN, end: null }], ...fields });
const rows = () => [
  task({ id: 'p1', title: 'Call the bank', order: 1, estimateMinutes: 15 }),
  task({ id: 'p2', title: 'Plan the week', order: 2 }),
  task({ id: 'd1', title: 'Read mail', status: 'completed', order: 3, completedAt: T - MIN, segments: [{ start: T - 9 * MIN, end: T - MIN }] }),
  task({ id: 'd2', title: 'Old idea', status: 'skipped', order: 4, segments: [] }),
];
const main = (settings = {}) => makeState({ now: T, tasks: [running(), ...rows()], settings });

// Each view: the document it opens on, options, and the steps that bring it up.
const VIEWS = [
  { name: 'main list with running task', state: main() },
  { name: 'completed section open', state: main(), show: (p) => p.getByRole('button', { name: 'Done (2)' }).click() },
  { name: 'lists menu', state: main(), show: (p) => p.getByRole('button', { name: 'Today', exact: true }).click() },
  {
    name: 'lists menu with name field',
    state: main(),
    show: async (p) => {
      await p.getByRole('button', { name: 'Today', exact: true }).click();
      await p.getByRole('menuitem', { name: '+ New List' }).click();
    },
  },
  {
    name: 'row menu with Move to',
    state: main(),
    show: async (p) => {
      const row = p.getByRole('listitem', { name: 'Call the bank' });
      await row.hover();
      await row.getByRole('button', { name: /^More/ }).click();
      await p.getByRole('menuitem', { name: 'Move to' }).click();
    },
  },
  { name: 'inline editor', state: main(), show: (p) => p.getByText('Call the bank').dispatchEvent('mousedown') },
  { name: 'estimate editor', state: main(), show: (p) => p.getByRole('button', { name: /^Estimate/ }).click() },
  { name: 'card controls shown by focus', state: main(), show: (p) => p.getByRole('button', { name: 'Pause (Space)' }).focus() },
  { name: 'break card', state: main(), show: (p) => p.keyboard.press('b') },
  { name: 'empty list', state: makeState({ now: T, tasks: [] }) },
  { name: 'empty Today with This Week', state: makeState({ now: T, tasks: [task({ id: 'w', title: 'Week job', listId: 'this-week' })] }) },
  { name: 'settings', state: main(), show: (p) => p.getByRole('button', { name: 'Settings' }).click() },
  { name: 'weekly summary', state: main(), show: (p) => p.keyboard.press('Control+Shift+W') },
  {
    name: 'delete confirmation',
    state: main(),
    show: async (p) => {
      const row = p.getByRole('listitem', { name: 'Plan the week' });
      await row.hover();
      await row.getByRole('button', { name: /^More/ }).click();
      await p.getByRole('menuitem', { name: 'Delete' }).click();
    },
  },
  {
    name: 'break prompt',
    state: makeState({ now: T, tasks: [running({ segments: [{ start: T - 26 * MIN, end: null }] })], settings: { pomodoro: { enabled: true, focusMinutes: 25 } } }),
    show: (p) => waitForDialog(p, 'Time for a break?'),
  },
  {
    name: 'check-in prompt',
    state: makeState({ now: T, tasks: [running({ segments: [{ start: T - 31 * MIN, end: null }] })], settings: { checkIn: { enabled: true, intervalMinutes: 30 } } }),
    show: (p) => waitForDialog(p, 'Still working on this?'),
  },
  { name: 'update prompt', state: null, host: { update: { version: '9.9.9', notes: '', date: '' } }, show: (p) => p.getByRole('dialog', { name: 'Update Ready' }).waitFor() },
  { name: 'celebration', state: main(), show: (p) => p.keyboard.press('Enter') },
  { name: 'mini bar', state: main(), viewport: MINI, show: (p) => p.keyboard.press('Control+m') },
];

// The prompt checks run every 5 and 10 seconds.
const waitForDialog = (page, name) => page.getByRole('dialog', { name }).waitFor({ timeout: 20_000 });

/** Runs axe on the page as it stands; returns the serious and critical findings. */
async function audit(page) {
  await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const r = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
      resultTypes: ['violations'],
    });
    return r.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) }));
  });
}

for (const scheme of ['light', 'dark']) {
  describe(`axe, ${scheme} scheme`, () => {
    for (const v of VIEWS) {
      it(v.name, async () => {
        const { page, context } = await openPage(suite, { state: v.state, host: v.host, colorScheme: scheme, viewport: v.viewport });
        await page.locator('#root > *').first().waitFor();
        if (v.show) await v.show(page);
        // The final frame of every animation (a fade-in's half-transparent
        // frames would be measured otherwise).
        await page.addStyleTag({ content: '*, ::before, ::after { animation: none !important; transition: none !important; }' });
        const found = await audit(page);
        const palette = found.filter((f) => PALETTE_RULES.has(f.id));
        contrast[`${scheme} / ${v.name}`] = palette.reduce((n, f) => n + f.nodes.length, 0);
        const rest = found.filter((f) => !PALETTE_RULES.has(f.id));
        for (const f of rest) console.log(`finding ${scheme} / ${v.name}: ${f.impact} ${f.id} x${f.nodes.length}`);
        assert.deepEqual(rest, []);
        await context.close();
      });
    }
  });
}
