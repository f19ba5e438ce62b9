// The per-window sign-in state. The core owns the session and pushes every change with
// `auth-state-changed`; this store mirrors it, starts browser sign-ins, completes callbacks
// and keeps the access token fresh (heartbeat, focus and before API calls). The page builds one
// (pageAuth.ts) and hands it to its views through AuthStoreProvider (authStore.ts); tests build a
// fresh one over the mock bridge and fake timers. Free of React, so the page's first frame can wait
// for its session check before the views' modules are in.
import {
  errorText,
  invoke as platformInvoke,
  listen as platformListen,
  opener as platformOpener,
  type AuthState,
  type AuthStatus,
  type AuthUser,
  type Invoke,
  type Listen,
} from "@/platform";
import { Observable } from "@/lib/observable";
import { recordBreadcrumb, reportError } from "@/telemetry";
import { AUTH_CALLBACK_URL, AUTH_PROTOCOL, serviceUrls } from "@/api/serviceUrls";

export interface AuthStoreState {
  status: AuthStatus;
  user: AuthUser | null;
  isAuthenticated: boolean;
  isOnline: boolean;
  error: string | null;
  tokenExpiryMs: number | null;
  hasRefreshToken: boolean;
  initialized: boolean;
}

/** Signed out while the session is still being checked or renewed: the pill shows it reconnects. */
export function isReconnecting(s: Pick<AuthStoreState, "isAuthenticated" | "status" | "hasRefreshToken">): boolean {
  return !s.isAuthenticated && (s.status === "idle" || s.status === "loading" || (s.status === "session_expired" && s.hasRefreshToken));
}

/** The timers the store waits with (the page's; a test's fake ones). */
export interface AuthTimers {
  setTimeout(run: () => void, ms: number): unknown;
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

/** What the store uses of the page: the bridge, the browser opener, the clock, timers and focus. */
export interface AuthDeps {
  invoke: Invoke;
  listen: Listen;
  opener: { openUrl(url: string): Promise<void> };
  now(): number;
  timers: AuthTimers;
  /** Calls `check` whenever the window comes to the front; returns the undo. */
  watchFocus(check: () => void): () => void;
}

/** The page's own: each call goes to the global at call time, so fake timers installed later apply. */
export function platformAuthDeps(): AuthDeps {
  return {
    invoke: platformInvoke,
    listen: platformListen,
    opener: platformOpener,
    now: () => Date.now(),
    timers: {
      setTimeout: (run, ms) => setTimeout(run, ms),
      setInterval: (run, ms) => setInterval(run, ms),
      clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
    },
    watchFocus(check) {
      if (typeof window === "undefined") return () => undefined;
      const onVisible = () => {
        if (document.visibilityState === "visible") check();
      };
      document.addEventListener("visibilitychange", onVisible);
      window.addEventListener("focus", check);
      return () => {
        document.removeEventListener("visibilitychange", onVisible);
        window.removeEventListener("focus", check);
      };
    },
  };
}

export const timing = {
  heartbeatMs: 30_000,
  refreshAheadMs: 5 * 60_000,
  refreshAttempts: 4,
  loginPollRounds: 120,
  loginPollMs: 1_000,
  callbackPollReads: 4,
  callbackPollMs: 125,
};

export const SESSION_EXPIRED_TEXT = "Session expired. Please sign in again.";
export const INIT_FAILED_TEXT = "Failed to initialize authentication";
export const DISK_FULL_TEXT = "Your disk is full. Free up space to keep Zandrel signed in.";

const TERMINAL_PHRASES = [
  "invalid or expired token",
  "re-authentication required",
  "no refresh token available",
  "no stored credentials",
  "user not found for token refresh",
  "device mismatch",
  "decryption failed",
  "stored credentials are invalid",
  "auth_refresh_revoked",
];

export function isTerminalRefreshError(err: unknown): boolean {
  const text = errorText(err).toLowerCase();
  return TERMINAL_PHRASES.some((p) => text.includes(p));
}

export function isDiskFullError(err: unknown): boolean {
  const text = errorText(err).toLowerCase();
  return text.includes("storage_full") || text.includes("no space left on device");
}

export function isAuthCallbackUrl(url: string): boolean {
  try {
    const parsed = new URL(url);
    // Non-special schemes keep the host in `host` and the rest in `pathname` in current engines.
    return parsed.protocol === `${AUTH_PROTOCOL}:` && parsed.host === "auth" && parsed.pathname === "/callback";
  } catch {
    return false;
  }
}

const signedOut = { isAuthenticated: false, user: null, tokenExpiryMs: null, hasRefreshToken: false } as const;

const initialState = (): AuthStoreState => ({
  status: "idle",
  user: null,
  isAuthenticated: false,
  isOnline: true,
  error: null,
  tokenExpiryMs: null,
  hasRefreshToken: false,
  initialized: false,
});

export class AuthStore extends Observable<AuthStoreState> {
  private initInFlight: Promise<void> | null = null;
  private refreshInFlight: Promise<boolean> | null = null;
  private heartbeat: unknown = null;
  private unwatchFocus: (() => void) | null = null;
  private handlingCallback = false;
  private windowLabel = "unknown";
  private refreshOwner = true;
  private loginGeneration = 0;
  private unlisteners: (() => void)[] = [];
  // The core closing an abandoned sign-in's listener; the next sign-in starts after it.
  private cancelInFlight: Promise<void> | null = null;
  // The core's reason when the account storage could not be opened; a sign-in tries again first.
  private initFailure: string | null = null;
  // Whether the store has been loading while nobody was signed in (the start's session check, a
  // sign-in) since a signed-in session was last greeted: the welcome screen greets the session that
  // follows. Kept by the store itself, as the page starts its session check before the window's view
  // renders.
  private signedOutLoadingSeen = false;

