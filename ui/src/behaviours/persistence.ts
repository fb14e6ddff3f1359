import { errorText, invoke, listen } from '../host';
import type { AppStores } from '../stores';
import { SAVE_DELAY_MS } from '../stores/constants';
import { readDocument, writeDocument, type ReadDocument, type SavedValues } from '../lib/document';

function savedValues(stores: AppStores): SavedValues {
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

const sameValues = (a: SavedValues, b: SavedValues) =>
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

// Running persistences that hold a save not yet made (one per page).
const flushers = new Set<() => Promise<void>>();

/**
 * Makes every pending save now; used before the page restarts the
 * application so that a change of the last two seconds is not lost.
 */
export async function flushPendingSaves(): Promise<void> {
  await Promise.all([...flushers].map((f) => f()));
}

/**
 * Loads the document once, then saves the whole document as compact JSON
 * `SAVE_DELAY_MS` after the last change. Nothing is saved before the load
 * attempt has ended.
 */
export function startStatePersistence(stores: AppStores): () => void {
  let stopped = false;
  let loadAttempted = false;
  let pending: ReturnType<typeof setTimeout> | undefined;
  let last = savedValues(stores);

  const save = (): Promise<void> => {
    pending = undefined;
    flushers.delete(flush);
    return invoke('save_state', { stateJson: writeDocument(last) }).then(
      () => {},
      (e) => {
        console.error('Failed to save state:', e);
      },
    );
  };
  const flush = (): Promise<void> => {
    if (pending === undefined) return Promise.resolve();
    clearTimeout(pending);
    return save();
  };

  const onChange = () => {
    const now = savedValues(stores);
    if (sameValues(now, last)) return; // the tick, the overlay and the like
    last = now;
    if (!loadAttempted || stopped) return;
    clearTimeout(pending);
    pending = setTimeout(() => void save(), SAVE_DELAY_MS);
    flushers.add(flush);
  };
  const unTasks = stores.tasks.subscribe(onChange);
  const unSettings = stores.settings.subscribe(onChange);

  invoke<unknown>('load_state').then(
    (text) => {
      if (stopped) return;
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
      if (doc) hydrateStores(stores, doc);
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
    unTasks();
    unSettings();
  };
}

/** Takes in the document when another writer changed the state file. */
export function startExternalStateChanges(stores: AppStores): () => void {
  let stopped = false;
  let unlisten: (() => void) | null = null;

  const onChanged = (payload: unknown) => {
    let doc: ReadDocument | null;
    try {
      if (typeof payload !== 'string') throw new Error('the event carried no text');
      doc = readDocument(payload);
      if (!doc) throw new Error('the state file holds no document');
    } catch (e) {
      console.error('Failed to parse external state change:', errorText(e));
      return;
    }
    hydrateStores(stores, doc);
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
