import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush } from "@/test/setup";
import { MockBridge } from "@/platform/mock";
import type { AppUpdateState } from "@/platform";
import { PRODUCT_PAGE_URL } from "@/api/serviceUrls";
import { UPDATE_POLL_MS, UpdateRequiredController, type UpdateRequiredDeps } from "./updateRequiredController";

let mock: MockBridge;
let openUrl: ReturnType<typeof vi.fn<UpdateRequiredDeps["openUrl"]>>;
let overlay: UpdateRequiredController;

const state = (required: boolean) => ({ required, currentVersion: "2.8.4", minVersion: "2.9.0" }) as AppUpdateState;

beforeEach(() => {
  vi.useFakeTimers();
  mock = new MockBridge();
  openUrl = vi.fn<UpdateRequiredDeps["openUrl"]>(async () => undefined);
  overlay = new UpdateRequiredController({ invoke: mock.invoker(), openUrl });
});

afterEach(() => {
  overlay.dispose();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("update required", () => {
  it("reads at once and every poll period, keeping the last answer when a read fails", async () => {
    mock.answer("get_app_update_state", state(false));
    overlay.start();
    await flush();
    expect(overlay.getState().update?.required).toBe(false);
    mock.answer("get_app_update_state", state(true));
    await vi.advanceTimersByTimeAsync(UPDATE_POLL_MS - 1);
    expect(overlay.getState().update?.required).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(overlay.getState().update?.required).toBe(true);
    mock.fail("get_app_update_state", "offline");
    await vi.advanceTimersByTimeAsync(UPDATE_POLL_MS);
    expect(overlay.getState().update?.required).toBe(true);
    expect(mock.callsOf("get_app_update_state")).toHaveLength(3);
  });

  it("stops reading and drops a late answer once disposed", async () => {
    const held = mock.hold("get_app_update_state");
    overlay.start();
    overlay.dispose();
    held.resolveNext(state(true));
    await vi.advanceTimersByTimeAsync(UPDATE_POLL_MS * 3);
    expect(overlay.getState().update).toBeNull();
    expect(mock.callsOf("get_app_update_state")).toHaveLength(1);
  });

  it("opens the download page once at a time, and can open it again after a failure", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    let finish!: (err?: unknown) => void;
    openUrl.mockImplementation(() => new Promise<void>((resolve, reject) => (finish = (err) => (err ? reject(err) : resolve()))));
    const first = overlay.openDownloadPage();
    await overlay.openDownloadPage();
    expect(overlay.getState().opening).toBe(true);
    finish(new Error("no browser"));
    await first;
    expect(overlay.getState().opening).toBe(false);
    expect(console.error).toHaveBeenCalledWith("Failed to open download page:", expect.any(Error));
    const second = overlay.openDownloadPage();
    finish();
    await second;
    expect(openUrl.mock.calls).toEqual([[PRODUCT_PAGE_URL], [PRODUCT_PAGE_URL]]);
  });
});
