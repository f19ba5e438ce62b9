import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush } from "@/test/setup";
import { MockBridge } from "@/platform/mock";
import { installMock } from "@/test/setup";
import { testPageStart } from "@/test/pageStart";
import { ModelCheckController } from "./modelCheckController";

let mock: MockBridge;
let onDisk: boolean;
let check: ModelCheckController;

beforeEach(() => {
  mock = new MockBridge();
  onDisk = false;
  mock.on("any_model_downloaded", () => onDisk);
  check = new ModelCheckController({ invoke: mock.invoker(), listen: mock.listener() });
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => {
  check.dispose();
  vi.restoreAllMocks();
});

describe("model check", () => {
  it("is checking until the first answer, then says what is on disk", async () => {
    onDisk = true;
    check.start();
    expect(check.getState()).toEqual({ modelPresent: false, checking: true });
    await flush();
    expect(check.getState()).toEqual({ modelPresent: true, checking: false });
  });

  it("takes a failed read as no model", async () => {
    mock.fail("any_model_downloaded", "store unreadable");
    check.start();
    await flush();
    expect(check.getState()).toEqual({ modelPresent: false, checking: false });
  });

  it.each([
    ["the start-up load ends", "model-loading", false, true],
    ["the start-up load begins", "model-loading", true, false],
    ["a model switch is ready", "model-switch-state", { phase: "ready" }, true],
    ["a model switch fails", "model-switch-state", { phase: "error" }, true],
    ["a model switch is still loading", "model-switch-state", { phase: "loading" }, false],
  ])("reads again when %s: %s", async (_what, event, payload, reads) => {
    check.start();
    await flush();
    onDisk = true;
    mock.fire(event, payload);
    await flush();
    expect(mock.callsOf("any_model_downloaded")).toHaveLength(reads ? 2 : 1);
    // A later read never shows the first-read placeholder again.
    expect(check.getState()).toEqual({ modelPresent: reads, checking: false });
  });

  it("drops a late answer and stops listening once disposed", async () => {
    const held = mock.hold("any_model_downloaded");
    check.start();
    await flush();
    check.dispose();
    held.resolveNext(true);
    await flush();
    expect(check.getState()).toEqual({ modelPresent: false, checking: true });
    expect(mock.listenerCount("model-loading") + mock.listenerCount("model-switch-state")).toBe(0);
  });

  it("keeps a model the setup screen put in place", () => {
    check.modelReady();
    expect(check.getState().modelPresent).toBe(true);
  });

  // The page asks as it starts, before the gate mounts: the gate's first check takes that answer (or
  // its failure) instead of asking again. An early answer of no model is asked once more once the gate
  // listens (below).
  it.each([
    ["a model on disk", null, { modelPresent: true, checking: false }],
    ["a failed read", "store unreadable", { modelPresent: false, checking: false }],
  ])("takes the page's early read: %s", async (_what, failure, state) => {
    const page = installMock({ label: "main" });
    page.on("any_model_downloaded", () => true);
    if (failure) page.fail("any_model_downloaded", failure);
    const start = testPageStart();
    void start.readModelEarly();
    const gate = new ModelCheckController(start.modelCheckDeps());
    gate.start();
    await flush();
    expect(gate.getState()).toEqual(state);
    expect(page.callsOf("any_model_downloaded")).toHaveLength(failure ? 2 : 1);
    gate.dispose();
    const again = new ModelCheckController(start.modelCheckDeps());
    again.start();
    await flush();
    expect(page.callsOf("any_model_downloaded")).toHaveLength(failure ? 3 : 2);
    again.dispose();
  });

  // The early read is made before the gate listens to model events: a model put in place between the
  // two (a download and load finished while the page's views were still loading) announced itself to
  // nobody. The gate finds it all the same.
  it("finds a model put in place between the page's early read and the gate's listening", async () => {
    const page = installMock({ label: "main" });
    page.on("any_model_downloaded", () => false);
    const start = testPageStart();
    void start.readModelEarly();
    await flush();
    page.on("any_model_downloaded", () => true);
    const gate = new ModelCheckController(start.modelCheckDeps());
    gate.start();
    await flush();
    expect(gate.getState()).toEqual({ modelPresent: true, checking: false });
    gate.dispose();
  });

  // Answered before the gate is made (the window label's answer comes after it), the check is over at
  // mount: the window's first frame is its real screen, with no checking state before it.
  it.each([true, false])("starts from an early answer that came first (a model on disk: %s)", async (onDiskEarly) => {
    const page = installMock({ label: "main" });
    page.on("any_model_downloaded", () => onDiskEarly);
    const start = testPageStart();
    void start.readModelEarly();
    await flush();
    const gate = new ModelCheckController(start.modelCheckDeps());
    const seen = [gate.getState()];
    gate.subscribe(() => seen.push(gate.getState()));
    gate.start();
    await flush();
    expect(seen).toEqual([{ modelPresent: onDiskEarly, checking: false }]);
    expect(page.callsOf("any_model_downloaded")).toHaveLength(onDiskEarly ? 1 : 2);
    // A later start (the view mounted again) checks anew, with its running state.
    gate.dispose();
    const again = new ModelCheckController(start.modelCheckDeps());
    again.start();
    expect(again.getState().checking).toBe(true);
    await flush();
    expect(again.getState()).toEqual({ modelPresent: onDiskEarly, checking: false });
    again.dispose();
  });
});
