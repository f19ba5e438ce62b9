// The order in which the page starts, in the pill's window: the crash-report client and the page-wide
// error listeners first, then the pill's first frame (its reads and commands), then the views; a
// failure of the first frame is reported.
import { afterEach, expect, it, vi } from "vitest";

const steps = vi.hoisted(() => [] as string[]);

vi.mock("./platform", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./platform")>()),
  hasNativeShell: () => true,
  metadataWindowLabel: () => "main",
}));
vi.mock("./telemetry/crashReports", () => ({ setupCrashReporting: () => steps.push("crash-report client") }));
vi.mock("./telemetry", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./telemetry")>()),
  reportError: (err: unknown) => steps.push(`reported: ${String(err)}`),
}));
vi.mock("./app/pageStart", () => ({
  PageStart: class {
    firstFrame = {
      draw: () => {
        steps.push("first frame");
        return Promise.reject(new Error("no frame"));
      },
    };
  },
}));
vi.mock("./main", () => ({ renderPage: () => steps.push("views") }));

afterEach(() => vi.restoreAllMocks());

it("sets up the crash reporting and the error listeners before the pill's first frame, and reports its failure", async () => {
  const listen = window.addEventListener.bind(window);
  vi.spyOn(window, "addEventListener").mockImplementation((type: string, ...rest: unknown[]) => {
    if (type === "error" || type === "unhandledrejection") steps.push(`${type} listener`);
    return (listen as (...args: unknown[]) => void)(type, ...rest);
  });
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  await import("./entry");
  expect(steps).toEqual([
    "crash-report client",
    "unhandledrejection listener",
    "error listener",
    "first frame",
    "reported: Error: no frame",
    "views",
  ]);
});
