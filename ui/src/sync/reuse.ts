// Reading a document another writer saved, in proportion to what it changed.
//
// An agent's tool call changes one task of ten thousand, yet the file it
// writes holds all of them again. The page already holds every record it
// last read or saved, each with its compact text (kept by the serialiser).
// So the text is walked record by record through `tasks` and `days`: a
// record whose text is that of the record the page holds under the same
// key keeps the page's object, and only the others are parsed. The text
// comparison allows what other writers do to unchanged records: white space
// between tokens (the tool server's pretty form) and whole numbers written
// with a fraction of zero ("25.0"). Anything else differs and is parsed.
//
// The result is the document `readDocument` makes from the same text, with
// the same keys in the same order; where the walk meets anything it does
// not follow (a key written with escapes, a key twice, text that is not
// JSON), the whole text goes to `readDocument`, which then gives its
// result or its error.
import { readDocument, documentOf, type ReadDocument } from './document';
import { memberText, type RecordsBase } from './serialise';

/** Maps of records the page holds, to compare the text's records with. */
export type KnownRecords = ReadonlyArray<Readonly<Record<string, unknown>>>;

export interface Known {
  tasks: KnownRecords;
  days: KnownRecords;
}

/** What the walk could not follow; the whole text is read instead. */
class NotFollowed extends Error {}
const notFollowed = new NotFollowed();

const SPACE = 32;
const TAB = 9;
const LF = 10;
const CR = 13;
const QUOTE = 34;
const BACKSLASH = 92;
const COMMA = 44;
const COLON = 58;
const DOT = 46;
const ZERO = 48;
const OPEN_BRACE = 123;
const CLOSE_BRACE = 125;
const OPEN_BRACKET = 91;
const CLOSE_BRACKET = 93;
const AT = 64;
const PLUS = 43;

/** The records of a base, for the runs of a delta text. */
type Bases = { tasks: RecordsBase; days: RecordsBase };

const isSpace = (c: number) => c === SPACE || c === LF || c === CR || c === TAB;
const isDigit = (c: number) => c >= ZERO && c <= 57;
// Characters that may continue a JSON number.
const inNumber = (c: number) => isDigit(c) || c === DOT || c === 101 || c === 69 || c === 43 || c === 45;
// Characters next to which white space may stand between two tokens.
const isStructural = (c: number) =>
  c === OPEN_BRACE || c === CLOSE_BRACE || c === OPEN_BRACKET || c === CLOSE_BRACKET || c === COMMA || c === COLON;

function skipSpace(text: string, i: number): number {
  while (i < text.length && isSpace(text.charCodeAt(i))) i++;
  return i;
}

/**
 * Where the JSON value at `at` ends, when it is the value whose compact
 * text is `compact` from `from` on: the same tokens, with white space
 * between them, and a whole number possibly followed by ".0". -1 when it
 * is any other text.
 */
export function sameValueEnd(text: string, at: number, compact: string, from = 0): number {
  const n = text.length;
  const m = compact.length;
  let i = at;
  let j = from;
  let inString = false;
  while (j < m) {
    if (i >= n) return -1;
    const c = text.charCodeAt(i);
    const d = compact.charCodeAt(j);
    if (c === d) {
      i++;
      j++;
      if (c === QUOTE) inString = !inString;
      else if (inString && c === BACKSLASH) {
        // The escaped character is compared as it is, whatever it is.
        if (i >= n || text.charCodeAt(i) !== compact.charCodeAt(j)) return -1;
        i++;
        j++;
      }
      continue;
    }
    if (inString) return -1;
    if (isSpace(c) && j > from) {
      const k = skipSpace(text, i);
      if (k >= n || !(isStructural(compact.charCodeAt(j - 1)) || isStructural(text.charCodeAt(k)))) return -1;
      i = k;
      continue;
    }
    // "25.0" for 25: a fraction of zero after the digits, the number ending there in both.
    if (
      c === DOT &&
      j > from &&
      isDigit(compact.charCodeAt(j - 1)) &&
      !inNumber(d) &&
      text.charCodeAt(i + 1) === ZERO &&
      !inNumber(text.charCodeAt(i + 2))
    ) {
      i += 2;
      continue;
    }
    return -1;
  }
  return i;
}

/** The end of the string whose opening quote is at `at`. */
function stringEnd(text: string, at: number): number {
  let i = at + 1;
  for (;;) {
    const q = text.indexOf('"', i);
    if (q < 0) throw notFollowed;
    let b = q - 1;
    while (text.charCodeAt(b) === BACKSLASH) b--;
    i = q + 1;
    if ((q - 1 - b) % 2 === 0) return i;
  }
}

