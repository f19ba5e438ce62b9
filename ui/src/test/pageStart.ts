// A fresh page start for a test, over the page's bridge (the mock a test installs) and its own
// sign-in store.
import { AuthStore } from "@/auth/authStore";
import { invoke, listen } from "@/platform";
import { PageStart } from "@/app/pageStart";

export function testPageStart(auth: AuthStore = new AuthStore()): PageStart {
  return new PageStart({ auth, invoke, listen });
}
