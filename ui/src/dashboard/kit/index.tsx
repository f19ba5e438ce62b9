// The dashboard's page kit: containers, headings, empty states and the small controls the
// pages share. Presentational only; state lives in the pages.
import { useState, type HTMLAttributes, type ReactNode, type SelectHTMLAttributes } from "react";
import { ChevronDown, Loader2, LogIn, type LucideIcon } from "lucide-react";
import { cn } from "@/lib/utils";
import { Button, Logo } from "@/components/ui";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { useAuth } from "@/auth/authStore";

export function Spinner({ className }: { className?: string }) {
  return <Loader2 aria-hidden className={cn("size-3.5 animate-spin", className)} />;
}

/**
 * A short caption that changes while the user types (a character count). Its box has a fixed size and
 * contains itself, so a change lays out and repaints only the caption: painted without the compositor,
 * any layout elsewhere repaints the whole page, which made every key cost a full repaint and typing
 * fall seconds behind on a busy machine.
 */
export function LiveCount({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <span className={cn("inline-block h-[0.9375rem] w-[14ch] overflow-hidden whitespace-nowrap text-caption text-muted-foreground [contain:strict]", className)}>
      {children}
    </span>
  );
}

export function PageSection({ children, className, ...rest }: { children: ReactNode; className?: string } & HTMLAttributes<HTMLElement>) {
  return (
    <section className={cn("page-section mx-auto flex w-full max-w-[1152px] flex-col gap-4", className)} {...rest}>
      {children}
    </section>
  );
}

export function IconTile({ icon: Icon, size = 32 }: { icon: LucideIcon; size?: 32 | 28 }) {
  return (
    <span
      className="flex shrink-0 items-center justify-center rounded-[var(--radius)] bg-primary/10 text-primary"
      style={{ width: size, height: size }}
    >
      <Icon className={size === 32 ? "size-4" : "size-3.5"} />
    </span>
  );
}

export function PageHeader({
  icon,
  title,
  description,
  actions,
}: {
  icon: LucideIcon;
  title: string;
  description?: ReactNode;
  actions?: ReactNode;
}) {
  return (
    <header className="flex flex-col gap-3 sm:flex-row sm:items-center sm:justify-between">
      <div className="flex min-w-0 items-center gap-3">
        <IconTile icon={icon} />
        <div className="min-w-0">
          <h1 className="text-heading font-semibold">{title}</h1>
          {description && <p className="text-caption text-muted-foreground">{description}</p>}
        </div>
      </div>
      {actions && <div className="flex flex-wrap items-center gap-2">{actions}</div>}
    </header>
  );
}

export function SectionHeader({
  title,
  description,
  icon,
  actions,
}: {
  title: ReactNode;
  description?: ReactNode;
  icon?: LucideIcon;
  actions?: ReactNode;
}) {
  return (
    <div className="mb-3 flex flex-col gap-2 sm:flex-row sm:items-center sm:justify-between">
      <div className="flex min-w-0 items-center gap-2.5">
        {icon && <IconTile icon={icon} size={28} />}
        <div className="min-w-0">
          <h2 className="text-title font-semibold">{title}</h2>
          {description && <p className="text-caption text-muted-foreground">{description}</p>}
        </div>
      </div>
      {actions && <div className="flex flex-wrap items-center gap-2">{actions}</div>}
    </div>
  );
}

export function EmptyState({
  icon,
  title,
  description,
  action,
}: {
  icon: LucideIcon;
  title: string;
  description?: ReactNode;
  action?: ReactNode;
}) {
  return (
    <div className="flex flex-col items-center gap-2 rounded-[var(--radius)] border border-dashed px-6 py-10 text-center">
      <IconTile icon={icon} size={28} />
      <div className="text-title font-semibold">{title}</div>
      {description && <p className="max-w-[384px] text-caption text-muted-foreground">{description}</p>}
      {action && <div className="mt-3">{action}</div>}
    </div>
  );
}

export function ConfirmDialog({
  open,
  onOpenChange,
  title,
  description,
  confirmLabel = "Confirm",
  cancelLabel = "Cancel",
  variant = "default",
  onConfirm,
  onCancel,
}: {
  open: boolean;
  onOpenChange(open: boolean): void;
  title: string;
  description?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  variant?: "default" | "destructive";
  onConfirm(): void;
  onCancel?(): void;
}) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent showCloseButton={false} className="max-w-[448px]">
        <DialogTitle>{title}</DialogTitle>
        {description ? (
          <DialogDescription>{description}</DialogDescription>
        ) : (
          <DialogDescription className="sr-only">Confirm this action to continue.</DialogDescription>
        )}
        <div className="mt-4 flex justify-end gap-2">
          <Button
            variant="outline"
            onClick={() => {
              onCancel?.();
              onOpenChange(false);
            }}
          >
            {cancelLabel}
          </Button>
          <Button
            variant={variant === "destructive" ? "destructive" : "default"}
            onClick={() => {
              onConfirm();
              onOpenChange(false);
            }}
          >
            {confirmLabel}
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}

