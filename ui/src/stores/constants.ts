import type { AppSettings, TaskList } from './types';

export const ROLLOVER_CHECK_MS = 60_000;
export const SAVE_DELAY_MS = 2_000;
/**
 * However often other programs change the file (each change restarts the
 * save timer), a change of the page's own is sent at the latest this long
 * after it was made, so that it is in the file within 5 s even when the
 * save has to be merged and made again.
 */
export const SAVE_AT_LATEST_MS = 3_500;
/** The shell's refusal of a save made over another program's change. */
export const STATE_CHANGED_OUTSIDE_TEXT = 'State file changed outside: reloaded';
/** How long a flush before quit waits for that change to be merged in (the shell waits 1 s in all). */
export const OUTSIDE_MERGE_WAIT_MS = 500;
export const TICK_MS = 1_000;
export const BREAK_CHECK_MS = 5_000;
export const CHECK_IN_CHECK_MS = 10_000;

export const FULL_WINDOW_SIZE = { width: 356, height: 516 } as const;
export const MINI_WINDOW_SIZE = { width: 356, height: 64 } as const;

export const CELEBRATION_PHRASES: readonly string[] = Object.freeze([
  'Nice work!',
  'Task crushed!',
  'On a roll!',
  'Keep it up!',
  'Done and done!',
  'Nailed it!',
  'Another one down!',
  'Momentum!',
]);

export const TODAY_LIST_ID = 'today';
export const THIS_WEEK_LIST_ID = 'this-week';
export const BACKLOG_LIST_ID = 'backlog';

function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object') {
    for (const v of Object.values(value)) deepFreeze(v);
    Object.freeze(value);
  }
  return value;
}

// Frozen so that no store can change the shared defaults by accident; the
// stores start from fresh copies (`defaultLists`, `defaultSettings`).
export const DEFAULT_LISTS: readonly TaskList[] = deepFreeze([
  { id: TODAY_LIST_ID, name: 'Today', type: 'default', sortOrder: 0 },
  { id: THIS_WEEK_LIST_ID, name: 'This Week', type: 'default', sortOrder: 1 },
  { id: BACKLOG_LIST_ID, name: 'Backlog', type: 'default', sortOrder: 2 },
]);

export const DEFAULT_SETTINGS: Readonly<AppSettings> = deepFreeze({
  pomodoro: {
    enabled: false,
    focusMinutes: 25,
    shortBreakMinutes: 5,
    longBreakMinutes: 15,
    cyclesBeforeLong: 4,
  },
  checkIn: { enabled: false, intervalMinutes: 30 },
  theme: 'system',
  celebrationsEnabled: true,
  launchAtLogin: false,
  markdownExportPath: '~/Documents/Vantor',
  accentColor: 'green',
  windowOpacity: 1,
});

export const defaultLists = (): TaskList[] => DEFAULT_LISTS.map((l) => ({ ...l }));
export const defaultSettings = (): AppSettings => structuredClone(DEFAULT_SETTINGS) as AppSettings;

export interface AccentPalette {
  '--color-accent': string;
  '--color-accent-hover': string;
  '--color-border-active': string;
}

export const ACCENT_PALETTES: Readonly<Record<string, AccentPalette>> = deepFreeze({
  amber: { '--color-accent': '#f59e0b', '--color-accent-hover': '#d97706', '--color-border-active': '#f59e0b' },
  green: { '--color-accent': '#22c55e', '--color-accent-hover': '#16a34a', '--color-border-active': '#22c55e' },
  blue: { '--color-accent': '#3b82f6', '--color-accent-hover': '#2563eb', '--color-border-active': '#3b82f6' },
  coral: { '--color-accent': '#f87171', '--color-accent-hover': '#ef4444', '--color-border-active': '#f87171' },
});

/** The palette of an accent name; any name not in the table gets amber. */
export function accentPalette(name: unknown): AccentPalette {
  return typeof name === 'string' && Object.hasOwn(ACCENT_PALETTES, name)
    ? ACCENT_PALETTES[name]
    : ACCENT_PALETTES.amber;
}
