// The daily summary written to the export folder when the day changes.
import type { Task } from '../stores/types';
import { formatDuration, sumSegmentsMinutes } from './time';

/**
 * The Markdown summary of one day from that day's tasks (in the day
 * record's order). Titles, notes and links are written as stored.
 */
export function buildDailyMarkdown(date: string, tasks: readonly Task[], now: number = Date.now()): string {
  const completed = tasks.filter((t) => t.status === 'completed');
  const skipped = tasks.filter((t) => t.status === 'skipped');
  const remaining = tasks.filter((t) => t.status === 'pending' || t.status === 'paused');
  // Every task's whole focus history counts, the running one included.
  const totalFocus = tasks.reduce((sum, t) => sum + sumSegmentsMinutes(t.segments, now), 0);

  const lines: string[] = [
    `# Vantor Daily Summary: ${date}`,
    '',
    `**Completed:** ${completed.length} | **Skipped:** ${skipped.length} | **Remaining:** ${remaining.length}`,
    `**Total Focus Time:** ${formatDuration(totalFocus)}`,
    '',
  ];

  if (completed.length > 0) {
    lines.push('## Completed');
    for (const t of completed) {
      lines.push(
        `- [x] ${t.title} (${formatDuration(sumSegmentsMinutes(t.segments, now))} / ${formatDuration(t.estimateMinutes)} est)`,
      );
      if (t.notes) lines.push(`  - Notes: ${t.notes}`);
      if (t.url) lines.push(`  - URL: ${t.url}`);
    }
    lines.push('');
  }
  if (skipped.length > 0) {
    lines.push('## Skipped');
    for (const t of skipped) lines.push(`- [-] ${t.title}`);
    lines.push('');
  }
  if (remaining.length > 0) {
    lines.push('## Carried Over');
    for (const t of remaining) lines.push(`- [ ] ${t.title} (${formatDuration(t.estimateMinutes)} est)`);
    lines.push('');
  }
  return lines.join('\n');
}
