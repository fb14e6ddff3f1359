#!/usr/bin/env node
// The page's own costs with large state documents, in headless Chromium
// against the built page and the browser tests' fake shell:
//
//   node bench/page/page-bench.mjs [--dist ui/dist] [--rounds 5] [--only NAME,...]
//
// For each document (100 tasks, 1,000, eighteen months, stress):
//   load -> painted  from the moment load_state answers to the frame after the
//                    first pending row is in the page;
//   Enter -> row     from the Enter key event in the add bar to the frame after
//                    the new row is in the page (the middle area is scrolled to
//                    the bottom first, where the new row goes);
//   work per save    main-thread time of the save timer's callback: building
//                    the document text and handing it to the bridge (saves
//                    after the first of each page), apart from the time the
//                    taker needs to read the text whole once, shown beside it;
//   outside change   an agent's change of one task (its title), the whole file
//                    in vantor-mcp's form, handed to the page as the
//                    state-file-changed event: the page's work in the event
//                    (read, merge, stores), the event to the frame after the
//                    new title is in the page, and the work of the save that
//                    writes it back 2 s later.
// Figures are medians over the rounds (each round a fresh page).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { eighteenMonths, stress, localDate, toolServerText } from '../fixtures/generate.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const { startSuite, openPage } = await import(path.join(root, 'ui/e2e/harness.mjs'));

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : dflt;
};
const dist = path.resolve(opt('dist', path.join(root, 'ui/dist')));
const rounds = Number(opt('rounds', 5));
const only = opt('only', '');

const today = localDate(Date.now());
const documents = [
  ['100 tasks', () => eighteenMonths({ today, tasks: 100 })],
  ['1,000 tasks', () => eighteenMonths({ today, tasks: 1_000 })],
  ['eighteen months', () => eighteenMonths({ today })],
  ['stress', () => stress({ today })],
].filter(([name]) => !only || only.split(',').some((o) => name.startsWith(o)));

// A copy of the page with the documents beside it, fetched by the fake shell.
const site = fs.mkdtempSync(path.join(os.tmpdir(), 'vantor-page-bench-'));
fs.cpSync(dist, site, { recursive: true });
const files = documents.map(([name, make], i) => {
  const file = `bench-doc-${i}.json`;
  const text = JSON.stringify(make());
  fs.writeFileSync(path.join(site, file), text);
  return { name, file, bytes: text.length };
});

/** Runs in the page after the fake shell: answers load_state from a file and times the saves. */
function instrument(file) {
  const bench = { loadAnswered: null, saveWork: [], flatten: [], saves: 0 };
  window.__bench = bench;
  const fake = window.__vantorBridge;
  const call = fake.call.bind(fake);
  fake.call = (method, params) => {
    if (method === 'load_state') {
      return fetch('/' + file)
        .then((r) => r.text())
        .then((text) => {
          bench.loadAnswered = performance.now();
          return text;
        });
    }
    if (method === 'save_state') {
      // The fake shell's deep copy of its arguments is no work of the page.
      bench.saves += 1;
      // Whoever takes the text reads it whole once; timed apart from the page's own work.
      const t0 = performance.now();
      params.stateJson.charCodeAt(params.stateJson.length >> 1);
      bench.flatten.push(performance.now() - t0);
      bench.lastSaveBytes = params.stateJson.length;
      bench.lastSaved = params.stateJson;
      return Promise.resolve(null);
    }
    return call(method, params);
  };
  const setTimeoutOrig = window.setTimeout;
  window.setTimeout = function (fn, delay, ...rest) {
    if (typeof fn !== 'function' || delay !== 2000) return setTimeoutOrig(fn, delay, ...rest);
    return setTimeoutOrig(
      () => {
        const before = bench.saves;
        const t0 = performance.now();
        fn(...rest);
        const t1 = performance.now();
        if (bench.saves > before) bench.saveWork.push(t1 - t0);
      },
      delay,
    );
  };
  // The end of a frame that shows a change: the next task after the animation frame.
  bench.afterPaint = () =>
    new Promise((resolve) =>
      requestAnimationFrame(() => {
        const ch = new MessageChannel();
        ch.port1.onmessage = () => resolve(performance.now());
        ch.port2.postMessage(0);
      }),
    );
  bench.whenPresent = (selector) =>
    new Promise((resolve) => {
      if (document.querySelector(selector)) return resolve(performance.now());
      const mo = new MutationObserver(() => {
        if (document.querySelector(selector)) {
          mo.disconnect();
          resolve(performance.now());
        }
      });
      mo.observe(document, { childList: true, subtree: true, attributes: true });
    });
}

const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return s.length ? s[Math.floor((s.length - 1) / 2)] : NaN;
};