  constructor(private readonly deps: AuthDeps = platformAuthDeps()) {
    super(initialState());
    // The first listener: it has seen the change before any view that asks for the welcome.
    this.subscribe(() => {
      const s = this.getState();
      if (s.status === "loading" && !s.isAuthenticated) this.signedOutLoadingSeen = true;
    });
  }

  /** Stops the heartbeat, the focus watch and the event subscriptions (a page that goes). */
  dispose(): void {
    this.stopRefreshHeartbeat();
    this.unwatchFocus?.();
    this.unwatchFocus = null;
    for (const u of this.unlisteners) u();
    this.unlisteners = [];
    this.loginGeneration += 1;
  }

  private sleep(ms: number): Promise<void> {
    return new Promise<void>((resolve) => void this.deps.timers.setTimeout(resolve, ms));
  }

  private needsRefresh(): boolean {
    const s = this.getState();
    return s.hasRefreshToken && s.tokenExpiryMs !== null && s.tokenExpiryMs - this.deps.now() < timing.refreshAheadMs;
  }

  private startRefreshHeartbeat(): void {
    if (!this.refreshOwner || this.heartbeat !== null) return;
    this.heartbeat = this.deps.timers.setInterval(() => {
      if (this.needsRefresh()) void this.refreshTokens();
    }, timing.heartbeatMs);
  }

  private stopRefreshHeartbeat(): void {
    if (this.heartbeat !== null) this.deps.timers.clearInterval(this.heartbeat);
    this.heartbeat = null;
  }

  private installFocusRefresh(): void {
    if (!this.refreshOwner || this.unwatchFocus !== null) return;
    this.unwatchFocus = this.deps.watchFocus(() => {
      if (this.needsRefresh()) void this.refreshTokens();
    });
  }

  applyAuthState = (record: AuthState): void => {
    this.patch({
      status: record.status,
      isAuthenticated: record.isAuthenticated,
      user: record.user,
      error: record.error,
      tokenExpiryMs: record.tokenExpiryMs,
      hasRefreshToken: record.hasRefreshToken,
    });
    if (record.isAuthenticated && record.hasRefreshToken && record.tokenExpiryMs !== null) this.startRefreshHeartbeat();
    else this.stopRefreshHeartbeat();
  };

  private setErrorShape(message: string): void {
    this.patch({ ...signedOut, status: "error", error: message });
  }

  private async pollAuthState(): Promise<AuthState | null> {
    let last: AuthState | null = null;
    for (let i = 0; i < timing.callbackPollReads; i++) {
      if (i > 0) await this.sleep(timing.callbackPollMs);
      try {
        last = await this.deps.invoke("get_auth_state");
      } catch {
        return null;
      }
      if (last.isAuthenticated) return last;
    }
    return last;
  }

