import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush } from "@/test/setup";
import { MockBridge, defaultAnswers } from "@/platform/mock";
import type { AppSettings, AudioInputState, ModelInfo } from "@/platform";
import { SettingsController, type SettingsDeps, type SharedSetting } from "./settingsController";
import { BEHAVIOR } from "./settingsData";
import { MIC_RETRY_MS } from "./microphoneController";
import { STALL_CHECK_MS, STALL_LIMIT_MS, stallText } from "./stallWatchdog";

let mock: MockBridge;
let notify: ReturnType<typeof vi.fn<SettingsDeps["notify"]>>;
let page: SettingsController;

function deps(): SettingsDeps {
  return { invoke: mock.invoker(), listen: mock.listener(), notify, appVersion: async () => "2.8.4" };
}

function shared<T>(value: T, set: (v: T) => Promise<void> = async () => undefined): SharedSetting<T> & { set: ReturnType<typeof vi.fn> } {
  return { value, set: vi.fn(set) };
}

const MODELS: ModelInfo[] = [
  { name: "base.en", display_name: "Base English", size_mb: 142, downloaded: true },
  { name: "small.en", display_name: "Small English", size_mb: 466, downloaded: false },
];

beforeEach(() => {
  mock = new MockBridge();
  mock.answer("get_models", MODELS);
  notify = vi.fn<SettingsDeps["notify"]>();
  page = new SettingsController(deps(), "Ctrl+Shift+Space");
});

afterEach(() => {
  page.transcription.dispose();
  page.microphone.dispose();
  vi.useRealTimers();
});

describe("settings page", () => {
  it("reads every value once and hands the transcription and microphone parts to their cards", async () => {
    const stored = defaultAnswers(mock).get_settings!({}, mock) as AppSettings;
    mock.answer("get_input_gain", 4).answer("get_launch_at_login", true).answer("get_settings", { ...stored, show_overlay: false });
    page.start();
    await flush(20);
    expect(page.getState()).toMatchObject({ shown: false, version: "2.8.4", toggles: { launchAtLogin: true, recordingSounds: true } });
    expect(page.transcription.getState()).toMatchObject({ model: "base.en", language: "en", mode: "local", models: MODELS });
    expect(page.microphone.getState().boost).toBe(4);
    expect(mock.callsOf("get_settings")).toHaveLength(1);
  });

  it.each(BEHAVIOR.map(([key, t]) => [key, t] as const))("the %s switch stores through its command and says so both ways", async (key, toggle) => {
    for (const enabled of [true, false]) {
      await page.flip(key, enabled);
      expect(page.getState().toggles[key]).toBe(enabled);
      expect(notify).toHaveBeenLastCalledWith("success", enabled ? toggle.on : toggle.off);
    }
    expect(mock.callsOf(toggle.command)).toEqual([{ enabled: true }, { enabled: false }]);
    // Only turning the sounds on plays the chime as a preview.
    expect(mock.callsOf("play_recording_sound_preview")).toHaveLength(key === "recordingSounds" ? 1 : 0);
  });

  it("a refused switch goes back and tells why; a second change waits for the first", async () => {
    const held = mock.hold("set_copy_to_clipboard");
    const first = page.flip("copyToClipboard", true);
    expect(page.getState().toggles.copyToClipboard).toBe(true);
    await page.flip("copyToClipboard", false);
    held.rejectNext("disk full");
    await first;
    expect(page.getState().toggles.copyToClipboard).toBe(false);
    expect(mock.callsOf("set_copy_to_clipboard")).toHaveLength(1);
    expect(notify.mock.calls).toEqual([["error", "Failed to update setting: disk full"]]);
  });

  it("hiding the widget names the shortcut that brings it back", async () => {
    await page.changeVisibility("hidden", shared(false));
    expect(mock.callsOf("set_overlay_visible")).toEqual([{ visible: false }]);
    expect(notify).toHaveBeenCalledWith("success", "Widget hidden — press Ctrl+Shift+Space or use the tray menu to bring it back.");
  });

  it("from hidden to recording-only: shows the widget, then sets auto-hide", async () => {
    await page.changeVisibility("hidden", shared(false));
    const autoHide = shared(false);
    await page.changeVisibility("recording", autoHide);
    expect(mock.callsOf("set_overlay_visible")).toEqual([{ visible: false }, { visible: true }]);
    expect(autoHide.set).toHaveBeenCalledWith(true);
    expect(notify).toHaveBeenLastCalledWith("success", "Widget appears only while you record.");
  });

  it("a failed visibility change shows what the core stored, not what was assumed", async () => {
    await page.changeVisibility("hidden", shared(false));
    const autoHide = shared(false, async () => Promise.reject("no compositor"));
    await page.changeVisibility("recording", autoHide);
    // The overlay switch went through before auto-hide failed; the stored settings say it is shown.
    expect(page.getState().shown).toBe(true);
    expect(notify).toHaveBeenLastCalledWith("error", "Could not update widget visibility: no compositor");
  });

  it("the formatting instructions are saved trimmed", async () => {
    page.formatting.start();
    await flush();
    page.formatting.setText("  Use all lowercase in Slack \n");
    await page.formatting.save();
    expect(mock.callsOf("set_custom_instructions")).toEqual([{ instructions: "Use all lowercase in Slack" }]);
    expect(page.formatting.getState()).toMatchObject({ text: "Use all lowercase in Slack", saved: "Use all lowercase in Slack", saving: false });
  });

  it("keys that arrive while the instructions are being saved stay in the box, unsaved", async () => {
    page.formatting.start();
    await flush();
    page.formatting.setText("Use all l");
    const held = mock.hold("set_custom_instructions");
    const saving = page.formatting.save();
    page.formatting.setText("Use all lowercase");
    await flush();
    held.resolveNext(null);
    await saving;
    expect(mock.callsOf("set_custom_instructions")).toEqual([{ instructions: "Use all l" }]);
    expect(page.formatting.getState()).toMatchObject({ text: "Use all lowercase", saved: "Use all l", saving: false });
  });
});

