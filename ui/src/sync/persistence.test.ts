import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../host/fake';
import { createAppStores, isOnBreak, type AppStores } from '../stores';
import { startExternalStateChanges, startStatePersistence } from './persistence';
import { startDayRollover } from '../behaviours/rollover';
import { expandDelta } from '../test/delta';

let s: AppStores;
let host: FakeHost;
let fileText: string;

const flush = () => vi.advanceTimersByTimeAsync(0);
const saves = () => host.callsOf('save_state').map((c) => c.args.stateJson as string);
const lastSaved = () => JSON.parse(saves().at(-1)!);
const titlesOf = (doc: { tasks: Record<string, { title: string }> }) => Object.values(doc.tasks).map((t) => t.title);

const stored = {
  tasks: {
    a: { id: 'a', title: 'A', status: 'pending', estimateMinutes: 25.0, segments: [], breakSegments: [], checklist: [], notes: '', url: '', createdAt: 1, completedAt: null, order: 0, listId: 'today', agentNote: 'kept' },
  },
  days: { '2026-03-10': { date: '2026-03-10', taskIds: ['a'] } },
  settings: { theme: 'system', accentColor: 'blue', extra: { deep: true } },
  currentDate: '2026-03-10',
  lists: [{ id: 'today', name: 'Today', type: 'default', sortOrder: 0 }],
  activeListId: 'today',
  written_by: 'someone else',
};

// A test that fails before it stops its persistence must not leave it
// running (and holding the flush handler) for the next one.
const live: (() => void)[] = [];
const persist = (st: AppStores) => {
  const stop = startStatePersistence(st);
  live.push(stop);
  return stop;
};
afterEach(() => live.splice(0).forEach((stop) => stop()));

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2026, 2, 10, 9, 0) });
  s = createAppStores();
  fileText = 'null';
  host = installFakeHost({
    load_state: () => fileText,
    save_state: () => null,
    export_markdown: () => null,
  });
});

describe('loading and saving', () => {
  it('first start without a file: nothing is written until the first change', async () => {
    const stop = persist(s);
    await flush();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(saves()).toEqual([]);
    expect(s.tasks.getState().lists.map((l) => l.id)).toEqual(['today', 'this-week', 'backlog']);
    s.tasks.getState().addTask('first');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(saves()).toHaveLength(1);
    expect(Object.keys(lastSaved())).toEqual(['tasks', 'days', 'settings', 'currentDate', 'lists', 'activeListId']);
    stop();
  });

  it('a start with a file writes it back 2 s later, compact, with the six keys only', async () => {
    fileText = JSON.stringify(stored, null, 2);
    const stop = persist(s);
    await flush();
    await vi.advanceTimersByTimeAsync(1_999);
    expect(saves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    const { written_by: _dropped, ...six } = stored;
    expect(saves()).toEqual([JSON.stringify(six)]);
    expect(saves()[0]).toContain('"estimateMinutes":25,');
    stop();
  });

  it('a burst of changes gives one save, 2 s after the last', async () => {
    const stop = persist(s);
    await flush();
    for (let i = 0; i < 10; i++) {
      s.tasks.getState().addTask(`t${i}`);
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(saves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1_499);
    expect(saves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves()).toHaveLength(1);
    expect(Object.keys(lastSaved().tasks)).toHaveLength(10);
    stop();
  });

  it('changes before the load has answered save nothing', async () => {
    let answer!: (text: string) => void;
    host.handlers.load_state = () => new Promise<string>((r) => (answer = r));
    const stop = persist(s);
    s.tasks.getState().addTask('early');
    s.settings.getState().setTheme('dark');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(saves()).toEqual([]);
    answer('null');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(saves()).toEqual([]);
    s.tasks.getState().addTask('late');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(saves()).toHaveLength(1);
    stop();
  });

  it('the tick, the overlay and the break flag are no changes', async () => {
    const stop = persist(s);
    await flush();
    s.timer.getState().incrementTick();
    s.ui.getState().setOverlay('settings');
    s.ui.getState().toggleDisplayMode();
    s.timer.getState().toggleTimerMode();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(saves()).toEqual([]);
    stop();
  });

  it('a settings change is saved', async () => {
    const stop = persist(s);
    await flush();
    s.settings.getState().setWindowOpacity(0.85);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(lastSaved().settings.windowOpacity).toBe(0.85);
    stop();
  });

  it.each([
    ['a rejected load', () => Promise.reject('Failed to read state file: Permission denied (os error 13)'), 'Failed to read state file: Permission denied (os error 13)'],
    ['text that is not JSON', () => '{"tasks": {', expect.stringContaining('JSON')],
    ['a null task', () => '{"tasks":{"a":null}}', 'task `a` is null'],
  ])('%s is logged; the page runs on its defaults and saves after a change', async (_n, answer, message) => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    host.handlers.load_state = answer;
    const stop = persist(s);
    await flush();
    expect(err).toHaveBeenCalledWith('Failed to load state:', message);
    expect(s.tasks.getState().tasks).toEqual({});
    await vi.advanceTimersByTimeAsync(5_000);
    expect(saves()).toEqual([]);
    s.tasks.getState().addTask('x');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(saves()).toHaveLength(1);
    stop();
  });

  it('a failed save is logged and not retried; the next change saves again', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    host.handlers.save_state = () => {
      throw new Error('Failed to write temp file: No space left on device (os error 28)');
    };
    const stop = persist(s);
    await flush();
    s.tasks.getState().addTask('x');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(saves()).toHaveLength(1);
    expect(err).toHaveBeenCalledWith('Failed to save state:', 'Failed to write temp file: No space left on device (os error 28)');
    s.tasks.getState().addTask('y');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(saves()).toHaveLength(2);
    stop();
  });

  it('stopping cancels a pending save', async () => {
    const stop = persist(s);
    await flush();
    s.tasks.getState().addTask('x');
    stop();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(saves()).toEqual([]);
  });

  it('a document without settings keeps the page settings, which are then saved', async () => {
    s.settings.getState().setAccentColor('coral');
    const { settings: _s, ...noSettings } = stored;
    fileText = JSON.stringify(noSettings);
    const stop = persist(s);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(lastSaved().settings.accentColor).toBe('coral');
    expect(lastSaved().tasks.a.agentNote).toBe('kept');
    stop();
  });

  it('a document without currentDate read at start keeps the start date', async () => {
    const { currentDate: _c, ...noDate } = stored;
    fileText = JSON.stringify(noDate);
    const stop = persist(s);
    await flush();
    expect(s.tasks.getState().currentDate).toBe('2026-03-10');
    stop();
  });
});

