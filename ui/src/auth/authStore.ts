// The per-window sign-in state. The core owns the session and pushes every change with
// `auth-state-changed`; this store mirrors it, starts browser sign-ins, completes callbacks
// and keeps the access token fresh (heartbeat, focus and before API calls).
import { useEffect } from "react";
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { errorText, invoke, listen, opener, type AuthState, type AuthStatus, type AuthUser } from "@/platform";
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
  initialize(): Promise<void>;
  checkSession(): Promise<boolean>;
  startLogin(): Promise<void>;
  cancelLogin(): void;
  logout(): Promise<void>;
  refreshTokens(): Promise<boolean>;
  handleAuthFailure(reason: string): Promise<void>;
  clearError(): void;
  setOnlineStatus(online: boolean): void;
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

// Per-page values beside the store.
let initInFlight: Promise<void> | null = null;
let refreshInFlight: Promise<boolean> | null = null;
let heartbeat: ReturnType<typeof setInterval> | null = null;
let focusRefreshInstalled = false;
let handlingCallback = false;
let windowLabel = "unknown";
let refreshOwner = true;
let loginGeneration = 0;
let unlisteners: (() => void)[] = [];
// The core closing an abandoned sign-in's listener; the next sign-in starts after it.
let cancelInFlight: Promise<void> | null = null;
// The core's reason when the account storage could not be opened; a sign-in tries again first.
let initFailure: string | null = null;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function needsRefresh(): boolean {
  const s = authStore.getState();
  return s.hasRefreshToken && s.tokenExpiryMs !== null && s.tokenExpiryMs - Date.now() < timing.refreshAheadMs;
}

function startRefreshHeartbeat(): void {
  if (!refreshOwner || heartbeat !== null) return;
  heartbeat = setInterval(() => {
    if (needsRefresh()) void authStore.getState().refreshTokens();
  }, timing.heartbeatMs);
}

function stopRefreshHeartbeat(): void {
  if (heartbeat !== null) clearInterval(heartbeat);
  heartbeat = null;
}

function installFocusRefresh(): void {
  if (!refreshOwner || focusRefreshInstalled || typeof window === "undefined") return;
  focusRefreshInstalled = true;
  const check = () => {
    if (needsRefresh()) void authStore.getState().refreshTokens();
  };
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") check();
  });
  window.addEventListener("focus", check);
}

export function applyAuthState(record: AuthState): void {
  authStore.setState({
    status: record.status,
    isAuthenticated: record.isAuthenticated,
    user: record.user,
    error: record.error,
    tokenExpiryMs: record.tokenExpiryMs,
    hasRefreshToken: record.hasRefreshToken,
  });
  if (record.isAuthenticated && record.hasRefreshToken && record.tokenExpiryMs !== null) startRefreshHeartbeat();
  else stopRefreshHeartbeat();
}

function setErrorShape(message: string): void {
  authStore.setState({ ...signedOut, status: "error", error: message });
}

async function pollAuthState(): Promise<AuthState | null> {
  let last: AuthState | null = null;
  for (let i = 0; i < timing.callbackPollReads; i++) {
    if (i > 0) await sleep(timing.callbackPollMs);
    try {
      last = await invoke("get_auth_state");
    } catch {
      return null;
    }
    if (last.isAuthenticated) return last;
  }
  return last;
}

export async function handleAuthCallbackUrl(url: string): Promise<void> {
  const s = authStore.getState();
  if (!isAuthCallbackUrl(url) || handlingCallback || s.isAuthenticated || s.status !== "loading") return;
  handlingCallback = true;
  try {
    const query = new URL(url).searchParams;
    const code = query.get("code");
    const desktopCode = query.get("desktopCode");
    const state = query.get("state");
    const oauthState = query.get("oauthState");
    const redirectUri = query.get("redirectUri");
    if (query.get("error") !== null) return setErrorShape("Authentication failed. Please try signing in again.");
    if (!code && !desktopCode) return setErrorShape("Invalid auth callback - missing code or desktopCode");
    if (!state) return setErrorShape("Invalid auth callback - missing state parameter");
    if (code && !oauthState) return setErrorShape("Invalid auth callback - missing oauthState parameter");
    if (code && redirectUri !== null && redirectUri !== `${serviceUrls.webUrl}/auth/callback`) {
      return setErrorShape("Invalid auth callback. Please restart the login flow.");
    }
    try {
      const record = await invoke("handle_auth_callback", {
        code: code || null,
        desktopCode: desktopCode || null,
        state,
        oauthState: oauthState || null,
        redirectUri: redirectUri || null,
      });
      applyAuthState(record);
    } catch (err) {
      const message = err instanceof Error ? err.message : typeof err === "string" ? err : "Authentication callback failed";
      if (authStore.getState().isAuthenticated) return;
      const polled = await pollAuthState();
      if (polled) {
        applyAuthState(polled);
        if (polled.isAuthenticated) return;
      }
      if (message.includes("No pending auth flow")) return;
      setErrorShape(message);
    }
  } finally {
    handlingCallback = false;
  }
}

