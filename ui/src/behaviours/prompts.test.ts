import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createAppStores, type AppStores } from '../stores';
import { MIN, task, taskMap } from '../test/fixtures';
import type { AppSettings, Task } from '../stores/types';
import { startBreakNudge, startCheckIn } from './prompts';

let s: AppStores;
const overlay = () => s.ui.getState().activeOverlay;

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  s = createAppStores();
});

/** A running task whose focus started `minutesAgo` minutes before now. */
function running(minutesAgo: number, extra: Partial<Task> = {}) {
  const t = task({ status: 'active', segments: [{ start: Date.now() - minutesAgo * MIN, end: null }], ...extra });
  s.tasks.getState().hydrate({ ...s.tasks.getState().tasks, ...taskMap(t) }, {}, s.tasks.getState().currentDate);
  return t;
}

describe.each([
  ['break nudge', startBreakNudge, 'pomodoro-nudge', 5_000, (on: boolean) => s.settings.getState().updatePomodoro({ enabled: on, focusMinutes: 25 })],
  ['check-in', startCheckIn, 'check-in', 10_000, (on: boolean) => s.settings.getState().updateCheckIn({ enabled: on, intervalMinutes: 25 })],
] as const)('%s', (_name, start, expected, every, enable) => {
  it('is off by default', async () => {
    const stop = start(s);
    running(60);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(overlay()).toBe('none');
    stop();
  });

  it('prompts within one period of reaching each multiple, and not again for the same one', async () => {
    enable(true);
    const stop = start(s);
    running(24);
    await vi.advanceTimersByTimeAsync(MIN - every);
    expect(overlay()).toBe('none');
    await vi.advanceTimersByTimeAsync(every);
    expect(overlay()).toBe(expected);
    s.ui.getState().clearOverlay();
    await vi.advanceTimersByTimeAsync(10 * MIN);
    expect(overlay()).toBe('none');
    await vi.advanceTimersByTimeAsync(15 * MIN);
    expect(overlay()).toBe(expected);
    stop();
  });

  it('enabling with 60 minutes already done prompts once, next at 75', async () => {
    const stop = start(s);
    running(60);
    enable(true);
    await vi.advanceTimersByTimeAsync(every);
    expect(overlay()).toBe(expected);
    s.ui.getState().clearOverlay();
    await vi.advanceTimersByTimeAsync(14 * MIN);
    expect(overlay()).toBe('none');
    await vi.advanceTimersByTimeAsync(MIN);
    expect(overlay()).toBe(expected);
    stop();
  });

  it('the counter is kept across tasks: the next task is first prompted at 50 minutes', async () => {
    enable(true);
    const stop = start(s);
    const first = running(25);
    await vi.advanceTimersByTimeAsync(every);
    expect(overlay()).toBe(expected);
    s.ui.getState().clearOverlay();
    s.tasks.getState().completeTask(first.id);
    s.ui.getState().clearOverlay();
    running(10);
    await vi.advanceTimersByTimeAsync(39 * MIN);
    expect(overlay()).toBe('none');
    await vi.advanceTimersByTimeAsync(MIN);
    expect(overlay()).toBe(expected);
    stop();
  });

  it('waits while another overlay is open, then opens at the first firing after it closes', async () => {
    enable(true);
    const stop = start(s);
    running(30);
    s.ui.getState().setOverlay('settings');
    await vi.advanceTimersByTimeAsync(5 * MIN);
    expect(overlay()).toBe('settings');
    s.ui.getState().clearOverlay();
    await vi.advanceTimersByTimeAsync(every);
    expect(overlay()).toBe(expected);
    stop();
  });

  it('a paused task gathers no focus time', async () => {
    enable(true);
    const stop = start(s);
    const t = task({ status: 'paused', segments: [{ start: -20 * MIN, end: 0 }] });
    s.tasks.getState().hydrate(taskMap(t), {}, s.tasks.getState().currentDate);
    await vi.advanceTimersByTimeAsync(60 * MIN);
    expect(overlay()).toBe('none');
    stop();
  });

  it('switching off stops the prompts', async () => {
    enable(true);
    const stop = start(s);
    running(20);
    enable(false);
    await vi.advanceTimersByTimeAsync(30 * MIN);
    expect(overlay()).toBe('none');
    stop();
  });
});

describe('settings another program wrote', () => {
  it.each<[string, Partial<AppSettings>]>([
    ['no pomodoro group', {}],
    ['a zero focus period', { pomodoro: { enabled: true, focusMinutes: 0 } as AppSettings['pomodoro'] }],
    ['a negative focus period', { pomodoro: { enabled: true, focusMinutes: -5 } as AppSettings['pomodoro'] }],
    ['a text focus period', { pomodoro: { enabled: true, focusMinutes: '25' } as unknown as AppSettings['pomodoro'] }],
  ])('%s: no break prompt and no failure', async (_n, settings) => {
    s.settings.getState().hydrate(settings as AppSettings);
    const stop = startBreakNudge(s);
    running(100);
    await vi.advanceTimersByTimeAsync(10 * MIN);
    expect(overlay()).toBe('none');
    stop();
  });

  it('no checkIn group: no check-in prompt', async () => {
    s.settings.getState().hydrate({ pomodoro: { enabled: false } } as AppSettings);
    const stop = startCheckIn(s);
    running(100);
    await vi.advanceTimersByTimeAsync(10 * MIN);
    expect(overlay()).toBe('none');
    stop();
  });
});
