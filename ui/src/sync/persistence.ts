import { errorText, hostCarriesStateDeltas, invoke, listen, setFlushHandler, setStateBases } from '../host';
import type { AppStores } from '../stores';
import { OUTSIDE_MERGE_WAIT_MS, SAVE_AT_LATEST_MS, SAVE_DELAY_MS, STATE_CHANGED_OUTSIDE_TEXT } from '../stores/constants';
import { LOAD_BASE, StateBases, recordsOf, type StateBase } from './bases';
import { readDocument, writeDocument, writeDocumentAgainst, type ReadDocument, type SavedValues } from './document';
import { mergeOutside, sameJson, type DocumentValues } from './merge';
import { readOutsideDelta, readOutsideDocument } from './reuse';

/** The six saved values as the stores hold them now. */
export function savedValues(stores: AppStores): SavedValues {
  const t = stores.tasks.getState();
  return {
    tasks: t.tasks,
    days: t.days,
    settings: stores.settings.getState().settings,
    currentDate: t.currentDate,
    lists: t.lists,
    activeListId: t.activeListId,
  };
}

const sameValues = (a: DocumentValues, b: DocumentValues) =>
  a.tasks === b.tasks &&
  a.days === b.days &&
  a.settings === b.settings &&
  a.currentDate === b.currentDate &&
  a.lists === b.lists &&
  a.activeListId === b.activeListId;

/** Replaces the stores' content with a read document: tasks first, then settings. */
export function hydrateStores(stores: AppStores, doc: ReadDocument): void {
  stores.tasks.getState().hydrate(doc.tasks, doc.days, doc.currentDate, doc.lists, doc.activeListId);
  if (doc.settings) stores.settings.getState().hydrate(doc.settings);
}

/**
 * What the state file holds as far as this page knows: the document it last
 * read (at start or from an outside change) or last saved successfully,
 * whichever the shell handled last. The stores' values that are not
 * identical to these are the page's unsaved changes; a failed save leaves
 * it as it was, so they stay unsaved.
 */
interface FileView {
  seen: DocumentValues;
  /**
   * The shell's number of the last outside change taken in since the load
   * (0: none). Each save names it, so that the shell can refuse a save
   * built before the page took in an outside change it has already sent.
   */
  delivery: number;
  /**
   * Counts the numbered outside documents taken in that brought something
   * new: neither the document already seen nor one of the texts being saved.
   */
  news: number;
  /** The values of the saves not yet answered. */
  saving: DocumentValues[];
  /** True while an outside document goes into the stores. */
  takingIn: boolean;
  /**
   * Called once an outside document is in the stores (after the whole
   * hydrate, not between its two stores).
   */
  takenIn?: () => void;
  /** The bases the page holds, when the host carries delta texts. */
  bases?: StateBases;
  /**
   * Gets the file sent again: a save now, built before the change that was
   * not taken in, which the shell refuses and answers with the file.
   */
  askAgain?: () => void;
}

/** The shell's answer to a delta save against a base it does not hold. */
const noBaseText = (name: string) => `no base \`${name}\` to save against`;

/**
 * What a save sends: the whole text, or (with bases) a delta text against
 * the base the shell is believed to hold, naming the text for the next one.
 */
interface SaveRequest {
  params: Record<string, unknown>;
  /** The base the text is written against, if any. */
  against?: string;
  /** The name the text takes as a base, if any. */
  as?: string;
}

function saveRequest(sent: SavedValues, seen: number, bases?: StateBases, against?: StateBase): SaveRequest {
  const written = bases ? writeDocumentAgainst(sent, against) : undefined;
  if (!bases || !written) return { params: { stateJson: writeDocument(sent), seen } };
  const as = bases.newName();
  bases.add({ name: as, tasks: written.tasks, days: written.days });
  const params: Record<string, unknown> = { stateJson: written.text, seen, as };
  if (against) params.base = against.name;
  return { params, against: against?.name, as };
}

// The running persistence of each set of stores (one per page).
const views = new WeakMap<AppStores, FileView>();
const flushers = new Set<() => Promise<void>>();

const sameValuesByContent = (a: DocumentValues, b: DocumentValues) =>
  sameJson(a.currentDate, b.currentDate) &&
  sameJson(a.activeListId, b.activeListId) &&
  sameJson(a.settings, b.settings) &&
  sameJson(a.lists, b.lists) &&
  sameJson(a.days, b.days) &&
  sameJson(a.tasks, b.tasks);

