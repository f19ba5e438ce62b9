import { clsx, type ClassValue } from "clsx";
import { extendTailwindMerge } from "tailwind-merge";

// The type scale's own sizes (text-micro … text-heading) are font sizes, not colours: without
// this, merging "text-primary-foreground" with "text-caption" would drop the colour.
const twMerge = extendTailwindMerge({
  extend: { classGroups: { "font-size": [{ text: ["micro", "caption", "body", "title", "heading"] }] } },
});

/** Joins truthy class names; of two utilities that set the same property the later one wins. */
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
