// The figures behind the weekly summary view: the seven days that end
// with the current date.
import type { DayMap, TaskMap } from '../stores/types';
import { tasksOfDay } from '../stores/records';
import { addDays, localToday, parseDateText, sumSegmentsMinutes } from './time';

export interface DailyRow {
  date: string;
  completed: number;
  focusMinutes: number;
}

export interface WeeklyStats {
  completedTasks: number;
  skippedTasks: number;
  totalFocusMinutes: number;
  averageTaskMinutes: number;
  dailyBreakdown: DailyRow[];
}

/** The seven dates from six days before `currentDate` to it, oldest first. */
export function weekDates(currentDate: string): string[] {
  // `currentDate` is briefly unset after an outside document without one,
  // until the rollover check puts today's date in; count from today then.
  if (!parseDateText(currentDate)) currentDate = localToday();
  return Array.from({ length: 7 }, (_, i) => addDays(currentDate, i - 6));
}

export function computeWeeklyStats(
  tasks: TaskMap,
  days: DayMap,
  currentDate: string,
  now: number = Date.now(),
): WeeklyStats {
  const dates = weekDates(currentDate);

  // A task filed under several of the days counts once, in first-seen order.
  const weekTasks = [...new Set(dates.flatMap((date) => tasksOfDay(tasks, days, date)))];

  const focus = (segs: Parameters<typeof sumSegmentsMinutes>[0]) => sumSegmentsMinutes(segs, now);
  const completed = weekTasks.filter((t) => t.status === 'completed');
  const completedFocus = completed.reduce((s, t) => s + focus(t.segments), 0);

  return {
    completedTasks: completed.length,
    skippedTasks: weekTasks.filter((t) => t.status === 'skipped').length,
    totalFocusMinutes: weekTasks.reduce((s, t) => s + focus(t.segments), 0),
    averageTaskMinutes: completed.length > 0 ? completedFocus / completed.length : 0,
    dailyBreakdown: dates.map((date) => {
      const dayTasks = tasksOfDay(tasks, days, date);
      return {
        date,
        completed: dayTasks.filter((t) => t.status === 'completed').length,
        focusMinutes: dayTasks.reduce((s, t) => s + focus(t.segments), 0),
      };
    }),
  };
}
