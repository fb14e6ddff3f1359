import { invoke } from '../host';
import type { AppStores } from '../stores';
import { ROLLOVER_CHECK_MS } from '../stores/constants';
import { dayRecordOf, tasksOfDay } from '../stores/records';
import { buildDailyMarkdown } from '../lib/markdown';
import { localToday } from '../lib/time';

export interface Rollover {
  /** Runs a check now (or once more after the one under way). */
  check(): Promise<void>;
  stop(): void;
}

/**
 * The change of day: exports the ending day's summary, carries its
 * unfinished tasks into today and makes today current. Checks run one at a
 * time, so a change of day is exported and carried over exactly once even
 * while a slow export is under way; a check asked for meanwhile runs after
 * it and finds the day already changed.
 */
export function createDayRollover(stores: AppStores): Rollover {
  let stopped = false;
  let running: Promise<void> | null = null;
  let again = false;

  const once = async () => {
    const today = localToday();
    const { currentDate: previous, days, tasks } = stores.tasks.getState();
    if (previous === today) return;

    if (dayRecordOf(days, previous)) {
      const content = buildDailyMarkdown(previous, tasksOfDay(tasks, days, previous));
      try {
        await invoke('export_markdown', {
          filename: `${previous}.md`,
          content,
          exportDir: stores.settings.getState().settings.markdownExportPath,
        });
      } catch (e) {
        console.error('Failed to export markdown:', e);
      }
      if (stopped) return;
      // Something else moved the day on while the export ran; the next
      // check looks again from the new date.
      if (stores.tasks.getState().currentDate !== previous) return;
    }
    stores.tasks.getState().carryOverTasks(previous, today);
    stores.tasks.getState().setCurrentDate(today);
  };

  const check = (): Promise<void> => {
    if (stopped) return Promise.resolve();
    if (running) {
      again = true;
      return running;
    }
    running = (async () => {
      try {
        do {
          again = false;
          await once();
        } while (again && !stopped);
      } finally {
        running = null;
      }
    })();
    return running;
  };

  return {
    check,
    stop() {
      stopped = true;
    },
  };
}

export function startDayRollover(stores: AppStores): () => void {
  const rollover = createDayRollover(stores);
  let repeat: ReturnType<typeof setInterval> | undefined;
  const rearm = () => {
    clearInterval(repeat);
    repeat = setInterval(() => void rollover.check(), ROLLOVER_CHECK_MS);
  };
  // Checks after a change run once the current step is over, so a read
  // document has replaced both the tasks and the settings before a check
  // looks at them.
  let queued = false;
  const onChange = () => {
    rearm();
    if (queued) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      void rollover.check();
    });
  };
  const unTasks = stores.tasks.subscribe((s, p) => {
    if (s.currentDate !== p.currentDate || s.tasks !== p.tasks || s.days !== p.days) onChange();
  });
  const unSettings = stores.settings.subscribe((s, p) => {
    if (s.settings.markdownExportPath !== p.settings.markdownExportPath) onChange();
  });
  void rollover.check();
  rearm();
  return () => {
    rollover.stop();
    clearInterval(repeat);
    unTasks();
    unSettings();
  };
}
