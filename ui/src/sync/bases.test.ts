import { describe, expect, it } from 'vitest';
import { StateBases, recordsOf } from './bases';

const base = (name: string) => ({ name, tasks: recordsOf({}), days: recordsOf({}) });

describe('the bases the page holds', () => {
  it('keeps the newest, lets the oldest go, and names each once', () => {
    const bases = new StateBases();
    const names = Array.from({ length: 8 }, () => bases.newName());
    expect(new Set(names).size).toBe(8);
    expect(names.every((n) => /^[A-Za-z0-9._-]{1,64}$/.test(n) && n !== 'load')).toBe(true);
    for (const n of names) bases.add(base(n));
    expect(bases.names()).toEqual(names.slice(-4));
  });

  it('keeps every base named at the last fetch until the next, and still the newest beside them', () => {
    const bases = new StateBases();
    for (const n of ['load', 'a', 'b', 'c']) bases.add(base(n));
    expect(bases.names()).toEqual(['load', 'a', 'b', 'c']);
    // Saves written while that fetch is on its way.
    for (const n of ['d', 'e', 'f']) bases.add(base(n));
    for (const n of ['load', 'a', 'b', 'c', 'e', 'f']) expect(bases.get(n), n).toBeDefined();
    // Once the page names its bases again, the oldest go.
    expect(bases.names()).toEqual(['b', 'c', 'e', 'f']);
  });

  it('forgets a base that did not fit what the shell sent', () => {
    const bases = new StateBases();
    bases.add(base('load'));
    bases.add(base('a'));
    bases.names();
    bases.forget('a');
    expect(bases.get('a')).toBeUndefined();
    expect(bases.names()).toEqual(['load']);
  });
});
