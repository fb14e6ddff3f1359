import { useEffect, useRef, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from "react";

const TABBABLE =
  'button:not([disabled]), [href], input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The elements Tab visits inside `root`, in order. */
export function tabbables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(TABBABLE)).filter(
    (el) => el.getClientRects().length > 0 && !el.closest("[inert]"),
  );
}

// The element that last held the focus. A control that opens a view which
// replaces the layout is gone (and the focus with it) before the view mounts.
let lastFocused: Element | null = null;
if (typeof document !== "undefined") {
  document.addEventListener("focusin", (e) => {
    if (e.target instanceof Element) lastFocused = e.target;
  });
}

/** Where the focus was when something opened: the focused element, or the one just removed with its focus. */
function openedFrom(): Element | null {
  const at = document.activeElement;
  if (at && at !== document.body) return at;
  return lastFocused && !lastFocused.isConnected ? lastFocused : null;
}

/** A list's own rows (not those of a list inside one of them). */
function rowsOf(list: Element): HTMLElement[] {
  return Array.from(list.querySelectorAll<HTMLElement>('[role="listitem"]')).filter(
    (row) => row.closest('[role="list"]') === list,
  );
}

/** Where the row holding `el` stands: its list, and its place among the list's rows. */
interface RowPlace {
  list: Element;
  index: number;
}
function rowPlace(el: Element | null): RowPlace | null {
  const row = el?.closest('[role="listitem"]');
  const list = row?.closest('[role="list"]');
  if (!row || !list) return null;
  return { list, index: rowsOf(list).indexOf(row as HTMLElement) };
}

/**
 * Gives the focus back to `el` once what took it is gone. Views that replace
 * the whole layout unmount the control that opened them; its twin in the
 * layout drawn anew carries the same `data-focus-return` key. A control whose
 * row went with it (a task deleted) hands the focus to the row that took the
 * row's place, or to the one before it when it was the last.
 */
function giveBack(el: Element | null, place: RowPlace | null) {
  if (!(el instanceof HTMLElement) || el === document.body) return;
  if (el.isConnected) {
    el.focus();
    return;
  }
  const key = el.dataset.focusReturn;
  const twin = key ? document.querySelector<HTMLElement>(`[data-focus-return="${key}"]`) : null;
  if (twin) {
    twin.focus();
    return;
  }
  if (place && place.list.isConnected) {
    const rows = rowsOf(place.list);
    (rows[place.index] ?? rows[rows.length - 1])?.focus();
  }
}

/**
 * A dialog's keyboard contract: the focus moves in when it opens (to its
 * first control), Tab and Shift+Tab stay inside, and when it closes the focus
 * goes back to where it was. Escape is left to the page's shortcuts, which
 * close whatever overlay is open.
 */
export function useDialogFocus(ref: RefObject<HTMLElement | null>) {
  useEffect(() => {
    const root = ref.current;
    if (!root) return;
    const before = openedFrom();
    const place = rowPlace(before);
    if (!root.contains(before)) (tabbables(root)[0] ?? root).focus({ preventScroll: true });
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Tab") return;
      const stops = tabbables(root);
      if (stops.length === 0) {
        e.preventDefault();
        return;
      }
      const first = stops[0];
      const last = stops[stops.length - 1];
      const at = document.activeElement;
      if (!root.contains(at)) {
        e.preventDefault();
        first.focus();
      } else if (e.shiftKey && at === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && at === last) {
        e.preventDefault();
        first.focus();
      }
    };
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      // Runs once the layout that comes back is in the document.
      const now = document.activeElement;
      if (now === null || now === document.body || !now.isConnected) giveBack(before, place);
    };
  }, [ref]);
}

/** The menu's own items (not those of a submenu inside it). */
export function menuItems(menu: HTMLElement): HTMLElement[] {
  return Array.from(menu.querySelectorAll<HTMLElement>('[role^="menuitem"]')).filter(
    (el) => el.closest('[role="menu"]') === menu && !el.hasAttribute("disabled"),
  );
}

/**
 * Arrow keys, Home and End move between a menu's items (the focus wraps);
 * Escape closes it. Returns true when the key was the menu's.
 */
export function onMenuKeyDown(e: ReactKeyboardEvent<HTMLElement>, close: () => void): boolean {
  const menu = e.currentTarget;
  const items = menuItems(menu);
  const at = items.indexOf(document.activeElement as HTMLElement);
  let next = -1;
  switch (e.key) {
    case "ArrowDown":
      next = at < 0 ? 0 : (at + 1) % items.length;
      break;
    case "ArrowUp":
      next = at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length;
      break;
    case "Home":
      next = 0;
      break;
    case "End":
      next = items.length - 1;
      break;
    case "Escape":
      e.preventDefault();
      e.stopPropagation();
      close();
      return true;
    default:
      return false;
  }
  e.preventDefault();
  e.stopPropagation();
  items[next]?.focus();
  return true;
}

/** Focuses a menu's first item (or the one `pick` chooses) once it has been drawn. */
export function useFocusFirstItem(ref: RefObject<HTMLElement | null>, pick?: (items: HTMLElement[]) => HTMLElement | undefined) {
  const chosen = useRef(pick);
  useEffect(() => {
    const menu = ref.current;
    if (!menu) return;
    const items = menuItems(menu);
    (chosen.current?.(items) ?? items[0])?.focus({ preventScroll: true });
  }, [ref]);
}
