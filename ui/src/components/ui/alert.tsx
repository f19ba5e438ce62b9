import type { ReactNode } from "react";
import { AlertCircle, AlertTriangle, CheckCircle2, Info, X } from "lucide-react";
import { cn } from "@/lib/utils";
import { toneClasses, toneIconClasses, type Tone } from "./tones";

const toneIcons: Record<Tone, typeof Info> = {
  neutral: Info,
  primary: Info,
  info: Info,
  success: CheckCircle2,
  warning: AlertTriangle,
  danger: AlertCircle,
};

export interface AlertProps {
  tone?: Tone;
  title?: ReactNode;
  children?: ReactNode;
  action?: ReactNode;
  /** Full-width content under the message and its action, aligned with the message. */
  footer?: ReactNode;
  /** Absent: the tone's icon; null: no icon. */
  icon?: ReactNode | null;
  onDismiss?: () => void;
  dismissLabel?: string;
  className?: string;
}

export function Alert({ tone = "info", title, children, action, footer, icon, onDismiss, dismissLabel = "Dismiss", className }: AlertProps) {
  const ToneIcon = toneIcons[tone];
  const shownIcon = icon === undefined ? <ToneIcon className="size-4" /> : icon;
  return (
    <div
      role="alert"
      className={cn(
        "relative flex gap-3 rounded-[var(--radius)] border p-3",
        footer !== undefined && "flex-wrap",
        onDismiss && "pr-9",
        toneClasses[tone],
        className,
      )}
    >
      {shownIcon !== null && <span className={cn("mt-0.5 shrink-0 [&_svg]:size-4", toneIconClasses[tone])}>{shownIcon}</span>}
      <div className="min-w-0 flex-1">
        {title && <div className="text-body font-semibold text-foreground">{title}</div>}
        {children && <div className={cn("text-caption leading-relaxed text-muted-foreground", title ? "mt-1" : "")}>{children}</div>}
      </div>
      {action && <div className="shrink-0 self-center">{action}</div>}
      {footer !== undefined && <div className={cn("basis-full", shownIcon !== null && "pl-7")}>{footer}</div>}
      {onDismiss && (
        <button
          type="button"
          aria-label={dismissLabel}
          title={dismissLabel}
          onClick={onDismiss}
          className="absolute right-2 top-2 cursor-pointer text-muted-foreground/60 hover:text-foreground"
        >
          <X className="size-3.5" />
        </button>
      )}
    </div>
  );
}
