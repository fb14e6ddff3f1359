import { describe, expect, it, vi } from 'vitest';
import { newId, uuidFromBytes } from './id';

const V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe('ids', () => {
  it('are lower-case version-4 UUIDs and differ', () => {
    const ids = new Set(Array.from({ length: 200 }, newId));
    expect(ids.size).toBe(200);
    for (const id of ids) expect(id).toMatch(V4);
  });

  it.each([
    ['all zero', new Uint8Array(16)],
    ['all ones', new Uint8Array(16).fill(0xff)],
  ])('the byte form sets version and variant (%s)', (_n, bytes) => {
    expect(uuidFromBytes(bytes)).toMatch(V4);
  });

  it('fall back to getRandomValues where randomUUID is missing (no secure context)', () => {
    const real = globalThis.crypto;
    vi.stubGlobal('crypto', { getRandomValues: (b: Uint8Array) => real.getRandomValues(b) });
    try {
      const a = newId();
      const b = newId();
      expect(a).toMatch(V4);
      expect(a).not.toBe(b);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
