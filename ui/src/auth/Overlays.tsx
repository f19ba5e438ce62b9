import { useRef, useState } from "react";
import { AlertTriangle, ExternalLink, Loader2, RefreshCw } from "lucide-react";
import { Button } from "@/components/ui";
import { useControllerState, useOwnedController } from "@/lib/useController";
import { UpdateRequiredController } from "./updateRequiredController";
import { TITLE_BAR_HEIGHT } from "@/components/WindowTitleBar";
import { useInertBehind } from "@/components/ui/inertBehind";

// The overlays are opaque: where there is no GPU the windows draw without WebKit's compositor, a
// backdrop blur does nothing there, and the page behind would show through sharp.
const SESSION_ENDED_BODY = "Your session ended. Sign in again to continue where you left off.";

/**
 * The body under the title "Session expired": the store's message, unless it only restates the
 * title ("Session expired. Please sign in again."), in which case the fuller default says more.
 */
export function sessionExpiredBody(message: string | null | undefined): string {
  const text = message?.trim() ?? "";
  if (!text || /^session expired\b/i.test(text)) return SESSION_ENDED_BODY;
  return text;
}

// Both overlays leave the title bar uncovered, so the window can still be moved, minimised and closed.
export function SessionExpiredOverlay({
  message,
  pending,
  onSignIn,
}: {
  message?: string | null;
  pending: boolean;
  onSignIn: () => Promise<unknown> | void;
}) {
  const [busy, setBusy] = useState(false);
  const overlay = useRef<HTMLDivElement>(null);
  useInertBehind(overlay);
  const signIn = async () => {
    setBusy(true);
    try {
      await onSignIn();
    } catch {
      // the auth store records the failure
    } finally {
      setBusy(false);
    }
  };
  return (
    <div
      ref={overlay}
      className="absolute inset-x-0 bottom-0 z-30 flex items-center justify-center bg-background"
      style={{ top: TITLE_BAR_HEIGHT }}
      data-testid="session-expired-overlay"
    >
      <div
        className="w-full max-w-[28rem] rounded-xl border bg-card p-6 text-card-foreground shadow-lg"
        role="dialog"
        aria-modal="true"
        aria-labelledby="session-expired-title"
        aria-describedby="session-expired-body"
      >
        <h2 id="session-expired-title" className="text-heading font-semibold">
          {pending ? "Waiting for sign in" : "Session expired"}
        </h2>
        <p id="session-expired-body" className="mt-2 text-body text-muted-foreground">
          {pending ? "Complete sign in in your browser to continue." : sessionExpiredBody(message)}
        </p>
        <Button className="mt-5 w-full" onClick={signIn} disabled={pending || busy}>
          {pending || busy ? (
            <>
              <Loader2 className="animate-spin" /> Opening browser…
            </>
          ) : (
            <>
              <ExternalLink /> Sign in again
            </>
          )}
        </Button>
      </div>
    </div>
  );
}

export { UPDATE_POLL_MS } from "./updateRequiredController";

export function UpdateRequiredOverlay() {
  const controller = useOwnedController(() => new UpdateRequiredController());
  const { update: state, opening } = useControllerState(controller);
  const overlay = useRef<HTMLDivElement>(null);
  useInertBehind(overlay, state?.required === true);

  if (!state?.required) return null;

  const open = () => void controller.openDownloadPage();

  return (
    <div
      ref={overlay}
      className="fixed inset-x-0 bottom-0 z-[100] flex items-center justify-center bg-background"
      style={{ top: TITLE_BAR_HEIGHT }}
      data-testid="update-required-overlay"
    >
      <div
        className="w-full max-w-[28rem] rounded-2xl border border-amber-500/40 bg-zinc-950 p-7 text-zinc-100"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="update-required-title"
        aria-describedby="update-required-body"
      >
        <div className="mx-auto flex size-12 items-center justify-center rounded-full bg-amber-500/15">
          <AlertTriangle className="size-6 text-amber-400" />
        </div>
        <h2 id="update-required-title" className="mt-4 text-center text-heading font-semibold">
          Update Required
        </h2>
        <p id="update-required-body" className="mt-2 text-center text-body text-zinc-400">
          Zandrel <span className="font-mono">v{state.currentVersion}</span> can't connect reliably. Please update to{" "}
          {state.minVersion ? <span className="font-mono">v{state.minVersion}</span> : "a newer version"} or newer to keep using the app.
        </p>
        <button
          type="button"
          onClick={open}
          disabled={opening}
          // The card is dark in both themes: the light theme's navy ring would not show on it.
          className="mt-5 flex h-10 w-full cursor-pointer items-center justify-center gap-2 rounded-lg bg-gradient-to-r from-amber-500 to-orange-600 text-body font-semibold text-white focus-visible:outline-amber-400 disabled:opacity-70"
        >
          {opening ? (
            <>
              <Loader2 className="size-4 animate-spin" /> Opening download page...
            </>
          ) : (
            <>
              <RefreshCw className="size-4" /> Get the latest version
            </>
          )}
        </button>
        <p className="mt-3 text-center text-caption text-zinc-400">Your settings and sign-in will carry over automatically.</p>
      </div>
    </div>
  );
}