export const authStore = createStore<AuthStoreState>()((set, get) => ({
  status: "idle",
  user: null,
  isAuthenticated: false,
  isOnline: true,
  error: null,
  tokenExpiryMs: null,
  hasRefreshToken: false,
  initialized: false,

  async initialize() {
    if (get().initialized) return;
    if (initInFlight) return initInFlight;
    initInFlight = (async () => {
      try {
        // The label is asked for beside the storage's opening (a keyring's answer can take a while).
        const label = invoke("get_window_label").catch((err: unknown) => {
          console.error("Failed to resolve window label in auth store:", err);
          return "unknown";
        });
        await invoke("init_auth");
        windowLabel = await label;
        refreshOwner = windowLabel === "main" || windowLabel === "dashboard" || windowLabel === "unknown";
        unlisteners.push(await listen("auth-state-changed", (payload) => applyAuthState(payload)));
        const onDeepLink = (payload: unknown) => {
          if (windowLabel !== "dashboard" && windowLabel !== "unknown") return;
          if (typeof payload === "string" && isAuthCallbackUrl(payload)) void handleAuthCallbackUrl(payload);
        };
        unlisteners.push(await listen("deep-link://open", onDeepLink));
        unlisteners.push(await listen("deep-link-open", onDeepLink));
        // The core completed a browser sign-in's callback itself and it failed: the sign-in this
        // window waits for is over, with the core's reason. (Its deep-link-open follows and is then
        // no longer taken for a pending sign-in's callback.)
        unlisteners.push(
          await listen("auth-callback-failed", (reason) => {
            if (windowLabel !== "dashboard" && windowLabel !== "unknown") return;
            const s = get();
            if (s.isAuthenticated || s.status !== "loading") return;
            setErrorShape(typeof reason === "string" && reason.trim() !== "" ? reason : "Authentication callback failed");
          }),
        );
        installFocusRefresh();
        await get().checkSession();
        initFailure = null;
        set({ initialized: true });
      } catch (err) {
        console.error("Failed to initialize auth:", err);
        for (const u of unlisteners) u();
        unlisteners = [];
        // The core says what is missing (a keyring, a folder, a key file) and what to do: show it.
        const reason = errorText(err);
        initFailure = reason;
        set({
          ...signedOut,
          status: "error",
          error: reason ? `${INIT_FAILED_TEXT}: ${reason}` : INIT_FAILED_TEXT,
          initialized: true,
        });
      } finally {
        initInFlight = null;
      }
    })();
    return initInFlight;
  },

  async checkSession() {
    set({ status: "loading" });
    try {
      const record = await invoke("check_session");
      applyAuthState(record);
      return record.isAuthenticated;
    } catch (err) {
      console.error("Session check failed:", err);
      set({ ...signedOut, status: "unauthenticated", error: null });
      return false;
    }
  },

  async startLogin() {
    if (initFailure !== null) {
      // Without its storage the core can only answer "Storage not initialized": open it again, and
      // if that still fails, the sign-in fails with the reason why.
      set({ initialized: false });
      await get().initialize();
      if (initFailure !== null) throw new Error(get().error ?? INIT_FAILED_TEXT);
    }
    loginGeneration += 1;
    const generation = loginGeneration;
    set({ status: "loading", error: null });
    try {
      // A sign-in given up a moment ago is closed first, so its closing cannot end this one.
      if (cancelInFlight) await cancelInFlight;
      if (generation !== loginGeneration) return;
      const url = await invoke("start_web_login", { redirectUri: AUTH_CALLBACK_URL });
      await opener.openUrl(url);
    } catch (err) {
      setErrorShape(err instanceof Error ? err.message : "Login failed");
      throw err;
    }
    void (async () => {
      for (let i = 0; i < timing.loginPollRounds; i++) {
        await sleep(timing.loginPollMs);
        const s = get();
        if (generation !== loginGeneration || s.isAuthenticated || s.status === "error" || s.status === "unauthenticated") return;
        try {
          const record = await invoke("get_auth_state");
          if (generation !== loginGeneration) return;
          if (record.isAuthenticated) {
            console.info("[AUTH] Auth poll detected successful login");
            applyAuthState(record);
            return;
          }
        } catch (err) {
          recordBreadcrumb("auth", "login_poll.invoke_failed", { iteration: i, error: errorText(err) }, "warning");
        }
      }
    })();
  },

  cancelLogin() {
    loginGeneration += 1;
    set({ status: "unauthenticated", error: null });
    const cancel = invoke("cancel_web_login")
      .then(() => undefined)
      .catch((err: unknown) => console.error("Failed to close the abandoned sign-in:", err))
      .finally(() => {
        if (cancelInFlight === cancel) cancelInFlight = null;
      });
    cancelInFlight = cancel;
  },

  async logout() {
    loginGeneration += 1;
    stopRefreshHeartbeat();
    try {
      await invoke("logout");
    } catch (err) {
      console.error("Logout failed:", err);
    }
    set({ ...signedOut, status: "unauthenticated", error: null });
  },

  refreshTokens() {
    if (refreshInFlight) return refreshInFlight;
    refreshInFlight = (async () => {
      let lastError: unknown = null;
      for (let attempt = 1; attempt <= timing.refreshAttempts; attempt++) {
        try {
          const record = await invoke("refresh_tokens");
          if (!record) return false;
          applyAuthState(record);
          return true;
        } catch (err) {
          lastError = err;
          if (isTerminalRefreshError(err) || isDiskFullError(err) || attempt === timing.refreshAttempts) break;
          const wait = 2 ** attempt * 1000;
          console.warn(`Token refresh attempt ${attempt} failed, retrying in ${wait}ms...`);
          await sleep(wait);
        }
      }
      console.error("Token refresh failed:", lastError);
      if (isTerminalRefreshError(lastError)) {
        stopRefreshHeartbeat();
        set({ ...signedOut, status: "session_expired", error: SESSION_EXPIRED_TEXT });
      } else if (isDiskFullError(lastError)) {
        set({ error: DISK_FULL_TEXT });
      }
      return false;
    })().finally(() => {
      refreshInFlight = null;
    });
    return refreshInFlight;
  },

  async handleAuthFailure(reason: string) {
    const before = get();
    const recoverable = before.isAuthenticated || before.hasRefreshToken;
    try {
      const record = await invoke("check_session");
      applyAuthState(record);
      if (record.isAuthenticated) return;
      if (!recoverable && !record.isAuthenticated && !record.hasRefreshToken) return;
    } catch (err) {
      reportError(err, {
        category: "auth",
        tags: { "auth.failure_source": "handleAuthFailure.check_session" },
        extras: { reason, hadRecoverableSession: recoverable },
      });
      if (!recoverable) {
        set({ ...signedOut, status: "unauthenticated", error: null });
        return;
      }
    }
    stopRefreshHeartbeat();
    set({ ...signedOut, status: "session_expired", error: reason.trim() !== "" ? reason : SESSION_EXPIRED_TEXT });
  },

  clearError() {
    set({ error: null });
  },

  setOnlineStatus(online: boolean) {
    set({ isOnline: online });
  },
}));

