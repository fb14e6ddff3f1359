import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

/** Joins class names; later utilities win where two conflict (p-2 then p-1 gives p-1). */
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
