// Compact JSON of the state document that costs in proportion to what
// changed. The stores replace a record when it changes and never modify one
// they hold, so the text of a task or day record can be kept with the object
// itself: a later save reuses it for every record that is still the same
// object. The result is byte for byte what JSON.stringify gives for the
// same value; anything outside the plain shapes goes to JSON.stringify whole.

// The text of `"key":value` for a record, kept with the record object. One
// string per record (the member cut from the text of a one-member object),
// not the key, the value's text and the pair that joins them: with ten
// thousand records the pieces cost megabytes more than the texts themselves.
// The key it was made for is read back from the text itself (the same
// object may sit under another key in a hand-edited file).
const memberCache = new WeakMap<object, string>();

const QUOTE = 34;
const COLON = 58;
// Keys that JSON.stringify writes between two quotes exactly as they are.
// eslint-disable-next-line no-control-regex
const PLAIN_KEY = /^[^"\\\u0000-\u001f\ud800-\udfff]*$/;

/** Whether `text` is a member text for `key`: the key as JSON.stringify writes it, then a colon. */
function isMemberOf(text: string, key: string): boolean {
  if (!PLAIN_KEY.test(key)) return text.startsWith(JSON.stringify(key) + ':');
  return text.charCodeAt(key.length + 1) === QUOTE && text.charCodeAt(key.length + 2) === COLON && text.startsWith(key, 1);
}

const isPlainObject = (v: unknown): v is Record<string, unknown> => {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return false;
  const proto = Object.getPrototypeOf(v);
  return (proto === Object.prototype || proto === null) && typeof (v as { toJSON?: unknown }).toJSON !== 'function';
};

/** The text `"key":value` of a member, kept with an object value for the next call. */
export function memberText(key: string, value: unknown): string | undefined {
  if (typeof value === 'object' && value !== null) {
    const hit = memberCache.get(value);
    if (hit !== undefined && isMemberOf(hit, key)) return hit;
    // `{"key":value}` less its braces: one string, written as JSON.stringify
    // writes the member inside the whole map ('{}' when the value writes nothing).
    const whole = JSON.stringify({ [key]: value });
    if (whole.length === 2) return undefined;
    const text = whole.slice(1, -1);
    memberCache.set(value, text);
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
