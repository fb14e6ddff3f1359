import { useRef, type ReactNode } from "react";
import { useDialogFocus } from "./a11y";
import { cn } from "./cn";

export type ModalFrameProps = {
  onClose?: () => void;
  label: string;
  children: ReactNode;
};

/** The dimmed, blurred backdrop with a centred panel; a click on the backdrop itself closes. */
export function ModalFrame({ onClose, label, children }: ModalFrameProps) {
  const panel = useRef<HTMLDivElement>(null);
  useDialogFocus(panel);
  return (
    <div
      className="absolute inset-0 z-50 flex animate-fade-in items-center justify-center bg-overlay backdrop-blur-[8px]"
      data-testid="modal-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose?.();
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        aria-label={label}
        className="mx-4 w-full max-w-[300px] animate-slide-up rounded-2xl bg-surface p-5 shadow-xl"
      >
        {children}
      </div>
    </div>
  );
}

export function ModalHeading({ children }: { children: ReactNode }) {
  return <h2 className="mb-1 text-sm font-medium text-text-primary">{children}</h2>;
}

export function ModalBody({ children, truncate = false }: { children: ReactNode; truncate?: boolean }) {
  return <p className={cn("mb-4 text-xs text-text-secondary", truncate && "truncate")}>{children}</p>;
}

type ModalButtonProps = {
  kind: "secondary" | "accent" | "danger" | "success" | "text";
  wide?: boolean;
  large?: boolean;
  onClick: () => void;
  children: ReactNode;
};

export function ModalButton({ kind, wide = true, large = false, onClick, children }: ModalButtonProps) {
  return (
    <button
      type="button"
      onClick={onClick}
      className={cn(
        "cursor-pointer px-3 py-1.5 text-xs transition-colors",
        large ? "rounded-xl py-2" : "rounded-md",
        wide && "flex-1",
        kind === "secondary" && "bg-surface-secondary text-text-primary hover:bg-surface-hover",
        kind === "accent" && "bg-accent text-white hover:bg-accent-hover",
        kind === "danger" && "bg-danger text-white hover:bg-danger-hover",
        kind === "success" && "bg-success text-white hover:bg-success-hover",
        kind === "text" && "text-text-muted hover:text-text-secondary",
      )}
    >
      {children}
    </button>
  );
}
