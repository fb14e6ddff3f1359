import { describe, expect, it } from 'vitest';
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
});
