// A sign-in store a test can also put into a state directly (the page's only changes through the core).
import { AuthStore, type AuthStoreState } from "@/auth/authStore";

export class TestAuthStore extends AuthStore {
  set(patch: Partial<AuthStoreState>): void {
    this.patch(patch);
  }
}
