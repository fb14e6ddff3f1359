// The page root: window sizes and the mini bar, tray events, drag regions,
// opacity, the context menu; the settings and weekly summary views; the
// modal prompts that the background checks and the update open.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, hostState, lastSaved, makeState, openPage, sharedSuite, task, MINI } from './harness.mjs';

const T = new Date(2026, 2, 4, 10, 0, 0).getTime(); // Wednesday 2026-03-04, local time
const MIN = 60_000;

const suite = sharedSuite();

const sizes = async (page) => (await hostState(page)).sizes;

describe('display modes', () => {
  it('asks for 356 x 516 at start, 356 x 64 for the mini bar and back', async () => {
    const { page, context } = await openPage(suite, { state: makeState({ tasks: [task({ title: 'Something' })] }) });
    await eventually(async () => assert.deepEqual(await sizes(page), [[356, 516]]));
    await page.getByRole('button', { name: 'Minimize (Cmd+M)' }).click();
    await page.getByTestId('mini-bar').waitFor();
    await eventually(async () => assert.deepEqual(await sizes(page), [[356, 516], [356, 64]]));
    await page.setViewportSize(MINI);
    // No current task: the name and only the expand button.
    await page.getByTestId('mini-bar').getByText('Vantor', { exact: true }).waitFor();
    assert.deepEqual(await page.getByTestId('mini-bar').getByRole('button').evaluateAll((b) => b.map((e) => e.getAttribute('title'))), ['Expand']);
    await page.getByRole('button', { name: 'Expand' }).click();
    await page.getByTestId('full-layout').waitFor();
    await eventually(async () => assert.deepEqual((await sizes(page)).at(-1), [356, 516]));
    // Meta+M switches too.
    await page.keyboard.press('Meta+m');
    await page.getByTestId('mini-bar').waitFor();
    await eventually(async () => assert.deepEqual((await sizes(page)).at(-1), [356, 64]));
    await context.close();
  });

  const miniCases = [
    { name: 'no estimate shows elapsed time in countdown mode', fields: { estimateMinutes: 0, segments: [{ start: T - 7 * MIN, end: null }] }, time: '07:00', overtime: false },
    { name: 'an estimate counts down', fields: { estimateMinutes: 25, segments: [{ start: T - 7 * MIN, end: null }] }, time: '18:00', overtime: false },
    { name: 'overtime shows + and the elapsed time in red', fields: { estimateMinutes: 5, segments: [{ start: T - 7 * MIN, end: null }] }, time: '+07:00', overtime: true },
  ];
  for (const c of miniCases) {
    it(`mini bar: ${c.name}`, async () => {
      const state = makeState({ now: T, tasks: [task({ id: 'm', title: 'Mini task', status: 'active', ...c.fields })] });
      const { page, context } = await openPage(suite, { state, clock: T, viewport: MINI });
      await page.getByTestId('full-layout').waitFor();
      await page.keyboard.press('Meta+m');
      const bar = page.getByTestId('mini-bar');
      await bar.getByText('Mini task').waitFor();
      const timer = page.getByTestId('mini-timer');
      assert.equal(await timer.textContent(), c.time);
      const red = 'rgb(239, 68, 68)';
      assert.equal((await timer.evaluate((el) => getComputedStyle(el).color)) === red, c.overtime);
      const inner = bar.locator(':scope > div');
      assert.equal((await inner.evaluate((el) => getComputedStyle(el).borderTopColor)) === red, c.overtime);
      await context.close();
    });
  }

  it('mini bar buttons: pause, resume, complete; during a break pause ends it and complete waits', async () => {
    const state = makeState({
      now: T,
      tasks: [task({ id: 'm', title: 'Mini task', status: 'active', segments: [{ start: T - MIN, end: null }] }), task({ id: 'n', title: 'Other', order: 1 })],
    });
    const { page, context } = await openPage(suite, { state, clock: T });
    await page.getByRole('region', { name: 'Current task' }).waitFor();
    await page.keyboard.press('b'); // a break from the full layout
    await page.getByRole('region', { name: 'Break' }).waitFor();
    await page.keyboard.press('Meta+m');
    await page.setViewportSize(MINI);
    const bar = page.getByTestId('mini-bar');
    await bar.getByRole('button', { name: 'Complete' }).click();
    assert.equal(await bar.getByText('Mini task').count(), 1, 'complete does nothing during a break');
    await bar.getByRole('button', { name: 'Resume' }).click(); // the task on break is paused: ends the break
    await bar.getByRole('button', { name: 'Pause' }).waitFor();
    await bar.getByRole('button', { name: 'Pause' }).click();
    await bar.getByRole('button', { name: 'Resume' }).click();
    await bar.getByRole('button', { name: 'Pause' }).waitFor();
    await bar.getByRole('button', { name: 'Complete' }).click();
    await bar.getByText('Vantor', { exact: true }).waitFor();
    // Back in the full layout the celebration shows, then the list.
    await page.setViewportSize({ width: 356, height: 516 });
    await bar.getByRole('button', { name: 'Expand' }).click();
    await page.getByTestId('celebration').waitFor();
    await page.clock.runFor(5100);
    await eventually(async () => assert.equal(await page.getByTestId('celebration').count(), 0));
    const doc = await eventually(async () => {
      await page.clock.runFor(2100);
      const d = await lastSaved(page);
      assert.equal(d?.tasks.m.status, 'completed');
      return d;
    });
    // The break ended with an end time, the focus resumed after it.
    assert.ok(doc.tasks.m.breakSegments.length === 1 && doc.tasks.m.breakSegments[0].end !== null);
    await context.close();
  });

  it('tray events switch to the full layout and open the views', async () => {
    const { page, context } = await openPage(suite, { state: null });
    await eventually(async () => assert.equal((await page.evaluate(() => window.__fakeHost.listeners['show-settings']?.length ?? 0)), 1));
    await page.getByRole('button', { name: 'Minimize (Cmd+M)' }).click();
    await page.getByTestId('mini-bar').waitFor();
    await page.evaluate(() => window.__fakeHost.emit('show-weekly-summary', null));
    await page.getByRole('region', { name: 'Weekly Summary' }).waitFor();
    await eventually(async () => assert.deepEqual((await sizes(page)).slice(-2), [[356, 64], [356, 516]]));
    await page.evaluate(() => window.__fakeHost.emit('show-settings', null));
    await page.getByRole('region', { name: 'Settings' }).waitFor();
    await page.getByRole('button', { name: 'Done' }).click();
    await page.getByRole('textbox', { name: 'Task title' }).waitFor();
    await context.close();
  });

  const dragCases = [
    { name: 'the header row', target: (p) => p.locator('header'), position: { x: 150, y: 8 }, drags: true },
    { name: 'the settings button', target: (p) => p.getByRole('button', { name: 'Settings' }), drags: false },
    { name: 'the list switcher', target: (p) => p.getByRole('button', { name: 'Today' }).first(), drags: false },
    { name: 'the window drag handle', target: (p) => p.getByTitle('Drag to move'), drags: true },
    { name: 'the add bar', target: (p) => p.getByRole('textbox', { name: 'Task title' }), drags: false },
  ];
  for (const c of dragCases) {
    it(`a press on ${c.name} ${c.drags ? 'moves' : 'does not move'} the window`, async () => {
      const { page, context } = await openPage(suite, { state: null });
      const before = (await page.evaluate(() => window.__fakeHost.callsOf('window.start_dragging').length));
      await c.target(page).dispatchEvent('mousedown', { button: 0, detail: 1 });
      await c.target(page).click({ position: c.position, force: true });
      const calls = await page.evaluate(() => window.__fakeHost.callsOf('window.start_dragging').length);
      assert.equal(calls - before > 0, c.drags);
      await context.close();
    });
  }

  it('the hide button hides the window and keeps the full layout', async () => {
    const { page, context } = await openPage(suite, { state: null });
    await page.locator('header').hover();
    await page.getByRole('button', { name: 'Minimize', exact: true }).click();
    await eventually(async () => assert.equal((await hostState(page)).hidden, 1));
    assert.equal(await page.getByTestId('full-layout').count(), 1);
    assert.deepEqual(await sizes(page), [[356, 516]]);
    await context.close();
  });

  it('a modal in the mini bar fits the 64 px window and closes from the backdrop strip', async () => {
    const { page, context } = await openPage(suite, { state: null, viewport: MINI, host: { update: { version: '2.0.0', notes: '', date: '' } } });
    const dialog = page.getByRole('dialog', { name: 'Update Ready' });
    await dialog.waitFor();
    await page.keyboard.press('Meta+m');
    await page.getByTestId('mini-bar').waitFor();
    assert.equal(await dialog.count(), 1);
    await page.mouse.click(6, 32);
    await eventually(async () => assert.equal(await dialog.count(), 0));
    await page.getByTestId('mini-bar').waitFor();
    await context.close();
  });

  it('only the middle area scrolls a long list; the page itself never does', async () => {
    const tasks = Array.from({ length: 25 }, (_, i) => task({ title: `Task number ${i + 1}`, order: i }));
    const { page, context } = await openPage(suite, { state: makeState({ tasks }) });
    await page.getByRole('listitem', { name: 'Task number 25' }).waitFor({ state: 'attached' });
    const m = await page.locator('main').evaluate((el) => ({ scrolls: el.scrollHeight > el.clientHeight, overflow: getComputedStyle(el).overflowY }));
    assert.deepEqual(m, { scrolls: true, overflow: 'auto' });
    const doc = await page.evaluate(() => ({
      html: getComputedStyle(document.documentElement).overflow,
      body: getComputedStyle(document.body).overflow,
      height: document.documentElement.scrollHeight <= window.innerHeight,
    }));
    assert.deepEqual(doc, { html: 'hidden', body: 'hidden', height: true });
    await page.locator('main').hover();
    await page.mouse.wheel(0, 2000);
    await eventually(async () => assert.ok((await page.locator('main').evaluate((el) => el.scrollTop)) > 0));
    assert.equal(await page.evaluate(() => window.scrollY), 0);
    // The add bar stays in view at the bottom.
    const bar = await page.getByRole('textbox', { name: 'Task title' }).boundingBox();
    assert.ok(bar.y + bar.height <= 516);
    await context.close();
  });

  it('switching the system appearance recolours at once; the chosen accent holds in both', async () => {
    const { page, context } = await openPage(suite, { state: makeState({ settings: { accentColor: 'blue' } }) });
    const tokens = () =>
      page.evaluate(() => {
        const cs = getComputedStyle(document.documentElement);
        return ['--color-surface', '--color-text-primary', '--color-accent', '--color-accent-hover', '--color-border-active'].map((k) => cs.getPropertyValue(k).trim());
      });
    await eventually(async () => assert.deepEqual(await tokens(), ['#fff', '#1a1a1a', '#3b82f6', '#2563eb', '#3b82f6']));
    await page.emulateMedia({ colorScheme: 'dark' });
    await eventually(async () => assert.deepEqual(await tokens(), ['#1a1a1a', '#f5f5f5', '#3b82f6', '#2563eb', '#3b82f6']));
    assert.equal(await page.getByTestId('full-layout').evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(26, 26, 26)');
    await context.close();
  });

  it('an outside change of the state file shows at once; a confirmation whose task went shows nothing', async () => {
    const now = Date.now();
    const { page, context } = await openPage(suite, { state: makeState({ now, tasks: [task({ id: 'v', title: 'Victim' })] }) });
    // Two listeners: the one that takes the document in, and the live region that tells of it.
    await eventually(async () => assert.equal(await page.evaluate(() => window.__fakeHost.listeners['state-file-changed']?.length ?? 0), 2));
    const row = page.getByRole('listitem', { name: 'Victim' });
    await row.hover();
    await row.getByRole('button', { name: 'More' }).click();
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    await page.getByRole('dialog', { name: 'Delete task?' }).waitFor();
    const outside = makeState({ now, tasks: [task({ id: 'agent', title: 'Added by an agent' })] });
    await page.evaluate((text) => window.__fakeHost.emit('state-file-changed', text), JSON.stringify(outside));
    await page.getByRole('listitem', { name: 'Added by an agent' }).waitFor();
    assert.equal(await page.getByRole('listitem', { name: 'Victim' }).count(), 0);
    assert.equal(await page.getByRole('dialog').count(), 0);
    await context.close();
  });

  it('shows no context menu and applies the loaded opacity to the whole page', async () => {
    const { page, context } = await openPage(suite, { state: makeState({ settings: { windowOpacity: 0.5 } }) });
    await eventually(async () => assert.equal(await page.evaluate(() => document.documentElement.style.opacity), '0.5'));
    await page.evaluate(() => document.addEventListener('contextmenu', (e) => (window.__menuPrevented = e.defaultPrevented)));
    await page.getByRole('textbox', { name: 'Task title' }).click({ button: 'right' });
    assert.equal(await page.evaluate(() => window.__menuPrevented), true);
    await context.close();
  });
});

describe('settings view', () => {
  async function openSettings(opts) {
    const opened = await openPage(suite, opts);
    await opened.page.getByRole('button', { name: 'Settings' }).click();
    await opened.page.getByRole('region', { name: 'Settings' }).waitFor();
    return opened;
  }

  it('accent swatches mark the chosen one and recolour the page', async () => {
    const { page, context } = await openSettings({ state: makeState({ settings: { accentColor: 'purple' } }) });
    const swatches = page.getByRole('radio');
    assert.deepEqual(await swatches.evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))), ['amber', 'green', 'blue', 'coral']);
    // A value that is none of the four marks nothing and shows amber.
    assert.equal(await page.locator('[role=radio][aria-checked=true]').count(), 0);
    const accent = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--color-accent').trim());
    await eventually(async () => assert.equal(await accent(), '#f59e0b'));
    await page.getByRole('radio', { name: 'blue' }).click();
    assert.equal(await page.getByRole('radio', { name: 'blue' }).getAttribute('aria-checked'), 'true');
    await eventually(async () => assert.equal(await accent(), '#3b82f6'));
    const ring = await page.getByRole('radio', { name: 'blue' }).evaluate((el) => getComputedStyle(el).boxShadow);
    assert.match(ring, /rgb\(59, 130, 246\) 0px 0px 0px 3\.5px/);
    assert.equal(await page.getByRole('radio', { name: 'green' }).evaluate((el) => getComputedStyle(el).boxShadow), 'none');
    await eventually(async () => assert.equal((await lastSaved(page))?.settings.accentColor, 'blue'));
    await context.close();
  });

  const opacityCases = [
    { stored: 0.995, subtitle: '100%' },
    { stored: 0.5, subtitle: '50%' },
    { stored: 0.854, subtitle: '85%' },
  ];
  for (const c of opacityCases) {
    it(`opacity ${c.stored} reads ${c.subtitle}`, async () => {
      const { page, context } = await openSettings({ state: makeState({ settings: { windowOpacity: c.stored } }) });
      await page.getByText(c.subtitle, { exact: true }).waitFor();
      await context.close();
    });
  }

  it('the slider moves in steps of 0.01 between 0.5 and 1 and the page follows at once', async () => {
    const { page, context } = await openSettings({ state: null });
    const slider = page.getByRole('slider', { name: 'Window Opacity' });
    assert.deepEqual(await slider.evaluate((el) => [el.min, el.max, el.step]), ['0.5', '1', '0.01']);
    await slider.focus();
    await page.keyboard.press('ArrowLeft');
    await page.getByText('99%', { exact: true }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.style.opacity), '0.99');
    await slider.fill('0.5');
    await page.getByText('50%', { exact: true }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.style.opacity), '0.5');
    // Keys on the slider are not shortcuts: Escape leaves the view open.
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('region', { name: 'Settings' }).count(), 1);
    await page.getByRole('switch', { name: 'Celebrations' }).click();
    await eventually(async () => {
      const d = await lastSaved(page);
      assert.equal(d?.settings.windowOpacity, 0.5);
      assert.equal(d.settings.celebrationsEnabled, false);
    });
    await context.close();
  });

  it('agent switches show the registrations, stay disabled while busy and keep the old state on failure', async () => {
    const { page, context, consoleLines } = await openSettings({
      state: null,
      host: { registered: { codex: true }, reject: { register_mcp: 'Could not find the vantor-mcp program' }, hold: ['register_mcp'] },
    });
    const claude = page.getByRole('switch', { name: 'Claude Code' });
    const codex = page.getByRole('switch', { name: 'Codex' });
    await eventually(async () => assert.equal(await codex.getAttribute('aria-checked'), 'true'));
    assert.equal(await claude.getAttribute('aria-checked'), 'false');
    // Asked one after the other, claude first.
    const asked = (await hostState(page)).calls.filter((c) => c.method === 'is_mcp_registered').map((c) => c.params.agent);
    assert.deepEqual(asked, ['claude', 'codex']);

    await claude.click();
    await eventually(async () => assert.equal(await claude.isDisabled(), true));
    assert.equal(await claude.getAttribute('aria-checked'), 'false');
    assert.equal(await codex.isDisabled(), false, 'the other host stays free');
    await page.evaluate(() => window.__fakeHost.release('register_mcp'));
    await eventually(async () => assert.equal(await claude.isDisabled(), false));
    assert.equal(await claude.getAttribute('aria-checked'), 'false');
    await eventually(async () =>
      assert.ok(consoleLines.some((l) => l.startsWith('Failed to toggle MCP for claude:') && l.includes('Could not find the vantor-mcp program')), consoleLines.join('\n')),
    );

    await page.evaluate(() => {
      delete window.__fakeHost.reject.register_mcp;
      window.__fakeHost.hold.clear();
    });
    await claude.click();
    await eventually(async () => assert.equal(await claude.getAttribute('aria-checked'), 'true'));
    await codex.click();
    await eventually(async () => assert.equal(await codex.getAttribute('aria-checked'), 'false'));
    assert.deepEqual((await hostState(page)).registered, { claude: true, codex: false });
    await context.close();
  });

  it('a rejected registration query shows off', async () => {
    const { page, context } = await openSettings({ state: null, host: { registered: { claude: true, codex: true }, reject: { is_mcp_registered: 'boom' } } });
    await eventually(async () => assert.equal((await hostState(page)).calls.filter((c) => c.method === 'is_mcp_registered').length, 2));
    assert.equal(await page.getByRole('switch', { name: 'Claude Code' }).getAttribute('aria-checked'), 'false');
    assert.equal(await page.getByRole('switch', { name: 'Codex' }).getAttribute('aria-checked'), 'false');
    await context.close();
  });

  it('launch at login is stored only after the service accepted', async () => {
    const { page, context, consoleLines } = await openSettings({ state: null, host: { reject: { 'autostart.enable': 'launch agent refused' } } });
    const sw = page.getByRole('switch', { name: 'Launch at Login' });
    await sw.click();
    await eventually(async () => assert.ok(consoleLines.some((l) => l.startsWith('Failed to toggle launch at login:') && l.includes('launch agent refused'))));
    assert.equal(await sw.getAttribute('aria-checked'), 'false');
    await page.evaluate(() => delete window.__fakeHost.reject['autostart.enable']);
    await sw.click();
    await eventually(async () => assert.equal(await sw.getAttribute('aria-checked'), 'true'));
    assert.equal((await hostState(page)).autostart, true);
    await eventually(async () => assert.equal((await lastSaved(page))?.settings.launchAtLogin, true));
    await sw.click();
    await eventually(async () => assert.equal(await sw.getAttribute('aria-checked'), 'false'));
    assert.equal((await hostState(page)).autostart, false);
    await context.close();
  });

  it('Done and Escape close the view; reopening asks the registrations again', async () => {
    const { page, context } = await openSettings({ state: null });
    await page.getByRole('button', { name: 'Done' }).click();
    await page.getByRole('textbox', { name: 'Task title' }).waitFor();
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('region', { name: 'Settings' }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('textbox', { name: 'Task title' }).waitFor();
    await eventually(async () => assert.equal((await hostState(page)).calls.filter((c) => c.method === 'is_mcp_registered').length, 4));
    await context.close();
  });
});

