import { describe, expect, it } from 'vitest';
import { readDocument } from './document';
import { readOutsideDocument } from './reuse';
import table from './sync-cases.json';

// The shell keeps a copy of a text before a save replaces it exactly when
// the page could not hold that text as a document; the page's reading must
// draw the same line, at the load and for an outside change alike.
type Step = { write?: string | null; load?: string; deliver?: string; kept?: string };

const readable = (read: (text: string) => unknown, text: string) => {
  try {
    read(text);
    return true;
  } catch {
    return false;
  }
};

describe('the save protocol cases the shell runs too', () => {
  it.each(table.cases.map((c) => [c.why, c.steps as Step[]] as const))('%s: what the shell keeps aside is what the page cannot read', (_why, steps) => {
    const kept = new Set(steps.flatMap((s) => (typeof s.kept === 'string' ? [s.kept] : [])));
    const handed = steps.flatMap((s) => [s.write, s.load, s.deliver].filter((t): t is string => typeof t === 'string'));
    for (const text of new Set([...handed, ...kept])) {
      expect(readable(readDocument, text), text).toBe(!kept.has(text));
      expect(readable((t) => readOutsideDocument(t, { tasks: [], days: [] }, 0), text), text).toBe(!kept.has(text));
    }
  });
});