/** Shows its children only to a signed-in user; otherwise a spinner or a sign-in prompt. */
export function SignInGate({ children }: { children: ReactNode }) {
  const auth = useAuth();
  if (!auth.initialized || auth.status === "loading") {
    return (
      <div className="flex justify-center py-20" data-testid="sign-in-gate-loading">
        <Spinner className="size-6 text-muted-foreground" />
      </div>
    );
  }
  if (!auth.isAuthenticated) {
    return (
      <div className="flex flex-col items-center gap-3 py-16 text-center" data-testid="sign-in-gate">
        <Logo size={40} />
        <h2 className="text-heading font-semibold">Sign in to Zandrel</h2>
        <p className="text-body text-muted-foreground">Sign in with your Orvakin account to start dictating.</p>
        <Button onClick={() => void auth.startLogin()}>
          <LogIn /> Sign In
        </Button>
      </div>
    );
  }
  return <>{children}</>;
}

export function SettingRow({
  title,
  description,
  control,
  content,
  disabled = false,
}: {
  title: ReactNode;
  description?: ReactNode;
  control?: ReactNode;
  content?: ReactNode;
  disabled?: boolean;
}) {
  return (
    <div className={cn("py-3 first:pt-0 last:pb-0", disabled && "opacity-60")}>
      <div className="flex items-center justify-between gap-4">
        <div className="min-w-0">
          <div className="text-body font-medium">{title}</div>
          {description && <div className="text-caption text-muted-foreground">{description}</div>}
        </div>
        {control && <div className="shrink-0">{control}</div>}
      </div>
      {content && <div className="mt-2.5">{content}</div>}
    </div>
  );
}

export function Select({ className, children, ...props }: SelectHTMLAttributes<HTMLSelectElement>) {
  return (
    <div className={cn("relative", className)}>
      <select
        className={cn(
          "h-8 w-full cursor-pointer appearance-none rounded-[var(--radius)] border border-border/60 bg-background/40 pl-2.5 pr-7",
          "text-body font-medium disabled:cursor-not-allowed disabled:opacity-60",
        )}
        {...props}
      >
        {children}
      </select>
      <ChevronDown aria-hidden className="pointer-events-none absolute right-2 top-1/2 size-3.5 -translate-y-1/2 text-muted-foreground" />
    </div>
  );
}

export interface SegmentOption<T extends string> {
  value: T;
  label: string;
  icon?: LucideIcon;
}

export function SegmentedControl<T extends string>({
  options,
  value,
  onChange,
  disabled = false,
  fullWidth = false,
  size = "default",
  ariaLabel,
}: {
  options: SegmentOption<T>[];
  value: T;
  onChange(value: T): void;
  disabled?: boolean;
  fullWidth?: boolean;
  size?: "default" | "sm";
  ariaLabel: string;
}) {
  return (
    <div
      role="radiogroup"
      aria-label={ariaLabel}
      aria-disabled={disabled || undefined}
      className={cn("inline-flex gap-0.5 rounded-[var(--radius)] bg-muted p-0.5", fullWidth && "flex w-full", disabled && "opacity-60")}
    >
      {options.map((o) => {
        const Icon = o.icon;
        const checked = o.value === value;
        return (
          <button
            key={o.value}
            type="button"
            role="radio"
            aria-checked={checked}
            disabled={disabled}
            onClick={() => onChange(o.value)}
            className={cn(
              "inline-flex cursor-pointer items-center justify-center gap-1.5 rounded-[calc(var(--radius)-2px)] font-medium transition-all disabled:cursor-not-allowed",
              size === "sm" ? "h-6 px-2 text-caption" : "h-7 px-3 text-body",
              fullWidth && "flex-1",
              checked ? "bg-card text-foreground shadow-sm" : "text-muted-foreground hover:text-foreground",
            )}
          >
            {Icon && <Icon className="size-3.5" />}
            {o.label}
          </button>
        );
      })}
    </div>
  );
}

export function AdvancedSection({ summary = "Advanced", children }: { summary?: ReactNode; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <details className="group mt-3" open={open} onToggle={(e) => setOpen((e.target as HTMLDetailsElement).open)}>
      <summary className="flex cursor-pointer list-none items-center gap-1.5 text-caption font-medium text-muted-foreground hover:text-foreground">
        <ChevronDown className={cn("size-3.5 transition-transform", open ? "rotate-0" : "-rotate-90")} />
        {summary}
      </summary>
      <div className="mt-2 border-t pt-3">{children}</div>
    </details>
  );
}

/** A progress bar; percent −1 gives an endless indeterminate bar. */
export function ProgressBar({ percent, className, height = 6 }: { percent: number; className?: string; height?: number }) {
  return (
    <div className={cn("relative overflow-hidden rounded-full bg-muted", className)} style={{ height }} role="progressbar" aria-valuenow={percent < 0 ? undefined : Math.round(percent)} aria-valuemin={0} aria-valuemax={100}>
      {percent < 0 ? (
        <div className="animate-indeterminate absolute inset-y-0 left-0 w-1/3 rounded-full bg-primary" />
      ) : (
        <div className="h-full rounded-full bg-primary transition-[width] duration-300" style={{ width: `${Math.max(0, Math.min(100, percent))}%` }} />
      )}
    </div>
  );
}