  handleAuthCallbackUrl = async (url: string): Promise<void> => {
    const s = this.getState();
    if (!isAuthCallbackUrl(url) || this.handlingCallback || s.isAuthenticated || s.status !== "loading") return;
    this.handlingCallback = true;
    try {
      const query = new URL(url).searchParams;
      const code = query.get("code");
      const desktopCode = query.get("desktopCode");
      const state = query.get("state");
      const oauthState = query.get("oauthState");
      const redirectUri = query.get("redirectUri");
      if (query.get("error") !== null) return this.setErrorShape("Authentication failed. Please try signing in again.");
      if (!code && !desktopCode) return this.setErrorShape("Invalid auth callback - missing code or desktopCode");
      if (!state) return this.setErrorShape("Invalid auth callback - missing state parameter");
      if (code && !oauthState) return this.setErrorShape("Invalid auth callback - missing oauthState parameter");
      if (code && redirectUri !== null && redirectUri !== `${serviceUrls.webUrl}/auth/callback`) {
        return this.setErrorShape("Invalid auth callback. Please restart the login flow.");
      }
      try {
        const record = await this.deps.invoke("handle_auth_callback", {
          code: code || null,
          desktopCode: desktopCode || null,
          state,
          oauthState: oauthState || null,
          redirectUri: redirectUri || null,
        });
        this.applyAuthState(record);
      } catch (err) {
        const message = err instanceof Error ? err.message : typeof err === "string" ? err : "Authentication callback failed";
        if (this.getState().isAuthenticated) return;
        const polled = await this.pollAuthState();
        if (polled) {
          this.applyAuthState(polled);
          if (polled.isAuthenticated) return;
        }
        if (message.includes("No pending auth flow")) return;
        this.setErrorShape(message);
      }
    } finally {
      this.handlingCallback = false;
    }
  };

  initialize = (): Promise<void> => {
    if (this.getState().initialized) return Promise.resolve();
    if (this.initInFlight) return this.initInFlight;
    const { invoke, listen } = this.deps;
    this.initInFlight = (async () => {
      try {
        // The label is asked for beside the storage's opening (a keyring's answer can take a while).
        const label = invoke("get_window_label").catch((err: unknown) => {
          console.error("Failed to resolve window label in auth store:", err);
          return "unknown";
        });
        await invoke("init_auth");
        this.windowLabel = await label;
        this.refreshOwner = this.windowLabel === "main" || this.windowLabel === "dashboard" || this.windowLabel === "unknown";
        const takesCallbacks = () => this.windowLabel === "dashboard" || this.windowLabel === "unknown";
        this.unlisteners.push(await listen("auth-state-changed", (payload) => this.applyAuthState(payload)));
        const onDeepLink = (payload: unknown) => {
          if (!takesCallbacks()) return;
          if (typeof payload === "string" && isAuthCallbackUrl(payload)) void this.handleAuthCallbackUrl(payload);
        };
        this.unlisteners.push(await listen("deep-link://open", onDeepLink));
        this.unlisteners.push(await listen("deep-link-open", onDeepLink));
        // The core completed a browser sign-in's callback itself and it failed: the sign-in this
        // window waits for is over, with the core's reason. (Its deep-link-open follows and is then
        // no longer taken for a pending sign-in's callback.)
        this.unlisteners.push(
          await listen("auth-callback-failed", (reason) => {
            if (!takesCallbacks()) return;
            const s = this.getState();
            if (s.isAuthenticated || s.status !== "loading") return;
            this.setErrorShape(typeof reason === "string" && reason.trim() !== "" ? reason : "Authentication callback failed");
          }),
        );
        this.installFocusRefresh();
        await this.checkSession();
        this.initFailure = null;
        this.patch({ initialized: true });
      } catch (err) {
        console.error("Failed to initialize auth:", err);
        for (const u of this.unlisteners) u();
        this.unlisteners = [];
        // The core says what is missing (a keyring, a folder, a key file) and what to do: show it.
        const reason = errorText(err);
        this.initFailure = reason;
        this.patch({
          ...signedOut,
          status: "error",
          error: reason ? `${INIT_FAILED_TEXT}: ${reason}` : INIT_FAILED_TEXT,
          initialized: true,
        });
      } finally {
        this.initInFlight = null;
      }
    })();
    return this.initInFlight;
  };

  checkSession = async (): Promise<boolean> => {
    this.patch({ status: "loading" });
    try {
      const record = await this.deps.invoke("check_session");
      this.applyAuthState(record);
      return record.isAuthenticated;
    } catch (err) {
      console.error("Session check failed:", err);
      this.patch({ ...signedOut, status: "unauthenticated", error: null });
      return false;
    }
  };

