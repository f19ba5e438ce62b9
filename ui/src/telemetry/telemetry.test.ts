import { afterEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "@/platform";
import { MockBridge } from "@/platform/mock";
import { attachCrashClient, detachCrashClient, recordBreadcrumb, reportError, setTelemetryTag, type CrashClient } from "./index";

afterEach(() => detachCrashClient());

function fakeClient() {
  const log: string[] = [];
  const scope = {
    setTag: vi.fn(),
    setExtra: vi.fn(),
    setLevel: vi.fn(),
    captureException: vi.fn((_e: unknown, hint: { event_id: string }) => {
      log.push(`exception ${hint.event_id}`);
      return hint.event_id;
    }),
    captureMessage: vi.fn(),
  };
  const client: CrashClient = {
    withScope: (cb) => cb(scope as never),
    addBreadcrumb: (b) => void log.push(`breadcrumb ${b.message}`),
    setTag: (k, v) => void log.push(`tag ${k}=${v}`),
  };
  return { client, log, scope };
}

describe("telemetry helpers", () => {
  it("calls made before the client loads are replayed in order, with the id given to the caller", () => {
    setTelemetryTag("window.label", "main");
    const id = reportError(new Error("early"), { category: "ui" });
    recordBreadcrumb("ui", "after");
    expect(id).toMatch(/^[0-9a-f]{32}$/);
    const { client, log, scope } = fakeClient();
    attachCrashClient(client);
    expect(log).toEqual(["tag window.label=main", `exception ${id}`, "breadcrumb after"]);
    expect(scope.setTag).toHaveBeenCalledWith("error.category", "ui");
    recordBreadcrumb("ui", "later");
    expect(log.at(-1)).toBe("breadcrumb later");
  });

  it("errors before the client loads are kept however many breadcrumbs came first", () => {
    for (let i = 0; i < 150; i += 1) recordBreadcrumb("ui", `crumb ${i}`);
    const id = reportError(new Error("late"));
    const { client, log } = fakeClient();
    attachCrashClient(client);
    expect(log.filter((line) => line.startsWith("breadcrumb"))).toHaveLength(100);
    expect(log.at(-1)).toBe(`exception ${id}`);
  });

  it("a failing client never reaches the caller", () => {
    attachCrashClient({
      withScope: () => {
        throw new Error("broken");
      },
      addBreadcrumb: () => {
        throw new Error("broken");
      },
      setTag: () => undefined,
    });
    expect(() => recordBreadcrumb("ui", "x")).not.toThrow();
    expect(typeof reportError("boom")).toBe("string");
  });
});

describe("the page's crash transport", () => {
  afterEach(() => setBridge(null));

  it("answers the page client with what became of each envelope at the native reporter", async () => {
    const { relayEnvelope } = await import("./sentryClient");
    const cases: [string | null, number][] = [
      [null, 200],
      ["Error reporting is turned off in this build; nothing was sent", 403],
      ["Too many crash reports from the page; this one was not sent", 429],
      ["The error-reporting service asked for fewer reports for now; the report was not sent", 429],
      ["The report is larger than 1048576 bytes; it was not sent", 413],
      ["The error-reporting service refused the report (HTTP 500)", 503],
      ["Native bridge unavailable (operation crash.envelope)", 503],
    ];
    for (const [refusal, status] of cases) {
      const mock = new MockBridge({ label: "dashboard" });
      mock.onShell("crash.envelope", () => (refusal === null ? null : Promise.reject(refusal)));
      setBridge(mock);
      expect(await relayEnvelope('{"event_id":"e1"}\n{"type":"feedback"}\n{}\n'), refusal ?? "sent").toEqual({ statusCode: status });
      const [call] = mock.shellCallsOf("crash.envelope");
      expect(atob(call.envelope as string)).toBe('{"event_id":"e1"}\n{"type":"feedback"}\n{}\n');
    }
  });
});
