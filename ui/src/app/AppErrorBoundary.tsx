import { Component, type ErrorInfo, type ReactNode } from "react";
import { reportError } from "@/telemetry";
import { isChunkLoadError } from "./lazyWithRetry";
import type { FirstFrameHandle } from "@/widget/firstFrameHandle";

interface State {
  error: unknown;
  componentStack: string;
  caughtAt: string | null;
  eventId: string | null;
}

/** The outermost boundary: a render error replaces the whole UI with a recovery screen. */
export class AppErrorBoundary extends Component<{ children: ReactNode; firstFrame?: FirstFrameHandle }, State> {
  state: State = { error: null, componentStack: "", caughtAt: null, eventId: null };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error ?? new Error("Unknown renderer error"), caughtAt: new Date().toISOString() };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    // The screen below replaces the whole UI, the pill's first frame too.
    this.props.firstFrame?.takeOver();
    const componentStack = info.componentStack ?? "";
    console.error("[AppErrorBoundary] Uncaught renderer error:", error, componentStack);
    const eventId = reportError(error, {
      tags: { "error.boundary": "app_root", "error.category": isChunkLoadError(error) ? "chunk-load" : "ui" },
      extras: { componentStack },
    });
    this.setState({ componentStack, eventId: eventId ?? null });
  }

  private sendFeedback = () => {
    const eventId = this.state.eventId;
    if (!eventId) return;
    // The crash-report client is a chunk of its own; it is normally loaded by now.
    import("@/telemetry/sentryClient")
      .then(({ openFeedbackForEvent }) => openFeedbackForEvent(eventId))
      .catch(() => undefined);
  };

  render() {
    const { error, componentStack, caughtAt, eventId } = this.state;
    if (!error) return this.props.children;
    const chunk = isChunkLoadError(error);
    const err = error instanceof Error ? error : null;
    const summary = `${err?.name || "Error"}: ${err?.message || "Unknown renderer error"}`;
    const details = (err?.stack || summary) + (componentStack ? `\n\nComponent stack:\n${componentStack}` : "");
    return (
      <div
        role="alert"
        style={{
          position: "fixed",
          inset: 0,
          background: "hsl(225, 20%, 7%)",
          color: "#FAFAFA",
          fontFamily: "system-ui, -apple-system, 'Segoe UI', sans-serif",
          padding: 24,
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          overflow: "auto",
        }}
      >
        <div
          style={{
            width: "100%",
            maxWidth: 520,
            borderRadius: 12,
            border: "1px solid rgba(239, 68, 68, 0.3)",
            background: "hsl(225, 20%, 10%)",
            padding: "20px 22px",
            boxShadow: "0 24px 48px rgba(0, 0, 0, 0.4)",
          }}
        >
          <div style={{ fontSize: 11, fontWeight: 600, textTransform: "uppercase", letterSpacing: "0.18em", color: "rgba(239, 68, 68, 0.8)" }}>
            Renderer Crash
          </div>
          <h1 style={{ fontSize: 18, fontWeight: 600, margin: "8px 0 6px" }}>
            {chunk ? "Zandrel could not load part of the UI." : "Zandrel hit an unrecoverable UI error."}
          </h1>
          <p style={{ fontSize: 14, lineHeight: 1.5, opacity: 0.7, margin: 0 }}>
            {chunk
              ? "A screen failed to load its code. Reloading usually fixes this; the background recording engine and your saved settings are unaffected."
              : "The renderer failed while the app was running. Reloading will restart the UI; the background recording engine and your saved settings are unaffected."}
          </p>
          <div
            style={{
              fontFamily: "'JetBrains Mono', monospace",
              fontSize: 12,
              marginTop: 14,
              padding: "8px 10px",
              borderRadius: 8,
              background: "rgba(0,0,0,0.3)",
              wordBreak: "break-word",
            }}
          >
            {summary}
          </div>
          <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between", marginTop: 16, gap: 8 }}>
            <span style={{ fontSize: 11, color: "rgba(255,255,255,0.45)" }}>
              {caughtAt ? `Captured at ${caughtAt}` : "Renderer error captured"}
            </span>
            <span style={{ display: "flex", gap: 8 }}>
              {eventId && (
                <button
                  type="button"
                  onClick={this.sendFeedback}
                  style={{ fontSize: 12, padding: "6px 12px", borderRadius: 8, border: "1px solid rgba(255,255,255,0.2)", background: "transparent", color: "#FAFAFA", cursor: "pointer" }}
                >
                  Send Feedback
                </button>
              )}
              <button
                type="button"
                onClick={() => window.location.reload()}
                style={{ fontSize: 12, fontWeight: 600, padding: "6px 12px", borderRadius: 8, border: 0, background: "#FFFFFF", color: "#0A0A0A", cursor: "pointer" }}
              >
                Reload App
              </button>
            </span>
          </div>
          <details style={{ marginTop: 14 }}>
            <summary style={{ fontSize: 12, cursor: "pointer", opacity: 0.7 }}>Error details</summary>
            <pre
              style={{ fontSize: 11, maxHeight: 192, overflow: "auto", whiteSpace: "pre-wrap", wordBreak: "break-word", marginTop: 8 }}
            >
              {details}
            </pre>
          </details>
        </div>
      </div>
    );
  }
}