// Whether the store has been loading while nobody was signed in (the start's session check, a sign-in)
// since a signed-in session was last greeted: the welcome screen greets the session that follows. Kept
// by the store itself, as the page starts its session check before the window's view renders.
let signedOutLoadingSeen = false;
authStore.subscribe((s) => {
  if (s.status === "loading" && !s.isAuthenticated) signedOutLoadingSeen = true;
});

/** True once for a signed-in session that followed loading while signed out (the welcome is due). */
export function takeWelcomeDue(): boolean {
  const s = authStore.getState();
  if (!signedOutLoadingSeen || !s.isAuthenticated || s.status !== "authenticated") return false;
  signedOutLoadingSeen = false;
  return true;
}

/** Puts the store back to its first state (tests: a fresh page). */
export function resetAuthStore(): void {
  stopRefreshHeartbeat();
  for (const u of unlisteners) u();
  unlisteners = [];
  initInFlight = null;
  refreshInFlight = null;
  handlingCallback = false;
  windowLabel = "unknown";
  refreshOwner = true;
  loginGeneration += 1;
  initFailure = null;
  cancelInFlight = null;
  authStore.setState({
    status: "idle",
    user: null,
    isAuthenticated: false,
    isOnline: true,
    error: null,
    tokenExpiryMs: null,
    hasRefreshToken: false,
    initialized: false,
  });
  signedOutLoadingSeen = false;
}

export function useAuthStore<T>(selector: (s: AuthStoreState) => T): T {
  return useStore(authStore, selector);
}

export function useAuth() {
  const s = useStore(authStore);
  useEffect(() => {
    if (!authStore.getState().initialized) void authStore.getState().initialize();
    const update = () => authStore.getState().setOnlineStatus(navigator.onLine);
    update();
    window.addEventListener("online", update);
    window.addEventListener("offline", update);
    return () => {
      window.removeEventListener("online", update);
      window.removeEventListener("offline", update);
    };
  }, []);
  return {
    status: s.status,
    user: s.user,
    isAuthenticated: s.isAuthenticated,
    isOnline: s.isOnline,
    error: s.error,
    isLoading: s.status === "loading",
    isSessionExpired: s.status === "session_expired",
    initialized: s.initialized,
    startLogin: s.startLogin,
    logout: s.logout,
    refreshTokens: s.refreshTokens,
    checkSession: s.checkSession,
    clearError: s.clearError,
  };
}

export function useIsAuthenticated(): boolean {
  const initialized = useStore(authStore, (s) => s.initialized);
  const authenticated = useStore(authStore, (s) => s.isAuthenticated);
  useEffect(() => {
    if (!authStore.getState().initialized) void authStore.getState().initialize();
  }, []);
  return initialized ? authenticated : false;
}
