// A large JSON text in one byte per character.
//
// WebKit keeps a string in one byte per character only while every
// character of it is within Latin-1; one dash or emoji anywhere in a state
// file makes the whole text two bytes per character, and JSON.parse then
// makes every string of the document two bytes wide too, ids and all, and
// so is every record text written from them. Outside strings JSON has only
// ASCII, so writing each character beyond Latin-1 as a \u escape gives a
// text of the same value in which only the strings that hold such a
// character come out wide.

/** Texts shorter than this are parsed as they are: the gain is too small. */
export const NARROW_FROM = 64 * 1024;

const ESCAPE_BYTES = 6; // \uXXXX
const hex = (n: number) => n.toString(16).padStart(4, '0');

function putEscape(out: Uint8Array, at: number, unit: number): number {
  const h = hex(unit);
  out[at] = 0x5c; // backslash
  out[at + 1] = 0x75; // u
  for (let k = 0; k < 4; k++) out[at + 2 + k] = h.charCodeAt(k);
  return at + ESCAPE_BYTES;
}

/** Characters encoded at a time: the buffers stay small and short-lived. */
export const NARROW_SLICE = 128 * 1024;
const SLICE = NARROW_SLICE;

/**
 * `text` with every character beyond Latin-1 written as a JSON \u escape,
 * made afresh through UTF-8 so that the engine holds it in one byte per
 * character. Gives `text` itself when it is short, when it holds a lone
 * surrogate (UTF-8 cannot carry one), when such a character follows a
 * backslash, or where the encoders are missing.
 * Escapes are JSON only inside strings: parse the result, and on an error
 * parse `text` for the error of the text as read.
 */
export function narrowJsonText(text: string): string {
  if (text.length < NARROW_FROM || typeof TextEncoder !== 'function' || typeof TextDecoder !== 'function') return text;
  const isWellFormed = (text as { isWellFormed?: () => boolean }).isWellFormed;
  if (typeof isWellFormed !== 'function' || !isWellFormed.call(text)) return text;
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();
  // A slice is at most three bytes a unit in UTF-8, and an escape of one
  // unit six bytes (a pair of units, four bytes, becomes twelve).
  const bytes = new Uint8Array(SLICE * 3);
  const out = new Uint8Array(SLICE * ESCAPE_BYTES);
  const pieces: string[] = [];
  let before = 0; // the byte before the slice
  for (let from = 0; from < text.length; ) {
    let to = Math.min(text.length, from + SLICE);
    // A pair of surrogates stays within one slice.
    if (to < text.length && (text.charCodeAt(to - 1) & 0xfc00) === 0xd800) to -= 1;
    const n = encoder.encodeInto(text.slice(from, to), bytes).written;
    from = to;
    let at = 0;
    let copied = 0; // bytes of the slice up to here are in `out`
    for (let i = 0; i < n; i++) {
      const b = bytes[i];
      if (b < 0xc4) continue; // ASCII, Latin-1 and continuation bytes
      // After a backslash the escape would join it into another escape (a
      // text that is not JSON could read as some): such a text is left as is.
      if ((i > 0 ? bytes[i - 1] : before) === 0x5c) return text;
      out.set(bytes.subarray(copied, i), at);
      at += i - copied;
      let cp: number;
      if (b < 0xe0) {
        cp = ((b & 0x1f) << 6) | (bytes[i + 1] & 0x3f);
        i += 1;
      } else if (b < 0xf0) {
        cp = ((b & 0x0f) << 12) | ((bytes[i + 1] & 0x3f) << 6) | (bytes[i + 2] & 0x3f);
        i += 2;
      } else {
        cp = ((b & 0x07) << 18) | ((bytes[i + 1] & 0x3f) << 12) | ((bytes[i + 2] & 0x3f) << 6) | (bytes[i + 3] & 0x3f);
        i += 3;
      }
      if (cp > 0xffff) {
        cp -= 0x10000;
        at = putEscape(out, at, 0xd800 + (cp >> 10));
        at = putEscape(out, at, 0xdc00 + (cp & 0x3ff));
      } else {
        at = putEscape(out, at, cp);
      }
      copied = i + 1;
    }
    out.set(bytes.subarray(copied, n), at);
    at += n - copied;
    before = n > 0 ? bytes[n - 1] : before;
    pieces.push(decoder.decode(out.subarray(0, at)));
  }
  return pieces.join('');
}
