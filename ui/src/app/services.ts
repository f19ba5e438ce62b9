// Connects the layers that must not import each other: the service client reads the session
// of the page's sign-in store through the port it declares.
import { connectApiSession } from "@/api/ApiClient";
import type { AuthStore } from "@/auth/authStore";

export function connectServices(auth: AuthStore): void {
  connectApiSession(() => ({ ...auth.getState(), refreshTokens: auth.refreshTokens, handleAuthFailure: auth.handleAuthFailure }));
}
