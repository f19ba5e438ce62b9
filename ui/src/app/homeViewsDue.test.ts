import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installMock, flush } from "@/test/setup";
import { TestAuthStore } from "@/test/authStore";
import { signedInState } from "@/platform/mock";
import { homeViewsDue } from "./RootView";

// Home's views are fetched once someone is known to be signed in, or once the sign-in screen is drawn:
// not while the sign-in screen still waits for its first frame.
describe("when the dashboard fetches Home's views", () => {
  let resolved: boolean;
  let auth: TestAuthStore;
  const watch = () => {
    resolved = false;
    void homeViewsDue(auth).then(() => (resolved = true));
  };
  const frames = async () => {
    for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));
    await flush();
  };

  beforeEach(() => {
    installMock({ label: "dashboard" });
    auth = new TestAuthStore();
  });
  afterEach(() => document.body.replaceChildren());

  it("at once when the session check finds someone signed in", async () => {
    watch();
    await frames();
    expect(resolved).toBe(false);
    auth.applyAuthState({ ...signedInState });
    await flush();
    expect(resolved).toBe(true);
  });

  it("signed out, once the first screen has been drawn", async () => {
    watch();
    await frames();
    expect(resolved).toBe(false);
    const screen = document.createElement("div");
    screen.setAttribute("data-first-screen", "");
    document.body.append(screen);
    await frames();
    expect(resolved).toBe(true);
  });
});
