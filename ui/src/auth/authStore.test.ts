import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMock, flush } from "@/test/setup";
import { signedInState, signedOutState, type MockBridge } from "@/platform/mock";
import { TestAuthStore } from "@/test/authStore";
import { isTerminalRefreshError, platformAuthDeps, DISK_FULL_TEXT } from "./authStore";

let mock: MockBridge;
let auth: TestAuthStore;

// Each test is a fresh page: its own store over its own mock bridge, on fake timers.
beforeEach(() => {
  vi.useFakeTimers();
  mock = installMock({ label: "dashboard" });
  auth = new TestAuthStore();
});
afterEach(() => {
  auth.dispose();
  vi.useRealTimers();
});

describe("token refresh", () => {
  it("retries transient failures after 2, 4 and 8 s and succeeds on the fourth attempt", async () => {
    let attempts = 0;
    mock.on("refresh_tokens", () => {
      attempts += 1;
      if (attempts < 4) return Promise.reject("network unreachable");
      return { ...signedInState, tokenExpiryMs: Date.now() + 3_600_000 };
    });
    const result = auth.refreshTokens();
    await flush();
    expect(attempts).toBe(1);
    await vi.advanceTimersByTimeAsync(1_999);
    expect(attempts).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(attempts).toBe(2);
    await vi.advanceTimersByTimeAsync(4_000);
    expect(attempts).toBe(3);
    await vi.advanceTimersByTimeAsync(8_000);
    expect(await result).toBe(true);
    expect(attempts).toBe(4);
    expect(auth.getState().isAuthenticated).toBe(true);
  });

  it("stops at once on a terminal failure and expires the session", async () => {
    auth.set({ ...signedInState });
    mock.fail("refresh_tokens", "Refresh failed: Invalid Or Expired Token");
    expect(await auth.refreshTokens()).toBe(false);
    expect(mock.callsOf("refresh_tokens")).toHaveLength(1);
    expect(auth.getState()).toMatchObject({ status: "session_expired", isAuthenticated: false, hasRefreshToken: false });
  });

  it("keeps the session on a full disk and says so", async () => {
    auth.set({ ...signedInState });
    mock.fail("refresh_tokens", "write failed: No space left on device");
    expect(await auth.refreshTokens()).toBe(false);
    expect(auth.getState()).toMatchObject({ status: "authenticated", error: DISK_FULL_TEXT });
  });

  it("shares one running refresh between callers", async () => {
    const held = mock.hold("refresh_tokens");
    const a = auth.refreshTokens();
    const b = auth.refreshTokens();
    expect(a).toBe(b);
    held.resolveNext(signedInState);
    expect(await a).toBe(true);
  });

  it("the heartbeat refreshes a token that expires within five minutes on the store's clock", async () => {
    let now = 1_000_000;
    auth.dispose();
    auth = new TestAuthStore({ ...platformAuthDeps(), now: () => now });
    auth.applyAuthState({ ...signedInState, tokenExpiryMs: now + 10 * 60_000 });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(mock.callsOf("refresh_tokens")).toEqual([]);
    now += 6 * 60_000;  // the page's clock has not moved: only the store's says the token is due
    await vi.advanceTimersByTimeAsync(30_000);
    expect(mock.callsOf("refresh_tokens")).toHaveLength(1);
  });

  it.each([
    ["No refresh token available", true],
    ["AUTH_REFRESH_REVOKED", true],
    ["device mismatch detected", true],
    ["HTTP 503", false],
  ])("%s is terminal: %s", (text, terminal) => {
    expect(isTerminalRefreshError(text)).toBe(terminal);
  });
});

describe("account storage that cannot be opened", () => {
  const reason = "Failed to load secure storage key: Failed to read key file: Permission denied (os error 13)";

  it("shows the core's reason, not only that it failed", async () => {
    mock.fail("init_auth", reason);
    await auth.initialize();
    expect(auth.getState()).toMatchObject({
      initialized: true,
      status: "error",
      isAuthenticated: false,
      error: `Failed to initialize authentication: ${reason}`,
    });
  });

  it("a sign-in opens it again first, and fails with the reason while it still cannot", async () => {
    mock.fail("init_auth", reason);
    await auth.initialize();
    await expect(auth.startLogin()).rejects.toThrow(reason);
    expect(mock.callsOf("init_auth")).toHaveLength(2);
    expect(mock.callsOf("start_web_login")).toEqual([]);

    mock.answer("init_auth", null);
    mock.authState = { ...signedOutState };
    await auth.startLogin();
    expect(mock.callsOf("init_auth")).toHaveLength(3);
    expect(mock.callsOf("start_web_login")).toHaveLength(1);
    expect(auth.getState()).toMatchObject({ initialized: true, status: "loading", error: null });
  });
});