  startLogin = async (): Promise<void> => {
    if (this.initFailure !== null) {
      // Without its storage the core can only answer "Storage not initialized": open it again, and
      // if that still fails, the sign-in fails with the reason why.
      this.patch({ initialized: false });
      await this.initialize();
      if (this.initFailure !== null) throw new Error(this.getState().error ?? INIT_FAILED_TEXT);
    }
    this.loginGeneration += 1;
    const generation = this.loginGeneration;
    this.patch({ status: "loading", error: null });
    try {
      // A sign-in given up a moment ago is closed first, so its closing cannot end this one.
      if (this.cancelInFlight) await this.cancelInFlight;
      if (generation !== this.loginGeneration) return;
      const url = await this.deps.invoke("start_web_login", { redirectUri: AUTH_CALLBACK_URL });
      await this.deps.opener.openUrl(url);
    } catch (err) {
      this.setErrorShape(err instanceof Error ? err.message : "Login failed");
      throw err;
    }
    void (async () => {
      for (let i = 0; i < timing.loginPollRounds; i++) {
        await this.sleep(timing.loginPollMs);
        const s = this.getState();
        if (generation !== this.loginGeneration || s.isAuthenticated || s.status === "error" || s.status === "unauthenticated") return;
        try {
          const record = await this.deps.invoke("get_auth_state");
          if (generation !== this.loginGeneration) return;
          if (record.isAuthenticated) {
            console.info("[AUTH] Auth poll detected successful login");
            this.applyAuthState(record);
            return;
          }
        } catch (err) {
          recordBreadcrumb("auth", "login_poll.invoke_failed", { iteration: i, error: errorText(err) }, "warning");
        }
      }
    })();
  };

  cancelLogin = (): void => {
    this.loginGeneration += 1;
    this.patch({ status: "unauthenticated", error: null });
    const cancel = this.deps
      .invoke("cancel_web_login")
      .then(() => undefined)
      .catch((err: unknown) => console.error("Failed to close the abandoned sign-in:", err))
      .finally(() => {
        if (this.cancelInFlight === cancel) this.cancelInFlight = null;
      });
    this.cancelInFlight = cancel;
  };

  logout = async (): Promise<void> => {
    this.loginGeneration += 1;
    this.stopRefreshHeartbeat();
    try {
      await this.deps.invoke("logout");
    } catch (err) {
      console.error("Logout failed:", err);
    }
    this.patch({ ...signedOut, status: "unauthenticated", error: null });
  };

  refreshTokens = (): Promise<boolean> => {
    if (this.refreshInFlight) return this.refreshInFlight;
    this.refreshInFlight = (async () => {
      let lastError: unknown = null;
      for (let attempt = 1; attempt <= timing.refreshAttempts; attempt++) {
        try {
          const record = await this.deps.invoke("refresh_tokens");
          if (!record) return false;
          this.applyAuthState(record);
          return true;
        } catch (err) {
          lastError = err;
          if (isTerminalRefreshError(err) || isDiskFullError(err) || attempt === timing.refreshAttempts) break;
          const wait = 2 ** attempt * 1000;
          console.warn(`Token refresh attempt ${attempt} failed, retrying in ${wait}ms...`);
          await this.sleep(wait);
        }
      }
      console.error("Token refresh failed:", lastError);
      if (isTerminalRefreshError(lastError)) {
        this.stopRefreshHeartbeat();
        this.patch({ ...signedOut, status: "session_expired", error: SESSION_EXPIRED_TEXT });
      } else if (isDiskFullError(lastError)) {
        this.patch({ error: DISK_FULL_TEXT });
      }
      return false;
    })().finally(() => {
      this.refreshInFlight = null;
    });
    return this.refreshInFlight;
  };

  handleAuthFailure = async (reason: string): Promise<void> => {
    const before = this.getState();
    const recoverable = before.isAuthenticated || before.hasRefreshToken;
    try {
      const record = await this.deps.invoke("check_session");
      this.applyAuthState(record);
      if (record.isAuthenticated) return;
      if (!recoverable && !record.isAuthenticated && !record.hasRefreshToken) return;
    } catch (err) {
      reportError(err, {
        category: "auth",
        tags: { "auth.failure_source": "handleAuthFailure.check_session" },
        extras: { reason, hadRecoverableSession: recoverable },
      });
      if (!recoverable) {
        this.patch({ ...signedOut, status: "unauthenticated", error: null });
        return;
      }
    }
    this.stopRefreshHeartbeat();
    this.patch({ ...signedOut, status: "session_expired", error: reason.trim() !== "" ? reason : SESSION_EXPIRED_TEXT });
  };

  clearError = (): void => {
    this.patch({ error: null });
  };

  setOnlineStatus = (online: boolean): void => {
    this.patch({ isOnline: online });
  };

  /** True once for a signed-in session that followed loading while signed out (the welcome is due). */
  takeWelcomeDue = (): boolean => {
    const s = this.getState();
    if (!this.signedOutLoadingSeen || !s.isAuthenticated || s.status !== "authenticated") return false;
    this.signedOutLoadingSeen = false;
    return true;
  };
}