const suite = await startSuite({ distDir: site });
const results = [];
try {
  for (const f of files) {
    const load = [];
    const enter = [];
    const save = [];
    const flatten = [];
    const outsideWork = [];
    const outsidePainted = [];
    const outsideSave = [];
    let rows = 0;
    for (let r = 0; r < rounds; r++) {
      const { page, context } = await openPage(suite, { state: null, waitForLoad: false });
      // The first page load ran with the plain fake shell; reload with the instrument in place.
      await page.addInitScript(instrument, f.file);
      await page.reload();
      const painted = await page.evaluate(async () => {
        const b = window.__bench;
        await b.whenPresent('[aria-label="Pending tasks"] [role="listitem"]');
        const t = await b.afterPaint();
        return t - b.loadAnswered;
      });
      load.push(painted);
      rows = await page.evaluate(() => document.querySelectorAll('[role="listitem"]').length);
      await page.waitForTimeout(300);

      const input = page.getByRole('textbox', { name: 'Task title' });
      for (let k = 0; k < 3; k++) {
        const title = `bench row ${r}-${k}`;
        await page.evaluate(() => {
          const main = document.querySelector('main');
          main.scrollTop = main.scrollHeight;
        });
        await page.waitForTimeout(100);
        await input.fill(title);
        await page.evaluate((t) => {
          const b = window.__bench;
          b.enter = new Promise((resolve) => {
            const input = document.querySelector('input[aria-label="Task title"]');
            const onKey = (e) => {
              if (e.key !== 'Enter') return;
              input.removeEventListener('keydown', onKey, true);
              const start = e.timeStamp;
              b.whenPresent(`[role="listitem"][aria-label="${t}"]`)
                .then(() => b.afterPaint())
                .then((end) => resolve(end - start));
            };
            input.addEventListener('keydown', onKey, true);
          });
        }, title);
        await input.press('Enter');
        enter.push(await page.evaluate(() => window.__bench.enter));
        await page.waitForTimeout(150);
      }
      // The adds above end in one save two seconds after the last one.
      await page.waitForFunction(() => window.__bench.saveWork.length >= 1, null, { timeout: 20_000 });
      for (let k = 0; k < 2; k++) {
        await input.fill(`bench save ${r}-${k}`);
        await input.press('Enter');
        await page.waitForFunction((n) => window.__bench.saveWork.length >= n, k + 2, { timeout: 20_000 });
      }
      const { saveWork, flatten: flat } = await page.evaluate(() => {
        const { saveWork, flatten } = window.__bench;
        return { saveWork: saveWork.slice(), flatten: flatten.slice() };
      });
      // Every save after the first one of a page: the first after load writes every record anew.
      for (let i = 1; i < saveWork.length; i++) {
        save.push(saveWork[i] - flat[i]);
        flatten.push(flat[i]);
      }

      // Outside changes: what the page saved last, one pending task of the
      // list shown retitled by an agent, written whole as vantor-mcp does.
      const saved = JSON.parse(await page.evaluate(() => window.__bench.lastSaved));
      const target = Object.values(saved.tasks)
        .filter((t) => t.status === 'pending' && t.listId === saved.activeListId)
        .sort((a, b) => a.order - b.order)[0];
      for (let k = 0; k < 3; k++) {
        const title = `outside change ${r}-${k}`;
        saved.tasks[target.id] = { ...saved.tasks[target.id], title };
        const file = `outside-${r}-${k}.json`;
        fs.writeFileSync(path.join(site, file), toolServerText(saved));
        const n = await page.evaluate(() => window.__bench.saveWork.length);
        const o = await page.evaluate(
          async ({ file, title }) => {
            const b = window.__bench;
            const text = await (await fetch('/' + file)).text();
            text.charCodeAt(text.length >> 1);
            await b.afterPaint();
            const t0 = performance.now();
            window.__fakeHost.emit('state-file-changed', text);
            const t1 = performance.now();
            await b.whenPresent(`[role="listitem"][aria-label="${title}"]`);
            const t2 = await b.afterPaint();
            return { work: t1 - t0, painted: t2 - t0 };
          },
          { file, title },
        );
        await page.waitForFunction((m) => window.__bench.saveWork.length > m, n, { timeout: 20_000 });
        const echo = await page.evaluate(() => {
          const b = window.__bench;
          return b.saveWork[b.saveWork.length - 1] - b.flatten[b.flatten.length - 1];
        });
        outsideWork.push(o.work);
        outsidePainted.push(o.painted);
        outsideSave.push(echo);
        fs.rmSync(path.join(site, file));
      }
      if (process.env.BENCH_DEBUG) console.log(f.name, 'saves', saveWork.map((w) => w.toFixed(1)).join(' '), 'read whole', flat.map((w) => w.toFixed(1)).join(' '));
      await context.close();
    }
    const row = {
      document: f.name,
      mib: f.bytes / 1048576,
      rows,
      load: median(load),
      enter: median(enter),
      save: median(save),
      flatten: median(flatten),
      outsideWork: median(outsideWork),
      outsidePainted: median(outsidePainted),
      outsideSave: median(outsideSave),
    };
    results.push(row);
    console.log(
      `${row.document.padEnd(16)} ${row.mib.toFixed(1).padStart(5)} MiB  rows in page ${String(row.rows).padStart(5)}  ` +
        `load->painted ${row.load.toFixed(0).padStart(5)} ms  Enter->row ${row.enter.toFixed(1).padStart(6)} ms  ` +
        `work per save ${row.save.toFixed(1).padStart(6)} ms (+${row.flatten.toFixed(1)} ms reading the text whole)  ` +
        `outside change: page work ${row.outsideWork.toFixed(1).padStart(6)} ms, ->painted ${row.outsidePainted.toFixed(0).padStart(4)} ms, ` +
        `save after it ${row.outsideSave.toFixed(1).padStart(6)} ms`,
    );
  }
} finally {
  await suite.close();
  fs.rmSync(site, { recursive: true, force: true });
}

const by = (prefix) => results.find((r) => r.document.startsWith(prefix));
const [h, k, m, s] = [by('100'), by('1,000'), by('eighteen'), by('stress')];
if (h && s) console.log(`Enter->row, stress / 100 tasks: ${(s.enter / h.enter).toFixed(2)}x (target at most 2)`);
if (k && m) console.log(`Enter->row, eighteen months / 1,000 tasks: ${(m.enter / k.enter).toFixed(2)}x (target at most 1.3)`);
if (m) console.log(`work per save, eighteen months: ${m.save.toFixed(1)} ms (target at most 5)`);
