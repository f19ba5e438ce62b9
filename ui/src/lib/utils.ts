import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

/** Joins truthy class names; of two utilities that set the same property the later one wins. */
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
