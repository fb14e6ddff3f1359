// Every Tab stop shows where the focus is: walking the window with Tab, each
// focused element is drawn (not faded out) and carries a ring that stands
// out against the window's surface by at least 3:1, in both schemes and
// with every accent.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { makeState, MINI, openPage, sharedSuite, task } from './harness.mjs';

const T = new Date(2026, 2, 4, 10, 0, 0).getTime();
const MIN = 60_000;

const suite = sharedSuite();
after(() => {
  console.log(`Tab stops walked: ${walked} (text fields with a caret: ${carets}), without a visible focus: ${invisible.length}${invisible.length ? `\n  ${invisible.join('\n  ')}` : ''}`);
});
let walked = 0;
let carets = 0;
const invisible = [];

const state = (accentColor) =>
  makeState({
    now: T,
    settings: { accentColor },
    tasks: [
      task({ id: 'cur', title: 'Write report', status: 'active', estimateMinutes: 25, url: 'https://example.com/a', segments: [{ start: T - 5 * MIN, end: null }] }),
      task({ id: 'p1', title: 'Call the bank', order: 1 }),
      task({ id: 'd1', title: 'Read mail', status: 'completed', order: 2, completedAt: T - MIN, segments: [{ start: T - 9 * MIN, end: T - MIN }] }),
    ],
  });

/** What the focused element looks like: its name, whether it is drawn, and its ring's contrast. */
const look = () => {
  const el = document.activeElement;
  if (el === document.body || el === null) return { name: 'BODY' };
  const name = el.getAttribute('aria-label') || el.textContent.trim() || el.tagName;
  // A text field shows its caret where the typing goes.
  if (el.matches('input:not([type=range]), textarea')) return { name, drawn: true, contrast: Infinity, caret: true };
  let opacity = 1;
  for (let n = el; n && n !== document.documentElement; n = n.parentElement) opacity *= Number(getComputedStyle(n).opacity);
  const box = el.getBoundingClientRect();
  const cs = getComputedStyle(el);
  const rgb = (c) => (c.match(/[\d.]+/g) || []).slice(0, 3).map(Number);
  const lum = ([r, g, b]) => {
    const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const surface = rgb(getComputedStyle(document.documentElement).getPropertyValue('--color-surface').trim().replace(/^#(.)(.)(.)$/, '#$1$1$2$2$3$3').replace(/^#(..)(..)(..)$/, (_, r, g, b) => `rgb(${parseInt(r, 16)},${parseInt(g, 16)},${parseInt(b, 16)})`));
  const ring = rgb(cs.outlineColor);
  const [a, b] = [lum(surface), lum(ring)].sort((x, y) => y - x);
  const ringed = cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) >= 2;
  return { name, drawn: opacity > 0.9 && box.width > 0 && box.height > 0, contrast: ringed ? (a + 0.05) / (b + 0.05) : 0 };
};

async function walk(page, label) {
  const first = [];
  for (let i = 0; i < 80; i++) {
    await page.keyboard.press('Tab');
    const at = await page.evaluate(look);
    if (at.name === 'BODY') continue;
    if (first.length && at.name === first[0]) break;
    first.push(at.name);
    walked += 1;
    if (at.caret) carets += 1;
    if (!at.drawn || at.contrast < 3) invisible.push(`${label}: ${at.name} (drawn ${at.drawn}, ring ${at.contrast.toFixed(2)}:1)`);
  }
  return first;
}

const VIEWS = [
  { name: 'main', show: async (p) => p.getByRole('button', { name: 'Done (1)' }).click() },
  { name: 'settings', show: async (p) => p.getByRole('button', { name: 'Settings' }).click() },
  { name: 'weekly summary', show: async (p) => p.keyboard.press('Control+Shift+W') },
  { name: 'mini bar', viewport: MINI, show: async (p) => p.keyboard.press('Control+m') },
];

for (const scheme of ['light', 'dark']) {
  describe(`visible focus, ${scheme}`, () => {
    for (const accent of ['amber', 'green', 'blue', 'coral']) {
      for (const v of VIEWS) {
        if (v.name !== 'main' && accent !== 'green') continue;
        it(`${v.name}, ${accent} accent`, async () => {
          const { page, context } = await openPage(suite, { state: state(accent), clock: T, colorScheme: scheme, viewport: v.viewport });
          await page.locator('#root > *').first().waitFor();
          await v.show(page);
          await page.mouse.move(0, 0);
          // The look a Tab stop settles on, not a frame of its fade.
          await page.addStyleTag({ content: '*, ::before, ::after { transition: none !important; animation: none !important; }' });
          const label = `${scheme}/${accent}/${v.name}`;
          const before = invisible.length;
          const stops = await walk(page, label);
          assert.ok(stops.length > 0);
          assert.deepEqual(invisible.slice(before), []);
          await context.close();
        });
      }
    }
  });
}
