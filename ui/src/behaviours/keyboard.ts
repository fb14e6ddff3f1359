import type { AppStores } from '../stores';
import { isOnBreak } from '../stores/derived';

/** Keys typed into a field belong to that field. */
function isTextEntry(target: EventTarget | null): boolean {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
}

/**
 * One key press. "Meta" is the platform's command key: Command on macOS;
 * on Linux either Super or Ctrl.
 */
export function handleShortcut(e: KeyboardEvent, stores: AppStores): void {
  if (isTextEntry(e.target)) return;
  const ui = stores.ui.getState();

  if (e.key === 'Escape' && ui.activeOverlay !== 'none') {
    ui.clearOverlay();
    return;
  }
  const meta = e.metaKey || e.ctrlKey;
  if (meta && e.key === 'm') {
    e.preventDefault();
    ui.toggleDisplayMode();
    return;
  }
  // With Shift held most platforms report the capital letter.
  if (meta && e.shiftKey && (e.key === 'w' || e.key === 'W')) {
    e.preventDefault();
    ui.setOverlay('weekly-summary');
    return;
  }

  const tasks = stores.tasks.getState();
  const current = tasks.getActiveTask();
  if (!current) return;

  if (isOnBreak(tasks)) {
    if (e.key === 'b' || e.key === ' ') {
      e.preventDefault();
      tasks.endBreak(current.id);
    }
    return;
  }

  switch (e.key) {
    case ' ':
      e.preventDefault();
      if (current.status === 'active') tasks.pauseTask(current.id);
      else if (current.status === 'paused') tasks.resumeTask(current.id);
      break;
    case 'Enter':
      e.preventDefault();
      tasks.completeTask(current.id);
      break;
    case 's':
      e.preventDefault();
      tasks.skipTask(current.id);
      break;
    case 'b':
      e.preventDefault();
      tasks.startBreak(current.id);
      break;
  }
}

export function startKeyboardShortcuts(stores: AppStores, target: Window = window): () => void {
  const onKey = (e: KeyboardEvent) => handleShortcut(e, stores);
  target.addEventListener('keydown', onKey);
  return () => target.removeEventListener('keydown', onKey);
}
