import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush } from "@/test/setup";
import { MockBridge, defaultAnswers } from "@/platform/mock";
import type { AppSettings, PermissionStatus } from "@/platform";
import { OnboardingController } from "./onboardingController";
import { POLL_MS } from "./onboardingLogic";
import { PermissionsController, type DismissStore } from "../permissions/permissionsController";
import { DISMISS_PREFIX } from "../permissions/noticeKinds";
import { ModelSetupController } from "../modelSetupController";

let mock: MockBridge;
const granted = () => defaultAnswers(mock).check_permissions!({}, mock) as PermissionStatus;

beforeEach(() => {
  vi.useFakeTimers();
  mock = new MockBridge();
});

afterEach(() => vi.useRealTimers());

describe("first-run dialog", () => {
  const onboarding = (complete = false) => {
    const marks = vi.fn();
    const c = new OnboardingController({ invoke: mock.invoker(), isComplete: () => complete, markComplete: marks });
    return { c, marks };
  };

  it("checks the permissions again while one is missing, and stops once all are there", async () => {
    mock.answer("check_permissions", { ...granted(), hotkey_supported: false });
    const { c } = onboarding();
    c.start();
    await vi.advanceTimersByTimeAsync(POLL_MS * 2);
    expect(mock.callsOf("check_permissions")).toHaveLength(3);
    mock.answer("check_permissions", granted());
    await vi.advanceTimersByTimeAsync(POLL_MS);
    await vi.advanceTimersByTimeAsync(POLL_MS * 3);
    expect(mock.callsOf("check_permissions")).toHaveLength(4);
    expect(c.getState()).toMatchObject({ inputMonitoring: true, hotkeySupported: true, pttKey: "Control+Meta" });
    c.dispose();
  });

  it("leaving the permissions step ends the checks; finishing is remembered", async () => {
    mock.answer("check_permissions", { ...granted(), hotkey_supported: false });
    const { c, marks } = onboarding();
    c.start();
    await vi.advanceTimersByTimeAsync(0);
    c.next();
    await vi.advanceTimersByTimeAsync(POLL_MS * 3);
    expect(mock.callsOf("check_permissions")).toHaveLength(1);
    c.next();
    expect(c.getState().open).toBe(false);
    expect(marks).toHaveBeenCalledTimes(1);
    c.dispose();
  });

  it("an onboarding already finished reads nothing", async () => {
    const { c } = onboarding(true);
    c.start();
    await vi.advanceTimersByTimeAsync(POLL_MS * 2);
    expect(mock.calls).toEqual([]);
    c.dispose();
  });

  it("the single-key choice stores the recommended key, and a refusal shows the core's text", async () => {
    const { c } = onboarding(true);
    await c.applySingleKey();
    expect(mock.callsOf("set_push_to_talk_key")).toEqual([{ key: "Alt" }]);
    expect(c.getState()).toMatchObject({ pttKey: "Alt", keyError: null });
    mock.fail("set_push_to_talk_key", "Alt is held by another application");
    await c.applySingleKey();
    expect(c.getState()).toMatchObject({ pttKey: "Alt", keyError: "Alt is held by another application" });
  });
});

describe("setup notice", () => {
  function memoryStore(initial: Record<string, string> = {}): DismissStore & { data: Record<string, string> } {
    const data = { ...initial };
    return { data, get: (k) => data[k] ?? null, set: (k, v) => void (data[k] = v), remove: (k) => void delete data[k] };
  }

  it("a dismissal lasts for the session", async () => {
    const store = memoryStore();
    new PermissionsController({ invoke: mock.invoker() }, "linux", store).dismiss("linux-tools");
    const again = new PermissionsController({ invoke: mock.invoker() }, "linux", store);
    expect([...again.getState().dismissed]).toEqual(["linux-tools"]);
  });

  it.each([
    ["mac", true, []],
    ["linux", true, ["mac-accessibility"]],
    ["mac", false, ["mac-accessibility"]],
  ] as const)("on %s with accessibility %s the dismissals left are %j", async (platform, accessibility, left) => {
    const store = memoryStore({ [DISMISS_PREFIX + "mac-accessibility"]: "true" });
    mock.answer("check_permissions", { ...granted(), accessibility });
    const c = new PermissionsController({ invoke: mock.invoker() }, platform, store);
    c.start();
    await flush();
    expect([...c.getState().dismissed]).toEqual(left);
    expect(Object.keys(store.data)).toEqual(left.map((k) => DISMISS_PREFIX + k));
  });

  it("checks again a moment after the system settings open, not after the notice went away", async () => {
    const c = new PermissionsController({ invoke: mock.invoker() }, "mac", memoryStore());
    await c.openInputMonitoring();
    c.requestPermissions();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(mock.callsOf("check_permissions")).toHaveLength(2);
    c.requestPermissions();
    await flush();
    c.dispose();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(mock.callsOf("check_permissions")).toHaveLength(2);
  });
});

describe("model setup", () => {
  it("downloads, loads, then stores the chosen model, following the download's progress", async () => {
    // A fresh profile's settings name the default model, which is not the one set up here.
    const stored = { ...(defaultAnswers(mock).get_settings!({}, mock) as AppSettings), model: "large-v3" };
    mock.answer("get_settings", stored);
    const c = new ModelSetupController({ invoke: mock.invoker(), listen: mock.listener() });
    c.start();
    await flush();
    const download = mock.hold("download_model");
    const ready = c.begin();
    expect(c.getState()).toMatchObject({ phase: "downloading", busy: true, progress: { percent: 0 } });
    mock.fire("download-progress", { downloaded: 50, total: 100, percent: 50 });
    expect(c.getState().progress).toEqual({ downloaded: 50, total: 100, percent: 50 });
    download.resolveNext();
    expect(await ready).toBe(true);
    expect(mock.calls.map((c) => c.command)).toEqual(["get_models", "download_model", "load_model", "get_settings", "update_settings"]);
    expect(mock.callsOf("load_model")).toEqual([{ modelName: "base.en" }]);
    // Settings names the model setup installed, and nothing else of the settings changes.
    expect(mock.callsOf("update_settings")).toEqual([{ settings: { ...stored, model: "base.en" } }]);
    c.dispose();
    expect(mock.listenerCount("download-progress")).toBe(0);
  });

  it("a failure returns to the choice with the core's text", async () => {
    const c = new ModelSetupController({ invoke: mock.invoker(), listen: mock.listener() });
    mock.fail("download_model", "Could not resolve host: models.example");
    expect(await c.begin()).toBe(false);
    expect(c.getState()).toMatchObject({ phase: "select", busy: false, error: "Could not resolve host: models.example" });
    expect(mock.callsOf("load_model")).toEqual([]);
  });

  it("a load or a store that fails stays in the choice, so Settings never names a model not in use", async () => {
    for (const failing of ["load_model", "update_settings"] as const) {
      mock = new MockBridge();
      const c = new ModelSetupController({ invoke: mock.invoker(), listen: mock.listener() });
      mock.fail(failing, "Failed to save config: disk full");
      expect(await c.begin()).toBe(false);
      expect(c.getState()).toMatchObject({ phase: "select", busy: false, error: "Failed to save config: disk full" });
      if (failing === "load_model") expect(mock.callsOf("update_settings")).toEqual([]);
    }
  });
});
