import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { ArrowRight, Check, Globe } from "lucide-react";
import { Logo } from "@/components/ui";
import { WindowTitleBar } from "@/components/WindowTitleBar";
import { opener, type AuthUser } from "@/platform";
import { serviceUrls } from "@/api/serviceUrls";
import { useAuth, useAuthStoreInstance } from "./authStore";
import { displayName } from "./userName";
import { useWindowActive } from "./useWindowActive";
import "./signInFrame.css";
import { firstScreen } from "@/lib/firstScreen";

export function SignInFrame({ children }: { children: ReactNode }) {
  const active = useWindowActive();
  return (
    <div className="ov-frame" data-testid="sign-in-frame" data-motion={active ? "running" : "paused"}>
      <WindowTitleBar variant="frame" />
      <div className="ov-grain" aria-hidden />
      <div className="ov-backdrop" aria-hidden>
        <span className="ov-dot-mark ov-dot" style={{ left: "12%", top: "28%", opacity: 0.2 }} />
        <span className="ov-dot-mark ov-dot ov-dot-delay-1" style={{ right: "14%", top: "36%", opacity: 0.15 }} />
        <span className="ov-dot-mark ov-dot ov-dot-delay-2" style={{ right: "20%", bottom: "30%", opacity: 0.2 }} />
        <span
          className="ov-dot-mark"
          style={{ left: "18%", bottom: "24%", width: 3, height: 3, opacity: 0.4, background: "var(--brand, #3B82F6)" }}
        />
      </div>
      <span className="ov-regmark ov-regmark-tl" aria-hidden />
      <span className="ov-regmark ov-regmark-tr" aria-hidden />
      <span className="ov-regmark ov-regmark-bl" aria-hidden />
      <span className="ov-regmark ov-regmark-br" aria-hidden />
      <div className="ov-content">{children}</div>
    </div>
  );
}

function StatusLabel({ children }: { children: ReactNode }) {
  return (
    <div className="inline-flex items-center gap-2">
      <span className="relative flex size-1.5">
        <span className="ov-ping absolute inline-flex size-full rounded-full bg-[#4ADE80]" />
        <span className="relative inline-flex size-1.5 rounded-full bg-[#4ADE80]" />
      </span>
      <span className="font-mono text-[10px] uppercase tracking-[0.28em] text-white/55">{children}</span>
    </div>
  );
}

function Headline({ first, second, size = "clamp(2rem, 5vw, 3.25rem)" }: { first: string; second: ReactNode; size?: string }) {
  return (
    <h1 className="ov-headline" style={{ fontSize: size }}>
      <span className="block">{first}</span>
      <span className="ov-headline-fade block">{second}</span>
    </h1>
  );
}

function LogoWithHalo({ size }: { size: number }) {
  return (
    <div className="ov-logo inline-flex">
      <span className="ov-logo-halo" aria-hidden />
      <Logo size={size} />
    </div>
  );
}

function openExternal(url: string, failure: string) {
  opener.openUrl(url).catch((err) => console.error(failure, err));
}

export function SignInLoadingScreen() {
  return (
    <SignInFrame>
      <div className="flex flex-col items-center gap-6" data-testid="sign-in-loading">
        <LogoWithHalo size={56} />
        <div className="flex gap-2" role="status" aria-label="Loading">
          <span className="ov-dot size-1.5 rounded-full bg-white/60" />
          <span className="ov-dot ov-dot-delay-1 size-1.5 rounded-full bg-white/60" />
          <span className="ov-dot ov-dot-delay-2 size-1.5 rounded-full bg-white/60" />
        </div>
      </div>
    </SignInFrame>
  );
}

export function AwaitingBrowserScreen({
  onReopen,
  onGoBack,
  reopenLabel = "Open browser again",
  busy = false,
}: {
  onReopen: () => void;
  onGoBack?: () => void;
  reopenLabel?: string;
  busy?: boolean;
}) {
  return (
    <div className="flex w-full max-w-[460px] flex-col items-center gap-5 text-center" data-testid="awaiting-browser">
      <div className="ov-stagger ov-stagger-0">
        <StatusLabel>Awaiting Browser</StatusLabel>
      </div>
      <div className="ov-stagger ov-stagger-1">
        <Headline first="Continue in your" second="browser." />
      </div>
      <p className="ov-stagger ov-stagger-2 max-w-[380px] text-[14px] text-white/55">
        We opened a window for you. Finish signing in and Zandrel will pick it up automatically.
      </p>
      <div className="ov-stagger ov-stagger-3 flex gap-3">
        {onGoBack && (
          <button type="button" className="ov-outline h-9 px-4" onClick={onGoBack}>
            Go back
          </button>
        )}
        <button type="button" className="ov-outline h-9 px-4" onClick={onReopen} disabled={busy}>
          {busy ? "Opening…" : reopenLabel}
        </button>
      </div>
    </div>
  );
}

