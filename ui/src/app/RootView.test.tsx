import { afterEach, expect, it, vi } from "vitest";
import { AuthStore } from "@/auth/authStore";
import { testPageStart } from "@/test/pageStart";
import { PageStartProvider } from "./PageStartProvider";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { installMock } from "@/test/setup";
import { signedInState, signedOutState } from "@/platform/mock";
import { RootView } from "./RootView";
import { cn } from "@/lib/utils";

// Counts the uses of the Tailwind class merger.
vi.mock("@/lib/utils", async (actual) => {
  const real = await actual<typeof import("@/lib/utils")>();
  return { ...real, cn: vi.fn(real.cn) };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => document.body.replaceChildren());

/**
 * Renders the root view with `auth` until an element matching `until` shows (at most 2 s), noting each
 * change of what `name` calls the drawn content; ends with the view unmounted.
 */
async function renderRoot(auth: AuthStore, until: string, name: (host: HTMLElement) => string = () => "") {
  const host = document.createElement("div");
  document.body.append(host);
  const drawn: string[] = [];
  const observer = new MutationObserver(() => {
    const now = name(host);
    if (drawn.at(-1) !== now) drawn.push(now);
  });
  observer.observe(host, { subtree: true, childList: true, attributes: true });
  const root = createRoot(host);
  await act(async () => root.render(
      <PageStartProvider start={testPageStart(auth)}>
        <RootView />
      </PageStartProvider>,
    ));
  for (let i = 0; i < 100 && !host.querySelector(until); i++) {
    await act(async () => new Promise((r) => setTimeout(r, 20)));
  }
  observer.disconnect();
  const shown = host.querySelector(until);
  const firstScreen = shown?.hasAttribute("data-first-screen") ?? false;
  act(() => root.unmount());
  return { shown: shown !== null, firstScreen, drawn };
}

// A boundary that has drawn its fallback holds what follows back (React waits 300 ms after a fallback):
// the dashboard's first screen must not come after one.
it("the signed-out dashboard draws the sign-in screen without a fallback before it", async () => {
  const mock = installMock({ label: "dashboard" });
  mock.authState = { ...signedOutState };
  const auth = new AuthStore();
  const { shown, drawn } = await renderRoot(auth, '[data-testid="sign-in-screen"]', (host) => {
    const first = host.firstElementChild;
    return first === null ? "nothing" : host.querySelector('[data-testid="sign-in-screen"]') ? "sign-in" : first.className;
  });
  expect(shown).toBe(true);
  expect(drawn.filter((d) => d.includes("bg-[#0c0e14]"))).toEqual([]);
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
  const { shown } = await renderRoot(auth, '[data-testid="welcome-back"]');
  expect(shown).toBe(true);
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
  vi.mocked(cn).mockClear();
  const { firstScreen, drawn } = await renderRoot(auth, '[data-testid="widget"][data-state="idle"]', (host) => {
    const widget = host.querySelector('[data-testid="widget"]');
    return host.querySelector('[data-testid="static-pill"]') ? "static pill" : widget ? `widget ${widget.getAttribute("data-state")}` : "nothing";
  });
  expect(drawn).toEqual(["widget idle"]);
  expect(firstScreen).toBe(true);
  expect(mock.callsOf("any_model_downloaded")).toHaveLength(1);
  // Nothing it draws at rest needs the class merger, whose first use builds its tables.
  expect(cn).not.toHaveBeenCalled();
  // Its window takes the content's size before it is first shown: a fit after the show would resize
  // and move the window right after its first frame.
  const windowCalls = mock.calls.map((c) => c.command).filter((c) => c === "resize_widget_to_content" || c === "show_widget_window");
  expect(windowCalls.slice(0, 2)).toEqual(["resize_widget_to_content", "show_widget_window"]);
  auth.dispose();
});

// The shell made the dashboard's page again after its web process ended (it had been hidden a while):
// the page comes back on the page it showed, with no welcome screen for the session its start finds,
// and what came while it was gone pops up, while what it had seen does not.
it("a resumed dashboard comes back on its page without the welcome screen and shows what came meanwhile", async () => {
  const { RESUME_KEY } = await import("@/dashboard/frame/resume");
  const { pageDataStore, resetPageData } = await import("@/dashboard/frame/pageData");
  const suggestion = (id: string) => ({
    id,
    detectedWord: id,
    suggestedReplacement: id.toUpperCase(),
    confidence: 0.9,
    reason: "frequentUnknownTerm" as const,
    occurrenceCount: 3,
    firstSeen: "2026-01-01T00:00:00Z",
    lastSeen: "2026-01-01T00:00:00Z",
    dismissed: false,
    accepted: false,
  });
  localStorage.setItem("zandrel_onboarding_complete", "true");
  localStorage.setItem(RESUME_KEY, JSON.stringify({ page: "history", collapsed: false, seenSuggestions: ["seen"] }));
  const mock = installMock({ label: "dashboard", resumed: true });
  mock.authState = { ...signedInState };
  mock.on("any_model_downloaded", () => true);
  mock.on("vocabulary_suggestions", () => [suggestion("seen"), suggestion("came")]);
  resetPageData();
  const auth = new AuthStore();
  const { shown, drawn } = await renderRoot(auth, '[data-testid="page-history"]', (host) =>
    host.querySelector('[data-testid="welcome-back"]') ? "welcome" : host.querySelector('[data-testid^="page-"]') ? "pages" : "other",
  );
  expect(shown).toBe(true);
  expect(drawn).not.toContain("welcome");
  // The shell hands the page the suggestions' event that came while it was gone once it listens.
  await act(async () => {
    const { receiveNewSuggestions } = await import("@/dashboard/frame/pageData");
    await receiveNewSuggestions();
  });
  expect(pageDataStore.getState().queue.current?.id).toBe("came");
  expect(pageDataStore.getState().queue.queue).toEqual([]);
  auth.dispose();
  localStorage.clear();
});
