import { describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../host/fake';
import { createAppStores } from '../stores';
import { startExternalStateChanges, startStatePersistence } from './persistence';
import { eighteenMonths, toolServerText } from '../../../bench/fixtures/generate.mjs';
import { readDocument, writeDocument, type ReadDocument } from './document';
import { mergeOutside, type DocumentValues } from './merge';
import { DeltaMisfit, readOutsideDelta, readOutsideDocument, sameValueEnd } from './reuse';
import { recordsOf } from './bases';
import type { RecordsBase } from './serialise';
import type { DayMap, Task, TaskMap } from '../stores/types';

type Doc = Record<string, unknown> & {
  tasks: Record<string, Record<string, unknown>>;
  days: Record<string, { date: string; taskIds: string[] }>;
  settings: Record<string, unknown>;
  lists: Record<string, unknown>[];
};

const FORMS: [string, (d: Doc) => string][] = [
  ['compact (the page, or a page-like writer)', (d) => JSON.stringify(d)],
  ['pretty, as the tool server writes it', (d) => toolServerText(d)],
  ['tab-indented with CRLF line ends (an editor)', (d) => JSON.stringify(d, null, '\t').replace(/\n/g, '\r\n')],
];

// ---- the three versions of the document --------------------------------------

const base = eighteenMonths({ today: '2026-03-10', tasks: 240 }) as unknown as Doc;
const ids = Object.keys(base.tasks);
const [first, second, third, fourth, fifth] = ids;
// Titles whose text differs from a changed one only where a careless
// comparison would let it pass.
base.tasks[fourth].title = 'v1, beta';
base.tasks[fifth].title = 'a b';
const copy = (): Doc => structuredClone(base);

/** What the file held as the page knows it, and the page's values with an unsaved change. */
function versions(local: (page: DocumentValues) => void) {
  const seenDoc = readDocument(JSON.stringify(base))!;
  const seen: DocumentValues = { ...seenDoc, settings: seenDoc.settings! };
  // The page's last save wrote every record: their texts are kept.
  writeDocument(seen as never);
  const page: DocumentValues = { ...seen, tasks: { ...seen.tasks }, days: { ...seen.days } };
  local(page);
  return { seen, page };
}

const changeTask = (m: TaskMap, id: string, fields: Partial<Task>) => {
  m[id] = { ...m[id], ...fields };
};

const LOCAL: [string, (p: DocumentValues) => void][] = [
  ['no unsaved change', () => {}],
  ['the page completed another task', (p) => changeTask(p.tasks, third, { status: 'completed', completedAt: 99 })],
  ['the page edited the task the outside changed', (p) => changeTask(p.tasks, first, { title: 'page title' })],
  ['the page added a task and filed it', (p) => {
    p.tasks.mine = { ...p.tasks[second], id: 'mine', title: 'mine', status: 'pending' };
    const day = p.days['2026-03-10'] ?? { date: '2026-03-10', taskIds: [] };
    p.days = { ...p.days, '2026-03-10': { ...day, taskIds: [...day.taskIds, 'mine'] } } as DayMap;
  }],
  ['the page deleted a task', (p) => {
    delete p.tasks[second];
  }],
  ['the page moved a task to another list', (p) => changeTask(p.tasks, third, { listId: 'backlog' })],
];

const OUTSIDE: [string, (d: Doc) => void][] = [
  ['nothing changed', () => {}],
  ['an agent completed a task', (d) => {
    const t = d.tasks[first];
    Object.assign(t, { status: 'completed', completedAt: 1_773_000_000_000, segments: [{ start: 1, end: 2 }] });
  }],
  ['an agent added a task and filed it', (d) => {
    d.tasks.agent = { ...d.tasks[second], id: 'agent', title: 'from the agent', status: 'pending', order: 7 };
    (d.days['2026-03-10'] ??= { date: '2026-03-10', taskIds: [] }).taskIds.push('agent');
  }],
  ['a title with quotes, a backslash, a slash and non-ASCII', (d) => {
    d.tasks[first].title = 'naïve "quoted" \\ path/to — 😀';
  }],
  ['a title whose only change looks like a number\'s fraction', (d) => {
    d.tasks[fourth].title = 'v1.0, beta';
  }],
  ['a title whose only change is white space', (d) => {
    d.tasks[fifth].title = 'a  b';
  }],
  ['a task removed by hand', (d) => {
    delete d.tasks[second];
  }],
  ['the keys of a task in another order', (d) => {
    const t = d.tasks[first];
    d.tasks[first] = Object.fromEntries(Object.entries(t).reverse());
  }],
  ['the tasks in another order', (d) => {
    d.tasks = Object.fromEntries(Object.entries(d.tasks).reverse());
  }],
  ['a key no reader knows added to a task', (d) => {
    d.tasks[first].agentNote = { by: 'agent', tags: ['x'] };
  }],
  ['a whole number turned into a fraction', (d) => {
    d.tasks[first].estimateMinutes = 25.5;
  }],
  ['a task without a list', (d) => {
    d.tasks[first].listId = null as never;
  }],
  ['settings, lists and the shown list changed', (d) => {
    d.settings = { ...d.settings, accentColor: 'green' };
    d.lists = [...d.lists, { id: 'new', name: 'New', type: 'custom', sortOrder: 9 }];
    d.activeListId = 'backlog';
  }],
  ['a day record added', (d) => {
    d.days['2026-03-11'] = { date: '2026-03-11', taskIds: [first] };
  }],
];

/** The merge of the document read whole and of the one read record by record. */
function bothReadings(text: string, seen: DocumentValues, page: DocumentValues) {
  const whole = readDocument(text)!;
  const reused = readOutsideDocument(text, { tasks: [seen.tasks, page.tasks], days: [seen.days, page.days] }, 0)!;
  return { whole, reused, merged: [mergeOutside(seen, page, whole), mergeOutside(seen, page, reused)] as const };
}

/** Content and key order at every depth. */
const asText = (d: ReadDocument) => JSON.stringify([d.tasks, d.days, d.settings, d.currentDate, d.lists, d.activeListId]);

describe('an outside document read record by record', () => {
  const cases = FORMS.flatMap(([form, write]) =>
    OUTSIDE.flatMap(([outside, change]) => LOCAL.map(([local, edit]) => [form, outside, local, write, change, edit] as const)),
  );
  it.each(cases)('%s, %s, %s: the merge equals that of the document read whole', (_f, _o, _l, write, change, edit) => {
    const { seen, page } = versions(edit);
    const doc = copy();
    change(doc);
    const { whole, reused, merged } = bothReadings(write(doc), seen, page);
    expect(asText(reused)).toBe(asText(whole));
    expect(asText(merged[1])).toBe(asText(merged[0]));
    expect(merged[1]).toEqual(merged[0]);
  });

  it.each(FORMS)('%s: only the records whose content changed are new objects', (_f, write) => {
    const { seen, page } = versions(() => {});
    const doc = copy();
    doc.tasks[first].title = 'changed';
    doc.tasks.agent = { ...doc.tasks[second], id: 'agent' };
    const { reused } = bothReadings(write(doc), seen, page);
    const fresh = Object.keys(reused.tasks).filter((k) => reused.tasks[k] !== seen.tasks[k]);
    expect(fresh).toEqual([first, 'agent']);
    const freshDays = Object.keys(reused.days).filter((k) => reused.days[k] !== seen.days[k]);
    expect(freshDays).toEqual([]);
  });

  it('keeps the page\'s record where the file holds the page\'s unsaved version of it', () => {
    const { seen, page } = versions((p) => changeTask(p.tasks, third, { title: 'saved by the page' }));
    // The page's save reached the file; an agent then wrote it in its form.
    const doc = copy();
    doc.tasks[third].title = 'saved by the page';
    const { reused } = bothReadings(toolServerText(doc), seen, page);
    expect(reused.tasks[third]).toBe(page.tasks[third]);
  });

  // Texts JSON.parse refuses, or that the walk does not follow: the same
  // result or the same error as the document read whole.
  const good = JSON.stringify(base);
  const at = good.indexOf(`"${second}":`);
  it.each<[string, string]>([
    ['a byte order mark before the document', '\uFEFF' + good],
    ['the text cut off inside a task', good.slice(0, at + 200)],
    ['the text cut off after the tasks', good.slice(0, good.indexOf('"days"'))],
    ['characters after the document', good + ' x'],
    ['white space around the document', `\n\t ${good} \r\n`],
    ['a task that is null', good.replace(`"${second}":{`, `"${second}":null,"x":{`)],
    ['a task twice (the last one holds)', good.replace(`"${second}":{`, `"${first}":{"id":"dup"},"${second}":{`)],
    ['a key written with an escape', good.replace(`"${second}":`, `"\\u0061${second}":`)],
    ['a key named __proto__', good.replace(`"${second}":`, '"__proto__":')],
    ['a number split by a space', good.replace(/"order":(\d)/, '"order":$1 1')],
    ['a literal split by a space', good.replace('"completedAt":null', '"completedAt":nu ll')],
    ['a comma missing between two tasks', good.replace(`,"${second}":`, ` "${second}":`)],
    ['a trailing comma in the tasks', good.replace('}},"days"', '},},"days"')],
    ['the top-level tasks twice', good.replace('{"tasks":', '{"tasks":{},"tasks":')],
    ['tasks that are not an object', good.replace('{"tasks":{', '{"tasks":[{').replace('},"days"', '}],"days"')],
    ['no document', 'null'],
    ['an empty text', ''],
    ['a document that is not an object', '[1,2]'],
    ['a value that counts as false', '0'],
  ])('%s: the same as read whole', (_n, text) => {
    const { seen, page } = versions(() => {});
    const known = { tasks: [seen.tasks, page.tasks], days: [seen.days, page.days] };
    let whole: unknown;
    let reused: unknown;
    try {
      whole = readDocument(text);
    } catch (e) {
      whole = { error: String(e) };
    }
    try {
      reused = readOutsideDocument(text, known, 0);
    } catch (e) {
      reused = { error: String(e) };
    }
    expect(reused).toEqual(whole);
    if (whole && !(whole as { error?: string }).error) expect(asText(reused as ReadDocument)).toBe(asText(whole as ReadDocument));
  });
});

// A delta text as the shell makes it of a file against a base: every
// member of tasks and days whose value is the base's under the same key is
// a run (consecutive places one run), every other member the file's own
// text in its form.
function deltaText(
  written: Doc,
  write: (d: Doc) => string,
  base: { tasks: RecordsBase; days: RecordsBase },
  reshapes = false,
): string {
  // The values as the file holds them. A writer that `reshapes` records
  // (the tool server writes every key of a task) would reshape the marks
  // too: the marked document is then written pretty by JSON.stringify.
  const doc = JSON.parse(write(written)) as Doc;
  const form = reshapes ? (d: Doc) => JSON.stringify(d, null, 2) : write;
  const marked = structuredClone(doc) as Record<string, unknown>;
  for (const map of ['tasks', 'days'] as const) {
    const m = doc[map] as Record<string, unknown>;
    const b = base[map];
    const out: Record<string, unknown> = {};
    let run: [number, number] | null = null;
    const end = () => {
      if (run) out[`__run_${run[0]}_${run[1] - run[0]}__`] = 'run';
      run = null;
    };
    for (const k of Object.keys(m)) {
      const i = b.keys.indexOf(k);
      // The shell compares texts: the same keys in the same order.
      if (i >= 0 && JSON.stringify(m[k]) === JSON.stringify(b.values[i])) {
        if (run && run[1] === i) run[1]++;
        else {
          end();
          run = [i, i + 1];
        }
      } else {
        end();
        out[k] = m[k];
      }
    }
    end();
    marked[map] = out;
  }
  return form(marked as Doc).replace(/"__run_(\d+)_(\d+)__"\s*:\s*"run"/g, '@$1+$2');
}

describe('an outside change as a delta text against a base', () => {
  const seenDoc = readDocument(JSON.stringify(base))!;
  const records = { tasks: recordsOf(seenDoc.read!.tasks), days: recordsOf(seenDoc.read!.days) };
  const cases = FORMS.flatMap(([form, write]) =>
    OUTSIDE.flatMap(([outside, change]) => LOCAL.slice(0, 3).map(([local, edit]) => [form, outside, local, write, change, edit] as const)),
  );
  it.each(cases)('%s, %s, %s: the document and the merge of the file read whole', (form, _o, _l, write, change, edit) => {
    const { seen, page } = versions(edit);
    const doc = copy();
    change(doc);
    const delta = deltaText(doc, write, records, form === FORMS[1][0]);
    const whole = readDocument(write(doc))!;
    const read = readOutsideDelta(delta, records, { tasks: [seen.tasks, page.tasks], days: [seen.days, page.days] })!;
    expect(asText(read)).toBe(asText(whole));
    expect(mergeOutside(seen, page, read)).toEqual(mergeOutside(seen, page, whole));
  });

  it('takes the base\'s very records for the runs, and is small', () => {
    const doc = copy();
    doc.tasks[first].title = 'changed';
    const delta = deltaText(doc, toolServerText, records, true);
    expect(delta.length).toBeLessThan(toolServerText(doc).length / 50);
    const read = readOutsideDelta(delta, records, { tasks: [], days: [] })!;
    const fresh = Object.keys(read.tasks).filter((k) => read.tasks[k] !== seenDoc.read!.tasks[k]);
    expect(fresh).toEqual([first]);
    // A map the file holds unchanged is the base's very map.
    expect(read.days).toBe(seenDoc.read!.days);
  });

  const good = deltaText(copy(), (d) => JSON.stringify(d), records);
  it.each<[string, string]>([
    ['a run beyond the base', good.replace(/@0\+(\d+)/, (_m, n) => `@0+${Number(n) + 1}`)],
    ['a run of no members', good.replace(/@0\+\d+/, '@0+0')],
    ['a run without its count', good.replace(/@0\+\d+/, '@0')],
    ['a run outside tasks and days', good.replace('"activeListId":"today"', '"activeListId":@0+1')],
    ['text after the document', good + '@'],
  ])('%s: does not fit', (_n, text) => {
    expect(text).not.toBe(good);
    expect(() => readOutsideDelta(text, records, { tasks: [], days: [] })).toThrow(DeltaMisfit);
  });

  it('reads a member given twice as JSON.parse reads a key twice: in its first place, with the later value', () => {
    const twice = good.replace(/@0\+(\d+)/, (_m, n) => `@0+${n},"${records.tasks.keys[0]}":{"id":"later"}`);
    const read = readOutsideDelta(twice, records, { tasks: [], days: [] })!;
    expect(Object.keys(read.tasks)).toEqual(records.tasks.keys);
    expect(read.tasks[records.tasks.keys[0]]).toEqual({ id: 'later', listId: 'today' });
  });
});

describe('the text of a value compared with its compact text', () => {
  it.each<[string, string, string, boolean]>([
    ['the same text', '{"a":[1,{"b":null}]}', '{"a":[1,{"b":null}]}', true],
    ['white space between tokens', '{ "a" : [ 1 ,\n {"b":\tnull} ] }', '{"a":[1,{"b":null}]}', true],
    ['whole numbers with a fraction of zero', '{"a":25.0,"b":[1.0,-3.0]}', '{"a":25,"b":[1,-3]}', true],
    ['a fraction that is not zero', '{"a":25.05}', '{"a":25}', false],
    ['a fraction of two zeros', '{"a":25.00}', '{"a":25}', false],
    ['negative zero', '{"a":-0.0}', '{"a":0}', false],
    ['an exponent', '{"a":1e+16}', '{"a":10000000000000000}', false],
    ['white space inside a string', '{"a":"x  y"}', '{"a":"x y"}', false],
    ['".0" inside a string', '{"a":"v1.0, b"}', '{"a":"v1, b"}', false],
    ['an escape written another way', '{"a":"\\u00e9"}', '{"a":"é"}', false],
    ['an escaped quote', '{"a":"say \\"hi\\""}', '{"a":"say \\"hi\\""}', true],
    ['white space inside a number', '{"a":2 5}', '{"a":25}', false],
    ['keys in another order', '{"b":1,"a":2}', '{"a":2,"b":1}', false],
    ['the text ending early', '{"a":[1,', '{"a":[1,2]}', false],
  ])('%s', (_n, text, compact, same) => {
    const end = sameValueEnd(`${text},"next"`, 0, compact);
    expect(end >= 0).toBe(same);
    if (same) expect(end).toBe(text.length);
  });
});

describe('an outside document through the page\'s persistence', () => {
  it('keeps the stores\' unchanged records, merges the unsaved change and saves the same text as a whole reading would', async () => {
    vi.useFakeTimers({ now: new Date(2026, 2, 10, 9, 0) });
    // Large enough to be read record by record.
    const doc = eighteenMonths({ today: '2026-03-10', tasks: 900 }) as unknown as Doc;
    const host = installFakeHost({ load_state: () => JSON.stringify(doc), save_state: () => null, export_markdown: () => null });
    const s = createAppStores();
    const stops = [startStatePersistence(s), startExternalStateChanges(s)];
    try {
      await vi.advanceTimersByTimeAsync(2_100); // the load and its write-back
      const before = s.tasks.getState().tasks;
      const [a, b] = Object.keys(before);
      s.tasks.getState().updateTitle(b, 'edited on the page');
      const agent = structuredClone(doc);
      Object.assign(agent.tasks[a], { status: 'completed', completedAt: 1_773_000_000_000 });
      const text = toolServerText(agent);
      expect(text.length).toBeGreaterThan(256 * 1024);
      host.emit('state-file-changed', text);
      const after = s.tasks.getState().tasks;
      expect(after[a].status).toBe('completed');
      expect(after[b].title).toBe('edited on the page');
      const kept = Object.keys(after).filter((k) => after[k] === before[k]);
      expect(kept).toHaveLength(Object.keys(before).length - 2);
      await vi.advanceTimersByTimeAsync(2_000);
      const saved = host.callsOf('save_state').at(-1)!.args.stateJson as string;
      const seenDoc = readDocument(JSON.stringify(doc))!;
      const seen: DocumentValues = { ...seenDoc, settings: seenDoc.settings! };
      const page: DocumentValues = { ...seen, tasks: { ...seen.tasks, [b]: { ...seen.tasks[b], title: 'edited on the page' } } };
      const whole = mergeOutside(seen, page, readDocument(text)!);
      expect(saved).toBe(JSON.stringify({ tasks: whole.tasks, days: whole.days, settings: whole.settings, currentDate: whole.currentDate, lists: whole.lists, activeListId: whole.activeListId }));
    } finally {
      stops.forEach((f) => f());
      vi.useRealTimers();
    }
  }, 60_000);
});
