import type { AppStores } from '../stores';
import { TICK_MS } from '../stores/constants';

/** Moves the tick once a second while a task is current or a break runs. */
export function startTickTimer(stores: AppStores): () => void {
  const id = setInterval(() => {
    if (stores.tasks.getState().getActiveTask() || stores.timer.getState().isOnBreak) {
      stores.timer.getState().incrementTick();
    }
  }, TICK_MS);
  return () => clearInterval(id);
}
