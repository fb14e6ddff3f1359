// Small builders for test records, with the key order the page writes.
import type { Task, TimeSegment } from '../stores/types';

export const MIN = 60_000;

let seq = 0;
export function task(over: Partial<Task> & Record<string, unknown> = {}): Task {
  seq += 1;
  return {
    id: `t${seq}`,
    title: `Task ${seq}`,
    status: 'pending',
    estimateMinutes: 0,
    segments: [],
    breakSegments: [],
    checklist: [],
    notes: '',
    url: '',
    createdAt: 0,
    completedAt: null,
    order: 0,
    listId: 'today',
    ...over,
  } as Task;
}

/** One closed focus segment of the given minutes. */
export const focus = (minutes: number, start = 0): TimeSegment[] => [{ start, end: start + minutes * MIN }];

export function taskMap(...tasks: Task[]): Record<string, Task> {
  return Object.fromEntries(tasks.map((t) => [t.id, t]));
}
