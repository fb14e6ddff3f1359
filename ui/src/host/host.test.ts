import { describe, expect, it, vi } from 'vitest';
import {
  createBridgeHost,
  installDragRegions,
  invoke,
  listen,
  NO_BRIDGE_ERROR,
  setFlushHandler,
  setHostForTests,
  type VantorBridge,
} from './index';
import { installFakeHost } from './fake';

function makeBridge(answer: (method: string, params: Record<string, unknown>) => unknown) {
  const calls: { method: string; params: Record<string, unknown> }[] = [];
  const bridge: VantorBridge = {
    onEvent: null,
    async call(method, params) {
      calls.push({ method, params });
      return answer(method, params);
    },
  };
  return { bridge, calls };
}

describe('bridge host', () => {
  it('passes the method and params and resolves with the result', async () => {
    const { bridge, calls } = makeBridge(() => ({ ok: 1 }));
    const host = createBridgeHost(() => bridge);
    await expect(host.invoke('save_state', { stateJson: '{}' })).resolves.toEqual({ ok: 1 });
    expect(calls).toEqual([{ method: 'save_state', params: { stateJson: '{}' } }]);
  });

  it.each([
    ['an Error', new Error('Window not found'), 'Window not found'],
    ['a string', 'Failed to write temp file', 'Failed to write temp file'],
    ['an object with a message', { message: 'boom' }, 'boom'],
  ])('rejects with the plain error text when the shell rejects with %s', async (_n, thrown, text) => {
    const { bridge } = makeBridge(() => {
      throw thrown;
    });
    const host = createBridgeHost(() => bridge);
    await expect(host.invoke('load_state')).rejects.toBe(text);
  });

  it('rejects with a clear text when there is no bridge', async () => {
    const host = createBridgeHost(() => undefined);
    await expect(host.invoke('load_state')).rejects.toBe(NO_BRIDGE_ERROR);
    await expect(host.listen('x', () => {})).rejects.toBe(NO_BRIDGE_ERROR);
  });

  it('subscribes, dispatches by name and unsubscribes with the id', async () => {
    const { bridge, calls } = makeBridge((m) => (m === 'event.listen' ? 7 : null));
    const host = createBridgeHost(() => bridge);
    const a = vi.fn();
    const b = vi.fn();
    const unA = await host.listen('state-file-changed', a);
    await host.listen('show-settings', b);
    bridge.onEvent!('state-file-changed', '{"tasks":[]}');
    bridge.onEvent!('nobody-listens', 1);
    expect(a).toHaveBeenCalledWith('{"tasks":[]}');
    expect(b).not.toHaveBeenCalled();
    unA();
    unA();
    bridge.onEvent!('state-file-changed', 'again');
    expect(a).toHaveBeenCalledTimes(1);
    expect(calls.filter((c) => c.method === 'event.unlisten')).toEqual([
      { method: 'event.unlisten', params: { event: 'state-file-changed', id: 7 } },
    ]);
  });

  it('hands each handler the delivery number the shell gives; anything else is none', async () => {
    const { bridge } = makeBridge(() => 1);
    const host = createBridgeHost(() => bridge);
    const got: unknown[][] = [];
    await host.listen('state-file-changed', (...args) => got.push(args));
    const deliver = bridge.onEvent as (event: string, payload: unknown, delivery?: unknown) => void;
    deliver('state-file-changed', 'a', 4);
    deliver('state-file-changed', 'b');
    deliver('state-file-changed', 'c', '5');
    expect(got).toEqual([['a', 4], ['b'], ['c']]);
  });

  it('a throwing handler does not stop the others', async () => {
    const { bridge } = makeBridge(() => 1);
    const host = createBridgeHost(() => bridge);
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const second = vi.fn();
    await host.listen('e', () => {
      throw new Error('bad');
    });
    await host.listen('e', second);
    bridge.onEvent!('e', null);
    expect(second).toHaveBeenCalled();
    expect(err).toHaveBeenCalled();
  });
});