describe('outside changes', () => {
  async function running() {
    fileText = JSON.stringify(stored);
    const stops = [startDayRollover(s), persist(s), startExternalStateChanges(s)];
    await vi.advanceTimersByTimeAsync(2_000); // the write-back after the load
    host.calls.length = 0;
    return () => stops.forEach((f) => f());
  }
  const outside = (doc: unknown) => host.emit('state-file-changed', typeof doc === 'string' ? doc : JSON.stringify(doc));

  it('replace the stores and are written back 2 s later', async () => {
    const stop = await running();
    const next = structuredClone(stored);
    next.tasks.a.status = 'completed';
    outside(next);
    expect(s.tasks.getState().tasks.a.status).toBe('completed');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(saves()).toHaveLength(1);
    expect(lastSaved().tasks.a.status).toBe('completed');
    stop();
  });

  it('leave an open overlay, the display mode and the timer mode alone', async () => {
    const stop = await running();
    s.ui.getState().setOverlay('settings');
    s.ui.getState().toggleDisplayMode();
    s.timer.getState().toggleTimerMode();
    outside({ ...stored, settings: { ...stored.settings, accentColor: 'amber' } });
    expect(s.ui.getState()).toMatchObject({ activeOverlay: 'settings', displayMode: 'mini' });
    expect(s.timer.getState().timerMode).toBe('countup');
    expect(s.settings.getState().settings.accentColor).toBe('amber');
    stop();
  });

  it.each([
    ['text that is not JSON', '{oops', expect.any(String)],
    ['the text null', 'null', 'the state file holds no document'],
    ['an empty text', '', expect.any(String)],
    ['a null task', '{"tasks":{"a":null}}', 'task `a` is null'],
  ])('%s is logged and ignored, with no save', async (_n, text, message) => {
    const stop = await running();
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const before = s.tasks.getState().tasks;
    outside(text);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(err).toHaveBeenCalledWith('Failed to parse external state change:', message);
    expect(s.tasks.getState().tasks).toBe(before);
    expect(saves()).toEqual([]);
    stop();
  });

  it('a document without currentDate ends on today with no export and no task moved', async () => {
    const stop = await running();
    const { currentDate: _c, ...noDate } = stored;
    outside({ ...noDate, days: {} });
    await flush();
    expect(s.tasks.getState().currentDate).toBe('2026-03-10');
    expect(s.tasks.getState().tasks.a.listId).toBe('today');
    expect(host.callsOf('export_markdown')).toEqual([]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(lastSaved().currentDate).toBe('2026-03-10');
    stop();
  });

  it('an outside change while a save is pending restarts the save timer', async () => {
    const stop = await running();
    s.tasks.getState().addTask('mine');
    await vi.advanceTimersByTimeAsync(1_500);
    outside(stored);
    await vi.advanceTimersByTimeAsync(1_999);
    expect(saves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves()).toHaveLength(1);
    stop();
  });

  it('stopping ends the subscription', async () => {
    const stop = await running();
    expect(host.listenerCount('state-file-changed')).toBe(1);
    stop();
    expect(host.listenerCount('state-file-changed')).toBe(0);
  });

  it('an outside document that ends the current break clears the break flag', async () => {
    const onBreak = structuredClone(stored) as typeof stored & { tasks: { a: Record<string, unknown> } };
    Object.assign(onBreak.tasks.a, { status: 'paused', breakSegments: [{ start: 0, end: null }] });
    fileText = JSON.stringify(onBreak);
    const stops = [persist(s), startExternalStateChanges(s)];
    await flush();
    expect(isOnBreak(s.tasks.getState())).toBe(true);
    const done = structuredClone(onBreak);
    Object.assign(done.tasks.a, { status: 'completed', completedAt: Date.now() });
    outside(done);
    expect(isOnBreak(s.tasks.getState())).toBe(false);
    expect(s.tasks.getState().tasks.a.breakSegments[0].end).toBe(Date.now());
    stops.forEach((f) => f());
  });
});

describe('unsaved page changes and outside documents', () => {
  type Doc = typeof stored & { tasks: Record<string, Record<string, unknown>> };
  const agentTask = (id: string, title: string) => ({ ...stored.tasks.a, id, title, agentNote: undefined, order: 1 });

  async function running() {
    fileText = JSON.stringify(stored);
    const stops = [persist(s), startExternalStateChanges(s)];
    await vi.advanceTimersByTimeAsync(2_000); // the write-back after the load
    host.calls.length = 0;
    return () => stops.forEach((f) => f());
  }
  const outside = (edit: (d: Doc) => void) => {
    const doc = structuredClone(stored) as Doc;
    edit(doc);
    host.emit('state-file-changed', JSON.stringify(doc));
  };
  const titles = () => Object.values(lastSaved().tasks as Record<string, { title: string; status: string }>).map((t) => `${t.title}:${t.status}`);

  it.each<[string, (st: AppStores) => void, (d: Doc) => void, string[]]>([
    [
      'a task added on the page and one added by the agent',
      (st) => st.tasks.getState().addTask('mine'),
      (d) => {
        d.tasks.b = agentTask('b', 'agent');
        d.days['2026-03-10'].taskIds.push('b');
      },
      ['A:pending', 'agent:pending', 'mine:pending'],
    ],
    [
      'a title edited on the page while the agent completes another task',
      (st) => st.tasks.getState().updateTitle('b', 'B edited'),
      (d) => Object.assign(d.tasks.a, { status: 'completed', completedAt: 5 }),
      ['A:completed', 'B edited:pending'],
    ],
    [
      'the same task edited on both sides: the agent\'s edit holds',
      (st) => st.tasks.getState().updateTitle('a', 'page title'),
      (d) => Object.assign(d.tasks.a, { title: 'agent title' }),
      ['agent title:pending', 'B:pending'],
    ],
    [
      'a task deleted on the page that the agent left alone',
      (st) => st.tasks.getState().deleteTask('b'),
      (d) => {
        d.tasks.c = agentTask('c', 'agent');
      },
      ['A:pending', 'agent:pending'],
    ],
    [
      'a task deleted by the outside that the page left alone',
      (st) => st.tasks.getState().addTask('mine'),
      (d) => {
        delete d.tasks.b;
      },
      ['A:pending', 'mine:pending'],
    ],
  ])('%s: both sides reach the file', async (_n, pageChange, outsideChange, expected) => {
    const withB = structuredClone(stored) as Doc;
    withB.tasks.b = agentTask('b', 'B');
    stored.tasks = withB.tasks as never;
    try {
      const stop = await running();
      pageChange(s);
      await vi.advanceTimersByTimeAsync(1_500);
      outside(outsideChange);
      expect(saves()).toEqual([]);
      await vi.advanceTimersByTimeAsync(2_000);
      expect(saves()).toHaveLength(1);
      expect(titles()).toEqual(expected);
      stop();
    } finally {
      delete (stored.tasks as Record<string, unknown>).b;
    }
  });

  it('files both sides\' new tasks under the day', async () => {
    const stop = await running();
    s.tasks.getState().addTask('mine');
    const mine = Object.keys(s.tasks.getState().tasks).at(-1)!;
    outside((d) => {
      d.tasks.b = agentTask('b', 'agent');
      d.days['2026-03-10'].taskIds.push('b');
    });
    await vi.advanceTimersByTimeAsync(2_000);
    expect(lastSaved().days['2026-03-10'].taskIds).toEqual(['a', 'b', mine]);
    stop();
  });

  it('a saved change is no longer put over the next outside document', async () => {
    const stop = await running();
    s.tasks.getState().addTask('mine');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(saves()).toHaveLength(1);
    const mine = Object.keys(s.tasks.getState().tasks).at(-1)!;
    // Someone removes the saved task by hand: the page takes that in.
    outside((d) => {
      d.tasks.b = agentTask('b', 'agent');
    });
    expect(Object.keys(s.tasks.getState().tasks)).toEqual(['a', 'b']);
    expect(s.tasks.getState().tasks[mine]).toBeUndefined();
    stop();
  });

  it('a failed save keeps the change unsaved, so an outside document does not drop it', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const stop = await running();
    host.handlers.save_state = () => {
      throw new Error('Failed to write temp file: No space left on device (os error 28)');
    };
    s.tasks.getState().addTask('mine');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(err).toHaveBeenCalledWith('Failed to save state:', 'Failed to write temp file: No space left on device (os error 28)');
    host.handlers.save_state = () => null;
    outside((d) => {
      d.tasks.b = agentTask('b', 'agent');
    });
    await vi.advanceTimersByTimeAsync(2_000);
    expect(titles()).toEqual(['A:pending', 'agent:pending', 'mine:pending']);
    stop();
  });

  it('a save the shell refuses for an outside change is merged and saved again', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const stop = await running();
    const agentDoc = structuredClone(stored) as Doc;
    agentDoc.tasks.b = agentTask('b', 'agent');
    let refuse = true;
    host.handlers.save_state = () => {
      if (!refuse) return null;
      refuse = false;
      // As the shell does: the outside text goes to the page, then the refusal.
      host.emit('state-file-changed', JSON.stringify(agentDoc));
      throw new Error('Failed to save state file: changed by another program');
    };
    s.tasks.getState().addTask('mine');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(err).toHaveBeenCalledWith('Failed to save state:', 'Failed to save state file: changed by another program');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(saves()).toHaveLength(2);
    expect(titles()).toEqual(['A:pending', 'agent:pending', 'mine:pending']);
    stop();
  });

  it('an outside document arriving while a save is under way loses neither side', async () => {
    const stop = await running();
    let accept!: () => void;
    host.handlers.save_state = () => new Promise<null>((r) => (accept = () => r(null)));
    s.tasks.getState().addTask('mine');
    await vi.advanceTimersByTimeAsync(2_000);
    outside((d) => {
      d.tasks.b = agentTask('b', 'agent');
    });
    // The shell wrote the page's save after the agent's change: the file
    // now lacks the agent's task, which only the page holds.
    accept();
    host.handlers.save_state = () => null;
    await flush();
    // Another agent call, reading that file, adds a task before the page saves again.
    const file = JSON.parse(saves()[0]);
    expect(Object.keys(file.tasks)).toHaveLength(2);
    file.tasks.c = agentTask('c', 'second agent');
    host.emit('state-file-changed', JSON.stringify(file));
    await vi.advanceTimersByTimeAsync(2_000);
    expect(saves()).toHaveLength(2);
    expect(titles()).toEqual(['A:pending', 'mine:pending', 'second agent:pending', 'agent:pending']);
    stop();
  });

  it('a settings change and a rolled-over date survive an outside document written before them', async () => {
    const stop = await running();
    s.settings.getState().setAccentColor('coral');
    s.tasks.getState().setCurrentDate('2026-03-11');
    outside((d) => {
      d.settings.theme = 'dark';
    });
    await vi.advanceTimersByTimeAsync(2_000);
    expect(lastSaved().settings).toMatchObject({ accentColor: 'coral', theme: 'dark' });
    expect(lastSaved().currentDate).toBe('2026-03-11');
    stop();
  });
});

