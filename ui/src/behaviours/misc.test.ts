import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderHook } from '@testing-library/react';
import { installFakeHost } from '../host/fake';
import { createAppStores, type AppStores } from '../stores';
import { task, taskMap } from '../test/fixtures';
import { startTickTimer } from './tick';
import { startStatePersistence } from '../sync/persistence';
import { startThemeAndAccent } from './theme';
import { resetUpdateCheckForTests, restartApp, runUpdateCheck } from './update';
import { useBackgroundBehaviours } from './index';
import type { AppSettings } from '../stores/types';

let s: AppStores;
beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2026, 2, 10, 9, 0) });
  s = createAppStores();
});

describe('tick', () => {
  it('counts seconds only while a task is current or a break runs', async () => {
    const stop = startTickTimer(s);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(s.timer.getState().tick).toBe(0);
    const t = task({ status: 'active', segments: [{ start: 0, end: null }] });
    s.tasks.getState().hydrate(taskMap(t), {}, s.tasks.getState().currentDate);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(s.timer.getState().tick).toBe(3);
    s.tasks.getState().startBreak(t.id);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(s.timer.getState().tick).toBe(5);
    s.tasks.getState().completeTask(t.id);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(s.timer.getState().tick).toBe(5);
    s.tasks.getState().reopenTask(t.id);
    s.tasks.getState().startTask(t.id);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(s.timer.getState().tick).toBe(6);
    stop();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(s.timer.getState().tick).toBe(6);
  });
});

describe('theme and accent', () => {
  const root = () => document.documentElement;
  afterEach(() => {
    root().removeAttribute('data-theme');
    root().removeAttribute('style');
  });
  const accent = () => root().style.getPropertyValue('--color-accent');

  it('applies at start and follows changes', () => {
    const stop = startThemeAndAccent(s);
    expect(root().hasAttribute('data-theme')).toBe(false);
    expect(accent()).toBe('#22c55e');
    expect(root().style.getPropertyValue('--color-accent-hover')).toBe('#16a34a');
    expect(root().style.getPropertyValue('--color-border-active')).toBe('#22c55e');
    s.settings.getState().setTheme('dark');
    expect(root().getAttribute('data-theme')).toBe('dark');
    s.settings.getState().setAccentColor('coral');
    expect(accent()).toBe('#f87171');
    s.settings.getState().setAccentColor('purple');
    expect(accent()).toBe('#f59e0b');
    s.settings.getState().setTheme('system');
    expect(root().hasAttribute('data-theme')).toBe(false);
    stop();
    s.settings.getState().setTheme('light');
    expect(root().hasAttribute('data-theme')).toBe(false);
  });

  it('settings without accentColor or theme show amber and the system look', () => {
    s.settings.getState().hydrate({ celebrationsEnabled: true } as AppSettings);
    const stop = startThemeAndAccent(s);
    expect(accent()).toBe('#f59e0b');
    expect(root().hasAttribute('data-theme')).toBe(false);
    stop();
  });
});

describe('update check', () => {
  beforeEach(() => resetUpdateCheckForTests());

  it('downloads, installs and then opens the prompt over whatever is open', async () => {
    const host = installFakeHost({
      'updater.check': () => ({ version: '1.2.0', notes: '', date: '' }),
      'updater.download_and_install': () => null,
    });
    s.ui.getState().setOverlay('settings');
    await runUpdateCheck(s);
    expect(host.calls.map((c) => c.command)).toEqual(['updater.check', 'updater.download_and_install']);
    expect(s.ui.getState().activeOverlay).toBe('update-ready');
  });

  it.each<[string, Record<string, () => unknown>]>([
    ['no update', { 'updater.check': () => null }],
    ['no network', { 'updater.check': () => { throw new Error('network unreachable'); } }],
    ['a bad signature', { 'updater.check': () => ({ version: '2' }), 'updater.download_and_install': () => { throw new Error('signature mismatch'); } }],
  ])('%s: nothing shown, nothing logged', async (_n, handlers) => {
    installFakeHost(handlers);
    const log = vi.spyOn(console, 'log');
    const err = vi.spyOn(console, 'error');
    const warn = vi.spyOn(console, 'warn');
    s.ui.getState().setOverlay('settings');
    await runUpdateCheck(s);
    expect(s.ui.getState().activeOverlay).toBe('settings');
    expect([...log.mock.calls, ...err.mock.calls, ...warn.mock.calls]).toEqual([]);
  });

  it('runs once per page', async () => {
    const host = installFakeHost({ 'updater.check': () => null });
    await runUpdateCheck(s);
    await runUpdateCheck(createAppStores());
    expect(host.callsOf('updater.check')).toHaveLength(1);
  });

  it('a refused restart changes nothing', async () => {
    const host = installFakeHost({ 'process.restart': () => { throw new Error('not allowed'); } });
    s.ui.getState().setOverlay('update-ready');
    await expect(restartApp()).resolves.toBeUndefined();
    expect(host.callsOf('process.restart')).toHaveLength(1);
    expect(s.ui.getState().activeOverlay).toBe('update-ready');
  });
});

describe('useBackgroundBehaviours', () => {
  beforeEach(() => resetUpdateCheckForTests());

  it('starts the behaviours in order and stops them on unmount', async () => {
    const fileText = JSON.stringify({
      tasks: { a: task({ id: 'a', status: 'pending' }) },
      days: { '2026-03-09': { date: '2026-03-09', taskIds: ['a'] } },
      currentDate: '2026-03-09',
      settings: { accentColor: 'blue', theme: 'dark', markdownExportPath: '/x' },
    });
    const host = installFakeHost({
      load_state: () => fileText,
      save_state: () => null,
      export_markdown: () => null,
      'updater.check': () => null,
    });
    const { unmount } = renderHook(() => useBackgroundBehaviours(s));
    await vi.advanceTimersByTimeAsync(0);
    // Load first, the update check after it; the rollover follows the hydrate.
    expect(host.calls.map((c) => c.command)).toEqual(['load_state', 'updater.check', 'export_markdown']);
    expect(s.tasks.getState().currentDate).toBe('2026-03-10');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(document.documentElement.style.getPropertyValue('--color-accent')).toBe('#3b82f6');
    expect(host.listenerCount('state-file-changed')).toBe(1);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(host.callsOf('save_state')).toHaveLength(1);
    unmount();
    expect(host.listenerCount('state-file-changed')).toBe(0);
    document.documentElement.removeAttribute('data-theme');
    document.documentElement.removeAttribute('style');
  });
});

describe('restart with a change not yet saved', () => {
  it('saves it before asking for the restart', async () => {
    const host = installFakeHost({ load_state: () => 'null', save_state: () => null, 'process.restart': () => null });
    const stop = startStatePersistence(s);
    await vi.advanceTimersByTimeAsync(0);
    s.tasks.getState().addTask('typed just now');
    await restartApp();
    expect(host.calls.map((c) => c.command)).toEqual(['load_state', 'save_state', 'process.restart']);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(host.callsOf('save_state')).toHaveLength(1);
    stop();
  });
});
