import { forwardRef, type ButtonHTMLAttributes } from "react";
import { Check } from "lucide-react";
import { cn } from "@/lib/utils";

export interface OptionCardProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  selected?: boolean;
  showCheck?: boolean;
  padding?: number;
}

export const OptionCard = forwardRef<HTMLButtonElement, OptionCardProps>(function OptionCard(
  { selected = false, showCheck = true, padding = 12, className, style, children, ...props },
  ref,
) {
  return (
    <button
      ref={ref}
      type="button"
      aria-pressed={selected}
      style={{ padding, ...style }}
      className={cn(
        "relative cursor-pointer rounded-[var(--radius)] border text-left transition-all duration-200",
        "disabled:cursor-not-allowed disabled:opacity-60",
        selected ? "border-primary/40 bg-primary/10" : "border-border/70 bg-muted/30 hover:border-border hover:bg-muted/50",
        className,
      )}
      {...props}
    >
      {selected && showCheck && (
        <span className="absolute right-2 top-2 flex size-4 items-center justify-center rounded-full bg-primary shadow-sm">
          <Check className="size-2.5 text-primary-foreground" strokeWidth={3} />
        </span>
      )}
      {children}
    </button>
  );
});
