// @vitest-environment node
// The bridge client as the shell injects it: the file's own text, run as a
// script, over stand-ins for WebKit's message handler and the own scheme's
// requests (real Response objects, so the body is decoded as in the page).
import { describe, expect, it } from 'vitest';
import source from './bridge-client.js?raw';
import type { VantorBridge } from './index';

const globalEval = eval;
type Install = (win: object, handlerName: string, statePrefix: string, eventPrefix: string) => void;

interface Request {
  url: string;
  method: string;
  body: string | null;
  query: string;
}

/** What the shell answers one request with; a delay lets later ones overtake. */
type Answer = { status?: number; body: string | Uint8Array; delay?: number; type?: string } | 'network error';

function client(opts: { scheme?: string; answer?: (r: Request) => Answer } = {}) {
  const requests: Request[] = [];
  const answered: string[] = [];
  const messages: { method: string; params: Record<string, unknown> }[] = [];
  const events: unknown[][] = [];
  const win: Record<string, unknown> = {
    location: { protocol: opts.scheme ?? 'vantor:' },
    webkit: {
      messageHandlers: {
        vantor: {
          postMessage(m: { method: string; params: Record<string, unknown> }) {
            messages.push(structuredClone(m));
            return m.method === 'bad' ? Promise.reject('Window not found') : Promise.resolve({ via: 'message' });
          },
        },
      },
    },
    fetch(url: string, init: RequestInit) {
      const [path, query = ''] = url.split('?');
      const r: Request = { url: path, method: init.method ?? 'GET', body: (init.body as string) ?? null, query };
      requests.push(r);
      const a: Answer = opts.answer ? opts.answer(r) : { body: 'null' };
      return new Promise((resolve, reject) =>
        setTimeout(
          () => {
            answered.push(r.body ?? r.url);
            if (a === 'network error') reject(new TypeError('Load failed'));
            else
              resolve(
                new Response(a.body as BodyInit, {
                  status: a.status ?? 200,
                  headers: a.type ? { 'Content-Type': a.type } : {},
                }),
              );
          },
          a === 'network error' ? 0 : (a.delay ?? 0),
        ),
      );
    },
  };
  // Run as the shell runs it: a script whose value is the function.
  (globalEval(source) as Install)(
    win,
    'vantor',
    '/__vantor/call/',
    '/__vantor/event/',
  );
  const bridge = win.__vantorBridge as VantorBridge & { receive(event: string, delivery: number): void };
  return { win, bridge, requests, answered, messages, events };
}

const bom = (text: string) => new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode(text)]);

describe('the bridge client: save_state and its seen', () => {
  it.each([
    ['left out', undefined, ''],
    ['null', null, ''],
    ['0', 0, 'seen=0'],
    ['a whole number', 17, 'seen=17'],
    ['the largest safe whole number', Number.MAX_SAFE_INTEGER, `seen=${Number.MAX_SAFE_INTEGER}`],
  ])('seen %s travels in the query of the request', async (_n, seen, query) => {
    const c = client();
    await expect(c.bridge.call('save_state', { stateJson: '{"a":1}', seen })).resolves.toBeNull();
    expect(c.requests).toEqual([{ url: '/__vantor/call/save_state', method: 'POST', body: '{"a":1}', query }]);
    expect(c.messages).toEqual([]);
  });

  it.each([
    ['negative', -1],
    ['a fraction', 1.5],
    ['text', '3'],
    ['beyond the safe whole numbers', 2 ** 53],
    ['not a number', Number.NaN],
    ['a boolean', true],
  ])('seen that is %s goes as a message, for the shell to refuse', async (_n, seen) => {
    const c = client();
    await c.bridge.call('save_state', { stateJson: '{}', seen });
    expect(c.requests).toEqual([]);
    expect(c.messages).toEqual([{ method: 'save_state', params: { stateJson: '{}', seen } }]);
  });

  it.each([
    ['a stateJson that is no string', 'vantor:', { stateJson: 7 }],
    ['a page off the own scheme', 'http:', { stateJson: '{}', seen: 1 }],
  ])('%s goes as a message', async (_n, scheme, params) => {
    const c = client({ scheme });
    await c.bridge.call('save_state', params);
    if (scheme === 'http:') await c.bridge.call('load_state', {});
    expect(c.requests).toEqual([]);
    expect(c.messages.map((m) => m.method)).toEqual(scheme === 'http:' ? ['save_state', 'load_state'] : ['save_state']);
  });
});

