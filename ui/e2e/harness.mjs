// Shared set-up of the browser tests: Debian's chromium through
// playwright-core, the built page served on 127.0.0.1, the fake host
// injected before the page's scripts, and a polling assertion helper.
import { chromium } from 'playwright-core';
import { after, before } from 'node:test';
import fs from 'node:fs';
import { register } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveDist } from './server.mjs';
import { installFakeHost } from './fake-host.mjs';

// The page's own defaults and record builder, so that the documents these
// tests load are the page's, not a copy of them.
register('./page-modules.mjs', import.meta.url);
const constants = await import('../src/stores/constants.ts');
const fixtures = await import('../src/test/fixtures.ts');

const here = path.dirname(fileURLToPath(import.meta.url));
export const UI_DIR = path.resolve(here, '..');
export const DIST_DIR = path.join(UI_DIR, 'dist');
export const SCREENSHOT_DIR = path.join(
  process.env.TEST_OUTPUT ? path.resolve(process.env.TEST_OUTPUT) : path.join(UI_DIR, 'test-results'),
  'screenshots',
);

export const { DEFAULT_LISTS, DEFAULT_SETTINGS, CELEBRATION_PHRASES } = constants;
export const FULL = constants.FULL_WINDOW_SIZE;
export const MINI = constants.MINI_WINDOW_SIZE;

/**
 * One browser and one static server for the whole test file, started before
 * its first test and closed after its last: call it at the top of the file.
 * The object it returns is filled in once they run; hand it to openPage.
 */
export function sharedSuite(opts) {
  const suite = {};
  before(async () => {
    Object.assign(suite, await startSuite(opts));
  });
  after(async () => {
    await suite.close?.();
  });
  return suite;
}

/** One browser and one static server for a test file. */
export async function startSuite({ distDir = DIST_DIR } = {}) {
  if (!fs.existsSync(path.join(distDir, 'index.html'))) {
    throw new Error(`no built page in ${distDir}: run npm run build first`);
  }
  const server = await serveDist(distDir);
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    headless: true,
    // playwright-core gives every launch a fresh temporary profile of its own
    // (it refuses --user-data-dir here), removed again on close.
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
    ],
  });
  return {
    browser,
    url: server.url,
    async close() {
      await browser.close().catch(() => {});
      await server.close();
    },
  };
}

/**
 * Opens the page with a fake host. Options: state (an object, serialised for
 * load_state, or null for no file), host (fake-host config), colorScheme,
 * viewport, clock (epoch ms: the page's clock is installed and paused there).
 */
export async function openPage(suite, opts = {}) {
  const context = await suite.browser.newContext({
    viewport: opts.viewport ?? FULL,
    reducedMotion: opts.reducedMotion,
    colorScheme: opts.colorScheme ?? 'light',
    deviceScaleFactor: 1,
  });
  context.setDefaultTimeout(10_000);
  const page = await context.newPage();
  const consoleLines = [];
  page.on('console', (m) => consoleLines.push(m.text()));
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  if (opts.clock !== undefined) {
    // Installed a little early so that pausing at the wanted instant is never in the past.
    await page.clock.install({ time: opts.clock - 60_000 });
    await page.clock.pauseAt(opts.clock);
  }
  const state = opts.state === undefined ? null : opts.state;
  await page.addInitScript(installFakeHost, {
    ...(opts.host ?? {}),
    state: state === null ? null : typeof state === 'string' ? state : JSON.stringify(state),
  });
  await page.goto(suite.url);
  await page.waitForFunction(() => (document.getElementById('root')?.childElementCount ?? 0) > 0);
  if (opts.waitForLoad !== false) {
    await page.waitForFunction(() => (window.__fakeHost?.callsOf('load_state').length ?? 0) > 0);
  }
  return { page, context, consoleLines, pageErrors, host: (fn, arg) => page.evaluate(fn, arg) };
}

/** Retries `check` (which throws on failure) until it passes or the time is up. */
export async function eventually(check, { timeout = 10_000, interval = 50 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > deadline) throw e;
      await new Promise((r) => setTimeout(r, interval));
    }
  }
}

export async function screenshot(page, name) {
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  const file = path.join(SCREENSHOT_DIR, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

/** Reads what the fake host recorded. */
export const hostState = (page) =>
  page.evaluate(() => {
    const f = window.__fakeHost;
    return {
      calls: f.calls.map((c) => ({ method: c.method, params: c.params })),
      saves: f.saves.slice(),
      sizes: f.sizes.slice(),
      hidden: f.hidden,
      restarts: f.restarts,
      opened: f.opened.slice(),
      registered: { ...f.registered },
      autostart: f.autostart,
    };
  });

// ---- state documents -------------------------------------------------------

let counter = 0;
/**
 * A task record with every key in the page's order; `id` defaults to a
 * readable unique one.
 */
export function task(fields) {
  counter += 1;
  const id = fields.id ?? `t${counter}-0000-4000-8000-000000000000`;
  return fixtures.task({ title: 'Task', createdAt: 1_700_000_000_000, ...fields, id });
}

export function localDate(ms) {
  const d = new Date(ms);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

/** A whole state document; tasks is an array, kept in its order. */
export function makeState({ tasks = [], days, lists = DEFAULT_LISTS, activeListId = 'today', settings = {}, currentDate, now = Date.now() } = {}) {
  const date = currentDate ?? localDate(now);
  return {
    tasks: Object.fromEntries(tasks.map((t) => [t.id, t])),
    days: days ?? { [date]: { date, taskIds: tasks.map((t) => t.id) } },
    settings: { ...DEFAULT_SETTINGS, ...settings },
    currentDate: date,
    lists,
    activeListId,
  };
}

/** The last document the page saved, parsed; null when it saved nothing. */
export async function lastSaved(page) {
  const saves = await page.evaluate(() => window.__fakeHost.saves);
  return saves.length ? JSON.parse(saves[saves.length - 1]) : null;
}