/** The end of the JSON value at `at` (not checked: JSON.parse of the slice does that). */
function valueEnd(text: string, at: number): number {
  const c0 = text.charCodeAt(at);
  if (c0 === QUOTE) return stringEnd(text, at);
  if (c0 !== OPEN_BRACE && c0 !== OPEN_BRACKET) {
    // A number or a literal: up to the next separator.
    let i = at;
    while (i < text.length) {
      const c = text.charCodeAt(i);
      if (c === COMMA || c === CLOSE_BRACE || c === CLOSE_BRACKET || isSpace(c)) break;
      i++;
    }
    return i;
  }
  let depth = 0;
  let i = at;
  while (i < text.length) {
    const c = text.charCodeAt(i);
    if (c === QUOTE) {
      i = stringEnd(text, i);
      continue;
    }
    i++;
    if (c === OPEN_BRACE || c === OPEN_BRACKET) depth++;
    else if (c === CLOSE_BRACE || c === CLOSE_BRACKET) {
      if (--depth === 0) return i;
    }
  }
  throw notFollowed;
}

// A key holding these is read by JSON.parse (or refused by it).
// eslint-disable-next-line no-control-regex
const ESCAPED_OR_CONTROL = /[\\\u0000-\u001f]/;

/** A key at `at`: its text and where it ends. Keys written with escapes are not followed. */
function keyAt(text: string, at: number): [string, number] {
  if (text.charCodeAt(at) !== QUOTE) throw notFollowed;
  const q = text.indexOf('"', at + 1);
  if (q < 0) throw notFollowed;
  const key = text.slice(at + 1, q);
  if (ESCAPED_OR_CONTROL.test(key) || key === '__proto__') throw notFollowed;
  return [key, q + 1];
}

/** Skips white space, then the colon after a key, then white space. */
function afterColon(text: string, at: number): number {
  const i = skipSpace(text, at);
  if (text.charCodeAt(i) !== COLON) throw notFollowed;
  return skipSpace(text, i + 1);
}

const parseSlice = (text: string, from: number, to: number): unknown => {
  try {
    return JSON.parse(text.slice(from, to));
  } catch {
    throw notFollowed;
  }
};

/**
 * The object of records at `at` (`tasks` or `days`), each record the
 * page's own object where its text is that object's. `fresh` collects the
 * records that were parsed.
 */
function recordsAt(
  text: string,
  at: number,
  known: KnownRecords,
  fresh: Set<object>,
  base?: RecordsBase,
): [Record<string, unknown>, number] {
  const out: Record<string, unknown> = {};
  let i = skipSpace(text, at + 1);
  if (text.charCodeAt(i) === CLOSE_BRACE) return [out, i + 1];
  // The whole map as the base holds it: the base's own object, so that
  // everything after compares it by identity.
  if (base?.map && text.startsWith(`@0+${base.keys.length}`, i)) {
    const end = skipSpace(text, i + 3 + String(base.keys.length).length);
    if (text.charCodeAt(end) === CLOSE_BRACE) return [base.map as Record<string, unknown>, end + 1];
  }
  for (;;) {
    if (base && text.charCodeAt(i) === AT) {
      i = runAt(text, i, base, out);
      i = skipSpace(text, i);
      const c = text.charCodeAt(i);
      if (c === CLOSE_BRACE) return [out, i + 1];
      if (c !== COMMA) throw notFollowed;
      i = skipSpace(text, i + 1);
      continue;
    }
    const keyStart = i;
    const [key, keyEnd] = keyAt(text, i);
    // A whole text with a key twice goes to JSON.parse; in a delta text the
    // later value takes the first place, as JSON.parse would do.
    if (!base && Object.hasOwn(out, key)) throw notFollowed;
    const valueStart = afterColon(text, keyEnd);
    let end = -1;
    let value: unknown;
    let tried: unknown;
    for (const map of known) {
      const held = Object.hasOwn(map, key) ? map[key] : undefined;
      if (typeof held !== 'object' || held === null || held === tried) continue;
      tried = held;
      const member = memberText(key, held);
      if (member === undefined) continue;
      // The page's own compact form first: the whole member as it writes it.
      if (text.startsWith(member, keyStart)) end = keyStart + member.length;
      else end = sameValueEnd(text, valueStart, member, keyEnd - keyStart + 1);
      if (end >= 0) {
        value = held;
        break;
      }
    }
    if (end < 0) {
      end = valueEnd(text, valueStart);
      value = parseSlice(text, valueStart, end);
      if (typeof value === 'object' && value !== null) fresh.add(value);
    }
    out[key] = value;
    i = skipSpace(text, end);
    const c = text.charCodeAt(i);
    if (c === CLOSE_BRACE) return [out, i + 1];
    if (c !== COMMA) throw notFollowed;
    i = skipSpace(text, i + 1);
  }
}

