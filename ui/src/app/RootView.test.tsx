import { afterEach, expect, it } from "vitest";
import { AuthStore, AuthStoreProvider } from "@/auth/authStore";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { installMock } from "@/test/setup";
import { signedInState, signedOutState } from "@/platform/mock";
import { RootView } from "./RootView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => document.body.replaceChildren());

// A boundary that has drawn its fallback holds what follows back (React waits 300 ms after a fallback):
// the dashboard's first screen must not come after one.
it("the signed-out dashboard draws the sign-in screen without a fallback before it", async () => {
  const mock = installMock({ label: "dashboard" });
  mock.authState = { ...signedOutState };
  const auth = new AuthStore();
  const host = document.createElement("div");
  document.body.append(host);
  const drawn: string[] = [];
  const observer = new MutationObserver(() => {
    const first = host.firstElementChild;
    const name = first === null ? "nothing" : host.querySelector('[data-testid="sign-in-screen"]') ? "sign-in" : first.className;
    if (drawn.at(-1) !== name) drawn.push(name);
  });
  observer.observe(host, { subtree: true, childList: true, attributes: true });
  const root = createRoot(host);
  await act(async () => root.render(
      <AuthStoreProvider store={auth}>
        <RootView />
      </AuthStoreProvider>,
    ));
  for (let i = 0; i < 50 && !host.querySelector('[data-testid="sign-in-screen"]'); i++) {
    await act(async () => new Promise((r) => setTimeout(r, 20)));
  }
  observer.disconnect();
  expect(host.querySelector('[data-testid="sign-in-screen"]')).not.toBeNull();
  expect(drawn.filter((d) => d.includes("bg-[#0c0e14]"))).toEqual([]);
  act(() => root.unmount());
  auth.dispose();
});

// The session check starts before the window's view renders, and may be over by then: a restored
// session is still greeted by the welcome screen.
it("a session restored before the dashboard's view rendered is greeted by the welcome screen", async () => {
  const mock = installMock({ label: "dashboard" });
  mock.authState = { ...signedInState };
  const auth = new AuthStore();
  await auth.initialize();
  expect(auth.getState().isAuthenticated).toBe(true);
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  await act(async () => root.render(
      <AuthStoreProvider store={auth}>
        <RootView />
      </AuthStoreProvider>,
    ));
  for (let i = 0; i < 50 && !host.querySelector('[data-testid="welcome-back"]'); i++) {
    await act(async () => new Promise((r) => setTimeout(r, 20)));
  }
  expect(host.querySelector('[data-testid="welcome-back"]')).not.toBeNull();
  act(() => root.unmount());
  auth.dispose();
});

// A returning user's pill: its model check is answered before the gate renders, and the pill's view is
// drawn once the session check is over, with neither the static pill (the model check's placeholder)
// nor the reconnecting pill (the session check's) before its pill at rest.
it("the pill with a model on disk draws its view at rest as its first screen", async () => {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
  const mock = installMock({ label: "main" });
  mock.on("any_model_downloaded", () => true);
  mock.authState = { ...signedInState };
  // The session check answers a little after the pill's view chunk is in.
  await import("@/widget/App");
  const check = mock.hold("check_session");
  setTimeout(() => check.resolveNext({ ...signedInState }), 80);
  const auth = new AuthStore();
  const host = document.createElement("div");
  document.body.append(host);
  const drawn: string[] = [];
  const observer = new MutationObserver(() => {
    const widget = host.querySelector('[data-testid="widget"]');
    const name = host.querySelector('[data-testid="static-pill"]') ? "static pill" : widget ? `widget ${widget.getAttribute("data-state")}` : "nothing";
    if (drawn.at(-1) !== name) drawn.push(name);
  });
  observer.observe(host, { subtree: true, childList: true, attributes: true });
  const root = createRoot(host);
  await act(async () => root.render(
      <AuthStoreProvider store={auth}>
        <RootView />
      </AuthStoreProvider>,
    ));
  for (let i = 0; i < 100 && !host.querySelector('[data-testid="widget"][data-state="idle"]'); i++) {
    await act(async () => new Promise((r) => setTimeout(r, 20)));
  }
  observer.disconnect();
  expect(drawn).toEqual(["widget idle"]);
  expect(host.querySelector('[data-testid="widget"]')?.hasAttribute("data-first-screen")).toBe(true);
  expect(mock.callsOf("any_model_downloaded")).toHaveLength(1);
  act(() => root.unmount());
  auth.dispose();
});