describe('which outside change a save was built on', () => {
  type Doc = typeof stored & { tasks: Record<string, Record<string, unknown>> };
  const seens = () => host.callsOf('save_state').map((c) => c.args.seen);
  const withAgentTask = () => {
    const doc = structuredClone(stored) as Doc;
    doc.tasks.b = { ...stored.tasks.a, id: 'b', title: 'agent', order: 1 };
    doc.days['2026-03-10'].taskIds.push('b');
    return doc;
  };

  async function running() {
    fileText = JSON.stringify(stored);
    const stops = [persist(s), startExternalStateChanges(s)];
    await vi.advanceTimersByTimeAsync(2_000); // the write-back after the load
    host.calls.length = 0;
    return () => stops.forEach((f) => f());
  }

  it('a save built before the page took in a change the shell had sent is refused, merged and made again', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const stop = await running();
    // The shell's rule: every outside text it sends gets the next number;
    // a save naming an older number than the last one sent is refused,
    // and the file's text is sent again.
    let file = fileText;
    let sent = 0;
    const inTransit: [string, number][] = [];
    const send = (text: string) => inTransit.push([text, ++sent]);
    host.handlers.save_state = (args) => {
      if ((args.seen as number) < sent) {
        send(file);
        throw new Error('State file changed outside: reloaded');
      }
      file = args.stateJson as string;
      return null;
    };
    s.tasks.getState().addTask('mine');
    await vi.advanceTimersByTimeAsync(1_000);
    file = JSON.stringify(withAgentTask());
    send(file); // on its way to the page when the save timer fires
    await vi.advanceTimersByTimeAsync(1_000);
    expect(seens()).toEqual([0]);
    expect(err).toHaveBeenCalledWith('Failed to save state:', 'State file changed outside: reloaded');
    expect(JSON.parse(file).tasks.b.title).toBe('agent');
    for (const [text, n] of inTransit.splice(0)) host.emit('state-file-changed', text, n);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(seens()).toEqual([0, 2]);
    const titles = Object.values(JSON.parse(file).tasks as Record<string, { title: string }>).map((t) => t.title);
    expect(titles).toEqual(['A', 'agent', 'mine']);
    stop();
  });

  it.each<[string, unknown, number | undefined, number]>([
    ['a document', JSON.stringify(withAgentTask()), 5, 5],
    ['a text the page cannot read (the shell keeps a copy before replacing it)', 'not json', 5, 5],
    ['a document from a shell that gives no number', JSON.stringify(withAgentTask()), undefined, 3],
  ])('after %s, the next save names the delivery taken in last', async (_n, payload, delivery, want) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const stop = await running();
    host.emit('state-file-changed', JSON.stringify(stored), 3);
    host.emit('state-file-changed', payload, delivery);
    s.tasks.getState().addTask('mine');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(seens()).toEqual([want]);
    stop();
  });

  it('the number is taken only once the whole document is in the stores', async () => {
    const stop = await running();
    const doc = withAgentTask();
    doc.settings.theme = 'dark';
    // A save made while the tasks are in and the settings not yet (here
    // through the flush before quit) still names the older delivery.
    const unsub = s.tasks.subscribe((t) => {
      if (t.tasks.b) {
        unsub();
        void host.flush();
      }
    });
    host.emit('state-file-changed', JSON.stringify(doc), 4);
    await flush();
    await vi.advanceTimersByTimeAsync(2_000);
    const sent = host.callsOf('save_state').map((c) => [JSON.parse(c.args.stateJson as string).settings.theme, c.args.seen]);
    expect(sent[0]).toEqual(['system', 0]);
    expect(sent.at(-1)).toEqual(['dark', 4]);
    stop();
  });

  it('a load starts the numbering afresh: changes taken in before its answer count for nothing', async () => {
    let answer!: (text: string) => void;
    host.handlers.load_state = () => new Promise<string>((r) => (answer = r));
    const stops = [persist(s), startExternalStateChanges(s)];
    await flush();
    host.emit('state-file-changed', JSON.stringify(withAgentTask()), 9);
    answer(JSON.stringify(stored));
    await vi.advanceTimersByTimeAsync(2_000);
    expect(seens()).toEqual([0]);
    stops.forEach((f) => f());
  });
});

