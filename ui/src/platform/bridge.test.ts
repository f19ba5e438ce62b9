import { afterEach, describe, expect, it } from "vitest";
import { getBridge, hasNativeShell, REQUEST_EVENT, setBridge } from "./bridge";

afterEach(() => {
  setBridge(null);
  delete window.__ZANDREL_SHELL__;
  delete window.__ZANDREL_IPC__;
});

describe("the shell's transport", () => {
  it("hands each request to the shell as an event on the page's document, and takes the answer back", async () => {
    window.__ZANDREL_SHELL__ = { label: "dashboard", platform: "linux" };
    const sent: string[] = [];
    const take = (e: Event) => sent.push((e as CustomEvent<string>).detail);
    document.addEventListener(REQUEST_EVENT, take);
    try {
      expect(hasNativeShell()).toBe(true);
      const bridge = getBridge();
      expect(bridge.windowLabel()).toBe("dashboard");
      const answer = bridge.invoke("get_window_label", {});
      const failure = bridge.shell("window.set_size", {});
      expect(sent.map((t) => JSON.parse(t))).toEqual([
        { id: 1, kind: "invoke", name: "get_window_label", args: {} },
        { id: 2, kind: "shell", name: "window.set_size", args: {} },
      ]);
      window.__ZANDREL_IPC__!.reply(2, false, '"Command window.set_size not allowed by ACL"');
      window.__ZANDREL_IPC__!.reply(1, true, '"dashboard"');
      await expect(answer).resolves.toBe("dashboard");
      await expect(failure).rejects.toBe("Command window.set_size not allowed by ACL");
    } finally {
      document.removeEventListener(REQUEST_EVENT, take);
    }
  });

  it("tells the shell once which events the page listens to, the names of one task in one request", async () => {
    window.__ZANDREL_SHELL__ = { label: "main", platform: "linux", resumed: true };
    const sent: string[] = [];
    const take = (e: Event) => sent.push((e as CustomEvent<string>).detail);
    document.addEventListener(REQUEST_EVENT, take);
    try {
      const bridge = getBridge();
      expect(bridge.resumed?.()).toBe(true);
      const heard: unknown[] = [];
      void bridge.listen("injection-notice", (p) => heard.push(p));
      void bridge.listen("injection-notice", () => undefined);
      void bridge.listen("mic-no-samples", () => undefined);
      await Promise.resolve();
      void bridge.listen("injection-notice", () => undefined);
      void bridge.listen("audio-levels", () => undefined);
      await Promise.resolve();
      expect(sent.map((t) => JSON.parse(t))).toEqual([
        { id: 1, kind: "shell", name: "event.listen", args: { events: ["injection-notice", "mic-no-samples"] } },
        { id: 2, kind: "shell", name: "event.listen", args: { events: ["audio-levels"] } },
      ]);
      // What the shell kept for the page arrives as any event does.
      window.__ZANDREL_IPC__!.event("injection-notice", '{"kind":"copied"}');
      expect(heard).toEqual([{ kind: "copied" }]);
    } finally {
      document.removeEventListener(REQUEST_EVENT, take);
    }
  });

  it("without the shell's page metadata there is no shell to talk to", async () => {
    expect(hasNativeShell()).toBe(false);
    await expect(getBridge().invoke("get_window_label", {})).rejects.toBe("Native bridge unavailable (command get_window_label)");
  });
});
