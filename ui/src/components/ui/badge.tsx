import type { HTMLAttributes } from "react";
import { cn } from "@/lib/utils";
import { toneClasses, type Tone } from "./tones";

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  variant?: Tone;
  size?: "sm" | "default";
}

export function Badge({ variant = "neutral", size = "default", className, ...props }: BadgeProps) {
  return (
    <span
      className={cn(
        "inline-flex items-center justify-center rounded-full border font-medium leading-none",
        size === "sm" ? "gap-1 px-2 py-0.5 text-micro" : "gap-1.5 px-2 py-0.5 text-caption",
        toneClasses[variant],
        className,
      )}
      {...props}
    />
  );
}
