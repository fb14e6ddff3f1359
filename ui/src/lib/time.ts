// Durations are never stored: they are computed from a task's segments and
// the clock each time a view renders or a check runs.
import type { Task, TimeSegment } from '../stores/types';

/**
 * Total length of the segments in ms; an open segment (end null or
 * missing) counts up to now. Segments are not clipped. A missing array
 * (a task written by another program) counts as empty.
 */
export function sumSegmentsMs(segments: readonly TimeSegment[] | null | undefined, now: number = Date.now()): number {
  if (!Array.isArray(segments)) return 0;
  let total = 0;
  for (const s of segments) {
    const end = s.end ?? now;
    total += end - s.start;
  }
  return total;
}

/** Minutes as a fractional number, never rounded. */
export function sumSegmentsMinutes(segments: readonly TimeSegment[] | null | undefined, now: number = Date.now()): number {
  return sumSegmentsMs(segments, now) / 60_000;
}

export function isOvertime(task: Pick<Task, 'estimateMinutes' | 'segments'>, now: number = Date.now()): boolean {
  return task.estimateMinutes > 0 && sumSegmentsMinutes(task.segments, now) > task.estimateMinutes;
}

export function remainingMs(task: Pick<Task, 'estimateMinutes' | 'segments'>, now: number = Date.now()): number {
  const left = task.estimateMinutes * 60_000 - sumSegmentsMs(task.segments, now);
  return left < 0 ? 0 : left;
}

const two = (n: number) => String(n).padStart(2, '0');

/** A running time: "1:05:09" with hours, "05:09" without; the sign is dropped. */
export function formatClock(ms: number): string {
  const total = Math.floor(Math.abs(ms) / 1000);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  return hours > 0 ? `${hours}:${two(minutes)}:${two(seconds)}` : `${two(minutes)}:${two(seconds)}`;
}

/** A duration from minutes: "25m", "1h 30m", "2h", or "∞" for none. */
export function formatDuration(minutes: number): string {
  if (!(minutes > 0)) return '∞';
  if (minutes < 60) return `${Math.round(minutes)}m`;
  const hours = Math.floor(minutes / 60);
  // The rest is rounded after the hours are taken, so 119.5 reads "1h 60m".
  const rest = Math.round(minutes - hours * 60);
  return rest > 0 ? `${hours}h ${rest}m` : `${hours}h`;
}

/** A local calendar date as "YYYY-MM-DD". */
export function formatLocalDate(d: Date): string {
  return `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

export function localToday(): string {
  return formatLocalDate(new Date());
}

/** Parses "YYYY-MM-DD" into its parts; null for any other text. */
export function parseDateText(text: unknown): { year: number; month: number; day: number } | null {
  if (typeof text !== 'string') return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const year = Number(m[1]);
  const month = Number(m[2]);
  const day = Number(m[3]);
  if (month < 1 || month > 12 || day < 1 || day > 31) return null;
  return { year, month, day };
}

/**
 * The date `offset` calendar days from `date`. Computed on the UTC calendar
 * so the answer is the same in every time zone (no DST hour can shift it).
 */
export function addDays(date: string, offset: number): string {
  const p = parseDateText(date);
  if (!p) throw new Error(`not a date: ${String(date)}`);
  const d = new Date(Date.UTC(p.year, p.month - 1, p.day + offset));
  return `${String(d.getUTCFullYear()).padStart(4, '0')}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}`;
}

/** True when the calendar date is a Monday, whatever the time zone. */
export function isMonday(date: string): boolean {
  const p = parseDateText(date);
  if (!p) return false;
  return new Date(Date.UTC(p.year, p.month - 1, p.day)).getUTCDay() === 1;
}