describe('the page\'s change reaches the file in bounded time while others write', () => {
  type Doc = typeof stored & { tasks: Record<string, Record<string, unknown>> };
  // A shell that refuses a save over a file the page was not handed last and
  // sends that file (as the real one does: the file first, then the refusal);
  // `agent` changes the file as a tool server does, and the change reaches
  // the page `watchMs` later, as the watcher reports it.
  function shell(watchMs = 500) {
    let file = JSON.stringify(stored);
    let handed = file;
    let n = 0;
    const deliver = (text: string) => {
      handed = text;
      host.emit('state-file-changed', text, ++n);
    };
    host.handlers.save_state = (args) => {
      if (file !== handed) {
        deliver(file);
        throw new Error('State file changed outside: reloaded');
      }
      file = handed = args.stateJson as string;
      return null;
    };
    let k = 0;
    const agent = () => {
      const doc = JSON.parse(file) as Doc;
      const id = `agent-${++k}`;
      doc.tasks[id] = { ...stored.tasks.a, id, title: id, order: k };
      file = JSON.stringify(doc);
      const text = file;
      setTimeout(() => {
        if (file === text) deliver(text);
      }, watchMs);
    };
    return { agent, file: () => JSON.parse(file) as Doc, handed: () => handed };
  }

  async function running() {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fileText = JSON.stringify(stored);
    const stops = [persist(s), startExternalStateChanges(s)];
    await vi.advanceTimersByTimeAsync(2_000); // the write-back after the load
    host.calls.length = 0;
    return () => stops.forEach((f) => f());
  }
  const inFile = (sh: { file: () => Doc }, title: string) =>
    Object.values(sh.file().tasks).some((t) => t.title === title);

  it('an agent writing every 600 ms delays the save of a change to 3.5 s after it, not for ever', async () => {
    const stop = await running();
    const sh = shell();
    const writing = setInterval(sh.agent, 600);
    s.tasks.getState().addTask('mine');
    await vi.advanceTimersByTimeAsync(3_499);
    expect(inFile(sh, 'mine')).toBe(false);
    // The save is made over the agent's latest file (refused and made
    // again at once when the agent wrote after the page's last take-in).
    await vi.advanceTimersByTimeAsync(1);
    expect(saves().length).toBeGreaterThan(0);
    await vi.advanceTimersByTimeAsync(20);
    expect(inFile(sh, 'mine')).toBe(true);
    expect(Object.keys(sh.file().tasks).length).toBeGreaterThan(5);
    // And again for the next change: the bound counts from each change.
    await vi.advanceTimersByTimeAsync(1_000);
    s.tasks.getState().addTask('later');
    await vi.advanceTimersByTimeAsync(3_520);
    expect(inFile(sh, 'later')).toBe(true);
    clearInterval(writing);
    stop();
  });

  it('once an outside change has restarted the timer, a further change of the page keeps to the bound', async () => {
    const stop = await running();
    const sh = shell();
    s.tasks.getState().addTask('first');
    await vi.advanceTimersByTimeAsync(1_000);
    sh.agent(); // reaches the page at 1.5 s: the timer now ends at 3.5 s
    await vi.advanceTimersByTimeAsync(2_400);
    s.tasks.getState().addTask('second'); // at 3.4 s
    await vi.advanceTimersByTimeAsync(99);
    expect(saves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(titlesOf(lastSaved())).toEqual(['A', 'agent-1', 'first', 'second']);
    stop();
  });

  it('with no other writer a run of changes still saves once, 2 s after the last', async () => {
    const stop = await running();
    for (let i = 0; i < 8; i++) {
      s.tasks.getState().addTask(`t${i}`);
      await vi.advanceTimersByTimeAsync(900);
    }
    await vi.advanceTimersByTimeAsync(1_099);
    expect(saves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves()).toHaveLength(1);
    stop();
  });

  it.each([
    ['the file comes before the refusal', true],
    ['the refusal comes before the file', false],
  ])('a refused save is merged and made again at once: %s', async (_n, fileFirst) => {
    const stop = await running();
    const agentDoc = structuredClone(stored) as Doc;
    agentDoc.tasks.b = { ...stored.tasks.a, id: 'b', title: 'agent', order: 1 };
    let refused = false;
    host.handlers.save_state = () => {
      if (refused) return null;
      refused = true;
      const send = () => host.emit('state-file-changed', JSON.stringify(agentDoc), 1);
      if (fileFirst) send();
      else setTimeout(send, 30);
      throw new Error('State file changed outside: reloaded');
    };
    s.tasks.getState().addTask('mine');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(saves()).toHaveLength(1);
    // At once: within a millisecond of the file being in the stores.
    await vi.advanceTimersByTimeAsync(fileFirst ? 1 : 31);
    expect(saves()).toHaveLength(2);
    expect(titlesOf(lastSaved())).toEqual(['A', 'agent', 'mine']);
    expect(host.callsOf('save_state').at(-1)!.args.seen).toBe(1);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(saves()).toHaveLength(2);
    stop();
  });

  it('a refusal for another reason waits for the next change, as before', async () => {
    const stop = await running();
    host.handlers.save_state = () => {
      throw new Error('Failed to write temp file: No space left on device (os error 28)');
    };
    s.tasks.getState().addTask('mine');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(saves()).toHaveLength(1);
    stop();
  });

  it('ten agents each writing every 300 ms: every change of the page is in the file within 5 s', async () => {
    const stop = await running();
    const sh = shell();
    const writers = Array.from({ length: 10 }, (_, i) => {
      let timer: ReturnType<typeof setInterval> | undefined;
      setTimeout(() => (timer = setInterval(sh.agent, 300)), i * 30);
      return () => clearInterval(timer);
    });
    try {
      for (let r = 0; r < 4; r++) {
        const title = `mine ${r}`;
        s.tasks.getState().addTask(title);
        let waited = 0;
        while (!inFile(sh, title) && waited < 10_000) {
          await vi.advanceTimersByTimeAsync(50);
          waited += 50;
        }
        expect(waited, title).toBeLessThanOrEqual(5_000);
        await vi.advanceTimersByTimeAsync(700);
      }
    } finally {
      writers.forEach((end) => end());
      stop();
    }
  }, 30_000);
});

describe('outside documents the page holds already', () => {
  async function running() {
    fileText = JSON.stringify(stored);
    const stops = [persist(s), startExternalStateChanges(s)];
    await vi.advanceTimersByTimeAsync(2_000); // the write-back after the load
    host.calls.length = 0;
    return () => stops.forEach((f) => f());
  }

  it.each([
    ['with a byte order mark in front', '\ufeff' + JSON.stringify(stored)],
    ['pretty-printed, keys in another order', JSON.stringify(Object.fromEntries(Object.entries(stored).reverse()), null, 2)],
  ])('%s: nothing changes and nothing is written back', async (_n, text) => {
    const stop = await running();
    const before = s.tasks.getState().tasks;
    const err = vi.spyOn(console, 'error');
    host.emit('state-file-changed', text, 1);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(err).not.toHaveBeenCalled();
    expect(s.tasks.getState().tasks).toBe(before);
    expect(saves()).toEqual([]);
    // The delivery is taken all the same: the next save names it.
    s.tasks.getState().addTask('mine');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(host.callsOf('save_state').map((c) => c.args.seen)).toEqual([1]);
    stop();
  });

  it('a document with a byte order mark and a change is taken in and written back without the mark', async () => {
    const stop = await running();
    const next = structuredClone(stored);
    next.tasks.a.title = 'edited by hand';
    host.emit('state-file-changed', '\ufeff' + JSON.stringify(next, null, 2), 1);
    expect(s.tasks.getState().tasks.a.title).toBe('edited by hand');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(saves()).toHaveLength(1);
    expect(saves()[0].startsWith('{"tasks":')).toBe(true);
    expect(lastSaved().tasks.a.title).toBe('edited by hand');
    stop();
  });

  it('the same content while the page has a change pending is merged as any document', async () => {
    const stop = await running();
    s.tasks.getState().addTask('mine');
    host.emit('state-file-changed', '\ufeff' + JSON.stringify(stored), 1);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(titlesOf(lastSaved())).toEqual(['A', 'mine']);
    stop();
  });
});

describe('no task outside the lists the page shows', () => {
  type Doc = typeof stored & { tasks: Record<string, Record<string, unknown>> };
  const withList = () => {
    const doc = structuredClone(stored) as Doc;
    doc.lists = [...doc.lists, { id: 'errands', name: 'Errands', type: 'custom', sortOrder: 1 }];
    doc.tasks.e = { ...stored.tasks.a, id: 'e', title: 'seen errand', listId: 'errands' };
    return doc;
  };
  async function running(doc: Doc) {
    fileText = JSON.stringify(doc);
    const stops = [persist(s), startExternalStateChanges(s)];
    await vi.advanceTimersByTimeAsync(2_000);
    host.calls.length = 0;
    return () => stops.forEach((f) => f());
  }
  const listed = () => {
    const saved = lastSaved() as Doc;
    const ids = new Set(saved.lists.map((l) => l.id));
    return Object.values(saved.tasks).filter((t) => !ids.has(t.listId as string));
  };

  it('the user deletes a list an agent has just added to: the list stays with the agent\'s task only', async () => {
    const stop = await running(withList());
    s.tasks.getState().deleteList('errands');
    const agentDoc = withList();
    agentDoc.tasks.n = { ...stored.tasks.a, id: 'n', title: 'new errand', listId: 'errands' };
    host.emit('state-file-changed', JSON.stringify(agentDoc), 1);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(lastSaved().lists.map((l: { id: string }) => l.id)).toEqual(['today', 'errands']);
    expect(titlesOf(lastSaved())).toEqual(['A', 'new errand']);
    expect(listed()).toEqual([]);
    stop();
  });

  it('another writer removes the list the user has just added to: the list stays', async () => {
    const stop = await running(withList());
    s.tasks.getState().setActiveList('errands');
    s.tasks.getState().addTask('typed into errands');
    const outsideDoc = structuredClone(stored) as Doc;
    host.emit('state-file-changed', JSON.stringify(outsideDoc), 1);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(lastSaved().lists.map((l: { id: string }) => l.id)).toEqual(['today', 'errands']);
    expect(titlesOf(lastSaved())).toEqual(['A', 'typed into errands']);
    expect(s.tasks.getState().activeListId).toBe('errands');
    stop();
  });

  it('a task filed under a list id no version knows goes to Today and is saved there', async () => {
    const stop = await running(structuredClone(stored) as Doc);
    const agentDoc = structuredClone(stored) as Doc;
    agentDoc.tasks.x = { ...stored.tasks.a, id: 'x', title: 'typo list', listId: 'backlgo' };
    host.emit('state-file-changed', JSON.stringify(agentDoc), 1);
    expect(s.tasks.getState().tasks.x.listId).toBe('today');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(lastSaved().tasks.x.listId).toBe('today');
    stop();
  });
});

describe('what the page counts as saved when outside changes come while a save is under way', () => {
  type Doc = typeof stored & { tasks: Record<string, Record<string, unknown>> };

  /**
   * The shell's side of the loop: the file, the text it counts as the
   * page's (the text it sent last, or wrote for the page) with the number
   * that sent it, and the texts on their way to the page. A text sent again
   * keeps its first number. A save is refused, and the file sent, when the
   * file is not the page's text or the save names an older number; a
   * written save's answer waits for `answer` while `hold` is set.
   */
  function shell() {
    const sh = {
      file: JSON.stringify(stored),
      known: '',
      knownNumber: 0,
      numbers: 0,
      transit: [] as [string, number][],
      held: [] as (() => void)[],
      hold: false,
      send(text: string) {
        const n = ++sh.numbers;
        if (text !== sh.known) [sh.known, sh.knownNumber] = [text, n];
        sh.transit.push([text, n]);
      },
      deliver() {
        for (const [text, n] of sh.transit.splice(0)) host.emit('state-file-changed', text, n);
      },
      /** Another program changes the file; the watcher sends it on. */
      write(edit: (d: Doc) => void) {
        const d = JSON.parse(sh.file) as Doc;
        edit(d);
        sh.file = JSON.stringify(d);
        sh.send(sh.file);
      },
      answer() {
        sh.hold = false;
        sh.held.splice(0).forEach((f) => f());
      },
    };
    host.handlers.load_state = () => {
      [sh.known, sh.knownNumber] = [sh.file, 0];
      return sh.file;
    };
    host.handlers.save_state = (args) => {
      if ((args.seen as number) < sh.knownNumber || sh.file !== sh.known) {
        sh.send(sh.file);
        throw new Error('State file changed outside: reloaded');
      }
      sh.file = sh.known = args.stateJson as string;
      return sh.hold ? new Promise<null>((r) => sh.held.push(() => r(null))) : null;
    };
    return sh;
  }

  const add = (title: string) => s.tasks.getState().addTask(title);
  const idOf = (title: string) => Object.values(s.tasks.getState().tasks).find((t) => t.title === title)!.id;
  const agentAdds = (d: Doc) => {
    d.tasks.b = { ...stored.tasks.a, id: 'b', title: 'agent', order: 1 };
    d.days['2026-03-10'].taskIds.push('b');
  };
  const removed = (id: string) => (d: Doc) => {
    delete d.tasks[id];
    d.days['2026-03-10'].taskIds = d.days['2026-03-10'].taskIds.filter((t) => t !== id);
  };
  const titled = (id: string, title: string) => (d: Doc) => {
    d.tasks[id].title = title;
  };
  const titlesOf = (tasks: Record<string, { title: string }>) => Object.values(tasks).map((t) => t.title).sort();

  type Shell = ReturnType<typeof shell>;
  type Steps = (sh: Shell) => Promise<void>;
  // The page saves a new task, and the shell holds the answer until sh.answer().
  const heldSaveOf = async (sh: Shell, title: string) => {
    sh.hold = true;
    add(title);
    await vi.advanceTimersByTimeAsync(2_000);
  };
  // The held save answered; then another program makes `change` and the page is sent it.
  const answerThenOutside = async (sh: Shell, change: (d: Doc) => void) => {
    sh.answer();
    await flush();
    sh.write(change);
    sh.deliver();
  };
  it.each<[string, Steps, string[]]>([
    [
      'another program adds a task after the answer and removes it again',
      async (sh) => {
        add('mine');
        await vi.advanceTimersByTimeAsync(2_000);
        sh.write(agentAdds);
        sh.deliver();
        sh.write(removed('b'));
        sh.deliver();
      },
      ['A', 'mine'],
    ],
    [
      'another program adds a task before the answer and removes it after',
      async (sh) => {
        await heldSaveOf(sh, 'mine');
        sh.write(agentAdds);
        sh.deliver();
        await answerThenOutside(sh, removed('b'));
      },
      ['A', 'mine'],
    ],
    [
      'the agent renames a task before the answer and names it back after',
      async (sh) => {
        await heldSaveOf(sh, 'mine');
        sh.write(titled('a', 'A by the agent'));
        sh.deliver();
        await answerThenOutside(sh, titled('a', 'A'));
      },
      ['A', 'mine'],
    ],
    [
      'two saves under way, the outside change before both answers',
      async (sh) => {
        await heldSaveOf(sh, 'first');
        add('second');
        const flushed = host.flush();
        await flush();
        expect(host.callsOf('save_state')).toHaveLength(2);
        sh.write(agentAdds);
        sh.deliver();
        sh.answer();
        await flushed;
        sh.write(removed('b'));
        sh.deliver();
      },
      ['A', 'first', 'second'],
    ],
    [
      'the text the page saved before sent again (a late echo) before the answer; the new task removed after',
      async (sh) => {
        add('first');
        await vi.advanceTimersByTimeAsync(2_000);
        sh.hold = true;
        add('second');
        await vi.advanceTimersByTimeAsync(1_000);
        sh.send(sh.file); // the shell already counts it as the page's: the save goes through
        await vi.advanceTimersByTimeAsync(1_000);
        sh.deliver();
        await answerThenOutside(sh, removed(idOf('second')));
      },
      ['A', 'first'],
    ],
    [
      'the text of the save itself sent back before the answer; the task removed after',
      async (sh) => {
        await heldSaveOf(sh, 'mine');
        sh.send(sh.file);
        sh.deliver();
        await answerThenOutside(sh, removed(idOf('mine')));
      },
      ['A'],
    ],
    [
      'a text the page cannot read before the answer; the saved task removed by the next document',
      async (sh) => {
        await heldSaveOf(sh, 'mine');
        const saved = sh.file;
        sh.file = '{"tasks": {';
        sh.send(sh.file);
        sh.deliver();
        sh.answer();
        await flush();
        sh.file = saved;
        sh.write(removed(idOf('mine')));
        sh.deliver();
      },
      ['A'],
    ],
    [
      'a save refused for a change on its way, merged and made again by the flush; the change undone after',
      async (sh) => {
        add('mine');
        sh.write(agentAdds); // not yet run by the page
        const flushed = host.flush();
        await flush();
        sh.hold = true;
        sh.deliver();
        await flush();
        expect(host.callsOf('save_state').map((c) => c.args.seen)).toEqual([0, 2]);
        sh.write(titled('b', 'agent renamed'));
        sh.deliver();
        sh.answer();
        await flushed;
        sh.write(titled('b', 'agent'));
        sh.deliver();
      },
      ['A', 'agent', 'mine'],
    ],
  ])('%s', async (_n, steps, expected) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const sh = shell();
    const stops = [persist(s), startExternalStateChanges(s)];
    await vi.advanceTimersByTimeAsync(2_000); // the write-back after the load
    host.calls.length = 0;
    await steps(sh);
    // Both sides settle: every text sent is run, every save made.
    for (let i = 0; i < 5; i++) {
      sh.deliver();
      await vi.advanceTimersByTimeAsync(2_000);
    }
    expect(sh.transit).toEqual([]);
    expect(titlesOf(JSON.parse(sh.file).tasks)).toEqual(expected);
    expect(titlesOf(s.tasks.getState().tasks)).toEqual(expected);
    stops.forEach((f) => f());
  });
});

