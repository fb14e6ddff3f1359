/** The window's grab bar at the top of the full layout; it and its drawing move the window. */
export function DragHandle() {
  return (
    <div
      data-drag-region
      title="Drag to move"
      className="group/drag absolute top-2.5 left-1/2 z-50 -translate-x-1/2 cursor-grab active:cursor-grabbing"
    >
      <svg
        data-drag-region
        width={24}
        height={4}
        viewBox="0 0 24 4"
        overflow="visible"
        className="block text-text-muted opacity-25 transition-opacity group-hover/drag:opacity-50"
        aria-hidden
      >
        <line data-drag-region x1={0.75} y1={0.5} x2={23.25} y2={0.5} stroke="currentColor" strokeWidth={1.5} strokeLinecap="round" />
        <line data-drag-region x1={0.75} y1={3} x2={23.25} y2={3} stroke="currentColor" strokeWidth={1.5} strokeLinecap="round" />
      </svg>
    </div>
  );
}
