import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { MockBridge } from "@/platform/mock";
import { COPIED_MS, HISTORY_FOR_STATS, ShareStatsController, type ShareStatsDeps } from "./shareStatsController";

let mock: MockBridge;
let deps: ShareStatsDeps & {
  notify: Mock<ShareStatsDeps["notify"]>;
  writeImage: Mock<ShareStatsDeps["writeImage"]>;
  openUrl: Mock<ShareStatsDeps["openUrl"]>;
};
const png = async () => new Blob([new Uint8Array([137, 80, 78, 71])], { type: "image/png" });

beforeEach(() => {
  vi.useFakeTimers();
  mock = new MockBridge();
  deps = {
    invoke: mock.invoker(),
    notify: vi.fn<ShareStatsDeps["notify"]>(),
    writeImage: vi.fn<ShareStatsDeps["writeImage"]>(async (p) => void (await p)),
    openUrl: vi.fn<ShareStatsDeps["openUrl"]>(async () => undefined),
  };
});

afterEach(() => vi.useRealTimers());

describe("share stats", () => {
  it("reads the figures with the recent history", async () => {
    const c = new ShareStatsController(deps);
    await c.load();
    expect(mock.callsOf("get_history")).toEqual([{ limit: HISTORY_FOR_STATS }]);
    expect(c.getState().loading).toBe(false);
  });

  it("a copied card says so for a moment", async () => {
    const c = new ShareStatsController(deps);
    await c.copyImage(png);
    expect(c.getState().copied).toBe(true);
    expect(deps.notify).toHaveBeenCalledWith("success", "Stats card copied to clipboard.");
    await vi.advanceTimersByTimeAsync(COPIED_MS);
    expect(c.getState().copied).toBe(false);
  });

  it("hands the PNG's bytes to the core and says saved only when a file was written", async () => {
    const c = new ShareStatsController(deps);
    await c.savePng(png);
    expect(mock.callsOf("save_stats_image")).toEqual([{ bytes: [137, 80, 78, 71] }]);
    expect(deps.notify).not.toHaveBeenCalled();
    mock.answer("save_stats_image", "/home/ada/Pictures/zandrel-stats.png");
    await c.savePng(png);
    expect(deps.notify).toHaveBeenCalledWith("success", "Stats card saved.");
  });

  it.each([
    [true, "Stats card copied — paste (Ctrl+V) into the X post."],
    [false, 'Opening X… tip: click "Copy Image" first, then paste into the post.'],
  ])("posting with the image copied %s says %s", async (copies, text) => {
    if (!copies) deps.writeImage.mockRejectedValue(new Error("Image clipboard not supported on this platform"));
    await new ShareStatsController(deps).shareOnX(png, "https://x.com/intent/post?text=hi", "Ctrl+V");
    expect(deps.openUrl).toHaveBeenCalledWith("https://x.com/intent/post?text=hi");
    expect(deps.notify).toHaveBeenCalledWith("success", text);
  });
});
