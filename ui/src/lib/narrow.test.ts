import { describe, expect, it } from 'vitest';
import { narrowJsonText, NARROW_FROM, NARROW_SLICE } from './narrow';
import { readDocument } from './document';

// A document large enough to be narrowed, with `title` somewhere inside it.
const large = (title: string) =>
  JSON.stringify({ tasks: { a: { id: 'a', title, listId: 'today' } }, pad: 'p'.repeat(NARROW_FROM), tail: title });

const beyondLatin1 = (s: string) => [...s].some((c) => c.charCodeAt(0) > 0xff);

describe('narrowJsonText', () => {
  it.each([
    ['only ASCII', 'plain'],
    ['Latin-1 beyond ASCII', 'Über café \u00a0 \u00ff'],
    ['characters beyond Latin-1', 'dash — cup ☕ \u0100 \u07ff \u0800 \uffff'],
    ['characters beyond the BMP, as surrogate pairs', 'clef 𝄞 face 😀 last \u{10ffff}'],
    ['line separators and escapes already in the text', 'a\u2028b\u2029c "q" \\ \n \u0001 \\u2014'],
    ['a wide character after an escape', 'line\n— tab\t☕ quote"𝄞'],
    ['wide characters side by side and at the ends', '—☕𝄞é—'],
  ])('%s: the same value, no character beyond Latin-1 left in the text', (_n, title) => {
    const text = large(title);
    const narrow = narrowJsonText(text);
    expect(JSON.parse(narrow)).toEqual(JSON.parse(text));
    expect(beyondLatin1(narrow)).toBe(false);
  });

  it.each([
    ['a short text', JSON.stringify({ title: '— short' })],
    ['a lone surrogate, which UTF-8 cannot carry', large('a\ud800b')],
    ['a wide character right after a backslash', large('x').replace('"x"', '"\\—"')],
    ['a wide character after an escaped backslash (kept whole, to be safe)', large('\\—')],
  ])('leaves %s as it is', (_n, text) => {
    expect(narrowJsonText(text)).toBe(text);
  });

  it.each(['—', '𝄞', 'é—', '\\n𝄞', '𝄞𝄞'])('%s at every place around the edges of slices', (wide) => {
    for (let k = -4; k <= 4; k++) {
      // '["' before the filler: the wide text starts k units from the edge.
      const first = 'a'.repeat(NARROW_SLICE - 2 + k) + wide + 'b';
      const values = [first, 'c'.repeat(NARROW_SLICE - 6) + wide + 'd'.repeat(NARROW_SLICE)];
      const text = JSON.stringify(values);
      const narrow = narrowJsonText(text);
      expect(JSON.parse(narrow), `offset ${k}`).toEqual(values);
      expect(beyondLatin1(narrow)).toBe(false);
    }
  });

  it('a backslash ending one slice before a wide character is seen across the edge', () => {
    const head = '["' + 'a'.repeat(NARROW_SLICE - 3) + '\\';
    const text = head + '—"]';
    expect(text.charAt(NARROW_SLICE - 1)).toBe('\\');
    expect(narrowJsonText(text)).toBe(text);
  });

  it('keys beyond Latin-1 keep their value', () => {
    const text = JSON.stringify({ tasks: { 'ключ—𝄞': { id: 'ключ—𝄞' } }, pad: 'p'.repeat(NARROW_FROM) });
    expect(Object.keys(JSON.parse(narrowJsonText(text)).tasks)).toEqual(['ключ—𝄞']);
  });
});

describe('readDocument of a large text', () => {
  it('reads the value JSON.parse gives', () => {
    const text = large('Neu — ☕ 𝄞 \u2028');
    const doc = readDocument(text)!;
    expect(doc.tasks).toEqual(JSON.parse(text).tasks);
  });

  it.each([
    ['a wide character after a backslash', large('x').replace('"x"', '"\\—"')],
    ['a wide character outside any string', large('x').replace('"pad"', '—"pad"')],
    ['a broken escape before a wide character', large('x').replace('"x"', '"\\u12—"')],
  ])('refuses %s with the error of the text as read', (_n, text) => {
    let plain: unknown;
    try {
      JSON.parse(text);
    } catch (e) {
      plain = (e as Error).message;
    }
    expect(plain).toBeDefined();
    expect(() => readDocument(text)).toThrow(plain as string);
  });
});