/** The values as read, settings kept from `before` when the document had none. */
function seenOf(doc: ReadDocument, before: DocumentValues): DocumentValues {
  return {
    tasks: doc.tasks,
    days: doc.days,
    settings: doc.settings ?? before.settings,
    currentDate: doc.currentDate,
    lists: doc.lists,
    activeListId: doc.activeListId,
  };
}

/**
 * Makes every pending save now and resolves when it is done; used before
 * the application restarts or quits so that a change of the last two
 * seconds is not lost.
 */
export async function flushPendingSaves(): Promise<void> {
  await Promise.all([...flushers].map((f) => f()));
}

/**
 * Loads the document once, then saves the whole document as compact JSON
 * `SAVE_DELAY_MS` after the last change. Nothing is saved before the load
 * attempt has ended.
 *
 * Other writers' changes restart the timer too, which under a steady stream
 * of them would put the page's own change off for ever: once one has, the
 * page's oldest unsaved change is sent no later than `SAVE_AT_LATEST_MS`
 * after it was made. A save the shell refuses for another program's change
 * is made again as soon as the file sent with the refusal is merged in.
 */
export function startStatePersistence(stores: AppStores): () => void {
  let stopped = false;
  let loadAttempted = false;
  let pending: ReturnType<typeof setTimeout> | undefined;
  let inFlight: Promise<void> | null = null;
  let last = savedValues(stores);
  const view: FileView = { seen: last, delivery: 0, news: 0, saving: [], takingIn: false };
  views.set(stores, view);
  // With the shell's own client only the records that changed cross to the
  // shell and back, against a base both hold.
  const bases = hostCarriesStateDeltas() ? new StateBases() : undefined;
  view.bases = bases;
  if (bases) setStateBases(() => bases.names());
  // The base the shell holds as far as the page can tell: the text of the
  // newest save not refused, or the load's.
  let shellBase: string | undefined;
  let lastWritten: string | undefined;

  // Set when the last save was refused because another program had changed
  // the file; the shell sends that file with its refusal.
  let refusedForOutside = false;
  let onNextChange: (() => void) | null = null;
  // A refused save waits for the file it was refused for.
  let retryOnTakeIn = false;
  // Outside documents taken in so far.
  let taken = 0;
  // The page's oldest change not yet in the file, and the moment by which
  // it is sent once another writer's change has restarted the timer.
  let owedSince: number | undefined;
  let deadline: number | undefined;
  const marks = new Set<{ at?: number }>();

  const schedule = (delay: number) => {
    clearTimeout(pending);
    pending = setTimeout(() => void save(), Math.max(0, delay));
  };
  const saveSoon = () => {
    if (pending !== undefined || owedSince !== undefined) schedule(0);
  };

  const save = (): Promise<void> => {
    pending = undefined;
    const sent = last;
    const newsBefore = view.news;
    const takenBefore = taken;
    // When the first change after this save was built came (the oldest one
    // this save does not carry).
    const after: { at?: number } = {};
    marks.add(after);
    view.saving.push(sent);
    const seen = view.delivery;
    const base = bases && shellBase !== undefined ? bases.get(shellBase) : undefined;
    const request = saveRequest(sent, seen, bases, base);
    if (request.as !== undefined) shellBase = request.as;
    const done = invoke('save_state', request.params)
      .catch((e) => {
        // The shell holds another base (a save before this one failed, or
        // the load's text is not in the page's own form): the whole text.
        if (request.against === undefined || errorText(e) !== noBaseText(request.against)) throw e;
        const whole = saveRequest(sent, seen, bases);
        if (whole.as !== undefined && shellBase === request.as) shellBase = whole.as;
        request.as = whole.as;
        return invoke('save_state', whole.params);
      })
      .then(
      () => {
        if (request.as !== undefined) lastWritten = request.as;
        refusedForOutside = false;
        // The shell writes a save only when the file holds the text it counts
        // as the page's and the save names the delivery that sent it. So a
        // numbered document with news, taken in while this save waited for
        // its answer, was sent after the save was written: the file holds
        // it, the stores hold it merged with this save's changes, and it
        // stays what the page has seen. Anything else taken in meanwhile
        // (that text sent again, this save's own text, a text the page
        // cannot read) leaves the sent values as the last document the file
        // held.
        if (view.news === newsBefore) view.seen = sent;
        if (sameValues(last, view.seen)) owedSince = undefined;
        else if (after.at !== undefined && (owedSince === undefined || after.at > owedSince)) owedSince = after.at;
        if (owedSince === undefined) deadline = undefined;
        else if (deadline !== undefined) deadline = owedSince + SAVE_AT_LATEST_MS;
      },
      (e) => {
        // Not written: the shell still holds the base before this save.
        if (request.as !== undefined && shellBase === request.as) shellBase = lastWritten;
        refusedForOutside = errorText(e) === STATE_CHANGED_OUTSIDE_TEXT;
        console.error('Failed to save state:', e);
        if (!refusedForOutside || stopped) return;
        // The shell sends the file with its refusal: the save is made again
        // as soon as that file is merged in, not a timer's wait later.
        if (taken !== takenBefore) saveSoon();
        else retryOnTakeIn = true;
      },
    );
    const tracked: Promise<void> = done.finally(() => {
      marks.delete(after);
      view.saving.splice(view.saving.indexOf(sent), 1);
      if (inFlight === tracked) inFlight = null;
    });
    inFlight = tracked;
    return tracked;
  };
  // Saves a pending change at once; otherwise waits for a save under way.
  const saveNow = (): Promise<void> => {
    if (pending !== undefined) {
      clearTimeout(pending);
      return save();
    }
    return inFlight ?? Promise.resolve();
  };
  // Before a quit the timer's save of the merge would come too late, and the
  // page's last change would be lost: wait (briefly) for the outside document
  // to be merged in, then save at once.
  const flush = async (): Promise<void> => {
    await saveNow();
    if (!refusedForOutside || stopped) return;
    // The save made again over the merge may already be due (the file came
    // before the refusal); otherwise the file is still on its way.
    if (pending === undefined) {
      await new Promise<void>((resolve) => {
        const done = () => {
          clearTimeout(timer);
          onNextChange = null;
          resolve();
        };
        const timer = setTimeout(done, OUTSIDE_MERGE_WAIT_MS);
        onNextChange = done;
      });
    }
    if (pending !== undefined && !stopped) {
      clearTimeout(pending);
      await save();
    }
  };
  flushers.add(flush);
  setFlushHandler(flushPendingSaves);
  view.askAgain = () => {
    if (loadAttempted && !stopped) schedule(0);
  };

  const onChange = () => {
    const now = savedValues(stores);
    if (sameValues(now, last)) return; // the tick, the overlay and the like
    last = now;
    if (!loadAttempted || stopped) return;
    const t = Date.now();
    for (const m of marks) m.at ??= t;
    // While an outside document goes in, what is owed is judged once it is
    // all in (takenIn).
    if (!view.takingIn) owedSince ??= t;
    schedule(deadline === undefined ? SAVE_DELAY_MS : Math.min(SAVE_DELAY_MS, deadline - t));
    // Called synchronously inside the merge: the flush continues only after
    // the whole document (and its delivery number) has been taken in.
    onNextChange?.();
  };
  view.takenIn = () => {
    taken++;
    if (!loadAttempted || stopped) return;
    if (sameValues(last, view.seen)) {
      // The file holds all the page has: the write-back keeps its 2 s.
      owedSince = undefined;
      deadline = undefined;
    } else {
      owedSince ??= Date.now();
      deadline ??= owedSince + SAVE_AT_LATEST_MS;
    }
    if (retryOnTakeIn) {
      retryOnTakeIn = false;
      saveSoon();
    } else if (pending !== undefined && deadline !== undefined) {
      schedule(Math.min(SAVE_DELAY_MS, deadline - Date.now()));
    }
  };

  const unTasks = stores.tasks.subscribe(onChange);
  const unSettings = stores.settings.subscribe(onChange);

  invoke<unknown>('load_state').then(
    (text) => {
      if (stopped) return;
      // The shell numbers outside changes afresh from its answer on.
      view.delivery = 0;
      let doc: ReadDocument | null = null;
      try {
        if (text != null && typeof text !== 'string') throw new Error('load_state did not answer with text');
        doc = readDocument(text ?? '', { fallbackDate: stores.tasks.getState().currentDate });
      } catch (e) {
        loadAttempted = true;
        console.error('Failed to load state:', errorText(e));
        return;
      }
      // The flag goes up first so that the hydrate counts as a change and
      // the page writes the document back in its own form.
      loadAttempted = true;
      if (doc) {
        view.seen = seenOf(doc, savedValues(stores));
        // The shell holds the load's text as a base: the page's first save
        // sends only what it changed in it.
        if (bases && doc.read) {
          bases.add({ name: LOAD_BASE, tasks: recordsOf(doc.read.tasks), days: recordsOf(doc.read.days) });
          shellBase = lastWritten = LOAD_BASE;
        }
        hydrateStores(stores, doc);
      }
    },
    (e) => {
      if (stopped) return;
      loadAttempted = true;
      console.error('Failed to load state:', e);
    },
  );

  return () => {
    stopped = true;
    clearTimeout(pending);
    pending = undefined;
    flushers.delete(flush);
    if (flushers.size === 0) setFlushHandler(null);
    if (bases) setStateBases(null);
    if (views.get(stores) === view) views.delete(stores);
    unTasks();
    unSettings();
  };
}

