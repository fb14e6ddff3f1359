import { describe, expect, it } from 'vitest';
import { createAppStores } from './index';
import { accentPalette, CELEBRATION_PHRASES, DEFAULT_LISTS, DEFAULT_SETTINGS, FULL_WINDOW_SIZE, MINI_WINDOW_SIZE } from './constants';
import type { AppSettings } from './types';

describe('UI store', () => {
  it('starts with nothing open, full mode, no delete target, completed collapsed', () => {
    const { ui } = createAppStores();
    expect(ui.getState()).toMatchObject({
      activeOverlay: 'none',
      displayMode: 'full',
      deleteTargetId: null,
      completedCollapsed: true,
    });
  });

  it('a new overlay replaces the open one and leaves the delete target', () => {
    const { ui } = createAppStores();
    ui.getState().setDeleteTarget('t1');
    ui.getState().setOverlay('confirm-delete');
    ui.getState().toggleDisplayMode();
    // What the tray's "show settings" does:
    ui.getState().setDisplayMode('full');
    ui.getState().setOverlay('settings');
    expect(ui.getState()).toMatchObject({ activeOverlay: 'settings', displayMode: 'full', deleteTargetId: 't1' });
    ui.getState().clearOverlay();
    expect(ui.getState().activeOverlay).toBe('none');
  });

  it('toggles', () => {
    const { ui } = createAppStores();
    ui.getState().toggleDisplayMode();
    expect(ui.getState().displayMode).toBe('mini');
    ui.getState().toggleDisplayMode();
    expect(ui.getState().displayMode).toBe('full');
    ui.getState().toggleCompletedCollapsed();
    expect(ui.getState().completedCollapsed).toBe(false);
  });

  it('completing from the mini bar leaves "celebration" set', () => {
    const { ui, tasks } = createAppStores();
    ui.getState().toggleDisplayMode();
    tasks.getState().addTask('x');
    tasks.getState().completeTask(Object.keys(tasks.getState().tasks)[0]);
    expect(ui.getState()).toMatchObject({ activeOverlay: 'celebration', displayMode: 'mini' });
  });
});

describe('settings store', () => {
  it('starts from a copy of the defaults', () => {
    const a = createAppStores().settings.getState().settings;
    const b = createAppStores().settings.getState().settings;
    expect(a).toEqual(DEFAULT_SETTINGS);
    expect(a).not.toBe(b);
    expect(Object.isFrozen(DEFAULT_SETTINGS.pomodoro)).toBe(true);
  });

  it.each<[string, (s: ReturnType<typeof createAppStores>['settings']) => void, Partial<AppSettings>]>([
    ['setCelebrations', (s) => s.getState().setCelebrations(false), { celebrationsEnabled: false }],
    ['setLaunchAtLogin', (s) => s.getState().setLaunchAtLogin(true), { launchAtLogin: true }],
    ['setAccentColor', (s) => s.getState().setAccentColor('blue'), { accentColor: 'blue' }],
    ['setWindowOpacity', (s) => s.getState().setWindowOpacity(0.85), { windowOpacity: 0.85 }],
    ['setTheme', (s) => s.getState().setTheme('dark'), { theme: 'dark' }],
    ['setExportPath', (s) => s.getState().setExportPath('/tmp/x'), { markdownExportPath: '/tmp/x' }],
  ])('%s stores a new object with unknown keys kept in place', (_n, act, changed) => {
    const { settings } = createAppStores();
    const read = { beta: 1, ...DEFAULT_SETTINGS, zeta: 'z' } as unknown as AppSettings;
    settings.getState().hydrate(read);
    act(settings);
    const after = settings.getState().settings;
    expect(after).not.toBe(read);
    expect(after).toEqual({ ...read, ...changed });
    expect(Object.keys(after)).toEqual(Object.keys(read));
    expect(read).toEqual({ beta: 1, ...DEFAULT_SETTINGS, zeta: 'z' });
  });

  it('updatePomodoro and updateCheckIn change only the given keys', () => {
    const { settings } = createAppStores();
    const before = settings.getState().settings;
    settings.getState().updatePomodoro({ enabled: true });
    settings.getState().updateCheckIn({ intervalMinutes: 10 });
    const after = settings.getState().settings;
    expect(after.pomodoro).toEqual({ ...DEFAULT_SETTINGS.pomodoro, enabled: true });
    expect(after.checkIn).toEqual({ enabled: false, intervalMinutes: 10 });
    expect(before.pomodoro.enabled).toBe(false);
  });

  it('hydrate replaces the settings whole: a missing key stays absent', () => {
    const { settings } = createAppStores();
    settings.getState().hydrate({ theme: 'dark' } as AppSettings);
    expect(settings.getState().settings.celebrationsEnabled).toBeUndefined();
    expect(settings.getState().settings).toEqual({ theme: 'dark' });
  });
});

describe('timer store', () => {
  it('ticks and toggles the mode', () => {
    const { timer } = createAppStores();
    expect(timer.getState()).toMatchObject({ tick: 0, timerMode: 'countdown' });
    timer.getState().incrementTick();
    timer.getState().incrementTick();
    timer.getState().toggleTimerMode();
    expect(timer.getState()).toMatchObject({ tick: 2, timerMode: 'countup' });
    timer.getState().setTimerMode('countdown');
    expect(timer.getState().timerMode).toBe('countdown');
  });
});

describe('constants', () => {
  it('hold the window sizes and phrases', () => {
    expect(FULL_WINDOW_SIZE).toEqual({ width: 356, height: 516 });
    expect(MINI_WINDOW_SIZE).toEqual({ width: 356, height: 64 });
    expect(CELEBRATION_PHRASES).toEqual([
      'Nice work!', 'Task crushed!', 'On a roll!', 'Keep it up!', 'Done and done!', 'Nailed it!', 'Another one down!', 'Momentum!',
    ]);
  });

  // The browser tests build their documents from these constants, so their
  // values are held against the document's definition here, keys in order.
  it('hold the default settings and the built-in lists', () => {
    expect(JSON.stringify(DEFAULT_SETTINGS)).toBe(
      JSON.stringify({
        pomodoro: { enabled: false, focusMinutes: 25, shortBreakMinutes: 5, longBreakMinutes: 15, cyclesBeforeLong: 4 },
        checkIn: { enabled: false, intervalMinutes: 30 },
        theme: 'system',
        celebrationsEnabled: true,
        launchAtLogin: false,
        markdownExportPath: '~/Documents/Vantor',
        accentColor: 'green',
        windowOpacity: 1,
      }),
    );
    expect(JSON.stringify(DEFAULT_LISTS)).toBe(
      JSON.stringify([
        { id: 'today', name: 'Today', type: 'default', sortOrder: 0 },
        { id: 'this-week', name: 'This Week', type: 'default', sortOrder: 1 },
        { id: 'backlog', name: 'Backlog', type: 'default', sortOrder: 2 },
      ]),
    );
  });

  it.each([
    ['amber', '#f59e0b', '#d97706'],
    ['green', '#22c55e', '#16a34a'],
    ['blue', '#3b82f6', '#2563eb'],
    ['coral', '#f87171', '#ef4444'],
    ['grene', '#f59e0b', '#d97706'],
    [undefined, '#f59e0b', '#d97706'],
    ['constructor', '#f59e0b', '#d97706'],
  ])('accent %s', (name, accent, hover) => {
    expect(accentPalette(name)).toEqual({ '--color-accent': accent, '--color-accent-hover': hover, '--color-border-active': accent });
  });
});
