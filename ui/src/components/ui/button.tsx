import { forwardRef, type ButtonHTMLAttributes } from "react";
import { Slot } from "@radix-ui/react-slot";
import { cn } from "@/lib/utils";

export type ButtonVariant =
  | "default"
  | "destructive"
  | "destructiveOutline"
  | "destructiveGhost"
  | "outline"
  | "secondary"
  | "ghost"
  | "link"
  | "gradient";
export type ButtonSize = "default" | "sm" | "lg" | "icon";

// The press shrinks the button a little. A button that is scaled only while pressed gets a layer of its
// own at the press and loses it at the release, and painting on the CPU WebKit draws the page around
// it again both times (a frame of 20-30 ms over the History list, between the press and the click, so
// before a dialog can open); at rest at scale 1 the button keeps its layer and the press repaints the
// button alone.
const base =
  "inline-flex items-center justify-center gap-2 whitespace-nowrap rounded-[var(--radius)] text-body font-medium cursor-pointer " +
  "transition-all scale-100 active:scale-[0.98] " +
  "disabled:pointer-events-none disabled:opacity-50 [&_svg]:size-3.5 [&_svg]:shrink-0 [&_svg]:pointer-events-none";

const variants: Record<ButtonVariant, string> = {
  default: "bg-primary text-primary-foreground shadow-sm hover:bg-primary/90",
  destructive: "bg-destructive text-destructive-foreground hover:bg-destructive/90",
  // Fill and label swap colours on hover without fading: faded, both pass through the same red half-way
  // and the label vanishes, for as long as a busy page takes to finish the fade.
  destructiveOutline:
    "border border-destructive/30 bg-transparent text-destructive shadow-sm transition-transform hover:bg-destructive hover:text-destructive-foreground hover:border-destructive",
  destructiveGhost: "text-destructive hover:bg-destructive/10",
  outline: "border border-border bg-background shadow-sm hover:bg-accent hover:text-accent-foreground",
  secondary: "bg-secondary text-secondary-foreground shadow-sm hover:bg-secondary/80",
  ghost: "hover:bg-accent hover:text-accent-foreground",
  link: "text-primary underline-offset-4 hover:underline",
  gradient:
    "bg-gradient-to-r from-primary via-primary to-accent text-primary-foreground shadow-md hover:opacity-95 hover:shadow-lg",
};

const sizes: Record<ButtonSize, string> = {
  default: "h-8 px-3",
  sm: "h-7 rounded-[calc(var(--radius)-2px)] px-2.5 text-caption",
  lg: "h-9 rounded-[calc(var(--radius)-2px)] px-5",
  icon: "h-8 w-8",
};

export function buttonVariants({ variant = "default", size = "default" }: { variant?: ButtonVariant; size?: ButtonSize } = {}) {
  return cn(base, variants[variant], sizes[size]);
}

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  asChild?: boolean;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { className, variant, size, asChild = false, ...props },
  ref,
) {
  const Comp = asChild ? Slot : "button";
  return <Comp ref={ref} className={cn(buttonVariants({ variant, size }), className)} {...props} />;
});
