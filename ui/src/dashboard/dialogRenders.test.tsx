// Opening a confirmation renders the dialog, not the page under it: on a loaded machine painting on
// the CPU, rendering every card of the page again delayed the dialog by up to a quarter second.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, type ComponentProps } from "react";
import { createRoot, type Root } from "react-dom/client";
import { installMock, flush } from "@/test/setup";
import { AuthStore } from "@/auth/authStore";
import { testPageStart } from "@/test/pageStart";
import { PageStartProvider } from "@/app/PageStartProvider";
import { resetPageData } from "./frame/pageData";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const renders = vi.hoisted(() => ({ home: 0, history: 0, card: 0 }));

vi.mock("./history/HistoryPages", async (importOriginal) => {
  const real = await importOriginal<typeof import("./history/HistoryPages")>();
  return {
    ...real,
    HomePage: (props: ComponentProps<typeof real.HomePage>) => {
      renders.home++;
      return real.HomePage(props);
    },
    HistoryPage: (props: ComponentProps<typeof real.HistoryPage>) => {
      renders.history++;
      return real.HistoryPage(props);
    },
  };
});

vi.mock("@/components/ui/card", async (importOriginal) => {
  const real = await importOriginal<typeof import("@/components/ui/card")>();
  return {
    ...real,
    Card: (props: ComponentProps<typeof real.Card>) => {
      if ((props as { "data-testid"?: string })["data-testid"] === "transcription-card") renders.card++;
      return real.Card(props);
    },
  };
});

const { default: Dashboard } = await import("./Dashboard");

describe("dialogs over the dashboard", () => {
  let host: HTMLDivElement;
  let root: Root;

  let auth: AuthStore;
  beforeEach(async () => {
    localStorage.setItem("zandrel_onboarding_complete", "true");
    const mock = installMock({ label: "dashboard" });
    mock.on("get_history", () => [
      {
        id: "1",
        text: "A line dictated earlier",
        raw_text: null,
        word_count: 4,
        duration_seconds: 3,
        transcription_ms: 120,
        model: "parakeet-v3",
        timestamp: new Date().toISOString(),
      },
    ]);
    auth = new AuthStore();
    resetPageData();
    await act(async () => {
      await auth.initialize();
    });
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    await act(async () => {
      root.render(
        <PageStartProvider start={testPageStart(auth)}>
          <Dashboard />
        </PageStartProvider>,
      );
      await flush(40);
    });
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
    localStorage.clear();
  });

  const findButton = (name: string) =>
    [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === name || b.getAttribute("aria-label") === name);
  const hasButton = (name: string) => findButton(name) !== undefined;
  const button = (name: string) => {
    const found = findButton(name);
    if (!found) throw new Error(`no button ${name}`);
    return found;
  };
  // Lazy pages and dialogs arrive on a later task; the wait ends once `ready` holds.
  const settle = async (ready: () => boolean = () => true) => {
    const deadline = Date.now() + 10_000;
    while (Date.now() < deadline) {
      await act(async () => {
        await flush(20);
        await new Promise((resolve) => setTimeout(resolve, 10));
      });
      if (ready()) return;
    }
  };
  const click = async (name: string, ready?: () => boolean) => {
    await act(async () => {
      button(name).click();
    });
    await settle(ready);
  };
  const dialogTitle = () => document.querySelector('[role="dialog"] h2')?.textContent ?? null;
  const dialogShown = () => dialogTitle() !== null;

  it.each([
    { page: "History", opener: "Clear History", title: "Clear all history?", counter: "history" as const },
    { page: "Home", opener: "Share stats", title: "Share your stats", counter: "home" as const },
    { page: "Settings", opener: "Uninstall Base English", title: "Uninstall Base English?", counter: "card" as const },
  ])("opening $opener leaves the $page page unrendered", async ({ page, opener, title, counter }) => {
    await click(page, () => renders[counter] > 0 && hasButton(opener));
    await settle();
    const before = renders[counter];
    expect(before).toBeGreaterThan(0);
    await click(opener, dialogShown);
    expect(dialogTitle()).toBe(title);
    expect(renders[counter]).toBe(before);
  }, 30_000);

  it("closes the clear-history dialog with Cancel and opens it again", async () => {
    await click("History");
    await click("Clear History");
    await click("Cancel");
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    await click("Clear History");
    expect(dialogTitle()).toBe("Clear all history?");
  }, 30_000);
});