describe("initialisation and sign-in", () => {
  it("restores a stored session and follows auth-state-changed", async () => {
    await auth.initialize();
    expect(auth.getState()).toMatchObject({ initialized: true, status: "authenticated" });
    mock.fire("auth-state-changed", signedOutState);
    expect(auth.getState()).toMatchObject({ status: "unauthenticated", isAuthenticated: false });
  });

  it("asks for the window's label while the account storage opens, and checks the session after it", async () => {
    const opening = mock.hold("init_auth");
    const done = auth.initialize();
    await flush();
    expect(mock.callsOf("get_window_label")).toHaveLength(1);
    expect(mock.callsOf("check_session")).toEqual([]);
    opening.resolveNext(null);
    await done;
    expect(mock.callsOf("check_session")).toHaveLength(1);
    expect(auth.getState()).toMatchObject({ initialized: true, status: "authenticated" });
  });

  it("treats a failed window-label read as 'unknown' and still handles callbacks", async () => {
    mock.fail("get_window_label", "boom");
    mock.authState = { ...signedOutState };
    await auth.initialize();
    auth.set({ status: "loading" });
    mock.answer("handle_auth_callback", signedInState);
    mock.fire("deep-link://open", "zandrel://auth/callback?desktopCode=abc&state=s1");
    await flush(10);
    expect(mock.callsOf("handle_auth_callback")).toEqual([
      { code: null, desktopCode: "abc", state: "s1", oauthState: null, redirectUri: null },
    ]);
    expect(auth.getState().isAuthenticated).toBe(true);
  });

  it("ignores a callback in the pill window", async () => {
    mock.label = "main";
    mock.authState = { ...signedOutState };
    await auth.initialize();
    auth.set({ status: "loading" });
    mock.fire("deep-link-open", "zandrel://auth/callback?desktopCode=abc&state=s1");
    await flush(10);
    expect(mock.callsOf("handle_auth_callback")).toEqual([]);
  });

  it.each([
    ["zandrel://auth/callback?error=denied&state=s", "Authentication failed. Please try signing in again."],
    ["zandrel://auth/callback?state=s", "Invalid auth callback - missing code or desktopCode"],
    ["zandrel://auth/callback?code=c", "Invalid auth callback - missing state parameter"],
    ["zandrel://auth/callback?code=c&state=s", "Invalid auth callback - missing oauthState parameter"],
    [
      "zandrel://auth/callback?code=c&state=s&oauthState=o&redirectUri=https%3A%2F%2Fevil.example%2Fauth%2Fcallback",
      "Invalid auth callback. Please restart the login flow.",
    ],
  ])("rejects the callback %s", async (url, message) => {
    auth.set({ status: "loading" });
    await auth.handleAuthCallbackUrl(url);
    expect(auth.getState()).toMatchObject({ status: "error", error: message });
    expect(mock.callsOf("handle_auth_callback")).toEqual([]);
  });

  it("a rejected callback already completed natively ends signed in through the fallback poll", async () => {
    auth.set({ status: "loading" });
    mock.fail("handle_auth_callback", "No pending auth flow");
    mock.authState = { ...signedInState };
    await auth.handleAuthCallbackUrl("zandrel://auth/callback?desktopCode=d&state=s");
    expect(auth.getState().isAuthenticated).toBe(true);
  });

  it("a sign-in start that rejects with a plain text shows 'Login failed'", async () => {
    mock.fail("start_web_login", "Failed to start callback server: busy");
    await expect(auth.startLogin()).rejects.toBe("Failed to start callback server: busy");
    expect(auth.getState()).toMatchObject({ status: "error", error: "Login failed" });
  });

  it("opens the sign-in page and a newer sign-in stops the older poll", async () => {
    mock.authState = { ...signedOutState, status: "loading" };
    await auth.startLogin();
    expect(mock.shellCallsOf("opener.open_url")).toEqual([{ url: "https://example.com/login/zandrel?session=mock" }]);
    expect(mock.callsOf("start_web_login")).toEqual([{ redirectUri: "zandrel://auth/callback" }]);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(mock.callsOf("get_auth_state")).toHaveLength(3);
    await auth.startLogin();
    await vi.advanceTimersByTimeAsync(3_000);
    expect(mock.callsOf("get_auth_state")).toHaveLength(6); // one poll, not two
    mock.authState = { ...signedInState };
    await vi.advanceTimersByTimeAsync(1_000);
    expect(auth.getState().isAuthenticated).toBe(true);
  });

  describe("a browser sign-in the core could not complete", () => {
    const signInPending = async (label = "dashboard") => {
      mock.label = label;
      mock.authState = { ...signedOutState };
      await auth.initialize();
      await auth.startLogin();
      expect(auth.getState().status).toBe("loading");
    };

    it("ends the pending sign-in with the core's reason, and its link is not taken up again", async () => {
      await signInPending();
      mock.fire("auth-callback-failed", "Invalid or used code");
      mock.fire("deep-link-open", "zandrel://auth/callback?desktopCode=d&state=s");
      await flush(10);
      expect(auth.getState()).toMatchObject({ status: "error", error: "Invalid or used code", isAuthenticated: false });
      expect(mock.callsOf("handle_auth_callback")).toEqual([]);
    });

    it("is not shown by the pill window", async () => {
      await signInPending("main");
      mock.fire("auth-callback-failed", "Invalid or used code");
      await flush(10);
      expect(auth.getState()).toMatchObject({ status: "loading", error: null });
    });

    it("is not shown once the user went back", async () => {
      await signInPending();
      auth.cancelLogin();
      mock.fire("auth-callback-failed", "Invalid or used code");
      await flush(10);
      expect(auth.getState()).toMatchObject({ status: "unauthenticated", error: null });
    });
  });

  it("going back closes the abandoned sign-in before the next one starts", async () => {
    mock.authState = { ...signedOutState };
    await auth.initialize();
    await auth.startLogin();
    const closing = mock.hold("cancel_web_login");
    auth.cancelLogin();
    expect(auth.getState()).toMatchObject({ status: "unauthenticated", error: null });
    expect(mock.callsOf("cancel_web_login")).toHaveLength(1);

    const next = auth.startLogin();
    await flush(10);
    expect(mock.callsOf("start_web_login")).toHaveLength(1); // still only the first
    closing.resolveNext(null);
    await next;
    expect(mock.callsOf("start_web_login")).toHaveLength(2);
    expect(auth.getState().status).toBe("loading");
  });
});
