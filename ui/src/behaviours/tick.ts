import type { AppStores } from '../stores';
import { TICK_MS } from '../stores/constants';

/** Moves the tick once a second while a task is current (a break runs only on the current task). */
export function startTickTimer(stores: AppStores): () => void {
  const id = setInterval(() => {
    if (stores.tasks.getState().getActiveTask()) {
      stores.timer.getState().incrementTick();
    }
  }, TICK_MS);
  return () => clearInterval(id);
}
