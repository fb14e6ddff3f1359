// The celebration's GIF search, against a page built with a GIF endpoint
// and key (the normal build has none and asks nothing). The service is
// played by request routing in the browser; nothing leaves the machine.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { eventually, makeState, openPage, startSuite, task, UI_DIR } from './harness.mjs';

const ENDPOINT = 'https://gifs.invalid';
const KEY = 'TEST' + 'k'.repeat(35); // 39 characters, as the service's keys are
const TERMS = ['celebration', 'well done', 'success', 'happy dance', 'good job'];
const T = new Date(2026, 2, 4, 10, 0, 0).getTime();
// The smallest transparent GIF.
const GIF = Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64');

let suite;
let outDir;
before(async () => {
  outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantor-dist-gif-'));
  const built = spawnSync(path.join(UI_DIR, 'node_modules/.bin/vite'), ['build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'error'], {
    cwd: UI_DIR,
    env: { ...process.env, VITE_GIF_SEARCH_ENDPOINT: ENDPOINT, VITE_GIF_SEARCH_API_KEY: KEY },
    encoding: 'utf8',
  });
  assert.equal(built.status, 0, built.stderr);
  suite = await startSuite({ distDir: outDir });
});
after(async () => {
  await suite?.close();
  if (outDir) fs.rmSync(outDir, { recursive: true, force: true });
});

async function completeWith(answer) {
  const state = makeState({ now: T, tasks: [task({ id: 'g', title: 'Finish', status: 'active', segments: [{ start: T - 60_000, end: null }] })] });
  const opened = await openPage(suite, { state, clock: T });
  const searches = [];
  await opened.context.route(`${ENDPOINT}/**`, (route) => {
    searches.push(route.request());
    return answer(route);
  });
  await opened.context.route('https://media.invalid/**', (route) => route.fulfill({ status: 200, contentType: 'image/gif', body: GIF }));
  await opened.page.getByRole('region', { name: 'Current task' }).waitFor();
  await opened.page.keyboard.press('Enter');
  await opened.page.getByTestId('celebration').waitFor();
  return { ...opened, searches };
}

describe('celebration GIF search', () => {
  it('sends one GET with the query in order and shows the image', async () => {
    const { page, context, searches } = await completeWith((route) =>
      route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify({ results: [{ media_formats: { tinygif: { url: 'https://media.invalid/party.gif' } } }] }),
      }),
    );
    const img = page.getByRole('img', { name: 'celebration' });
    await img.waitFor();
    assert.equal(await img.getAttribute('src'), 'https://media.invalid/party.gif');
    assert.equal(searches.length, 1);
    const req = searches[0];
    assert.equal(req.method(), 'GET');
    assert.equal(req.postData(), null);
    const url = new URL(req.url());
    assert.equal(url.origin + url.pathname, `${ENDPOINT}/v2/search`);
    assert.deepEqual([...url.searchParams.keys()], ['q', 'key', 'limit', 'pos', 'media_filter', 'contentfilter']);
    assert.ok(TERMS.includes(url.searchParams.get('q')));
    assert.ok(!req.url().includes('+'), 'spaces travel as %20');
    assert.equal(url.searchParams.get('key'), KEY);
    assert.equal(url.searchParams.get('limit'), '1');
    const pos = Number(url.searchParams.get('pos'));
    assert.ok(Number.isInteger(pos) && pos >= 0 && pos <= 29);
    assert.equal(url.searchParams.get('media_filter'), 'tinygif');
    assert.equal(url.searchParams.get('contentfilter'), 'medium');
    await context.close();
  });

  const failures = [
    ['an answer that is not JSON', (route) => route.fulfill({ status: 200, contentType: 'text/plain', body: 'oops' })],
    ['an answer without results', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"results":[]}' })],
    ['no network', (route) => route.abort('internetdisconnected')],
  ];
  for (const [name, answer] of failures) {
    it(`${name}: the phrase stays, no image, and it still ends after 5 s`, async () => {
      const { page, context, searches } = await completeWith(answer);
      await eventually(async () => assert.equal(searches.length, 1));
      const celebration = page.getByTestId('celebration');
      assert.equal(await celebration.locator('p').count(), 1);
      assert.equal(await page.getByRole('img', { name: 'celebration' }).count(), 0);
      await page.clock.runFor(5100);
      await eventually(async () => assert.equal(await celebration.count(), 0));
      assert.equal(searches.length, 1, 'no retry');
      await context.close();
    });
  }
});
