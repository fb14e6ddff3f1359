import type { AppStores } from '../stores';
import { isOnBreak } from '../stores/derived';

/** Keys typed into a field belong to that field. */
function isTextEntry(target: EventTarget | null): boolean {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
}

// Roles whose element acts on Enter or Space itself (a press, a toggle, a pick).
const OWN_KEY_ROLES = new Set([
  'button',
  'link',
  'switch',
  'checkbox',
  'radio',
  'slider',
  'spinbutton',
  'menuitem',
  'menuitemcheckbox',
  'menuitemradio',
  'option',
  'tab',
  'treeitem',
  'combobox',
  'listbox',
  'textbox',
  'searchbox',
]);

/**
 * Whether the focused element acts on Enter and Space itself: a button, a
 * link, a switch, a list entry or any other control. Only when the focus is
 * on the page, a row or a card's own area do those two keys drive the
 * current task; a user who tabs to "Settings" and presses Enter means the
 * button, not "complete my running task".
 */
export function takesEnterAndSpace(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target === document.body || target === document.documentElement) return false;
  const role = target.getAttribute('role');
  if (role !== null) return OWN_KEY_ROLES.has(role.trim().split(/\s+/)[0]);
  if (target instanceof HTMLAnchorElement) return target.hasAttribute('href');
  if (
    target instanceof HTMLButtonElement ||
    target instanceof HTMLSelectElement ||
    target instanceof HTMLInputElement ||
    target instanceof HTMLTextAreaElement ||
    target.localName === 'summary'
  ) {
    return true;
  }
  const editable = target.closest('[contenteditable]')?.getAttribute('contenteditable');
  return editable != null && editable !== 'false';
}

/**
 * One key press. "Meta" is the platform's command key: Command on macOS;
 * on Linux either Super or Ctrl.
 */
export function handleShortcut(e: KeyboardEvent, stores: AppStores): void {
  if (isTextEntry(e.target)) return;
  // A view that already acted on the key (a row opening its editor, a menu
  // closing on Escape) keeps it.
  if (e.defaultPrevented) return;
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

  if ((e.key === ' ' || e.key === 'Enter') && takesEnterAndSpace(e.target)) return;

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