/** A whole number of decimal digits at `at`, and where it ends. */
function countAt(text: string, at: number): [number, number] {
  let i = at;
  let n = 0;
  while (i < text.length && isDigit(text.charCodeAt(i)) && i - at < 15) n = n * 10 + (text.charCodeAt(i++) - ZERO);
  if (i === at) throw notFollowed;
  return [n, i];
}

/**
 * A run `@I+N` of a delta text at `at`: the base's members I to I+N-1 go
 * into `out` as the base holds them. Answers where the run ends.
 */
function runAt(text: string, at: number, base: RecordsBase, out: Record<string, unknown>): number {
  const [first, plus] = countAt(text, at + 1);
  if (text.charCodeAt(plus) !== PLUS) throw notFollowed;
  const [count, end] = countAt(text, plus + 1);
  if (count < 1 || first + count > base.keys.length) throw notFollowed;
  // A key given twice keeps its first place and takes the later value, as
  // JSON.parse of the whole text would have it.
  for (let k = first; k < first + count; k++) {
    const key = base.keys[k];
    if (key === '__proto__') throw notFollowed;
    out[key] = base.values[k];
  }
  return end;
}

/** The whole document, as JSON.parse would give it, with the page's records kept. */
function documentReusing(text: string, known: Known, fresh: Set<object>, base?: Bases): Record<string, unknown> {
  let i = skipSpace(text, 0);
  if (text.charCodeAt(i) !== OPEN_BRACE) throw notFollowed;
  const doc: Record<string, unknown> = {};
  i = skipSpace(text, i + 1);
  if (text.charCodeAt(i) !== CLOSE_BRACE) {
    for (;;) {
      const [key, keyEnd] = keyAt(text, i);
      if (Object.hasOwn(doc, key)) throw notFollowed;
      const valueStart = afterColon(text, keyEnd);
      let end: number;
      const records = key === 'tasks' ? known.tasks : key === 'days' ? known.days : null;
      if (records && text.charCodeAt(valueStart) === OPEN_BRACE) {
        [doc[key], end] = recordsAt(text, valueStart, records, fresh, base?.[key as 'tasks' | 'days']);
      } else {
        end = valueEnd(text, valueStart);
        doc[key] = parseSlice(text, valueStart, end);
      }
      i = skipSpace(text, end);
      const c = text.charCodeAt(i);
      if (c === CLOSE_BRACE) break;
      if (c !== COMMA) throw notFollowed;
      i = skipSpace(text, i + 1);
    }
  }
  if (skipSpace(text, i + 1) !== text.length) throw notFollowed;
  return doc;
}

/**
 * Texts shorter than this are parsed whole: JSON.parse of a few hundred
 * tasks costs less than the walk before the engine has compiled it, and
 * the saves and views of a small document cost little anyway.
 */
export const REUSE_FROM_LENGTH = 256 * 1024;

/**
 * `readDocument` of an outside document, keeping the page's record objects
 * wherever the text holds them unchanged: the same result, the same
 * errors, with work in proportion to the records that changed.
 */
export function readOutsideDocument(text: string, known: Known, fromLength = REUSE_FROM_LENGTH): ReadDocument | null {
  if (text.length < fromLength) return readDocument(text);
  if (text === '' || text === 'null') return null;
  const fresh = new Set<object>();
  let doc: Record<string, unknown>;
  try {
    doc = documentReusing(text, known, fresh);
  } catch (e) {
    if (e !== notFollowed) throw e;
    return readDocument(text);
  }
  return documentOf(doc, {}, fresh);
}

/** A delta text that does not fit the base it names. */
export class DeltaMisfit extends Error {}

/**
 * The document of an outside change sent as a delta text against a base
 * (docs/bridge.md, "Only what changed"): each run stands for the base's
 * records, taken as the base holds them; every other record is read as
 * readOutsideDocument reads it. Throws DeltaMisfit when the text is no
 * delta of that base.
 */
export function readOutsideDelta(delta: string, base: Bases, known: Known): ReadDocument | null {
  const fresh = new Set<object>();
  let doc: Record<string, unknown>;
  try {
    doc = documentReusing(delta, known, fresh, base);
  } catch (e) {
    if (e !== notFollowed) throw e;
    throw new DeltaMisfit('the outside change does not fit its base');
  }
  return documentOf(doc, {}, fresh);
}