describe('module-level invoke and listen', () => {
  it('use window.__vantorBridge when no test host is installed', async () => {
    const { bridge, calls } = makeBridge((m) => (m === 'event.listen' ? 3 : 'text'));
    window.__vantorBridge = bridge;
    try {
      await expect(invoke('load_state')).resolves.toBe('text');
      const h = vi.fn();
      const un = await listen('show-weekly-summary', h);
      bridge.onEvent!('show-weekly-summary', null);
      un();
      expect(h).toHaveBeenCalledTimes(1);
      expect(calls.map((c) => c.method)).toEqual(['load_state', 'event.listen', 'event.unlisten']);
    } finally {
      delete window.__vantorBridge;
    }
  });

  it('reject with a clear text outside the shell', async () => {
    await expect(invoke('load_state')).rejects.toBe(NO_BRIDGE_ERROR);
  });


  it('go to the installed test host', async () => {
    const fake = installFakeHost({ is_mcp_registered: () => true });
    await expect(invoke('is_mcp_registered')).resolves.toBe(true);
    await expect(invoke('nope')).rejects.toBe('unknown command `nope`');
    const h = vi.fn();
    const un = await listen('show-settings', h);
    fake.emit('show-settings', null);
    un();
    fake.emit('show-settings', null);
    expect(h).toHaveBeenCalledTimes(1);
  });
});

describe('flush before quit', () => {
  it('hands the handler to the bridge the shell calls, and removes it again', async () => {
    const { bridge } = makeBridge(() => null);
    window.__vantorBridge = bridge;
    try {
      const order: string[] = [];
      setFlushHandler(async () => {
        await new Promise((r) => setTimeout(r, 5));
        order.push('saved');
      });
      expect(bridge.onFlush).toBeTypeOf('function');
      await bridge.onFlush!();
      order.push('after');
      expect(order).toEqual(['saved', 'after']);
      setFlushHandler(null);
      expect(bridge.onFlush).toBeNull();
    } finally {
      delete window.__vantorBridge;
    }
  });

  it('the fake host awaits the handler like the shell, and resolves at once without one', async () => {
    const fake = installFakeHost();
    await expect(fake.flush()).resolves.toBeUndefined();
    let saved = false;
    setFlushHandler(async () => {
      saved = true;
    });
    await fake.flush();
    expect(saved).toBe(true);
  });
});

describe('drag regions', () => {
  function setup() {
    const fake = installFakeHost({
      'window.start_dragging': () => null,
      'window.toggle_maximize': () => null,
    });
    document.body.innerHTML =
      '<div id="bar" data-drag-region><span id="plain">x</span><span id="marked" data-drag-region>y</span></div>';
    const remove = installDragRegions(document);
    return { fake, remove };
  }
  const down = (id: string, init: MouseEventInit) =>
    document.getElementById(id)!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, ...init }));

  it.each([
    ['marked element, primary button', 'bar', { button: 0, detail: 1 }, 'window.start_dragging'],
    ['marked child', 'marked', { button: 0, detail: 1 }, 'window.start_dragging'],
    ['double click', 'bar', { button: 0, detail: 2 }, 'window.toggle_maximize'],
    ['unmarked child', 'plain', { button: 0, detail: 1 }, null],
    ['secondary button', 'bar', { button: 2, detail: 1 }, null],
  ])('%s', (_n, id, init, expected) => {
    const { fake, remove } = setup();
    down(id, init);
    remove();
    expect(fake.calls.map((c) => c.command)).toEqual(expected ? [expected] : []);
  });

  it('stops after removal', () => {
    const { fake, remove } = setup();
    remove();
    down('bar', { button: 0, detail: 1 });
    expect(fake.calls).toEqual([]);
  });
});

it('setHostForTests replaces the host', async () => {
  setHostForTests({ invoke: async () => 'x', listen: async () => () => {} });
  await expect(invoke('anything')).resolves.toBe('x');
});
