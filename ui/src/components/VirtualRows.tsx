import { useCallback, useLayoutEffect, useMemo, useReducer, useRef, useState, type ReactNode } from "react";

/** Lists up to this long render every row; longer ones only those near the view. */
export const VIRTUAL_FROM = 60;
/** Rows are kept this far (px) above and below the visible part of the scroll area. */
const OVERSCAN_PX = 480;

function scrollParentOf(el: HTMLElement | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if (y === "auto" || y === "scroll") return p;
  }
  return null;
}

/**
 * Renders `items` in the normal flow of their parent, but for a long list
 * only the rows within reach of the scroll area's visible part, with spacers
 * of the missing rows' height above and below. Heights are measured as rows
 * appear (and when they change size, as a row that opens its editor); rows
 * never seen count at the average measured height. `keep` names an item that
 * stays rendered wherever it is (the row being dragged).
 */
export function VirtualRows<T>({
  items,
  keyOf,
  estimate,
  render,
  keep,
}: {
  items: readonly T[];
  keyOf: (item: T) => string;
  estimate: number;
  render: (item: T) => ReactNode;
  keep?: string | null;
}) {
  const virtual = items.length > VIRTUAL_FROM;
  const top = useRef<HTMLDivElement>(null);
  const bottom = useRef<HTMLDivElement>(null);
  const heights = useRef(new Map<string, number>());
  const [measured, bump] = useReducer((n: number) => n + 1, 0);
  // Before anything is measured: as many rows as one window height holds at
  // the estimate, which covers the visible part wherever the list starts.
  // The overscan follows once the rows are measured; every row rendered
  // before the first paint delays it.
  const [range, setRange] = useState<readonly [number, number]>(() => [
    0,
    Math.min(items.length, Math.ceil(window.innerHeight / estimate) + 1),
  ]);

  // Offsets of every row: offsets[i] is the top of row i, offsets[n] the total.
  const offsets = useMemo(() => {
    void measured;
    const known = heights.current;
    let sum = 0;
    let count = 0;
    for (const h of known.values()) {
      sum += h;
      count += 1;
    }
    const fallback = count > 0 ? sum / count : estimate;
    const out = new Float64Array(items.length + 1);
    for (let i = 0; i < items.length; i++) out[i + 1] = out[i] + (known.get(keyOf(items[i])) ?? fallback);
    return out;
  }, [items, keyOf, estimate, measured]);

  const latest = useRef({ items, offsets, keep, keyOf });
  latest.current = { items, offsets, keep, keyOf };

  const update = useCallback(() => {
    const start = top.current;
    const scroller = scrollParentOf(start);
    if (!start || !scroller) return;
    const { items, offsets, keep, keyOf } = latest.current;
    const n = items.length;
    // The visible part of the scroll area, in the list's own coordinates.
    const viewTop = scroller.getBoundingClientRect().top - start.getBoundingClientRect().top;
    const from = viewTop - OVERSCAN_PX;
    const to = viewTop + scroller.clientHeight + OVERSCAN_PX;
    let lo = 0;
    let hi = n;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (offsets[mid + 1] < from) lo = mid + 1;
      else hi = mid;
    }
    let first = lo;
    let last = first;
    while (last < n && offsets[last] <= to) last += 1;
    if (keep != null) {
      const k = items.findIndex((it) => keyOf(it) === keep);
      if (k >= 0) {
        first = Math.min(first, k);
        last = Math.max(last, k + 1);
      }
    }
    setRange((r) => (r[0] === first && r[1] === last ? r : [first, last]));
  }, []);

  useLayoutEffect(() => {
    if (!virtual) return;
    const scroller = scrollParentOf(top.current);
    if (!scroller) return;
    scroller.addEventListener("scroll", update, { passive: true });
    const ro = new ResizeObserver(update);
    ro.observe(scroller);
    return () => {
      scroller.removeEventListener("scroll", update);
      ro.disconnect();
    };
  }, [virtual, update]);

  // After every render: measure the rows on screen, then settle the range.
  const rowObserver = useRef<ResizeObserver | null>(null);
  const rowKeys = useRef(new WeakMap<Element, string>());
  useLayoutEffect(() => {
    if (!virtual) return;
    const record = (el: Element): boolean => {
      const key = rowKeys.current.get(el);
      if (key === undefined) return false;
      const h = el.getBoundingClientRect().height;
      if (h <= 0 || heights.current.get(key) === h) return false;
      heights.current.set(key, h);
      return true;
    };
    rowObserver.current ??= new ResizeObserver((entries) => {
      let changed = false;
      for (const e of entries) changed = record(e.target) || changed;
      if (changed) bump();
    });
    const ro = rowObserver.current;
    ro.disconnect();
    let changed = false;
    let i = range[0];
    for (let el = top.current?.nextElementSibling; el && el !== bottom.current; el = el.nextElementSibling, i++) {
      if (i >= items.length) break;
      rowKeys.current.set(el, keyOf(items[i]));
      changed = record(el) || changed;
      ro.observe(el);
    }
    if (changed) bump();
    update();
  });
  useLayoutEffect(() => () => rowObserver.current?.disconnect(), []);

  if (!virtual) return <>{items.map(render)}</>;
  const first = Math.min(range[0], items.length);
  const last = Math.min(Math.max(range[1], first), items.length);
  return (
    <>
      <div ref={top} aria-hidden="true" data-spacer="top" style={{ height: offsets[first] }} />
      {items.slice(first, last).map(render)}
      <div ref={bottom} aria-hidden="true" data-spacer="bottom" style={{ height: offsets[items.length] - offsets[last] }} />
    </>
  );
}
