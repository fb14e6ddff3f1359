import { describe, expect, it, vi } from 'vitest';
import {
  addDays,
  formatClock,
  formatDuration,
  formatLocalDate,
  isMonday,
  isOvertime,
  localToday,
  remainingMs,
  sumSegmentsMinutes,
  sumSegmentsMs,
} from './time';

describe('formatDuration', () => {
  it.each([
    [0, '∞'],
    [-5, '∞'],
    [0.4, '0m'],
    [0.5, '1m'],
    [25, '25m'],
    [59.4, '59m'],
    [59.5, '60m'],
    [60, '1h'],
    [60.4, '1h'],
    [61, '1h 1m'],
    [90, '1h 30m'],
    [119.4, '1h 59m'],
    [119.5, '1h 60m'],
    [120, '2h'],
    [1440, '24h'],
    [Number.NaN, '∞'],
  ])('%s minutes reads %s', (minutes, text) => {
    expect(formatDuration(minutes)).toBe(text);
  });
});

describe('formatClock', () => {
  it.each([
    [0, '00:00'],
    [999, '00:00'],
    [1500, '00:01'],
    [59_999, '00:59'],
    [60_000, '01:00'],
    [3_599_999, '59:59'],
    [3_600_000, '1:00:00'],
    [3_909_000, '1:05:09'],
    [36_000_000, '10:00:00'],
    [360_000_000, '100:00:00'],
    [-61_000, '01:01'],
  ])('%s ms reads %s', (ms, text) => {
    expect(formatClock(ms)).toBe(text);
  });
});

describe('segment sums', () => {
  it('counts an open segment up to now and does not clip backwards segments', () => {
    const segs = [
      { start: 1_000, end: 61_000 },
      { start: 100_000, end: null },
    ];
    expect(sumSegmentsMs(segs, 130_000)).toBe(90_000);
    expect(sumSegmentsMinutes(segs, 130_000)).toBe(1.5);
    expect(sumSegmentsMs([{ start: 5_000, end: 2_000 }], 0)).toBe(-3_000);
  });

  it('reads the clock when no time is given', () => {
    vi.useFakeTimers({ now: 200_000 });
    expect(sumSegmentsMs([{ start: 100_000, end: null }])).toBe(100_000);
  });

  it.each([
    ['empty', []],
    ['missing', undefined],
    ['null', null],
  ])('an %s array sums to 0', (_n, segs) => {
    expect(sumSegmentsMs(segs as never, 1)).toBe(0);
  });

  it('treats a segment without an end key as open', () => {
    expect(sumSegmentsMs([{ start: 0 } as never], 500)).toBe(500);
  });
});

describe('estimate figures', () => {
  const MIN = 60_000;
  const task = (estimateMinutes: number, focusMs: number) => ({
    estimateMinutes,
    segments: [{ start: 0, end: focusMs }],
  });
  it.each([
    ['exactly the estimate', 25, 25 * MIN, false],
    ['one second over', 25, 25 * MIN + 1000, true],
    ['no estimate, long focus', 0, 600 * MIN, false],
  ])('isOvertime: %s', (_n, est, focus, expected) => {
    expect(isOvertime(task(est, focus), 0)).toBe(expected);
  });
  it.each([
    [25, 30 * MIN, 0],
    [25, 10 * MIN, 15 * MIN],
    [0, 0, 0],
  ])('remainingMs of estimate %s with %s ms focus is %s', (est, focus, left) => {
    expect(remainingMs(task(est, focus), 0)).toBe(left);
  });
  it('ignores break time', () => {
    const t = { estimateMinutes: 1, segments: [], breakSegments: [{ start: 0, end: 10 * MIN }] };
    expect(isOvertime(t, 0)).toBe(false);
    expect(remainingMs(t, 0)).toBe(MIN);
  });
});

// These run under several TZ values (scripts/test.d/20-ui-unit.sh).
describe('local dates', () => {
  it('run in the time zone the suite was started with', () => {
    const zone = (globalThis as { process?: { env: Record<string, string | undefined> } }).process?.env.TZ;
    if (!zone) return;
    const instant = new Date(Date.UTC(2026, 0, 15, 12, 0));
    const there = new Intl.DateTimeFormat('en-GB', { timeZone: zone, hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
    expect(`${String(instant.getHours()).padStart(2, '0')}:${String(instant.getMinutes()).padStart(2, '0')}`).toBe(
      there.format(instant),
    );
  });

  it.each([
    [new Date(2026, 2, 7, 0, 30), '2026-03-07'],
    [new Date(2026, 2, 7, 23, 59, 59), '2026-03-07'],
    [new Date(2026, 0, 1, 0, 0), '2026-01-01'],
    [new Date(2026, 11, 31, 23, 30), '2026-12-31'],
  ])('localToday at %s local time is %s', (when, text) => {
    vi.useFakeTimers({ now: when });
    expect(localToday()).toBe(text);
  });

  it('pads years and months', () => {
    const d = new Date(2026, 0, 5);
    expect(formatLocalDate(d)).toBe('2026-01-05');
  });

  it.each([
    ['2026-03-02', -6, '2026-02-24'],
    ['2028-03-01', -1, '2028-02-29'],
    ['2027-01-03', -6, '2026-12-28'],
    ['2026-03-08', 1, '2026-03-09'], // US daylight-saving start
    ['2026-10-25', 1, '2026-10-26'], // EU daylight-saving end
    ['2026-03-31', 1, '2026-04-01'],
  ])('addDays(%s, %s) is %s', (date, n, expected) => {
    expect(addDays(date, n)).toBe(expected);
  });

  it('refuses a text that is not a date', () => {
    expect(() => addDays('yesterday', 1)).toThrow('not a date');
  });

  it.each([
    ['2026-03-09', true],
    ['2026-03-08', false],
    ['2026-03-10', false],
    ['2024-01-01', true],
    ['2026-12-28', true],
    ['not a date', false],
  ])('isMonday(%s) is %s', (date, expected) => {
    expect(isMonday(date)).toBe(expected);
  });
});
