// Copies of a large record made ahead of the change that needs them.
//
// A change of one task stores a new `tasks` object that keeps every other
// key. With ten thousand keys that copy alone takes several milliseconds,
// and it would fall between the key press and the frame that shows the
// change. So while the page is idle the current object is copied in short
// slices, and the next change takes that copy and sets its few keys in it:
// the object stored is the same as a spread would have built, only the
// copying was done before the user asked for it.

/** Objects with fewer keys than this are copied when the change comes. */
export const COPY_AHEAD_FROM = 2_000;
/** Keys copied in one idle slice. */
const SLICE = 1_000;

type Schedule = (fn: () => void) => void;

/** After the next frame when the page is idle; a plain timer where idle callbacks are missing. */
const idle: Schedule = (fn) => {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(() => fn());
  else setTimeout(fn, 16);
};

/** Sets a key the way an object literal does, `__proto__` included. */
function put(target: Record<string, unknown>, key: string, value: unknown): void {
  if (key === '__proto__') {
    Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
  } else {
    target[key] = value;
  }
}

export interface CopyAhead<T extends object> {
  /**
   * Starts copying `source` in idle slices, when it has at least
   * `COPY_AHEAD_FROM` keys (`size`); a copy of another object under way is
   * dropped.
   */
  prepare(source: T, size: number): void;
  /**
   * `{ ...source, ...changes }`: from the copy made ahead when it is of
   * `source` and finished (it is then handed over and not kept), otherwise
   * built now.
   */
  with(source: T, changes: Readonly<Record<string, T[keyof T]>>): T;
  /** Whether a finished copy of `source` is waiting (for tests). */
  ready(source: T): boolean;
}

export function createCopyAhead<T extends object>(schedule: Schedule = idle): CopyAhead<T> {
  let job: { source: T; keys: string[] | null; copy: Record<string, unknown>; at: number } | null = null;

  const step = (current: NonNullable<typeof job>) => {
    if (job !== current) return; // replaced or handed over meanwhile
    const src = current.source as Record<string, unknown>;
    current.keys ??= Object.keys(src);
    const { keys, copy } = current;
    const end = Math.min(keys.length, current.at + SLICE);
    for (let i = current.at; i < end; i++) put(copy, keys[i], src[keys[i]]);
    current.at = end;
    if (end < keys.length) schedule(() => step(current));
  };

  const finished = (source: T) => job !== null && job.source === source && job.keys !== null && job.at >= job.keys.length;

  return {
    prepare(source, size) {
      if (job?.source === source) return;
      job = null;
      if (size < COPY_AHEAD_FROM) return;
      const current = { source, keys: null, copy: {}, at: 0 };
      job = current;
      schedule(() => step(current));
    },
    with(source, changes) {
      if (!finished(source)) return { ...source, ...changes };
      const copy = job!.copy;
      job = null;
      for (const key of Object.keys(changes)) put(copy, key, changes[key]);
      return copy as T;
    },
    ready: finished,
  };
}
