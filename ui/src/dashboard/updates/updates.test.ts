import { beforeEach, describe, expect, it, vi } from "vitest";
import { CHECK_OFFLINE_TEXT, UpdaterController, type UpdaterDeps } from "./updaterController";
import { LAST_ACK_KEY, ONBOARDING_KEY, SEEN_PREFIX, releaseNotesToShow } from "./WhatsNewDialog";
import type { ChangelogEntry } from "./changelog";

function deps(overrides: Partial<UpdaterDeps> = {}) {
  const d = {
    bundleType: vi.fn(async () => "appimage" as string | null),
    version: vi.fn(async () => "2.8.4"),
    check: vi.fn(async () => null),
    downloadAndInstall: vi.fn(async () => undefined),
    relaunch: vi.fn(async () => undefined),
    notify: vi.fn(),
    breadcrumb: vi.fn(),
    report: vi.fn(),
    userAgent: () => "Mozilla/5.0 (X11; Linux x86_64)",
    setTimeout: vi.fn(() => 1 as unknown),
    clearTimeout: vi.fn(),
    ...overrides,
  };
  return d as typeof d & UpdaterDeps;
}

async function started(d: UpdaterDeps) {
  const c = new UpdaterController(d);
  c.start();
  await vi.waitFor(() => expect(c.getState().updateSupport.isLoading).toBe(false));
  return c;
}