export function SignInFailedPanel({
  title = "Sign-in failed",
  message,
  onRetry,
  onGoBack,
  retryBusy = false,
}: {
  title?: string;
  message: string;
  onRetry: () => void;
  onGoBack?: () => void;
  retryBusy?: boolean;
}) {
  return (
    <div className="flex w-full max-w-[440px] flex-col items-center gap-5 text-center" data-testid="sign-in-failed">
      <div className="ov-stagger ov-stagger-0">
        <StatusLabel>{title}</StatusLabel>
      </div>
      <div className="ov-stagger ov-stagger-1">
        <Headline first="Something" second="went wrong." />
      </div>
      <div className="ov-stagger ov-stagger-2 w-full break-words rounded-lg border border-red-500/30 bg-red-500/[0.06] p-3 text-[12px] text-white/80">
        {message}
      </div>
      <div className="ov-stagger ov-stagger-3 flex gap-3">
        {onGoBack && (
          <button type="button" className="ov-outline h-9 px-4" onClick={onGoBack}>
            Go back
          </button>
        )}
        <button type="button" className="ov-outline h-9 px-4" onClick={onRetry} disabled={retryBusy}>
          {retryBusy ? "Opening…" : "Try again"}
        </button>
      </div>
    </div>
  );
}

/**
 * The text of the last failed sign-in start, kept outside the screens: while a sign-in starts the
 * routing swaps the sign-in screen for the pending screen, so the screen that made the attempt is
 * gone when the failure arrives. Cleared by the next attempt.
 */
