import { forwardRef, type ButtonHTMLAttributes } from "react";
import { Check } from "lucide-react";
import { cn } from "@/lib/utils";

export interface OptionCardProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  selected?: boolean;
  showCheck?: boolean;
  padding?: number;
  /** "corner" sets the check mark on the card's corner, for small cards whose content fills them. */
  checkPosition?: "inside" | "corner";
}

const frame = "relative rounded-[var(--radius)] border text-left transition-all duration-200";
const look = (selected: boolean) =>
  // On the light theme a tint of the navy primary is a grey that reads as disabled: the blue accent marks the choice.
  selected
    ? "border-primary/40 bg-primary/10 light:border-accent/60 light:bg-accent/10"
    : "border-border/70 bg-muted/30 hover:border-border hover:bg-muted/50";

function SelectedMark({ corner }: { corner: boolean }) {
  return (
    <span
      className={cn(
        "pointer-events-none absolute z-[2] flex size-4 items-center justify-center rounded-full bg-primary shadow-sm",
        corner ? "-right-1.5 -top-1.5" : "right-2 top-2",
      )}
    >
      <Check className="size-2.5 text-primary-foreground" strokeWidth={3} />
    </span>
  );
}

/**
 * A selectable card. With an `aria-label` the card is named by it alone: the button then lies
 * over the card's content instead of holding it, so the shown texts (badges, sizes, previews) do
 * not have to appear in the name; refer to them with `aria-describedby` where they matter.
 */
export const OptionCard = forwardRef<HTMLButtonElement, OptionCardProps>(function OptionCard(
  { selected = false, showCheck = true, padding = 12, checkPosition = "inside", className, style, children, ...props },
  ref,
) {
  const mark = selected && showCheck ? <SelectedMark corner={checkPosition === "corner"} /> : null;
  if (props["aria-label"]) {
    return (
      <div
        style={{ padding, ...style }}
        className={cn(
          frame,
          look(selected),
          "has-[:disabled]:opacity-60",
          className,
        )}
      >
        <button
          ref={ref}
          type="button"
          aria-pressed={selected}
          className="absolute inset-0 z-[1] cursor-pointer rounded-[inherit] disabled:cursor-not-allowed"
          {...props}
        />
        {mark}
        <div aria-hidden className="contents">
          {children}
        </div>
      </div>
    );
  }
  return (
    <button
      ref={ref}
      type="button"
      aria-pressed={selected}
      style={{ padding, ...style }}
      className={cn(frame, "cursor-pointer disabled:cursor-not-allowed disabled:opacity-60", look(selected), className)}
      {...props}
    >
      {mark}
      {children}
    </button>
  );
});