describe('weekly summary', () => {
  it('shows the week figures and one bar per day', async () => {
    const seg = (minutes) => [{ start: T - 3 * 60 * MIN, end: T - 3 * 60 * MIN + minutes * MIN }];
    const tasks = [
      task({ id: 'c1', title: 'C1', status: 'completed', completedAt: T - 1000, segments: seg(30) }),
      task({ id: 'c2', title: 'C2', status: 'completed', completedAt: T - 2000, segments: seg(45) }),
      task({ id: 's1', title: 'S1', status: 'skipped', segments: seg(5) }),
      task({ id: 'p1', title: 'P1' }),
      task({ id: 'old', title: 'Old', status: 'completed', completedAt: 1, segments: seg(100) }),
    ];
    const days = {
      '2026-02-20': { date: '2026-02-20', taskIds: ['old'] },
      '2026-03-02': { date: '2026-03-02', taskIds: ['s1', 'p1', 'deleted-id'] },
      '2026-03-04': { date: '2026-03-04', taskIds: ['c1', 'c2'] },
    };
    const { page, context } = await openPage(suite, { clock: T, state: makeState({ now: T, tasks, days, currentDate: '2026-03-04' }) });
    await page.getByTestId('full-layout').waitFor();
    await page.keyboard.press('Meta+Shift+W');
    const view = page.getByRole('region', { name: 'Weekly Summary' });
    await view.waitFor();
    const tile = async (label) => (await view.getByRole('group', { name: label }).locator('div').nth(1).textContent());
    assert.equal(await tile('Completed'), '2');
    assert.equal(await tile('Focus Time'), '1h 20m');
    assert.equal(await tile('Avg/Task'), '38m');
    assert.equal(await tile('Skipped'), '1');
    const rows = await view.getByRole('listitem').evaluateAll((els) =>
      els.map((e) => [e.children[0].textContent, e.querySelector('[data-testid=day-bar]').style.width, e.children[2].textContent]),
    );
    assert.deepEqual(rows, [
      ['02-26', '0%', '0'],
      ['02-27', '0%', '0'],
      ['02-28', '0%', '0'],
      ['03-01', '0%', '0'],
      ['03-02', '43.75%', '0'],
      ['03-03', '0%', '0'],
      ['03-04', '100%', '2'],
    ]);
    await view.getByRole('button', { name: 'Done' }).click();
    await page.getByRole('textbox', { name: 'Task title' }).waitFor();
    await context.close();
  });

  it('an empty week shows ∞ for the times and empty bars', async () => {
    const { page, context } = await openPage(suite, { state: null });
    await page.keyboard.press('Meta+Shift+W');
    const view = page.getByRole('region', { name: 'Weekly Summary' });
    await view.waitFor();
    assert.deepEqual(await view.getByRole('group').evaluateAll((els) => els.map((e) => e.textContent)), ['Completed0', 'Focus Time∞', 'Avg/Task∞', 'Skipped0']);
    assert.equal(await view.getByTestId('day-bar').count(), 7);
    assert.deepEqual(new Set(await view.getByTestId('day-bar').evaluateAll((els) => els.map((e) => e.style.width))), new Set(['0%']));
    await context.close();
  });
});