describe('flush before quit', () => {
  async function started() {
    const stop = persist(s);
    await flush();
    return stop;
  }

  it('saves a pending change at once and resolves once the save has answered', async () => {
    const stop = await started();
    let answer!: () => void;
    host.handlers.save_state = () => new Promise<null>((r) => (answer = () => r(null)));
    s.tasks.getState().addTask('just typed');
    let done = false;
    const flushed = host.flush().then(() => (done = true));
    await flush();
    expect(saves()).toHaveLength(1);
    expect(lastSaved().tasks).toEqual(s.tasks.getState().tasks);
    expect(done).toBe(false);
    answer();
    await flushed;
    await vi.advanceTimersByTimeAsync(5_000);
    expect(saves()).toHaveLength(1); // the timer's save is not made again
    stop();
  });

  it('resolves at once with no save when nothing is pending', async () => {
    const stop = await started();
    await host.flush();
    expect(saves()).toEqual([]);
    stop();
  });

  it('waits for a save that is already under way', async () => {
    const stop = await started();
    let answer!: () => void;
    host.handlers.save_state = () => new Promise<null>((r) => (answer = () => r(null)));
    s.tasks.getState().addTask('x');
    await vi.advanceTimersByTimeAsync(2_000);
    let done = false;
    const flushed = host.flush().then(() => (done = true));
    await flush();
    expect(done).toBe(false);
    answer();
    await flushed;
    expect(saves()).toHaveLength(1);
    stop();
  });

  it('a save refused for an outside change is merged and made again before the flush ends', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fileText = JSON.stringify(stored);
    const stops = [persist(s), startExternalStateChanges(s)];
    await vi.advanceTimersByTimeAsync(2_000);
    host.calls.length = 0;
    const agentDoc = structuredClone(stored) as typeof stored & { tasks: Record<string, unknown> };
    agentDoc.tasks.b = { ...stored.tasks.a, id: 'b', title: 'agent', order: 1 };
    let file = JSON.stringify(agentDoc);
    let sent = 0;
    host.handlers.save_state = (args) => {
      if ((args.seen as number) < 1) {
        // As the shell does: the refusal, and the file sent to the page.
        setTimeout(() => host.emit('state-file-changed', file, ++sent), 50);
        throw new Error('State file changed outside: reloaded');
      }
      file = args.stateJson as string;
      return null;
    };
    s.tasks.getState().addTask('typed before quit');
    let done = false;
    const flushed = host.flush().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(100);
    await flushed;
    expect(done).toBe(true);
    expect(host.callsOf('save_state').map((c) => c.args.seen)).toEqual([0, 1]);
    const titles = Object.values(JSON.parse(file).tasks as Record<string, { title: string }>).map((t) => t.title);
    expect(titles.sort()).toEqual(['A', 'agent', 'typed before quit']);
    stops.forEach((f) => f());
  });

  // Started, every save failing with `message`, and a change made to save.
  async function startedWithFailingSaves(message: string) {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const stop = await started();
    host.handlers.save_state = () => {
      throw new Error(message);
    };
    s.tasks.getState().addTask('x');
    return stop;
  }

  it('a refused save whose outside document never comes ends the flush after a short wait', async () => {
    const stop = await startedWithFailingSaves('State file changed outside: reloaded');
    let done = false;
    const flushed = host.flush().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(400);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(200);
    await flushed;
    expect(saves()).toHaveLength(1);
    stop();
  });

  it('resolves after a failed save too; a stopped page saves nothing more', async () => {
    const stop = await startedWithFailingSaves('disk full');
    await host.flush();
    expect(saves()).toHaveLength(1);
    stop();
    s.tasks.getState().addTask('y');
    await host.flush();
    expect(saves()).toHaveLength(1);
  });
});

