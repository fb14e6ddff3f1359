// The table of state texts that the shell's check of "could the page read
// this" is held to as well (src/sync/tests/persistence_test.cpp): what
// the page's own reader makes of each.
import { describe, expect, it } from 'vitest';
import { readDocument } from './document';
import table from './readable-documents.json';

type Outcome = 'document' | 'none' | 'unreadable';

function outcomeOf(text: string): Outcome {
  try {
    return readDocument(text, { fallbackDate: '2026-01-01' }) === null ? 'none' : 'document';
  } catch {
    return 'unreadable';
  }
}

describe('readable state texts', () => {
  it('the table covers all three outcomes', () => {
    const seen = new Set(table.cases.map((c) => c.page));
    expect([...seen].sort()).toEqual(['document', 'none', 'unreadable']);
  });

  it.each(table.cases.map((c) => [c.why, c.text, c.page] as const))('%s', (_why, text, page) => {
    expect(outcomeOf(text)).toBe(page);
  });
});