describe('prompts', () => {
  it('the update prompt: Restart Now asks for a restart and stays; Later closes', async () => {
    const { page, context } = await openPage(suite, { state: null, host: { update: { version: '9.9.9', notes: '', date: '' } } });
    const dialog = page.getByRole('dialog', { name: 'Update Ready' });
    await dialog.getByText('A new version has been downloaded. Restart to apply the update.').waitFor();
    await dialog.getByRole('button', { name: 'Restart Now' }).click();
    await eventually(async () => assert.equal((await hostState(page)).restarts, 1));
    assert.equal(await dialog.count(), 1);
    await dialog.getByRole('button', { name: 'Later' }).click();
    await eventually(async () => assert.equal(await dialog.count(), 0));
    await context.close();
  });

  it('the break prompt opens at the focus period; Take Break starts a break', async () => {
    const state = makeState({
      now: T,
      settings: { pomodoro: { enabled: true, focusMinutes: 25, shortBreakMinutes: 5, longBreakMinutes: 15, cyclesBeforeLong: 4 } },
      tasks: [task({ id: 'p', title: 'Long focus', status: 'active', segments: [{ start: T - 26 * MIN, end: null }] })],
    });
    const { page, context } = await openPage(suite, { state, clock: T });
    await page.getByRole('region', { name: 'Current task' }).waitFor();
    const dialog = page.getByRole('dialog', { name: 'Time for a break?' });
    await eventually(async () => {
      await page.clock.runFor(1000);
      assert.equal(await dialog.count(), 1);
    });
    await dialog.getByText("You've been focused for a while. A short break helps maintain productivity.").waitFor();
    await dialog.getByRole('button', { name: 'Take Break' }).click();
    await page.getByRole('region', { name: 'Break' }).waitFor();
    assert.equal(await dialog.count(), 0);
    await context.close();
  });

  it('the check-in prompt names the task; Done completes it without a celebration', async () => {
    const state = makeState({
      now: T,
      settings: { checkIn: { enabled: true, intervalMinutes: 30 } },
      tasks: [task({ id: 'ci', title: 'Checked task', status: 'active', segments: [{ start: T - 31 * MIN, end: null }] })],
    });
    const { page, context } = await openPage(suite, { state, clock: T });
    await page.getByRole('region', { name: 'Current task' }).waitFor();
    const dialog = page.getByRole('dialog', { name: 'Still working on this?' });
    await eventually(async () => {
      await page.clock.runFor(2000);
      assert.equal(await dialog.count(), 1);
    });
    await dialog.getByText('“Checked task”').waitFor();
    assert.deepEqual(await dialog.getByRole('button').allTextContents(), ['Yes, continue', 'Done', 'Skip']);
    await dialog.getByRole('button', { name: 'Done' }).click();
    await page.getByRole('button', { name: 'Done (1)' }).waitFor();
    assert.equal(await page.getByTestId('celebration').count(), 0);
    await context.close();
  });
});
