// The only module of the page that talks to the desktop shell. Everything
// else calls `invoke`, `listen` and the platform helpers below.
//
// Outside the shell (plain browser, Vitest) there is no `window.__vantorBridge`;
// calls then reject with a clear text. Tests install an in-memory host
// through `setHostForTests` (see ./fake.ts).

/**
 * `delivery`: the shell's number for this delivery of the event, when it
 * gives one (each `state-file-changed` has one; see save_state's `seen`).
 */
export type EventHandler = (payload: unknown, delivery?: number) => void;
export type Unlisten = () => void;

/** What the page needs from the shell: one call and one event channel. */
export interface Host {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
  /** A test's host that takes saves against a base (see hostCarriesStateDeltas). */
  stateDeltas?: boolean;
}

/** What the page does when the shell is about to quit or restart. */
export type FlushHandler = () => Promise<void>;

/** The object the shell injects at document start. */
export interface VantorBridge {
  call(method: string, params: Record<string, unknown>): Promise<unknown>;
  onEvent: ((event: string, payload: unknown, delivery?: number) => void) | null;
  /**
   * Called by the shell: the text of an outside change waits under this
   * delivery number; the client fetches it and calls `onEvent` with it.
   */
  receive?: (event: string, delivery: number) => void;
  /**
   * Set by the page: the names of the bases it holds (docs/bridge.md,
   * "Only what changed"), asked for as each outside change is fetched.
   */
  stateBases?: (() => string[]) | null;
  /**
   * True when the client carries delta texts against a base (the own
   * scheme's route): only then does the page name bases in its saves.
   */
  stateDeltas?: boolean;
  /** Set by the page; awaited by `flush`. */
  onFlush?: FlushHandler | null;
  /** Called by the shell before it quits or restarts (it waits about 1 s). */
  flush?: () => Promise<void>;
}

declare global {
  interface Window {
    __vantorBridge?: VantorBridge;
  }
}

export const NO_BRIDGE_ERROR = 'vantor bridge not available';

/** Turns whatever a rejected call carried into the plain error text. */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  if (err && typeof err === 'object' && 'message' in err) {
    const m = (err as { message: unknown }).message;
    if (typeof m === 'string') return m;
  }
  return String(err);
}

function currentBridge(): VantorBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__vantorBridge;
}

/** The host over `window.__vantorBridge`. */
export function createBridgeHost(getBridge: () => VantorBridge | undefined = currentBridge): Host {
  const handlers = new Map<string, Set<EventHandler>>();
  let installedOn: VantorBridge | null = null;

  const dispatch = (event: string, payload: unknown, delivery?: number) => {
    const set = handlers.get(event);
    if (!set) return; // events nobody listens to are dropped
    const numbered = typeof delivery === 'number';
    for (const h of [...set]) {
      try {
        if (numbered) h(payload, delivery);
        else h(payload);
      } catch (e) {
        console.error(`Event handler for ${event} failed:`, e);
      }
    }
  };

  const call = async (method: string, params: Record<string, unknown>): Promise<unknown> => {
    const bridge = getBridge();
    if (!bridge) throw NO_BRIDGE_ERROR;
    try {
      return await bridge.call(method, params);
    } catch (e) {
      throw errorText(e);
    }
  };

  return {
    invoke: (command, args = {}) => call(command, args),
    async listen(event, handler) {
      const bridge = getBridge();
      if (!bridge) throw NO_BRIDGE_ERROR;
      if (installedOn !== bridge) {
        bridge.onEvent = dispatch;
        installedOn = bridge;
      }
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      // A fresh wrapper per subscription so the same function can be
      // subscribed twice and unsubscribed once.
      const entry: EventHandler = (...args) => handler(...args);
      set.add(entry);
      let id: unknown;
      try {
        id = await call('event.listen', { event });
      } catch (e) {
        set.delete(entry);
        throw e;
      }
      let done = false;
      return () => {
        if (done) return;
        done = true;
        handlers.get(event)?.delete(entry);
        call('event.unlisten', { event, id }).catch(() => {});
      };
    },
  };
}

let testHost: Host | null = null;
let bridgeHost: Host | null = null;
let flushHandler: FlushHandler | null = null;

/**
 * Registers what the page does before the shell quits or restarts (make a
 * pending save now); null removes it. The shell waits for it about 1 s.
 */
export function setFlushHandler(fn: FlushHandler | null): void {
  flushHandler = fn;
  const bridge = currentBridge();
  if (bridge) bridge.onFlush = fn;
}

/**
 * Whether saves and outside changes may carry only what changed since a
 * base (docs/bridge.md): the shell's own client on its own scheme. A test's
 * host says so itself.
 */
export function hostCarriesStateDeltas(): boolean {
  if (testHost) return testHost.stateDeltas === true;
  return currentBridge()?.stateDeltas === true;
}

/**
 * Registers the names of the bases the page holds, which the client names
 * as it fetches each outside change; null removes it.
 */
export function setStateBases(fn: (() => string[]) | null): void {
  if (testHost) return;
  const bridge = currentBridge();
  if (bridge) bridge.stateBases = fn;
}

/** Runs the registered flush handler; resolves at once when there is none. */
export async function flushPending(): Promise<void> {
  if (flushHandler) await flushHandler();
}

function host(): Host {
  if (testHost) return testHost;
  if (!bridgeHost) bridgeHost = createBridgeHost();
  return bridgeHost;
}

/** Installs an in-memory host for tests; every call goes there until reset. */
export function setHostForTests(h: Host): void {
  testHost = h;
}

export function resetHostForTests(): void {
  testHost = null;
  bridgeHost = null;
  flushHandler = null;
}

/**
 * Runs a shell command or platform operation. Resolves with its JSON
 * result; rejects with its error text as a plain string.
 */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return host().invoke(command, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

/** Subscribes to a shell event; resolves with the function that unsubscribes. */
export function listen(event: string, handler: EventHandler): Promise<Unlisten> {
  try {
    return host().listen(event, handler);
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

// ---- Platform operations -------------------------------------------------

export interface UpdateInfo {
  version: string;
  notes: string;
  date: string;
}

export const windowOps = {
  setSize: (width: number, height: number) => invoke<null>('window.set_size', { width, height }),
  hide: () => invoke<null>('window.hide'),
  startDragging: () => invoke<null>('window.start_dragging'),
  toggleMaximize: () => invoke<null>('window.toggle_maximize'),
};

export const openUrl = (url: string) => invoke<null>('opener.open_url', { url });

export const autostart = {
  enable: () => invoke<null>('autostart.enable'),
  disable: () => invoke<null>('autostart.disable'),
  isEnabled: () => invoke<boolean>('autostart.is_enabled'),
};

export const updater = {
  check: () => invoke<UpdateInfo | null>('updater.check'),
  downloadAndInstall: () => invoke<null>('updater.download_and_install'),
};

export const restart = () => invoke<null>('process.restart');

/**
 * Moves the window when the primary button goes down on an element that
 * itself carries `data-drag-region` (a child moves it only if it is marked
 * too); a double click there toggles maximize. Returns the remover.
 */
export function installDragRegions(doc: Document = document): () => void {
  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    const target = e.target;
    if (!(target instanceof Element) || !target.hasAttribute('data-drag-region')) return;
    if (e.detail === 2) {
      windowOps.toggleMaximize().catch(() => {});
    } else {
      windowOps.startDragging().catch(() => {});
    }
  };
  doc.addEventListener('mousedown', onMouseDown);
  return () => doc.removeEventListener('mousedown', onMouseDown);
}
