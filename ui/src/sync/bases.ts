// The bases the page holds (docs/bridge.md, "Only what changed"): for each
// text the shell may hold under a name (the load's text, a save's text),
// the records of `tasks` and `days` in that text's order. A save then
// sends only the records that are not the very objects of its base, and an
// outside change arrives as the records the base does not hold.
import { newId } from '../lib/id';
import { positionsOf, type RecordsBase } from './serialise';

export interface StateBase {
  name: string;
  tasks: RecordsBase;
  days: RecordsBase;
}

/** The name of the base of the load's text. */
export const LOAD_BASE = 'load';

/** When, after a base comes, where each of its keys stands is made. */
const POSITIONS_AFTER_MS = 500;

/** How many bases are kept: the shell holds one, the newest written. */
const KEPT = 4;

/** The records of a parsed map in their order, as a base holds them. */
export function recordsOf(map: Readonly<Record<string, unknown>>): RecordsBase {
  const keys = Object.keys(map);
  return { keys, values: keys.map((k) => map[k]), map };
}

export class StateBases {
  private readonly held: StateBase[] = [];
  // The names handed out at the last fetch: the client fetches one outside
  // change at a time, so these stay until it asks again.
  private listed = new Set<string>();
  // Names are never reused while the shell runs: a random part per page.
  private readonly prefix = newId();
  private count = 0;

  newName(): string {
    return `${this.prefix}-${++this.count}`;
  }

  add(base: StateBase): void {
    const old = this.held.findIndex((b) => b.name === base.name);
    if (old >= 0) this.held.splice(old, 1);
    // Saves go against the newest base only: the older ones keep their
    // records (an outside change may still name them), not the lookup.
    for (const b of this.held) {
      b.tasks.at = undefined;
      b.days.at = undefined;
    }
    this.held.push(base);
    this.prune();
    // The next save looks up the records a change moved or added: where
    // each key stands is made well before it (saves are 2 s apart), but not
    // at once, which would put it before the list's first paint after a load.
    setTimeout(() => {
      if (this.held[this.held.length - 1] !== base) return;
      positionsOf(base.tasks);
      positionsOf(base.days);
    }, POSITIONS_AFTER_MS);
  }

  get(name: string): StateBase | undefined {
    return this.held.find((b) => b.name === name);
  }

  /** A base whose records did not fit what the shell sent is not named again. */
  forget(name: string): void {
    const i = this.held.findIndex((b) => b.name === name);
    if (i >= 0) this.held.splice(i, 1);
    this.listed.delete(name);
  }

  /** The names to give the shell with a fetch; kept until the next call. */
  names(): string[] {
    this.listed = new Set();
    this.prune();
    const names = this.held.map((b) => b.name);
    this.listed = new Set(names);
    return names;
  }

  // The oldest go first; the newest two stay whatever was listed (the shell
  // holds the newest written, and the one before while a save is on its
  // way), and so does every base named at the last fetch.
  private prune(): void {
    for (let i = 0; this.held.length > KEPT && i < this.held.length - 2; ) {
      if (this.listed.has(this.held[i].name)) i++;
      else this.held.splice(i, 1);
    }
  }
}