/** A delta text of an outside change, as the client hands it over. */
function deltaOf(payload: unknown): { base: string; delta: string } | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as { base?: unknown; delta?: unknown };
  return typeof p.base === 'string' && typeof p.delta === 'string' ? { base: p.base, delta: p.delta } : null;
}

/** Takes in the document when another writer changed the state file. */
export function startExternalStateChanges(stores: AppStores): () => void {
  let stopped = false;
  let unlisten: (() => void) | null = null;

  const onChanged = (payload: unknown, delivery?: number) => {
    const view = views.get(stores);
    // Saves built from here on carry the delivery: set only once the text
    // is in the stores (or judged unreadable).
    const takenIn = () => {
      if (view && typeof delivery === 'number') view.delivery = delivery;
    };
    const delta = deltaOf(payload);
    if (delta && !view?.bases?.get(delta.base)) {
      console.error(`Failed to read external state change: no base \`${delta.base}\``);
      view?.askAgain?.();
      return;
    }
    let doc: ReadDocument | null;
    try {
      // Records the file still holds unchanged stay the objects the stores
      // have: only the changed ones are parsed, merged, drawn and saved anew.
      const page = savedValues(stores);
      const known = view && { tasks: [view.seen.tasks, page.tasks], days: [view.seen.days, page.days] };
      if (delta && view && known) doc = readOutsideDelta(delta.delta, view.bases!.get(delta.base)!, known);
      else if (typeof payload !== 'string') throw new Error('the event carried no text');
      else doc = known ? readOutsideDocument(payload, known) : readDocument(payload);
      if (!doc) throw new Error('the state file holds no document');
    } catch (e) {
      if (delta && view) {
        // A delta that does not fit its base says nothing of the file: the
        // page takes nothing in, names that base no more and asks again.
        console.error('Failed to read external state change:', errorText(e));
        view.bases?.forget(delta.base);
        view.askAgain?.();
        return;
      }
      console.error('Failed to parse external state change:', errorText(e));
      // The page keeps its document, and its next save replaces the text
      // (the shell keeps a copy of a text that the page could not read).
      takenIn();
      return;
    }
    if (view) {
      // The page's changes not yet saved go over the outside document; the
      // hydrate is a change, so they reach the file with the next save.
      const merged = mergeOutside(view.seen, savedValues(stores), doc);
      const read = seenOf(doc, view.seen);
      // Only a save under way needs to know whether the document is news
      // (see save); the comparison reads the whole document, so it is made
      // only then. A delivery without a number says nothing of its order.
      if (typeof delivery === 'number') {
        const known = (v: DocumentValues) => sameValuesByContent(read, v);
        if (view.saving.length === 0 || !(known(view.seen) || view.saving.some(known))) view.news++;
      }
      // A document the page holds already, in another form (a byte order
      // mark in front, another writer's spacing, a late echo of the page's
      // own save), changes nothing and is not written back.
      if (view.saving.length === 0 && sameValues(savedValues(stores), view.seen) && sameValuesByContent(read, view.seen)) {
        takenIn();
        return;
      }
      view.seen = read;
      view.takingIn = true;
      try {
        hydrateStores(stores, merged);
      } finally {
        view.takingIn = false;
      }
      view.takenIn?.();
    } else {
      hydrateStores(stores, doc);
    }
    takenIn();
  };

  listen('state-file-changed', onChanged).then(
    (un) => {
      if (stopped) un();
      else unlisten = un;
    },
    () => {
      // Outside the shell there is nothing to listen to.
    },
  );

  return () => {
    stopped = true;
    unlisten?.();
  };
}
