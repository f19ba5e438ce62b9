import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CrashClient } from "./index";

const started = vi.hoisted(() => ({ log: [] as string[], calls: 0 }));

vi.mock("./sentryClient", () => ({
  startCrashClient: (): CrashClient => {
    started.calls += 1;
    const scope = {
      setTag: () => undefined,
      setExtra: () => undefined,
      setLevel: () => undefined,
      captureException: (e: unknown) => void started.log.push(`exception ${(e as Error).message}`),
      captureMessage: () => undefined,
    };
    return {
      withScope: (cb) => cb(scope as never),
      addBreadcrumb: () => undefined,
      setTag: () => undefined,
    };
  },
}));

// Each case loads the modules afresh: the client is attached once per page.
describe("the page's crash client", () => {
  beforeEach(() => {
    vi.resetModules();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
    started.log.length = 0;
    started.calls = 0;
  });
  afterEach(() => {
    vi.useRealTimers();
    document.body.replaceChildren();
  });

  it("starts once the first screen has painted, with the errors thrown before it", async () => {
    const { setupCrashReporting } = await import("./crashReports");
    setupCrashReporting();
    window.dispatchEvent(new ErrorEvent("error", { error: new Error("early") }));
    await vi.advanceTimersByTimeAsync(500);
    expect(started.calls).toBe(0);

    const screen = document.createElement("div");
    screen.setAttribute("data-first-screen", "");
    document.body.append(screen);
    await vi.waitFor(() => expect(started.calls).toBe(1));
    expect(started.log).toEqual(["exception early"]);
  });

  it("starts after a bound when no first screen paints", async () => {
    const { setupCrashReporting } = await import("./crashReports");
    setupCrashReporting();
    await vi.advanceTimersByTimeAsync(2900);
    expect(started.calls).toBe(0);
    await vi.advanceTimersByTimeAsync(200);
    await vi.waitFor(() => expect(started.calls).toBe(1));
  });
});
