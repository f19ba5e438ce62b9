import { clsx, type ClassValue } from "clsx";

/**
 * Joins truthy class names as they are, without settling Tailwind conflicts: for lists that never
 * conflict, the pill's own classes (widget.css) and the logo's. A module of its own, apart from `cn`
 * (utils.ts): the merger behind `cn` is a chunk of 30 KB that builds its tables on first use, about
 * 10 ms on a page that has just started, and the pill's first frame and the pill at rest never need it.
 */
export function joinClasses(...inputs: ClassValue[]): string {
  return clsx(inputs);
}
