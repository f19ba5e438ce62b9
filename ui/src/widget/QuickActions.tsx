// Polish and Enhance Prompt below the idle pill, and the card that shows their result.
import { forwardRef } from "react";
import { Check, Copy, Sparkles, WandSparkles, X } from "lucide-react";
import { joinClasses } from "@/lib/joinClasses";
import { QUICK_ACTION_TEXTS, type QuickActionId, type QuickActionText } from "./quickActionTexts";

export type { QuickActionId };

export interface QuickAction extends QuickActionText {
  Icon: typeof Sparkles;
}

const ICONS: Record<QuickActionId, typeof Sparkles> = { polish: Sparkles, enhance: WandSparkles };

export const QUICK_ACTIONS: QuickAction[] = QUICK_ACTION_TEXTS.map((a) => ({ ...a, Icon: ICONS[a.id] }));

export const actionById = (id: QuickActionId) => QUICK_ACTIONS.find((a) => a.id === id)!;

export const QuickActionBar = forwardRef<
  HTMLDivElement,
  {
    visible: boolean;
    compact: boolean;
    busy: QuickActionId | null;
    hot: QuickActionId | null;
    buttonRefs: React.RefObject<Partial<Record<QuickActionId, HTMLButtonElement | null>>>;
    onAction(id: QuickActionId, e: React.MouseEvent): void;
  }
>(function QuickActionBar({ visible, compact, busy, hot, buttonRefs, onAction }, ref) {
  return (
    <div
      ref={ref}
      role="toolbar"
      aria-label="Quick actions"
      aria-hidden={!visible}
      className={joinClasses("widget-actions", compact && "widget-actions-compact", visible && "widget-actions-visible")}
      data-testid="quick-actions"
    >
      {QUICK_ACTIONS.map((a) => (
        <button
          key={a.id}
          ref={(el) => {
            if (buttonRefs.current) buttonRefs.current[a.id] = el;
          }}
          type="button"
          title={a.title}
          tabIndex={visible ? 0 : -1}
          disabled={busy !== null}
          aria-busy={busy === a.id}
          className={joinClasses(
            "widget-action-btn",
            busy === a.id && "widget-action-btn-busy",
            hot === a.id && busy !== a.id && "widget-action-btn-hot",
          )}
          onClick={(e) => onAction(a.id, e)}
        >
          {busy === a.id ? <span className="widget-action-spinner" aria-hidden /> : <a.Icon aria-hidden />}
          {a.label}
        </button>
      ))}
    </div>
  );
});

export function ResultCard({
  action,
  text,
  copied,
  compact,
  onCopy,
  onDismiss,
}: {
  action: QuickAction;
  text: string;
  copied: boolean;
  compact: boolean;
  onCopy(): void;
  onDismiss(): void;
}) {
  return (
    <div
      role="dialog"
      aria-label={`${action.resultTitle} result`}
      className={joinClasses("widget-result-card", compact && "widget-result-card-compact")}
      onClick={(e) => e.stopPropagation()}
      onPointerDown={(e) => e.stopPropagation()}
      data-testid="result-card"
    >
      <div className="widget-result-header">
        <action.Icon aria-hidden />
        <span className="widget-result-title">{action.resultTitle}</span>
        <button type="button" className="widget-result-close" title="Dismiss" aria-label="Dismiss result" onClick={onDismiss}>
          <X aria-hidden />
        </button>
      </div>
      <div className="widget-result-text">{text}</div>
      <button
        type="button"
        className={joinClasses("widget-result-copy", copied && "widget-result-copy-done")}
        aria-label="Copy result to clipboard"
        onClick={onCopy}
      >
        {copied ? <Check aria-hidden /> : <Copy aria-hidden />}
        {copied ? "Copied" : "Copy"}
      </button>
    </div>
  );
}
