import { describe, expect, it } from 'vitest';
import { buildDailyMarkdown } from './markdown';
import { focus, MIN, task } from '../test/fixtures';

const head = (c: number, s: number, r: number, total: string) =>
  `# Vantor Daily Summary: 2026-03-06\n\n**Completed:** ${c} | **Skipped:** ${s} | **Remaining:** ${r}\n**Total Focus Time:** ${total}\n`;

describe('buildDailyMarkdown', () => {
  it.each([
    ['no tasks', [], head(0, 0, 0, '∞')],
    [
      'a completed task with notes and url, a skipped and two remaining',
      [
        task({ title: 'Write *report*', status: 'completed', estimateMinutes: 30, segments: focus(45), notes: 'line one\nline two', url: 'https://x.test/a' }),
        task({ title: 'Call Bob', status: 'skipped', segments: focus(5) }),
        task({ title: 'Plan', status: 'pending', estimateMinutes: 90 }),
        task({ title: 'Paused one', status: 'paused', estimateMinutes: 0, segments: focus(10) }),
      ],
      head(1, 1, 2, '1h') +
        '\n## Completed\n- [x] Write *report* (45m / 30m est)\n  - Notes: line one\nline two\n  - URL: https://x.test/a\n' +
        '\n## Skipped\n- [-] Call Bob\n' +
        '\n## Carried Over\n- [ ] Plan (1h 30m est)\n- [ ] Paused one (∞ est)\n',
    ],
    [
      'a completed task without estimate or focus, with url only',
      [task({ title: 'Quick', status: 'completed', url: 'mailto:a@b.c' })],
      head(1, 0, 0, '∞') + '\n## Completed\n- [x] Quick (∞ / ∞ est)\n  - URL: mailto:a@b.c\n',
    ],
    [
      'an active task counts toward focus only',
      [task({ title: 'Running', status: 'active', segments: focus(20) }), task({ title: 'Other', status: 'pending', estimateMinutes: 15 })],
      head(0, 0, 1, '20m') + '\n## Carried Over\n- [ ] Other (15m est)\n',
    ],
    [
      'only skipped tasks',
      [task({ title: 'A', status: 'skipped' }), task({ title: 'B', status: 'skipped' })],
      head(0, 2, 0, '∞') + '\n## Skipped\n- [-] A\n- [-] B\n',
    ],
  ])('%s', (_name, tasks, expected) => {
    expect(buildDailyMarkdown('2026-03-06', tasks, 0)).toBe(expected);
  });

  it('ends with exactly one line feed and uses no carriage returns', () => {
    const text = buildDailyMarkdown('2026-03-06', [task({ status: 'pending' })], 0);
    expect(text.endsWith('\n')).toBe(true);
    expect(text.endsWith('\n\n')).toBe(false);
    expect(text).not.toContain('\r');
  });

  it('counts an open segment up to the moment of the build', () => {
    const t = task({ status: 'active', segments: [{ start: 0, end: null }] });
    expect(buildDailyMarkdown('2026-03-06', [t], 25 * MIN)).toContain('**Total Focus Time:** 25m');
  });

  it('writes titles as stored, non-ASCII included', () => {
    const t = task({ title: 'Café ☕ [x] | pipe', status: 'completed', segments: focus(1) });
    expect(buildDailyMarkdown('2026-03-06', [t], 0)).toContain('- [x] Café ☕ [x] | pipe (1m / ∞ est)');
  });
});