export const signInFailure = (() => {
  let text: string | null = null;
  const listeners = new Set<() => void>();
  return {
    get: () => text,
    set(next: string | null) {
      if (next === text) return;
      text = next;
      for (const l of listeners) l();
    },
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
})();

function failureText(err: unknown): string {
  return err instanceof Error ? err.message : typeof err === "string" ? err : "Login failed";
}

/** Starts a browser sign-in, keeping the text of a failure for the sign-in screen. */
function startSignIn(startLogin: () => Promise<void>): Promise<void> {
  signInFailure.set(null);
  return startLogin().catch((err: unknown) => {
    console.error("Login failed:", err);
    signInFailure.set(failureText(err));
    throw err;
  });
}

export function SignInScreen() {
  const { status, error: storeError, startLogin } = useAuth();
  const failure = useSyncExternalStore(signInFailure.subscribe, signInFailure.get);
  // A failed start (kept above with the text it failed with) or, failing that, the error the
  // store holds after a rejected callback or a failed start elsewhere.
  const error = failure ?? (status === "error" ? storeError : null);
  // Signed out with a message: the core's word on how long a sign-in will last (no usable keyring).
  const notice = !error && status === "unauthenticated" ? storeError : null;
  const loading = status === "loading";

  const signIn = () => {
    startSignIn(startLogin).catch(() => undefined);
  };

  const signInRef = useRef(signIn);
  signInRef.current = signIn;
  useEffect(() => {
    if (loading) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Enter") {
        e.preventDefault();
        signInRef.current();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [loading]);

  if (loading) {
    return (
      <SignInFrame>
        <AwaitingBrowserScreen onReopen={signIn} />
      </SignInFrame>
    );
  }

  return (
    <SignInFrame>
      <div className="flex w-full max-w-[520px] flex-col items-center gap-6 text-center" data-testid="sign-in-screen" {...firstScreen(true)}>
        <div className="ov-stagger ov-stagger-0 flex flex-col items-center gap-3">
          <LogoWithHalo size={40} />
          <p className="ov-logo-tagline text-[11px] italic text-white/50">Speak. Ship at the speed of thought.</p>
        </div>
        <div className="ov-stagger ov-stagger-2">
          <Headline first="Welcome to" second="Zandrel." size="clamp(1.75rem, 4.2vw, 2.5rem)" />
        </div>
        <p className="ov-stagger ov-stagger-3 max-w-[400px] text-[13px] text-white/55">
          Privacy-first voice dictation. Hold a key, <span className="text-white">speak</span>, and your words land wherever
          your cursor is — on-device, no cloud.
        </p>
        <div className="ov-stagger ov-stagger-4 flex w-full max-w-[340px] flex-col gap-2.5">
          <button
            type="button"
            onClick={signIn}
            className="ov-primary ov-ship relative flex h-10 cursor-pointer items-center justify-center gap-2 overflow-hidden rounded-[10px] bg-white text-[14px] font-semibold text-black transition-transform hover:-translate-y-px"
          >
            <span className="ov-sheen" aria-hidden />
            <Globe className="size-4" />
            Sign in with Browser
            <ArrowRight className="ov-arrow size-4" />
          </button>
          <button
            type="button"
            className="ov-outline h-9"
            onClick={() => openExternal(`${serviceUrls.webUrl}/signup`, "Failed to open signup url:")}
          >
            Create an account
          </button>
        </div>
        {error && (
          <div
            className="ov-stagger ov-stagger-5 w-full max-w-[340px] rounded-lg border border-red-500/30 bg-red-500/[0.06] p-3 text-left"
            role="alert"
          >
            <div className="font-mono text-[10px] uppercase tracking-[0.22em] text-red-300">Sign-in failed</div>
            <div className="mt-1 text-[12px] text-white/80">{error}</div>
            <button
              type="button"
              className="ov-outline mt-2 h-7 px-3 text-[12px]"
              onClick={() => {
                signInFailure.set(null);
                window.location.reload();
              }}
            >
              Retry
            </button>
          </div>
        )}
        {notice && (
          <div
            className="ov-stagger ov-stagger-5 w-full max-w-[400px] rounded-lg border border-amber-400/30 bg-amber-400/[0.06] p-3 text-left"
            role="status"
            data-testid="sign-in-notice"
          >
            <div className="font-mono text-[10px] uppercase tracking-[0.22em] text-amber-200">Sign-in not kept</div>
            <div className="mt-1 text-[12px] leading-relaxed text-white/80">{notice}</div>
          </div>
        )}
        <p className="ov-stagger ov-stagger-6 text-[11px] text-white/50">
          By signing in, you agree to our{" "}
          <button
            type="button"
            className="cursor-pointer underline decoration-white/20 hover:text-white/70"
            onClick={() => openExternal(`${serviceUrls.webUrl}/terms-of-service`, "Failed to open url:")}
          >
            Terms
          </button>{" "}
          &amp;{" "}
          <button
            type="button"
            className="cursor-pointer underline decoration-white/20 hover:text-white/70"
            onClick={() => openExternal(`${serviceUrls.webUrl}/privacy-policy`, "Failed to open url:")}
          >
            Privacy
          </button>
          .
        </p>
      </div>
    </SignInFrame>
  );
}

export function SignInPendingScreen() {
  const { status, error, startLogin } = useAuth();
  const [busy, setBusy] = useState(false);
  // Back to the sign-in screen; the core closes the abandoned sign-in's callback listener.
  const store = useAuthStoreInstance();
  const goBack = () => store.cancelLogin();
  const retry = async () => {
    setBusy(true);
    try {
      await startSignIn(startLogin);
    } catch {
      // the store holds the failure
    } finally {
      setBusy(false);
    }
  };
  return (
    <SignInFrame>
      {status === "error" && error ? (
        <SignInFailedPanel title="Sign in failed" message={error} onRetry={retry} onGoBack={goBack} retryBusy={busy} />
      ) : (
        <AwaitingBrowserScreen onReopen={retry} onGoBack={goBack} busy={busy} />
      )}
    </SignInFrame>
  );
}

export function WelcomeBackScreen({ user, onFinish }: { user: AuthUser | null; onFinish: () => void }) {
  const finish = useRef(onFinish);
  finish.current = onFinish;
  useEffect(() => {
    let done = false;
    const end = () => {
      if (done) return;
      done = true;
      finish.current();
    };
    const timer = setTimeout(end, 1300);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Enter" || e.key === "Escape") end();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      done = true;
      clearTimeout(timer);
      window.removeEventListener("keydown", onKey);
    };
  }, []);
  // The sign-in record carries no first name: the same name as the share card's, from the e-mail.
  const firstName = displayName(user?.email);
  return (
    <SignInFrame>
      {/* One button over the whole content, named "Continue to Zandrel" and described by the greeting. */}
      <div className="relative flex flex-col items-center gap-5 text-center" data-testid="welcome-back">
        <button
          type="button"
          aria-label="Continue to Zandrel"
          aria-describedby="welcome-back-greeting"
          onClick={() => finish.current()}
          className="absolute inset-0 z-[1] cursor-pointer rounded-2xl bg-transparent"
        />
        <span className="ov-success-pop relative flex size-14 items-center justify-center">
          <span className="ov-success-glow" aria-hidden />
          <span className="relative flex size-14 items-center justify-center rounded-full bg-gradient-to-br from-[rgb(52,211,153)] to-[rgb(5,150,105)] shadow-[0_0_24px_rgba(16,185,129,0.45)]">
            <Check className="size-7 text-white" strokeWidth={2.5} />
          </span>
        </span>
        <span className="ov-stagger ov-stagger-1">
          <Logo size={40} />
        </span>
        <span id="welcome-back-greeting" aria-hidden className="flex flex-col items-center gap-5">
          <span className="ov-stagger ov-stagger-2 ov-headline" style={{ fontSize: "clamp(1.75rem, 4.2vw, 2.5rem)" }}>
            Welcome back, <span className="ov-headline-fade">{firstName}</span>.
          </span>
          <span className="ov-stagger ov-stagger-3 font-mono text-[10px] uppercase tracking-[0.28em] text-white/50">Ready to ship</span>
        </span>
      </div>
    </SignInFrame>
  );
}
