import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { defaultLists, TODAY_LIST_ID } from './constants';
import type { DayMap, Task, TaskList, TaskMap } from './types';
import { localToday } from '../lib/time';
import { newId } from '../lib/id';
import { useUIStore } from './ui';
import { createCopyAhead } from './ahead';
import { carryDerived, changedKeys, currentTaskOf, listViewOf, openBreaksOf, sizeOf } from './derived';
import {
  carriedOver,
  closeSegments,
  createTask,
  fileUnder,
  has,
  hasOpenBreak,
  openSegment,
  startedAlone,
  tasksOfDay,
} from './records';

/** The part of the state document that the tasks store holds. */
export interface TasksData {
  tasks: TaskMap;
  days: DayMap;
  currentDate: string;
  lists: TaskList[];
  activeListId: string;
}

export type ReorderDirection = 'up' | 'down' | string;

export interface TasksState extends TasksData {
  addTask(title: string, estimateMinutes?: number, url?: string): void;
  startTask(id: string): void;
  pauseTask(id: string): void;
  resumeTask(id: string): void;
  completeTask(id: string): void;
  skipTask(id: string): void;
  reopenTask(id: string): void;
  startBreak(id: string): void;
  endBreak(id: string): void;
  duplicateTask(id: string): void;
  deleteTask(id: string): void;
  updateTitle(id: string, title: string): void;
  updateNotes(id: string, notes: string): void;
  updateEstimate(id: string, minutes: number): void;
  updateUrl(id: string, url: string): void;
  addChecklistItem(id: string, text: string): void;
  toggleChecklistItem(id: string, itemId: string): void;
  removeChecklistItem(id: string, itemId: string): void;
  moveTaskToList(id: string, listId: string): void;
  reorderTasks(ids: readonly string[]): void;
  reorderTask(id: string, direction: ReorderDirection): void;
  setActiveList(listId: string): void;
  createList(name: string): void;
  deleteList(listId: string): void;
  renameList(listId: string, name: string): void;
  setCurrentDate(date: string): void;
  carryOverTasks(previousDate: string, newDate: string): void;
  hydrate(
    tasks: TaskMap,
    days: DayMap,
    currentDate: string,
    lists?: TaskList[] | null,
    activeListId?: unknown,
  ): void;

  // Getters read the store at the moment of the call; views select the
  // derived list views (`listViewOf`) and `isOnBreak` directly.
  getActiveTask(): Task | undefined;
  /** A new array each time: select it with `useShallow`. */
  getPendingTasks(): Task[];
  // The store's other named reads, each a copy of a derived view.
  getCompletedTasks(): Task[];
  getActiveListTasks(): Task[];
  getActiveList(): TaskList | undefined;
  getTodayTasks(): Task[];
}

export type TasksStore = UseBoundStore<StoreApi<TasksState>>;

/** What the tasks store needs of the other stores. */
export interface TasksStoreDeps {
  ui: { getState(): { setOverlay(o: 'celebration'): void } };
}

/**
 * A break belongs to the current task. Any other task, and the current
 * task once it runs again, must not keep an open break segment: close
 * those. Returns the same object when nothing needed closing.
 */
function settleBreaks(tasks: TaskMap, now: number): TaskMap {
  const current = currentTaskOf(tasks);
  const stray = (t: Task) => hasOpenBreak(t) && !(t === current && t.status === 'paused');
  if (!openBreaksOf(tasks).some(stray)) return tasks;
  return Object.fromEntries(
    Object.entries(tasks).map(([k, t]) => [k, stray(t) ? { ...t, breakSegments: closeSegments(t.breakSegments, now) } : t]),
  );
}

// ---- The store -------------------------------------------------------------

// A read document that changed more tasks than this is derived afresh.
const CARRY_LIMIT = 64;

