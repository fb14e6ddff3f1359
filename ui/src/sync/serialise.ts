// Compact JSON of the state document that costs in proportion to what
// changed. The stores replace a record when it changes and never modify one
// they hold, so the text of a task or day record can be kept with the object
// itself: a later save reuses it for every record that is still the same
// object. The result is byte for byte what JSON.stringify gives for the
// same value; anything outside the plain shapes goes to JSON.stringify whole.

// The text of `"key":value` for a record, with the key it was made for (the
// same object may sit under another key in a hand-edited file). The text is
// one string, the member cut from the text of a one-member object, not the
// quoted key, the value's text and the pair that joins them: with ten
// thousand records those pieces cost a megabyte beside the texts. The key
// is kept beside it because comparing it with the one asked for is then a
// comparison of the same string, which a save makes for every record.
const memberCache = new WeakMap<object, { key: string; text: string }>();

const isPlainObject = (v: unknown): v is Record<string, unknown> => {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return false;
  const proto = Object.getPrototypeOf(v);
  return (proto === Object.prototype || proto === null) && typeof (v as { toJSON?: unknown }).toJSON !== 'function';
};

/** The text `"key":value` of a member, kept with an object value for the next call. */
export function memberText(key: string, value: unknown): string | undefined {
  if (typeof value === 'object' && value !== null) {
    const hit = memberCache.get(value);
    if (hit !== undefined && hit.key === key) return hit.text;
    // `{"key":value}` less its braces: one string, written as JSON.stringify
    // writes the member inside the whole map ('{}' when the value writes nothing).
    const whole = JSON.stringify({ [key]: value });
    if (whole.length === 2) return undefined;
    const text = whole.slice(1, -1);
    memberCache.set(value, { key, text });
    return text;
  }
  const body = JSON.stringify(value);
  return body === undefined ? undefined : JSON.stringify(key) + ':' + body;
}

/**
 * JSON.stringify of a map of records (`tasks`, `days`), reusing the text of
 * every record already written. Undefined where JSON.stringify gives none.
 */
export function recordMapText(map: unknown): string | undefined {
  if (!isPlainObject(map)) return JSON.stringify(map);
  // Concatenation, not join: the engine links the kept texts instead of
  // copying megabytes into a new string on every save; whoever reads the
  // text next copies it once.
  let out = '{';
  let first = true;
  for (const key of Object.keys(map)) {
    const text = memberText(key, map[key]);
    if (text === undefined) continue;
    // One link per record ('a + "," + b' is one join of three).
    out = first ? out + text : out + ',' + text;
    first = false;
  }
  return out + '}';
}

/**
 * Keeps the last map and its text: a save after a change elsewhere (the
 * settings, the shown list) then skips even the walk over the records.
 */
export function lastTextCache(): (map: unknown) => string | undefined {
  let lastMap: unknown = undefined;
  let lastText: string | undefined = undefined;
  let filled = false;
  return (map) => {
    if (filled && map === lastMap) return lastText;
    lastText = recordMapText(map);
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

/**
 * The members of a map of records as one side of the bridge holds them
 * for a base (docs/bridge.md, "Only what changed"): keys and values in the
 * order the base's text has them.
 */
export interface RecordsBase {
  keys: readonly string[];
  values: readonly unknown[];
  /** Where each key stands; made when first needed. */
  at?: Map<string, number>;
  /**
   * The map whose members these are, all of them, when it is still the same
   * object: a text that holds the whole map unchanged reads as that object.
   */
  map?: Readonly<Record<string, unknown>>;
}

/** Where each key of a base stands (made once per base, off the save's way where it can be). */
export function positionsOf(base: RecordsBase): Map<string, number> {
  return (base.at ??= new Map(base.keys.map((k, i) => [k, i])));
}

function positionOf(base: RecordsBase, key: string, next: number): number | undefined {
  // Records mostly follow in the base's order: the next one is tried first.
  const at = Math.max(next, 0);
  if (base.keys[at] === key) return at;
  return positionsOf(base).get(key);
}

/**
 * The text of a map of records against a base: each run of members that
 * are the very values the base holds at consecutive places is written as
 * `@I+N`, every other member as JSON.stringify writes it. Without a base it
 * is the whole text, as recordMapText writes it. Either way the members
 * written become the next base. Undefined for a map that is not a plain
 * object (it goes whole).
 */
export function recordMapAgainst(
  map: unknown,
  base?: RecordsBase,
): { text: string; written: RecordsBase } | undefined {
  if (!isPlainObject(map)) return undefined;
  const all = Object.keys(map);
  // Filled in place: ten thousand pushes would grow (and copy) both arrays
  // again and again. A member with no text is dropped at the end.
  const values: unknown[] = new Array(all.length);
  let skipped = false;
  let out = '{';
  let first = true;
  let runStart = -1;
  let runNext = -1;
  const endRun = () => {
    if (runStart < 0) return;
    const run = '@' + runStart + '+' + (runNext - runStart);
    out = first ? out + run : out + ',' + run;
    first = false;
    runStart = -1;
  };
  for (let k = 0; k < all.length; k++) {
    const key = all[k];
    const value = map[key];
    values[k] = value;
    if (base) {
      const i = positionOf(base, key, runNext);
      if (i !== undefined && base.values[i] === value) {
        if (runStart < 0 || i !== runNext) {
          endRun();
          runStart = i;
        }
        runNext = i + 1;
        continue;
      }
    }
    const text = memberText(key, value);
    if (text === undefined) {
      values[k] = SKIPPED;
      skipped = true;
      continue;
    }
    endRun();
    out = first ? out + text : out + ',' + text;
    first = false;
  }
  endRun();
  if (!skipped) return { text: out + '}', written: { keys: all, values, map } };
  const keys = all.filter((_k, i) => values[i] !== SKIPPED);
  return { text: out + '}', written: { keys, values: values.filter((v) => v !== SKIPPED) } };
}

// Marks a member that writes no text (an undefined value).
const SKIPPED = Symbol('skipped');
