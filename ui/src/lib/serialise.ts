// Compact JSON of the state document that costs in proportion to what
// changed. The stores replace a record when it changes and never modify one
// they hold, so the text of a task or day record can be kept from one save
// to the next: a later save reuses it for every record that is still the
// same object under the same key. The result is byte for byte what JSON.stringify gives for the
// same value; anything outside the plain shapes goes to JSON.stringify whole.

/** Texts of members are kept in runs about this long (in characters). */
export const RUN_LENGTH = 32 * 1024;

const isPlainObject = (v: unknown): v is Record<string, unknown> => {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return false;
  const proto = Object.getPrototypeOf(v);
  return (proto === Object.prototype || proto === null) && typeof (v as { toJSON?: unknown }).toJSON !== 'function';
};

// A character beyond Latin-1 makes the engine hold a whole string in two
// bytes per character, so members with one are kept in runs of their own.
const WIDE = /[^\u0000-\u00ff]/;

/**
 * The last text of one map, kept as a few long flat strings ("runs", each
 * the texts of consecutive members joined by commas) rather than one string
 * per record: a record still the same object under the same key is a range
 * of a run, and a run whose members are all unchanged is used as it is.
 */
interface Kept {
  keys: string[];
  values: unknown[];
  /** Per member: its run (-1: not in the text), start and end in the run. */
  run: Int32Array;
  start: Int32Array;
  end: Int32Array;
  runs: string[];
  wide: boolean[];
}

const emptyKept = (): Kept => ({
  keys: [],
  values: [],
  run: new Int32Array(0),
  start: new Int32Array(0),
  end: new Int32Array(0),
  runs: [],
  wide: [],
});

/** How far ahead of the expected place a key is looked for before the index of all keys is made. */
const LOOK_AHEAD = 8;

function memberText(key: string, value: unknown): string | undefined {
  const body = JSON.stringify(value);
  return body === undefined ? undefined : JSON.stringify(key) + ':' + body;
}

/**
 * A writer of one map's text: JSON.stringify of a map of records (`tasks`,
 * `days`), reusing the text of every member that is the same value under
 * the same key as in the text before. Undefined where JSON.stringify gives
 * none.
 */
export function recordMapWriter(): (map: unknown) => string | undefined {
  let kept = emptyKept();
  return (map) => {
    if (!isPlainObject(map)) return JSON.stringify(map);
    const old = kept;
    const keys = Object.keys(map);
    const n = keys.length;
    const next: Kept = {
      keys,
      values: new Array(n),
      run: new Int32Array(n),
      start: new Int32Array(n),
      end: new Int32Array(n),
      runs: [],
      wide: [],
    };
    let oldIndex: Map<string, number> | null = null;
    const find = (key: string, from: number): number => {
      for (let j = from; j < old.keys.length && j < from + LOOK_AHEAD; j++) if (old.keys[j] === key) return j;
      if (oldIndex === null) {
        oldIndex = new Map();
        for (let j = 0; j < old.keys.length; j++) oldIndex.set(old.keys[j], j);
      }
      return oldIndex.get(key) ?? -1;
    };

    // The run being made: its pieces, its length and width; `from*` is a
    // range of an old run not yet taken into the pieces.
    let pieces: string[] = [];
    let length = 0;
    let wide = false;
    let members = 0;
    let fromRun = -1;
    let fromStart = 0;
    let fromEnd = 0;
    const takeRange = () => {
      if (fromRun < 0) return;
      const text = old.runs[fromRun];
      pieces.push(fromStart === 0 && fromEnd === text.length ? text : text.slice(fromStart, fromEnd));
      fromRun = -1;
    };
    const closeRun = () => {
      if (members === 0) return;
      let text: string;
      if (pieces.length === 0 && fromRun >= 0 && fromStart === 0 && fromEnd === old.runs[fromRun].length) {
        text = old.runs[fromRun]; // an old run whole: no copy
        fromRun = -1;
      } else {
        takeRange();
        // Joined with an empty piece, so that a single range is copied and
        // does not keep the whole old run alive.
        if (pieces.length === 1) pieces.push('');
        text = pieces.join('');
      }
      next.runs.push(text);
      next.wide.push(wide);
      pieces = [];
      length = 0;
      members = 0;
    };
    const startMember = (isWide: boolean, startsOldRun: boolean) => {
      if (members > 0 && (isWide !== wide || length >= RUN_LENGTH || startsOldRun)) closeRun();
      if (members === 0) wide = isWide;
    };

    let expect = 0; // where in the old keys the next key is expected
    for (let i = 0; i < n; i++) {
      const key = keys[i];
      const value = map[key];
      next.values[i] = value;
      const j = expect < old.keys.length && old.keys[expect] === key ? expect : find(key, expect);
      if (j >= 0) expect = j + 1;
      if (j >= 0 && old.values[j] === value && old.run[j] >= 0) {
        const r = old.run[j];
        const s = old.start[j];
        const e = old.end[j];
        startMember(old.wide[r], s === 0);
        if (members > 0) {
          if (fromRun === r && fromEnd + 1 === s) {
            fromEnd = e; // the comma between them is in the old run too
          } else {
            takeRange();
            pieces.push(',');
            fromRun = r;
            fromStart = s;
            fromEnd = e;
          }
          length += 1;
        } else {
          fromRun = r;
          fromStart = s;
          fromEnd = e;
        }
        next.run[i] = next.runs.length;
        next.start[i] = length;
        length += e - s;
        next.end[i] = length;
        members++;
        continue;
      }
      const text = memberText(key, value);
      if (text === undefined) {
        next.run[i] = -1;
        continue;
      }
      startMember(WIDE.test(text), false);
      takeRange();
      if (members > 0) {
        pieces.push(',');
        length += 1;
      }
      pieces.push(text);
      next.run[i] = next.runs.length;
      next.start[i] = length;
      length += text.length;
      next.end[i] = length;
      members++;
    }
    closeRun();
    kept = next;

    // Concatenation, not join: the engine links the kept runs instead of
    // copying megabytes into a new string on every save; whoever reads the
    // text next copies it once.
    let out = '{';
    for (let r = 0; r < next.runs.length; r++) out += r === 0 ? next.runs[r] : ',' + next.runs[r];
    return out + '}';
  };
}

const sharedWriter = recordMapWriter();

/**
 * JSON.stringify of a map of records, reusing what the last call kept (one
 * writer for every caller: for tests and single maps).
 */
export function recordMapText(map: unknown): string | undefined {
  return sharedWriter(map);
}

/**
 * Keeps the last map and its text: a save after a change elsewhere (the
 * settings, the shown list) then skips even the walk over the records.
 */
export function lastTextCache(): (map: unknown) => string | undefined {
  const write = recordMapWriter();
  let lastMap: unknown = undefined;
  let lastText: string | undefined = undefined;
  let filled = false;
  return (map) => {
    if (filled && map === lastMap) return lastText;
    lastText = write(map);
    lastMap = map;
    filled = typeof map === 'object' && map !== null;
    return lastText;
  };
}

/**
 * A JSON object of the given members in their order, each written by its own
 * function; a member whose text is undefined is left out, as JSON.stringify
 * leaves out undefined values.
 */
export function objectText(members: ReadonlyArray<readonly [string, string | undefined]>): string {
  let out = '{';
  for (const [key, text] of members) {
    if (text === undefined) continue;
    out += (out.length > 1 ? ',' : '') + JSON.stringify(key) + ':' + text;
  }
  return out + '}';
}
