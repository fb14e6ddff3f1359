import { describe, expect, it } from 'vitest';
import { task, taskMap } from '../test/fixtures';
import type { Task } from '../stores/types';
import { taskChangeMessage } from './LiveRegion';

const a = task({ id: 'a', title: 'Write report', status: 'active' });
const with_ = (t: Task, status: Task['status']) => ({ ...t, status });
const b = task({ id: 'b', title: 'Other', status: 'pending' });

describe('what a change of the current task says', () => {
  it.each<[string, Task | undefined, Task | undefined, Task[], string | null]>([
    ['pause', a, with_(a, 'paused'), [with_(a, 'paused')], 'Paused: Write report'],
    ['resume', with_(a, 'paused'), a, [a], 'Resumed: Write report'],
    ['complete', a, undefined, [with_(a, 'completed')], 'Completed: Write report'],
    ['skip', a, undefined, [with_(a, 'pending')], 'Skipped: Write report'],
    ['another task started is no skip', a, with_(b, 'active'), [with_(a, 'pending'), with_(b, 'active')], null],
    ['the current task deleted', a, undefined, [], null],
    ['no task was current', undefined, a, [a], null],
    ['an unrelated change', a, a, [a, b], null],
  ])('%s', (_n, before, after, tasks, said) => {
    expect(taskChangeMessage(before, after, taskMap(...tasks))).toBe(said);
  });
});

