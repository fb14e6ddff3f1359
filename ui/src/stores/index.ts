// The page's four stores. `createAppStores` wires a fresh set (tests make
// one per test); `appStores` is the set the running page uses.
import { createSettingsStore, useSettingsStore, type SettingsStore } from './settings';
import { createTasksStore, useTasksStore, type TasksStore } from './tasks';
import { createTimerStore, useTimerStore, type TimerStore } from './timer';
import { createUiStore, useUIStore, type UiStore } from './ui';

export interface AppStores {
  tasks: TasksStore;
  ui: UiStore;
  settings: SettingsStore;
  timer: TimerStore;
}

export function createAppStores(): AppStores {
  const ui = createUiStore();
  const timer = createTimerStore();
  const settings = createSettingsStore();
  const tasks = createTasksStore({ ui });
  return { tasks, ui, settings, timer };
}

export const appStores: AppStores = {
  tasks: useTasksStore,
  ui: useUIStore,
  settings: useSettingsStore,
  timer: useTimerStore,
};

export { useTasksStore, useUIStore, useSettingsStore, useTimerStore };

export * from './types';
export * from './constants';
export type { TasksState, TasksStore, TasksData } from './tasks';
export { isOnBreak, listViewOf, type ListView } from './derived';
export type { UiState, UiStore } from './ui';
export type { SettingsState, SettingsStore } from './settings';
export type { TimerState, TimerStore } from './timer';
export { createTasksStore } from './tasks';
export { createUiStore } from './ui';
export { createSettingsStore } from './settings';
export { createTimerStore } from './timer';
