// What a page waits for as it starts, shared by its root view and the pill's first frame.
import { isReconnecting, type AuthStore } from "@/auth/authStoreCore";

/** Resolves once the page has loaded (at once when it already has). */
export function pageLoaded(): Promise<void> {
  if (document.readyState === "complete") return Promise.resolve();
  return new Promise((resolve) => window.addEventListener("load", () => resolve(), { once: true }));
}

/** Resolves once the page's sign-in state passes `holds`, or once `orWhen` has resolved. */
export function authReaches(auth: AuthStore, holds: (s: ReturnType<AuthStore["getState"]>) => boolean, orWhen?: Promise<void>): Promise<void> {
  return new Promise((resolve) => {
    let stop = () => {};
    const done = () => {
      stop();
      resolve();
    };
    if (holds(auth.getState())) return done();
    stop = auth.subscribe(() => {
      if (holds(auth.getState())) done();
    });
    void orWhen?.then(done);
  });
}

/** How long a pill with a model waits for the session check before its view, at most. */
export const SESSION_WAIT_MS = 150;

/**
 * Resolves once the session check is over (the pill at rest, or signed out), or after `boundMs`: a
 * session check that takes long (a locked keyring) leaves the pill to show it reconnects meanwhile.
 */
export function sessionChecked(auth: AuthStore, boundMs: number = SESSION_WAIT_MS): Promise<void> {
  const bound = new Promise<void>((resolve) => setTimeout(resolve, boundMs));
  return authReaches(auth, (s) => s.initialized && !isReconnecting(s), bound);
}
