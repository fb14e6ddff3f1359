// The records of the state document as the page holds them. Records read
// from a file may carry further keys; every action copies records with
// spread, so those keys travel along untouched.

export type TaskStatus = 'pending' | 'active' | 'paused' | 'completed' | 'skipped';

export interface TimeSegment {
  start: number;
  /** null while the interval runs. */
  end: number | null;
}

export interface ChecklistItem {
  id: string;
  text: string;
  done: boolean;
}

export interface Task {
  id: string;
  title: string;
  status: TaskStatus;
  /** Whole minutes; 0 means no estimate. */
  estimateMinutes: number;
  segments: TimeSegment[];
  breakSegments: TimeSegment[];
  checklist: ChecklistItem[];
  notes: string;
  url: string;
  createdAt: number;
  completedAt: number | null;
  order: number;
  listId: string;
}

export interface DayRecord {
  date: string;
  taskIds: string[];
}

export type ListType = 'default' | 'custom';

export interface TaskList {
  id: string;
  name: string;
  type: ListType;
  sortOrder: number;
}

export interface PomodoroSettings {
  enabled: boolean;
  focusMinutes: number;
  shortBreakMinutes: number;
  longBreakMinutes: number;
  cyclesBeforeLong: number;
}

export interface CheckInSettings {
  enabled: boolean;
  intervalMinutes: number;
}

export type AccentColor = 'amber' | 'green' | 'blue' | 'coral';

/**
 * The user's settings. A document written by another program may lack any
 * of these keys (nothing is filled from the defaults), so readers must cope
 * with absent values even though the type names them all.
 */
export interface AppSettings {
  pomodoro: PomodoroSettings;
  checkIn: CheckInSettings;
  theme: string;
  celebrationsEnabled: boolean;
  launchAtLogin: boolean;
  markdownExportPath: string;
  accentColor: AccentColor | string;
  windowOpacity: number;
}

export type TaskMap = Record<string, Task>;
export type DayMap = Record<string, DayRecord>;

export type Overlay =
  | 'none'
  | 'celebration'
  | 'settings'
  | 'weekly-summary'
  | 'confirm-delete'
  | 'pomodoro-nudge'
  | 'check-in'
  | 'update-ready';

export type DisplayMode = 'full' | 'mini';
export type TimerMode = 'countdown' | 'countup';
