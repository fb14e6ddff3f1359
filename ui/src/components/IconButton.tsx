import type { ButtonHTMLAttributes, ReactNode, Ref } from "react";
import { cn } from "./cn";

export type IconButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & {
  icon: ReactNode;
  ref?: Ref<HTMLButtonElement>;
  size?: "sm" | "md";
  variant?: "default" | "success";
};

/** A round button holding one icon; the caller's classes win over its own. */
export function IconButton({ icon, size = "md", variant = "default", className, type, title, ...rest }: IconButtonProps) {
  return (
    <button
      type={type ?? "button"}
      title={title}
      aria-label={rest["aria-label"] ?? title}
      className={cn(
        "flex cursor-pointer items-center justify-center rounded-full border transition-colors",
        size === "sm" ? "p-1.5" : "p-2",
        variant === "success"
          ? "border-success/40 text-success hover:bg-surface-hover hover:text-success-hover"
          : "border-border text-text-secondary hover:bg-surface-hover hover:text-text-primary",
        className,
      )}
      {...rest}
    >
      {icon}
    </button>
  );
}
