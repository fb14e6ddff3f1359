import type { AppStores } from '../stores';
import { BREAK_CHECK_MS, CHECK_IN_CHECK_MS } from '../stores/constants';
import type { AppSettings, Overlay } from '../stores/types';
import { sumSegmentsMinutes } from '../lib/time';

interface PromptCheck {
  group(settings: AppSettings): { enabled?: unknown } | null | undefined;
  period(settings: AppSettings): unknown;
  everyMs: number;
  overlay: Overlay;
}

/**
 * Opens a prompt each time the current task's focus time passes another
 * whole period. The counter lives as long as the page and only grows, so
 * a prompt is never repeated for a period already prompted.
 */
function startPromptCheck(stores: AppStores, check: PromptCheck): () => void {
  let counter = 0;
  let timer: ReturnType<typeof setInterval> | undefined;

  const fire = () => {
    const task = stores.tasks.getState().getActiveTask();
    if (!task) return;
    if (stores.ui.getState().activeOverlay !== 'none') return;
    const period = check.period(stores.settings.getState().settings);
    // A period that is not a positive number never prompts.
    if (typeof period !== 'number' || !(period > 0) || !Number.isFinite(period)) return;
    const periods = Math.floor(sumSegmentsMinutes(task.segments) / period);
    if (periods > counter) {
      counter = periods;
      stores.ui.getState().setOverlay(check.overlay);
    }
  };

  const arm = () => {
    clearInterval(timer);
    timer = undefined;
    if (check.group(stores.settings.getState().settings)?.enabled) timer = setInterval(fire, check.everyMs);
  };

  const unSettings = stores.settings.subscribe((s, p) => {
    if (check.group(s.settings) !== check.group(p.settings)) arm();
  });
  const unUi = stores.ui.subscribe((s, p) => {
    if (s.activeOverlay !== p.activeOverlay) arm();
  });
  arm();
  return () => {
    clearInterval(timer);
    unSettings();
    unUi();
  };
}

export function startBreakNudge(stores: AppStores): () => void {
  return startPromptCheck(stores, {
    group: (s) => s.pomodoro,
    period: (s) => s.pomodoro?.focusMinutes,
    everyMs: BREAK_CHECK_MS,
    overlay: 'pomodoro-nudge',
  });
}

export function startCheckIn(stores: AppStores): () => void {
  return startPromptCheck(stores, {
    group: (s) => s.checkIn,
    period: (s) => s.checkIn?.intervalMinutes,
    everyMs: CHECK_IN_CHECK_MS,
    overlay: 'check-in',
  });
}