export function createTasksStore(deps: TasksStoreDeps): TasksStore {
  return create<TasksState>()((set, get) => {
    // The next change of a few tasks takes a copy of `tasks` made while idle.
    const ahead = createCopyAhead<TaskMap>();

    /**
     * Stores new values in one step. When tasks change, stray breaks are
     * ended, so the one break left is the current task's (`isOnBreak`).
     */
    const commit = (next: Partial<TasksData>, changed?: readonly string[]) => {
      // What the views derive is carried over for the few tasks that changed.
      if (next.tasks && changed) carryDerived(get().tasks, next.tasks, changed);
      if (next.tasks) next = { ...next, tasks: settleBreaks(next.tasks, Date.now()) };
      set(next);
      if (next.tasks) ahead.prepare(get().tasks, sizeOf(get().tasks));
    };

    /** Replaces one task with a changed copy; nothing when the id is unknown. */
    const change = (id: string, fn: (t: Task, now: number) => Task) => {
      const { tasks } = get();
      if (!has(tasks, id)) return;
      commit({ tasks: ahead.with(tasks, { [id]: fn(tasks[id], Date.now()) }) }, [id]);
    };

    return {
      tasks: {},
      days: {},
      currentDate: localToday(),
      lists: defaultLists(),
      activeListId: TODAY_LIST_ID,

      addTask(title, estimateMinutes = 0, url = '') {
        const { tasks, days, currentDate, activeListId } = get();
        const order = listViewOf(tasks, activeListId).pending.length;
        const task = createTask(title, estimateMinutes, order, url, activeListId);
        commit({ tasks: ahead.with(tasks, { [task.id]: task }), days: fileUnder(days, currentDate, task.id) }, [task.id]);
      },

      startTask: (id) => commit({ tasks: startedAlone(get().tasks, id, Date.now()) }),

      pauseTask: (id) => change(id, (t, now) => ({ ...t, status: 'paused', segments: closeSegments(t.segments, now) })),
      resumeTask: (id) => change(id, (t, now) => ({ ...t, status: 'active', segments: openSegment(t.segments, now) })),

      completeTask(id) {
        change(id, (t, now) => ({ ...t, status: 'completed', segments: closeSegments(t.segments, now), completedAt: now }));
        deps.ui.getState().setOverlay('celebration');
      },

      skipTask: (id) =>
        change(id, (t, now) => ({ ...t, status: 'pending', segments: closeSegments(t.segments, now), completedAt: null })),
      reopenTask: (id) => change(id, (t) => ({ ...t, status: 'pending', completedAt: null })),

      startBreak: (id) =>
        change(id, (t, now) => ({
          ...t,
          status: 'paused',
          segments: closeSegments(t.segments, now),
          breakSegments: openSegment(t.breakSegments, now),
        })),

      endBreak(id) {
        // Ending a break must never leave two tasks running: when another
        // task is active (a document written by another program can hold
        // one), the break still ends but this task stays paused.
        const otherActive = Object.entries(get().tasks).some(([k, t]) => k !== id && t.status === 'active');
        change(id, (t, now) =>
          otherActive
            ? { ...t, breakSegments: closeSegments(t.breakSegments, now) }
            : {
                ...t,
                status: 'active',
                segments: openSegment(t.segments, now),
                breakSegments: closeSegments(t.breakSegments, now),
              },
        );
      },

      duplicateTask(id) {
        const { tasks, days, currentDate } = get();
        if (!has(tasks, id)) return;
        const src = tasks[id];
        const order = Object.values(tasks).filter((t) => t.status === 'pending').length;
        const copy = createTask(src.title, src.estimateMinutes, order, src.url, src.listId);
        copy.checklist = (Array.isArray(src.checklist) ? src.checklist : []).map((item) => ({
          ...item,
          id: newId(),
          done: false,
        }));
        copy.notes = src.notes;
        commit({ tasks: ahead.with(tasks, { [copy.id]: copy }), days: fileUnder(days, currentDate, copy.id) }, [copy.id]);
      },

      deleteTask(id) {
        const { tasks } = get();
        if (!has(tasks, id)) return;
        commit({ tasks: Object.fromEntries(Object.entries(tasks).filter(([k]) => k !== id)) });
      },

      updateTitle: (id, title) => change(id, (t) => ({ ...t, title })),
      updateNotes: (id, notes) => change(id, (t) => ({ ...t, notes })),
      updateEstimate: (id, estimateMinutes) => change(id, (t) => ({ ...t, estimateMinutes })),
      updateUrl: (id, url) => change(id, (t) => ({ ...t, url })),

      addChecklistItem: (id, text) =>
        change(id, (t) => ({
          ...t,
          checklist: [...(Array.isArray(t.checklist) ? t.checklist : []), { id: newId(), text, done: false }],
        })),
      toggleChecklistItem: (id, itemId) =>
        change(id, (t) => ({
          ...t,
          checklist: (Array.isArray(t.checklist) ? t.checklist : []).map((i) =>
            i.id === itemId ? { ...i, done: !i.done } : i,
          ),
        })),
      removeChecklistItem: (id, itemId) =>
        change(id, (t) => ({
          ...t,
          checklist: (Array.isArray(t.checklist) ? t.checklist : []).filter((i) => i.id !== itemId),
        })),

      moveTaskToList: (id, listId) => change(id, (t) => ({ ...t, listId })),

      reorderTasks(ids) {
        const { tasks } = get();
        const position = new Map<string, number>();
        ids.forEach((id, i) => {
          if (has(tasks, id)) position.set(id, i);
        });
        commit({
          tasks: Object.fromEntries(
            Object.entries(tasks).map(([k, t]) => [k, position.has(k) ? { ...t, order: position.get(k)! } : t]),
          ),
        });
      },

      reorderTask(id, direction) {
        const pending = listViewOf(get().tasks, get().activeListId).pending;
        const i = pending.findIndex((t) => t.id === id);
        if (i < 0) return;
        const j = direction === 'up' ? i - 1 : i + 1;
        if (j < 0 || j >= pending.length) return;
        const a = pending[i];
        const b = pending[j];
        const { tasks } = get();
        commit({ tasks: { ...tasks, [a.id]: { ...a, order: b.order }, [b.id]: { ...b, order: a.order } } });
      },

      setActiveList: (activeListId) => commit({ activeListId }),

      createList(name) {
        const { lists } = get();
        const orders = lists.map((l) => l.sortOrder).filter((n) => typeof n === 'number' && Number.isFinite(n));
        const list: TaskList = { id: newId(), name, type: 'custom', sortOrder: Math.max(0, ...orders) + 1 };
        commit({ lists: [...lists, list], activeListId: list.id });
      },

      deleteList(listId) {
        const { lists, tasks, activeListId } = get();
        const list = lists.find((l) => l.id === listId);
        if (!list || list.type === 'default') return;
        const remaining = lists.filter((l) => l.id !== listId);
        const next: Partial<TasksData> = {
          lists: remaining,
          tasks: Object.fromEntries(Object.entries(tasks).filter(([, t]) => t.listId !== listId)),
        };
        // With no list left (a document that held one custom list only),
        // fall back to the built-in id; the window then shows an empty list.
        if (activeListId === listId) next.activeListId = remaining[0]?.id ?? TODAY_LIST_ID;
        commit(next);
      },

      renameList(listId, name) {
        const { lists } = get();
        if (!lists.some((l) => l.id === listId)) return;
        commit({ lists: lists.map((l) => (l.id === listId ? { ...l, name } : l)) });
      },

      setCurrentDate: (currentDate) => commit({ currentDate }),

      carryOverTasks(previousDate, newDate) {
        const { tasks, days } = get();
        const carried = carriedOver(tasks, days, previousDate, newDate, Date.now());
        if (carried) commit({ ...carried, currentDate: newDate });
      },

      hydrate(tasks, days, currentDate, lists, activeListId) {
        const next: Partial<TasksData> = { tasks, days, currentDate };
        if (lists != null) next.lists = lists;
        if (typeof activeListId === 'string' && activeListId !== '') next.activeListId = activeListId;
        commit(next, changedKeys(get().tasks, tasks, CARRY_LIMIT) ?? undefined);
      },

      getActiveTask: () => currentTaskOf(get().tasks),
      getPendingTasks: () => [...listViewOf(get().tasks, get().activeListId).pending],
      getCompletedTasks: () => [...listViewOf(get().tasks, get().activeListId).done],
      getActiveListTasks: () => [...listViewOf(get().tasks, get().activeListId).all],
      getActiveList: () => get().lists.find((l) => l.id === get().activeListId),
      getTodayTasks: () => tasksOfDay(get().tasks, get().days, get().currentDate),
    };
  });
}

/** The running page's tasks store, wired to the page's UI store. */
export const useTasksStore: TasksStore = createTasksStore({ ui: useUIStore });
