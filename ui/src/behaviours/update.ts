import { restart, updater } from '../host';
import { flushPendingSaves } from '../sync';
import type { AppStores } from '../stores';

let started = false;

/**
 * Once per page: asks for a newer version, downloads and installs it, then
 * offers the restart. Any failure ends the check without a trace.
 */
export async function runUpdateCheck(stores: AppStores): Promise<void> {
  if (started) return;
  started = true;
  try {
    const update = await updater.check();
    if (!update) return;
    await updater.downloadAndInstall();
    stores.ui.getState().setOverlay('update-ready');
  } catch {
    // Silent by design: no network or a bad signature changes nothing.
  }
}

/**
 * "Restart Now": a change not yet saved is saved first; a refused restart
 * changes nothing.
 */
export async function restartApp(): Promise<void> {
  await flushPendingSaves();
  return restart().then(
    () => {},
    () => {},
  );
}

export function resetUpdateCheckForTests(): void {
  started = false;
}