describe('the bridge client: the state requests queue', () => {
  it('sends one request at a time in the order of the calls, though the first answers last', async () => {
    let file = 'null';
    const c = client({
      answer: (r) => {
        if (r.url.endsWith('/load_state')) return { body: file };
        if (r.body === 'refused') return { status: 500, body: 'State file changed outside: reloaded' };
        file = r.body ?? '';
        return { body: 'null', delay: r.body === 'first' ? 30 : 0 };
      },
    });
    const first = c.bridge.call('save_state', { stateJson: 'first' });
    const second = c.bridge.call('save_state', { stateJson: 'second' });
    const refused = c.bridge.call('save_state', { stateJson: 'refused' });
    const loaded = c.bridge.call('load_state', {});
    await expect(first).resolves.toBeNull();
    await expect(second).resolves.toBeNull();
    await expect(refused).rejects.toThrow(new Error('State file changed outside: reloaded'));
    await expect(loaded).resolves.toBe('second');
    expect(c.answered).toEqual(['first', 'second', 'refused', '/__vantor/call/load_state']);
  });

  it('goes on after a request that failed on the way', async () => {
    let n = 0;
    const c = client({ answer: () => (n++ === 0 ? 'network error' : { body: '{"t":1}' }) });
    await expect(c.bridge.call('load_state', {})).rejects.toThrow('Load failed');
    await expect(c.bridge.call('load_state', {})).resolves.toBe('{"t":1}');
  });
});

describe('the bridge client: texts against a base', () => {
  it.each([
    ['a name', { as: 'k3f9-1' }, 'seen=2&as=k3f9-1'],
    ['a name and its base', { as: 'k3f9-2', base: 'load' }, 'seen=2&as=k3f9-2&base=load'],
  ])('a save with %s names them in the query', async (_n, names, query) => {
    const c = client();
    await c.bridge.call('save_state', { stateJson: '{"tasks":{@0+1}}', seen: 2, ...names });
    expect(c.requests).toEqual([{ url: '/__vantor/call/save_state', method: 'POST', body: '{"tasks":{@0+1}}', query }]);
    expect(c.bridge.stateDeltas).toBe(true);
  });

  it.each([
    ['a name with characters a query would change', { as: 'a&b=c' }],
    ['a base of no characters', { base: '' }],
  ])('a save with %s goes as a message', async (_n, names) => {
    const c = client();
    await c.bridge.call('save_state', { stateJson: '{}', seen: 0, ...names }).catch(() => {});
    expect(c.requests).toEqual([]);
  });

  it('off the own scheme a save against a base is refused as the shell refuses it, and nothing is sent', async () => {
    const c = client({ scheme: 'http:' });
    expect(c.bridge.stateDeltas).toBe(false);
    await expect(c.bridge.call('save_state', { stateJson: '{}', seen: 0, as: 'x-1', base: 'load' })).rejects.toThrow(
      'no base `load` to save against',
    );
    expect(c.messages).toEqual([]);
  });

  it('names the bases the page holds as it fetches a text, and hands a delta over with its base', async () => {
    const c = client({
      answer: (r) =>
        r.query === 'bases=load,x-1'
          ? { body: 'x-1\n{"tasks":{@0+2}}', type: 'application/x-vantor-delta' }
          : { body: '{"tasks":{}}', type: 'text/plain; charset=utf-8' },
    });
    const held = [['load', 'x-1'], [], ['bad name!']];
    c.bridge.stateBases = () => held.shift()!;
    c.bridge.onEvent = (...args) => c.events.push(args);
    for (const n of [1, 2, 3]) c.bridge.receive('state-file-changed', n);
    await expect.poll(() => c.events.length).toBe(3);
    expect(c.requests.map((r) => r.query)).toEqual(['bases=load,x-1', '', '']);
    expect(c.events).toEqual([
      ['state-file-changed', { base: 'x-1', delta: '{"tasks":{@0+2}}' }, 1],
      ['state-file-changed', '{"tasks":{}}', 2],
      ['state-file-changed', '{"tasks":{}}', 3],
    ]);
  });
});

