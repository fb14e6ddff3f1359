import type { SVGProps } from "react";

type IconProps = SVGProps<SVGSVGElement> & { size?: number };

function svg(size: number, props: SVGProps<SVGSVGElement>, viewBox = "0 0 24 24") {
  return {
    width: size,
    height: size,
    viewBox,
    fill: "none",
    stroke: "currentColor",
    strokeWidth: 2,
    strokeLinecap: "round" as const,
    strokeLinejoin: "round" as const,
    "aria-hidden": true,
    ...props,
  };
}

export function GearIcon({ size = 13, ...p }: IconProps) {
  return (
    <svg {...svg(size, p)}>
      <circle cx="12" cy="12" r="3" />
      <path d="M19.4 15a1.65 1.65 0 0 0 .33 1.82l.06.06a2 2 0 1 1-2.83 2.83l-.06-.06a1.65 1.65 0 0 0-1.82-.33 1.65 1.65 0 0 0-1 1.51V21a2 2 0 1 1-4 0v-.09A1.65 1.65 0 0 0 9 19.4a1.65 1.65 0 0 0-1.82.33l-.06.06a2 2 0 1 1-2.83-2.83l.06-.06A1.65 1.65 0 0 0 4.68 15a1.65 1.65 0 0 0-1.51-1H3a2 2 0 1 1 0-4h.09A1.65 1.65 0 0 0 4.6 9a1.65 1.65 0 0 0-.33-1.82l-.06-.06a2 2 0 1 1 2.83-2.83l.06.06A1.65 1.65 0 0 0 9 4.68a1.65 1.65 0 0 0 1-1.51V3a2 2 0 1 1 4 0v.09a1.65 1.65 0 0 0 1 1.51 1.65 1.65 0 0 0 1.82-.33l.06-.06a2 2 0 1 1 2.83 2.83l-.06.06A1.65 1.65 0 0 0 19.4 9a1.65 1.65 0 0 0 1.51 1H21a2 2 0 1 1 0 4h-.09a1.65 1.65 0 0 0-1.51 1z" />
    </svg>
  );
}

export function ChevronDownIcon({ size = 12, ...p }: IconProps) {
  return (
    <svg {...svg(size, p)}>
      <polyline points="6 9 12 15 18 9" />
    </svg>
  );
}

export function ChevronUpIcon({ size = 12, ...p }: IconProps) {
  return (
    <svg {...svg(size, p)}>
      <polyline points="18 15 12 9 6 15" />
    </svg>
  );
}

export function ChevronRightIcon({ size = 10, ...p }: IconProps) {
  return (
    <svg {...svg(size, p)}>
      <polyline points="9 18 15 12 9 6" />
    </svg>
  );
}

export function CheckIcon({ size = 12, ...p }: IconProps) {
  return (
    <svg {...svg(size, { strokeWidth: 2.5, ...p })}>
      <polyline points="20 6 9 17 4 12" />
    </svg>
  );
}

export function CrossIcon({ size = 10, ...p }: IconProps) {
  return (
    <svg {...svg(size, p)}>
      <line x1="18" y1="6" x2="6" y2="18" />
      <line x1="6" y1="6" x2="18" y2="18" />
    </svg>
  );
}

export function PlusIcon({ size = 14, ...p }: IconProps) {
  return (
    <svg {...svg(size, { strokeWidth: 2.5, ...p })}>
      <line x1="12" y1="5" x2="12" y2="19" />
      <line x1="5" y1="12" x2="19" y2="12" />
    </svg>
  );
}

export function PlayIcon({ size = 12, ...p }: IconProps) {
  return (
    <svg {...svg(size, { fill: "currentColor", ...p })}>
      <polygon points="6 4 20 12 6 20 6 4" />
    </svg>
  );
}

export function PauseIcon({ size = 12, ...p }: IconProps) {
  return (
    <svg {...svg(size, { fill: "currentColor", stroke: "none", ...p })}>
      <rect x="6" y="4" width="4" height="16" rx="1" />
      <rect x="14" y="4" width="4" height="16" rx="1" />
    </svg>
  );
}

export function SkipIcon({ size = 12, ...p }: IconProps) {
  return (
    <svg {...svg(size, { fill: "currentColor", ...p })}>
      <polygon points="5 4 15 12 5 20 5 4" />
      <line x1="19" y1="5" x2="19" y2="19" />
    </svg>
  );
}

export function CupIcon({ size = 12, ...p }: IconProps) {
  return (
    <svg {...svg(size, p)}>
      <path d="M17 8h1a4 4 0 1 1 0 8h-1" />
      <path d="M3 8h14v9a4 4 0 0 1-4 4H7a4 4 0 0 1-4-4Z" />
      <line x1="6" y1="2" x2="6" y2="4" />
      <line x1="10" y1="2" x2="10" y2="4" />
      <line x1="14" y1="2" x2="14" y2="4" />
    </svg>
  );
}

export function ArrowUpIcon({ size = 12, ...p }: IconProps) {
  return (
    <svg {...svg(size, p)}>
      <line x1="12" y1="19" x2="12" y2="5" />
      <polyline points="5 12 12 5 19 12" />
    </svg>
  );
}

export function DotsIcon({ size = 10, ...p }: IconProps) {
  return (
    <svg {...svg(size, { fill: "currentColor", stroke: "none", ...p })}>
      <circle cx="5" cy="12" r="2" />
      <circle cx="12" cy="12" r="2" />
      <circle cx="19" cy="12" r="2" />
    </svg>
  );
}

export function ExternalLinkIcon({ size = 10, ...p }: IconProps) {
  return (
    <svg {...svg(size, p)}>
      <path d="M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6" />
      <polyline points="15 3 21 3 21 9" />
      <line x1="10" y1="14" x2="21" y2="3" />
    </svg>
  );
}

/** Six dots in two columns of three: the row's drag handle. */
export function GripIcon(p: SVGProps<SVGSVGElement>) {
  return (
    <svg width={10} height={14} viewBox="0 0 10 14" fill="currentColor" aria-hidden {...p}>
      {[2, 7, 12].map((cy) => (
        <g key={cy}>
          <circle cx="2.5" cy={cy} r="1.25" />
          <circle cx="7.5" cy={cy} r="1.25" />
        </g>
      ))}
    </svg>
  );
}

/** Skipped mark: a downward chevron with a dot below its right end. */
export function SkippedIcon({ size = 12, ...p }: IconProps) {
  return (
    <svg {...svg(size, p)}>
      <polyline points="4 8 10 14 16 8" />
      <circle cx="18" cy="19" r="1.5" fill="currentColor" stroke="none" />
    </svg>
  );
}

/** Empty list drawing: a rounded box with a check mark inside. */
export function CheckBoxIcon({ size = 32, ...p }: IconProps) {
  return (
    <svg {...svg(size, { strokeWidth: 1.5, ...p })}>
      <rect x="3" y="3" width="18" height="18" rx="4" />
      <polyline points="8 12 11 15 16 9" />
    </svg>
  );
}

/** Solid triangle pointing down; turned by the caller. */
export function TriangleDownIcon({ size = 8, ...p }: IconProps) {
  return (
    <svg width={size} height={size} viewBox="0 0 10 10" fill="currentColor" aria-hidden {...p}>
      <polygon points="0 2 10 2 5 8" />
    </svg>
  );
}
