// An in-memory host for Vitest: records every call, answers from handlers
// the test sets, and delivers events the test emits.
import { flushPending, setHostForTests, type EventHandler, type Host } from './index';

export type FakeHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
}

export interface FakeHost extends Host {
  calls: FakeCall[];
  /** Answers for commands; a handler that throws rejects the call with its text. */
  handlers: Record<string, FakeHandler>;
  callsOf(command: string): FakeCall[];
  /** Delivers an event as the shell does, with its delivery number when given. */
  emit(event: string, payload: unknown, delivery?: number): void;
  listenerCount(event: string): number;
  /** What the shell does before it quits: awaits the page's flush handler. */
  flush(): Promise<void>;
}

export function createFakeHost(handlers: Record<string, FakeHandler> = {}): FakeHost {
  const listeners = new Map<string, Set<EventHandler>>();
  const fake: FakeHost = {
    calls: [],
    handlers: { ...handlers },
    callsOf: (command) => fake.calls.filter((c) => c.command === command),
    async invoke(command, args = {}) {
      fake.calls.push({ command, args });
      const h = fake.handlers[command];
      if (!h) throw `unknown command \`${command}\``;
      try {
        return await h(args);
      } catch (e) {
        throw e instanceof Error ? e.message : String(e);
      }
    },
    async listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const entry: EventHandler = (...args) => handler(...args);
      set.add(entry);
      return () => {
        listeners.get(event)?.delete(entry);
      };
    },
    emit(event, payload, delivery) {
      for (const h of [...(listeners.get(event) ?? [])]) {
        if (delivery === undefined) h(payload);
        else h(payload, delivery);
      }
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    flush: () => flushPending(),
  };
  return fake;
}

/** Creates a fake host and makes it the page's host until the test ends. */
export function installFakeHost(handlers: Record<string, FakeHandler> = {}): FakeHost {
  const fake = createFakeHost(handlers);
  setHostForTests(fake);
  return fake;
}
