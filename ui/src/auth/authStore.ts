// The page's sign-in store in its views: the provider and the hooks over the store of
// authStoreCore.ts, which this module also re-exports.
import { useEffect, useSyncExternalStore, type ReactNode } from "react";
import { requiredContext } from "@/lib/requiredContext";
import { AuthStore, type AuthStoreState } from "./authStoreCore";

export * from "./authStoreCore";

// ---- the page's store in its views ----

const AuthStoreContext = requiredContext<AuthStore>("sign-in store", "AuthStoreProvider");

/** Gives the views below the page's sign-in store. */
export function AuthStoreProvider({ store, children }: { store: AuthStore; children?: ReactNode }) {
  return AuthStoreContext.provide(store, children);
}

/** The page's sign-in store (from the nearest AuthStoreProvider). */
export const useAuthStoreInstance: () => AuthStore = AuthStoreContext.use;

export function useAuthStore<T>(selector: (s: AuthStoreState) => T): T {
  const store = useAuthStoreInstance();
  return useSyncExternalStore(store.subscribe, () => selector(store.getState()));
}

export function useAuth() {
  const store = useAuthStoreInstance();
  const s = useSyncExternalStore(store.subscribe, store.getState);
  useEffect(() => {
    if (!store.getState().initialized) void store.initialize();
    const update = () => store.setOnlineStatus(navigator.onLine);
    update();
    window.addEventListener("online", update);
    window.addEventListener("offline", update);
    return () => {
      window.removeEventListener("online", update);
      window.removeEventListener("offline", update);
    };
  }, [store]);
  return {
    status: s.status,
    user: s.user,
    isAuthenticated: s.isAuthenticated,
    isOnline: s.isOnline,
    error: s.error,
    isLoading: s.status === "loading",
    isSessionExpired: s.status === "session_expired",
    initialized: s.initialized,
    startLogin: store.startLogin,
    logout: store.logout,
    refreshTokens: store.refreshTokens,
    checkSession: store.checkSession,
    clearError: store.clearError,
  };
}

export function useIsAuthenticated(): boolean {
  const store = useAuthStoreInstance();
  const initialized = useAuthStore((s) => s.initialized);
  const authenticated = useAuthStore((s) => s.isAuthenticated);
  useEffect(() => {
    if (!store.getState().initialized) void store.initialize();
  }, [store]);
  return initialized ? authenticated : false;
}
