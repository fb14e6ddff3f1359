// The fake desktop shell the browser tests inject with page.addInitScript.
// It plays window.__vantorBridge as docs/bridge.md describes it, records
// every call, and lets a test reject, hold and release calls and emit events.
// It lives only in the test harness; the built page never contains it.

/** Runs inside the page before any of its scripts. Must be self-contained. */
export function installFakeHost(config) {
  const cfg = Object.assign(
    { state: null, registered: {}, reject: {}, hold: [], update: null, autostart: false },
    config || {},
  );
  const fake = {
    calls: [],
    saves: [],
    sizes: [],
    hidden: 0,
    restarts: 0,
    opened: [],
    registered: Object.assign({ claude: false, codex: false }, cfg.registered),
    autostart: cfg.autostart,
    reject: Object.assign({}, cfg.reject),
    hold: new Set(cfg.hold),
    held: [],
    listeners: {},
    nextId: 1,
    update: cfg.update,
    release(method) {
      const keep = [];
      for (const h of fake.held) {
        if (method === undefined || h.method === method) h.run();
        else keep.push(h);
      }
      fake.held = keep;
    },
    emit(event, payload) {
      const b = window.__vantorBridge;
      if (b && b.onEvent) b.onEvent(event, payload);
    },
    callsOf(method) {
      return fake.calls.filter((c) => c.method === method);
    },
  };

  const handlers = {
    load_state: () => (cfg.state === null ? 'null' : cfg.state),
    save_state: (p) => {
      fake.saves.push(p.stateJson);
      return null;
    },
    export_markdown: () => null,
    show_window: () => null,
    toggle_window: () => null,
    is_mcp_registered: (p) => !!fake.registered[p.agent],
    register_mcp: (p) => {
      fake.registered[p.agent] = true;
      return null;
    },
    unregister_mcp: (p) => {
      fake.registered[p.agent] = false;
      return null;
    },
    'window.set_size': (p) => {
      fake.sizes.push([p.width, p.height]);
      return null;
    },
    'window.hide': () => {
      fake.hidden += 1;
      return null;
    },
    'window.start_dragging': () => null,
    'window.toggle_maximize': () => null,
    'event.listen': (p) => {
      const id = fake.nextId++;
      (fake.listeners[p.event] = fake.listeners[p.event] || []).push(id);
      return id;
    },
    'event.unlisten': (p) => {
      fake.listeners[p.event] = (fake.listeners[p.event] || []).filter((id) => id !== p.id);
      return null;
    },
    'opener.open_url': (p) => {
      if (!/^(mailto:|tel:|https?:\/\/)/.test(String(p.url))) {
        throw new Error('opener.open_url not allowed: URL does not match any allowed scope');
      }
      fake.opened.push(p.url);
      return null;
    },
    'autostart.enable': () => {
      fake.autostart = true;
      return null;
    },
    'autostart.disable': () => {
      fake.autostart = false;
      return null;
    },
    'autostart.is_enabled': () => fake.autostart,
    'updater.check': () => fake.update,
    'updater.download_and_install': () => null,
    'process.restart': () => {
      fake.restarts += 1;
      return new Promise(() => {}); // the process is replaced: no answer
    },
  };

  const answer = (method, params) => {
    if (Object.prototype.hasOwnProperty.call(fake.reject, method)) {
      throw new Error(fake.reject[method]);
    }
    const h = handlers[method];
    if (!h) throw new Error('unknown command `' + method + '`');
    return h(params);
  };

  window.__fakeHost = fake;
  const bridge = {
    onEvent: null,
    // As the shell's: the page sets onFlush, the shell calls flush() before
    // it quits or restarts.
    onFlush: null,
    flush() {
      return bridge.onFlush ? Promise.resolve(bridge.onFlush()).then(() => {}) : Promise.resolve();
    },
    call(method, params) {
      const p = JSON.parse(JSON.stringify(params || {}));
      fake.calls.push({ method, params: p, at: Date.now() });
      if (fake.hold.has(method)) {
        return new Promise((resolve, reject) => {
          fake.held.push({
            method,
            run: () => {
              try {
                Promise.resolve(answer(method, p)).then(resolve, reject);
              } catch (e) {
                reject(e);
              }
            },
          });
        });
      }
      try {
        return Promise.resolve(answer(method, p));
      } catch (e) {
        return Promise.reject(e);
      }
    },
  };
  window.__vantorBridge = bridge;
}