describe('saves and outside changes against a base', () => {
  // The shell's part, as docs/bridge.md has it: one base at a time, named
  // `load` for the load's text (usable for saves only in the page's own
  // form) or by the save that wrote it; a delta against any other base is
  // refused and nothing is written.
  let base: { name: string; text: string; savable: boolean } | null;
  let file: string;
  const refused: string[] = [];
  beforeEach(() => {
    host.stateDeltas = true;
    base = null;
    refused.length = 0;
    host.handlers.load_state = () => {
      file = fileText;
      base = { name: 'load', text: fileText, savable: JSON.stringify(JSON.parse(fileText)) === fileText };
      return fileText;
    };
    host.handlers.save_state = (args) => {
      let text = args.stateJson as string;
      if (args.base !== undefined) {
        if (!base || base.name !== args.base || !base.savable) {
          refused.push(args.base as string);
          throw new Error(`no base \`${args.base as string}\` to save against`);
        }
        text = expandDelta(text, base.text);
      }
      file = text;
      base = typeof args.as === 'string' ? { name: args.as, text, savable: true } : null;
      return null;
    };
  });
  const sent = () => host.callsOf('save_state').map((c) => c.args);
  /** The page on a large file, listening, its write-back written: the name of that base. */
  const loadedAndWrittenBack = async () => {
    fileText = many();
    persist(s);
    live.push(startExternalStateChanges(s));
    await flush();
    await vi.advanceTimersByTimeAsync(2_000);
    return sent()[0].as as string;
  };
  const many = () => {
    const tasks: Record<string, unknown> = {};
    for (let i = 0; i < 200; i++) tasks[`t${i}`] = { ...stored.tasks.a, id: `t${i}`, title: `Task ${i}`, order: i };
    const { written_by: _w, ...six } = { ...stored, tasks };
    return JSON.stringify(six);
  };

  it('sends only what changed: the write-back against the load, each later save against the one before', async () => {
    fileText = many();
    persist(s);
    await flush();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(sent()[0]).toMatchObject({ base: 'load' });
    expect(file).toBe(fileText);
    s.tasks.getState().addTask('new one');
    await vi.advanceTimersByTimeAsync(2_000);
    s.tasks.getState().updateTitle('t7', 'renamed');
    await vi.advanceTimersByTimeAsync(2_000);
    const [first, second, third] = sent();
    expect(second.base).toBe(first.as);
    expect(third.base).toBe(second.as);
    expect(new Set(sent().map((a) => a.as)).size).toBe(3);
    // The file holds the whole document, byte for byte as a whole save.
    const whole = JSON.parse(file);
    expect(whole.tasks.t7.title).toBe('renamed');
    expect(titlesOf(whole)).toContain('new one');
    expect(file).toBe(JSON.stringify(JSON.parse(file)));
    expect((third.stateJson as string).length).toBeLessThan(file.length / 10);
    expect(refused).toEqual([]);
  });

  it('sends the whole text at once when the shell holds another base, and goes on against that one', async () => {
    // Not the page's form: the shell takes no save against the load's text.
    fileText = JSON.stringify(JSON.parse(many()), null, 2);
    persist(s);
    await flush();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(refused).toEqual(['load']);
    const [delta, whole] = sent();
    expect(delta.base).toBe('load');
    expect(whole.base).toBeUndefined();
    expect(whole.stateJson).toBe(JSON.stringify(JSON.parse(fileText)));
    expect(file).toBe(whole.stateJson);
    s.tasks.getState().addTask('after');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(sent()[2].base).toBe(whole.as);
    expect(titlesOf(JSON.parse(file))).toContain('after');
  });

  it('a save refused for an outside change leaves the base where it was', async () => {
    fileText = many();
    persist(s);
    live.push(startExternalStateChanges(s));
    await flush();
    await vi.advanceTimersByTimeAsync(2_000);
    const written = sent()[0].as;
    const save = host.handlers.save_state;
    host.handlers.save_state = () => {
      throw new Error('State file changed outside: reloaded');
    };
    s.tasks.getState().addTask('refused');
    await vi.advanceTimersByTimeAsync(2_000);
    host.handlers.save_state = save;
    s.tasks.getState().addTask('again');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(sent().at(-1)!.base).toBe(written);
    expect(titlesOf(JSON.parse(file))).toEqual(expect.arrayContaining(['refused', 'again']));
    expect(refused).toEqual([]);
  });

  it('takes in an outside change sent as a delta, with the base\'s records for its runs', async () => {
    const name = await loadedAndWrittenBack();
    const before = s.tasks.getState().tasks;
    const count = Object.keys(before).length;
    const changed = { ...stored.tasks.a, id: 't3', title: 'by an agent', order: 3 };
    host.emit('state-file-changed', { base: name, delta: `{"tasks":{@0+3,"t3": ${JSON.stringify(changed, null, 2)},@4+${count - 4}},"days":{@0+1},"settings":${JSON.stringify(stored.settings)},"currentDate":"2026-03-10","lists":${JSON.stringify(stored.lists)},"activeListId":"today"}` }, 1);
    await flush();
    const after = s.tasks.getState().tasks;
    expect(after.t3.title).toBe('by an agent');
    expect(Object.keys(after)).toEqual(Object.keys(before));
    expect(after.t2).toBe(before.t2);
    expect(after.t199).toBe(before.t199);
  });

  it.each([
    ['names a base the page does not hold', (name: string) => ({ base: `${name}x`, delta: '{"tasks":{@0+1}}' })],
    ['does not fit its base', (name: string) => ({ base: name, delta: '{"tasks":{@0+100000}}' })],
  ])('takes nothing in from a delta that %s, and gets the file sent again', async (_n, payload) => {
    const name = await loadedAndWrittenBack();
    const before = s.tasks.getState().tasks;
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    host.emit('state-file-changed', payload(name), 1);
    await flush();
    expect(s.tasks.getState().tasks).toBe(before);
    // A save now, naming no delivery since the load: the shell refuses it
    // and sends the file with the refusal.
    expect(sent()).toHaveLength(2);
    expect(sent()[1].seen).toBe(0);
    errors.mockRestore();
  });
});