describe('the bridge client: outside changes', () => {
  it('fetches each text by its number, in the order of the notices, and hands it over with the number', async () => {
    const c = client({
      answer: (r) => {
        const n = Number(r.url.slice(r.url.lastIndexOf('/') + 1));
        if (n === 3) return { status: 404, body: 'no such delivery' };
        if (n === 5) return 'network error';
        return { body: `text ${n}`, delay: n === 1 ? 30 : 0 };
      },
    });
    c.bridge.receive('state-file-changed', 9); // before the page listens: dropped, nothing fetched
    c.bridge.onEvent = (...args) => c.events.push(args);
    for (const n of [1, 2, 3, 5, 6]) c.bridge.receive('state-file-changed', n);
    await expect.poll(() => c.answered.length).toBe(5);
    expect(c.requests.map((r) => [r.url, r.method])).toEqual(
      [1, 2, 3, 5, 6].map((n) => [`/__vantor/event/${n}`, 'GET']),
    );
    await expect.poll(() => c.events).toEqual([
      ['state-file-changed', 'text 1', 1],
      ['state-file-changed', 'text 2', 2],
      ['state-file-changed', 'text 6', 6],
    ]);
  });

  it('does not wait behind a save on its way', async () => {
    const c = client({ answer: (r) => ({ body: r.method === 'POST' ? 'null' : 'theirs', delay: r.method === 'POST' ? 40 : 0 }) });
    c.bridge.onEvent = (...args) => c.events.push(args);
    const saved = c.bridge.call('save_state', { stateJson: 'mine', seen: 0 });
    c.bridge.receive('state-file-changed', 1);
    await expect.poll(() => c.events).toEqual([['state-file-changed', 'theirs', 1]]);
    await saved;
    expect(c.answered).toEqual(['/__vantor/event/1', 'mine']);
  });

  it('is not fetched by a page off the own scheme, which gets its texts in the script', async () => {
    const c = client({ scheme: 'http:' });
    c.bridge.onEvent = (...args) => c.events.push(args);
    c.bridge.receive('state-file-changed', 1);
    await c.bridge.call('load_state', {}); // a message: by then the notice was long dropped
    expect(c.requests).toEqual([]);
    expect(c.events).toEqual([]);
  });

  it('reads a text that starts with a byte order mark as the load does: without it', async () => {
    const doc = '{"tasks":{"a":{"title":"caf\\u00e9"}}}';
    const c = client({ answer: () => ({ body: bom(doc) }) });
    c.bridge.onEvent = (...args) => c.events.push(args);
    const loaded = await c.bridge.call('load_state', {});
    c.bridge.receive('state-file-changed', 1);
    expect(loaded).toBe(doc);
    await expect.poll(() => c.events).toEqual([['state-file-changed', doc, 1]]);
  });
});

describe('the bridge client: the rest', () => {
  it('posts other calls as messages and rejects with an Error carrying the text', async () => {
    const c = client();
    await expect(c.bridge.call('show_window', undefined as unknown as Record<string, unknown>)).resolves.toEqual({
      via: 'message',
    });
    await expect(c.bridge.call('bad', {})).rejects.toThrow(new Error('Window not found'));
    expect(c.messages).toEqual([
      { method: 'show_window', params: {} },
      { method: 'bad', params: {} },
    ]);
  });

  it('is installed once and cannot be replaced', () => {
    const c = client();
    const first = c.bridge;
    (globalEval(source) as Install)(c.win, 'other', '/a/', '/b/');
    expect(c.win.__vantorBridge).toBe(first);
    expect(() => {
      'use strict';
      c.win.__vantorBridge = null;
    }).toThrow(TypeError);
  });

  it('flush waits for the page, and resolves at once without a handler', async () => {
    const { bridge } = client();
    await expect(bridge.flush!()).resolves.toBeUndefined();
    const steps: string[] = [];
    bridge.onFlush = () => new Promise<void>((r) => setTimeout(() => (steps.push('saved'), r()), 10));
    await bridge.flush!();
    expect(steps).toEqual(['saved']);
    bridge.onFlush = () => Promise.reject(new Error('Failed to save state: x'));
    await expect(bridge.flush!()).rejects.toThrow('Failed to save state: x');
  });
});