describe("updater", () => {
  it("a Debian installation never calls the updater; a manual check explains why", async () => {
    const d = deps({ bundleType: vi.fn(async () => "deb") });
    const c = await started(d);
    await c.checkForUpdates(true);
    await c.checkForUpdates(false);
    expect(d.check).not.toHaveBeenCalled();
    expect(d.notify).toHaveBeenCalledTimes(1);
    expect(d.notify).toHaveBeenCalledWith("info", "This Debian install updates through your package manager.");
  });

  it("while support is unknown a silent check does nothing and a manual one says so", async () => {
    const d = deps();
    const c = new UpdaterController(d);
    await c.checkForUpdates(true);
    await c.checkForUpdates(false);
    expect(d.check).not.toHaveBeenCalled();
    expect(d.notify).toHaveBeenCalledWith("info", "Checking update support...");
  });

  it("sends the identification headers and ignores a check while one runs", async () => {
    let finish: (v: null) => void = () => undefined;
    const d = deps({ check: vi.fn(() => new Promise<null>((r) => (finish = r))) });
    const c = await started(d);
    const first = c.checkForUpdates(false);
    await vi.waitFor(() => expect(d.check).toHaveBeenCalledTimes(1));
    await c.checkForUpdates(false);
    finish(null);
    await first;
    expect(d.check).toHaveBeenCalledTimes(1);
    expect(vi.mocked(d.check).mock.calls[0][0]).toEqual([
      ["User-Agent", "Zandrel/2.8.4 (Zandrel Shell; linux)"],
      ["X-App-Name", "zandrel"],
      ["X-App-Version", "2.8.4"],
    ]);
    expect(d.notify).toHaveBeenCalledWith("info", "You're on the latest version");
  });

  it("two failed silent checks schedule one retry; network failures only leave breadcrumbs", async () => {
    const d = deps({ check: vi.fn(async () => Promise.reject("error sending request for url")) });
    const c = await started(d);
    await c.checkForUpdates(true);
    await c.checkForUpdates(true);
    expect(d.setTimeout).toHaveBeenCalledTimes(1);
    expect(d.report).not.toHaveBeenCalled();
    expect(d.notify).not.toHaveBeenCalled();
    expect(d.breadcrumb).toHaveBeenCalledWith("updater", "scheduling single retry of failed update check", { delayMs: 30000 });
  });

  it.each([
    // No network: the resolver's text names the host; the toast says what happened instead.
    [
      "error sending request for the update manifest: Couldn't resolve host name: Could not resolve host: download.zandrel.app",
      CHECK_OFFLINE_TEXT,
      "breadcrumb",
    ],
    ["error sending request for the update manifest: Couldn't connect to server: Failed to connect to 127.0.0.1 port 9", CHECK_OFFLINE_TEXT, "breadcrumb"],
    ["Operation timed out after 30000 milliseconds", CHECK_OFFLINE_TEXT, "breadcrumb"],
    // Anything else keeps its own text and is reported.
    [
      "the update manifest could not be fetched (HTTP status 500)",
      "Update check failed: the update manifest could not be fetched (HTTP status 500)",
      "report",
    ],
  ])("a manual check failing with %j shows %j", async (message, toast, trail) => {
    const d = deps({ check: vi.fn(async () => Promise.reject(message)) });
    const c = await started(d);
    await c.checkForUpdates(false);
    expect(d.notify).toHaveBeenCalledTimes(1);
    expect(d.notify).toHaveBeenCalledWith("error", toast);
    expect(vi.mocked(d.notify).mock.calls[0][1]).not.toMatch(/download\.zandrel\.app|127\.0\.0\.1/);
    if (trail === "breadcrumb") {
      expect(d.breadcrumb).toHaveBeenCalledWith("updater", `update check failed (network): ${message}`, { silent: false, phase: "check" }, "warning");
      expect(d.report).not.toHaveBeenCalled();
    } else {
      expect(d.report).toHaveBeenCalledTimes(1);
    }
  });

  it("a download without a length reports -1, then 100, then restarts", async () => {
    const seen: (number | null)[] = [];
    const d = deps({
      check: vi.fn(async () => ({ version: "2.9.0", currentVersion: "2.8.4", date: null, body: null })),
      downloadAndInstall: vi.fn(async (on) => {
        on({ event: "Started", contentLength: null });
        on({ event: "Progress", chunkLength: 10 });
        seen.push(c.getState().downloadProgress);
        on({ event: "Finished" });
        seen.push(c.getState().downloadProgress);
      }),
    });
    const c = await started(d);
    await c.checkForUpdates(true);
    expect(c.getState()).toMatchObject({ updateAvailable: true, updateVersion: "2.9.0" });
    await c.confirmUpdate();
    expect(seen).toEqual([-1, 100]);
    expect(d.relaunch).toHaveBeenCalled();
  });

  it("an install failure from another volume keeps its toast until dismissed", async () => {
    const d = deps({
      check: vi.fn(async () => ({ version: "2.9.0", currentVersion: "2.8.4", date: null, body: null })),
      downloadAndInstall: vi.fn(async () => Promise.reject("Invalid cross-device link (os error 18)")),
    });
    const c = await started(d);
    await c.checkForUpdates(true);
    await c.confirmUpdate();
    expect(vi.mocked(d.notify).mock.calls[0][2]).toBe(0);
    expect(c.getState()).toMatchObject({ isDownloading: false, downloadProgress: null });
  });
});

describe("release notes", () => {
  const entries = [{ version: "2.5.2" }, { version: "2.5.1" }] as ChangelogEntry[];
  beforeEach(() => localStorage.clear());

  it("a fresh installation shows nothing and records the version", () => {
    expect(releaseNotesToShow("2.5.2", entries)).toBeNull();
    expect(localStorage.getItem(LAST_ACK_KEY)).toBe("2.5.2");
  });

  it("shows once after an update, never for an older version", () => {
    localStorage.setItem(ONBOARDING_KEY, "true");
    localStorage.setItem(LAST_ACK_KEY, "2.5.1");
    expect(releaseNotesToShow("2.5.2", entries)?.version).toBe("2.5.2");
    localStorage.setItem(LAST_ACK_KEY, "2.5.2");
    expect(releaseNotesToShow("2.5.2", entries)).toBeNull();
    expect(releaseNotesToShow("2.5.1", entries)).toBeNull();
    expect(releaseNotesToShow("2.8.4", entries)).toBeNull();
  });

  it("the older per-version flag counts as acknowledged", () => {
    localStorage.setItem(ONBOARDING_KEY, "true");
    localStorage.setItem(SEEN_PREFIX + "2.5.2", "true");
    expect(releaseNotesToShow("2.5.2", entries)).toBeNull();
  });
});