describe("transcription card", () => {
  it("a model not on disk is downloaded, loaded and stored as the chosen model", async () => {
    const t = page.transcription;
    t.setValues({ model: "base.en", models: MODELS });
    await t.switchModel("small.en");
    expect(mock.calls.map((c) => c.command)).toEqual(["download_model", "get_models", "load_model", "get_settings", "update_settings"]);
    expect(mock.callsOf("update_settings")[0]).toMatchObject({ settings: { model: "small.en" } });
    expect(t.getState()).toMatchObject({ model: "small.en", switchingModel: null });
    expect(notify).toHaveBeenCalledWith("success", "Switched to Small English model");
  });

  it("a failed switch is told and the card reads the core's state again", async () => {
    const t = page.transcription;
    t.setValues({ model: "base.en", models: MODELS });
    mock.fail("load_model", "model file is corrupt");
    await t.switchModel("small.en");
    expect(notify).toHaveBeenCalledWith("error", "Failed to switch model: model file is corrupt");
    expect(mock.callsOf("get_transcription_mode")).toHaveLength(1);
    expect(t.getState()).toMatchObject({ model: "base.en", switchingModel: null });
  });

  it("gives up on a download that shows no progress for the stall limit, but not while progress arrives", async () => {
    vi.useFakeTimers();
    const t = new SettingsController(deps(), "Ctrl+Shift+Space").transcription;
    t.start();
    await flush();
    t.setValues({ model: "base.en", models: MODELS });
    mock.hold("download_model");
    const switching = t.switchModel("small.en");
    for (let elapsed = 0; elapsed < STALL_LIMIT_MS * 2; elapsed += STALL_CHECK_MS) {
      mock.fire("download-progress", { downloaded: elapsed, total: 1e9, percent: 1 });
      await vi.advanceTimersByTimeAsync(STALL_CHECK_MS);
    }
    expect(t.getState().switchingModel).toBe("small.en");
    await vi.advanceTimersByTimeAsync(STALL_LIMIT_MS + STALL_CHECK_MS);
    await switching;
    expect(notify).toHaveBeenCalledWith("error", `Failed to switch model: ${stallText("Switching to Small English")}`);
    t.dispose();
  });

  it("cloud transcription needs a signed-in user", async () => {
    await page.transcription.switchMode("cloud", false);
    expect(notify.mock.calls).toEqual([["error", "Sign in to use cloud transcription."]]);
    expect(mock.callsOf("set_transcription_mode")).toEqual([]);
  });

  it("removing every model tells each failure and claims success only when all went", async () => {
    const t = page.transcription;
    const onDisk = MODELS.map((m) => ({ ...m, downloaded: true }));
    t.setValues({ models: onDisk });
    mock.on("delete_model", (args) => (args.modelName === "small.en" ? Promise.reject("busy") : null));
    await t.uninstallAll();
    expect(mock.callsOf("delete_model")).toEqual([{ modelName: "base.en" }, { modelName: "small.en" }]);
    expect(notify.mock.calls).toEqual([["error", "Failed to uninstall Small English: busy"]]);
    mock.on("delete_model", () => null);
    t.setValues({ models: onDisk });
    await t.uninstallAll();
    expect(notify).toHaveBeenLastCalledWith("success", "Removed all downloaded local models");
  });
});

describe("microphone card", () => {
  const noMic: AudioInputState = {
    devices: [],
    preferred_device_name: null,
    fallback_device_name: null,
    active_device_name: null,
    active_device_is_default: false,
    preferred_device_available: true,
    fallback_device_available: true,
    using_fallback_profile: false,
    using_fallback_input: false,
    is_recording: false,
    error: null,
  };

  it("while no microphone is open it looks again every few seconds, and stops once one is", async () => {
    vi.useFakeTimers();
    mock.answer("get_audio_input_state", noMic);
    const mic = page.microphone;
    mic.start();
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(MIC_RETRY_MS * 2);
    expect(mock.callsOf("get_audio_input_state")).toHaveLength(3);
    mock.answer("get_audio_input_state", { ...noMic, devices: [{ name: "USB Microphone", is_default: true }], active_device_name: "USB Microphone" });
    await vi.advanceTimersByTimeAsync(MIC_RETRY_MS);
    await vi.advanceTimersByTimeAsync(MIC_RETRY_MS * 3);
    expect(mock.callsOf("get_audio_input_state")).toHaveLength(4);
    expect(mic.getState().audio?.active_device_name).toBe("USB Microphone");
  });

  it("stops looking when the card goes away", async () => {
    vi.useFakeTimers();
    mock.answer("get_audio_input_state", noMic);
    page.microphone.start();
    await vi.advanceTimersByTimeAsync(0);
    page.microphone.dispose();
    await vi.advanceTimersByTimeAsync(MIC_RETRY_MS * 3);
    expect(mock.callsOf("get_audio_input_state")).toHaveLength(1);
  });

  it.each([
    [4, null, 4, ["success", "Mic boost set to 4x"]],
    [1, null, 1, ["success", "Mic boost turned off"]],
    [4, "device busy", 2, ["error", "Failed to update mic boost: device busy"]],
  ] as const)("boost %i (failure %s) ends at %i", async (gain, failure, shown, message) => {
    const mic = page.microphone;
    mic.setBoost(2);
    if (failure) mock.fail("set_input_gain", failure);
    await mic.changeBoost(gain);
    expect(mic.getState().boost).toBe(shown);
    expect(notify.mock.calls).toEqual([message]);
  });
});
