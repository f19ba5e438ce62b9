import { afterEach, describe, expect, it } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { installMock } from "@/test/setup";
import { testPageStart } from "@/test/pageStart";
import { signedInState } from "@/platform/mock";
import type { PillStyle } from "@/platform";
import { RootView } from "./RootView";
import type { PageStart } from "./pageStart";
import { PageStartProvider } from "./PageStartProvider";
import { restingPillMarkup, staticPillMarkup } from "./firstFrame";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};

const STYLES: PillStyle[] = ["logo-and-text", "logo-only", "logo-only-monochrome"];

afterEach(() => {
  document.body.replaceChildren();
  document.documentElement.className = "";
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.removeAttribute("style");
  localStorage.clear();
});

/** An element as its tag, its attributes in order of name and its children; an icon's drawing left out. */
function shape(node: Node): unknown {
  if (node.nodeType === Node.TEXT_NODE) return node.textContent;
  const el = node as Element;
  const attrs = Array.from(el.attributes)
    .filter((a) => el.localName !== "svg" || a.name === "aria-hidden")
    .map((a) => `${a.name}=${a.value}`)
    .sort();
  const children = el.localName === "svg" ? [] : Array.from(el.childNodes).map(shape);
  return { tag: el.localName, attrs, children };
}

/** Renders the page's root view as the pill's window until its first screen shows; the view stays mounted. */
async function renderPill(start: PageStart) {
  const host = document.createElement("div");
  host.id = "root";
  document.body.append(host);
  const root = createRoot(host);
  await act(async () =>
    root.render(
      <PageStartProvider start={start}>
        <RootView />
      </PageStartProvider>,
    ),
  );
  for (let i = 0; i < 100 && !host.querySelector("[data-first-screen]"); i++) {
    await act(async () => new Promise((r) => setTimeout(r, 20)));
  }
  return { host, unmount: () => act(() => root.unmount()) };
}

function pillWindow({ model, style = "logo-and-text" }: { model: boolean; style?: PillStyle }) {
  const mock = installMock({ label: "main" });
  mock.on("any_model_downloaded", () => model);
  mock.on("get_pill_style", () => style);
  mock.authState = { ...signedInState };
  return mock;
}

describe("the first frame's markup is what the views draw first", () => {
  const cases = [
    ...STYLES.map((style) => ({ name: `static pill, ${style}`, model: false, style, compact: false })),
    ...STYLES.flatMap((style) => [false, true].map((compact) => ({ name: `pill at rest, ${style}${compact ? ", compact" : ""}`, model: true, style, compact }))),
  ];
  it.each(cases)("$name", async ({ model, style, compact }) => {
    pillWindow({ model, style });
    if (compact) localStorage.setItem("zandrel_compact_mode", "true");
    await import("@/widget/App");
    const start = testPageStart();
    const { host, unmount } = await renderPill(start);
    const drawn = host.querySelector("[data-first-screen]");
    expect(drawn).not.toBeNull();
    expect(shape(drawn!)).toEqual(shape(model ? restingPillMarkup(style, compact) : staticPillMarkup(style)));
    unmount();
    start.auth.dispose();
  });
});

describe("the pill's first frame", () => {
  // What the window shows at each change of the page: the first frame, the view's pill, both or neither.
  function watchFrames(): { frames: string[]; stop(): void } {
    const frames: string[] = [];
    const observer = new MutationObserver(() => {
      const first = document.getElementById("first-frame") !== null;
      const view = document.querySelector("#root [data-first-screen]") !== null;
      const now = first && view ? "both" : first ? "first frame" : view ? "view" : "neither";
      if (frames.at(-1) !== now) frames.push(now);
    });
    observer.observe(document.body, { subtree: true, childList: true, attributes: true });
    return { frames, stop: () => observer.disconnect() };
  }

  it.each([
    { name: "a returning user's pill at rest", model: true, drawn: '[data-testid="widget"][data-state="idle"]', calls: ["resize_widget_to_content", "show_widget_window"] },
    { name: "the static pill without a model", model: false, drawn: '[data-testid="static-pill"]', calls: ["show_widget_window"] },
  ])("draws $name, asks for the show once, and hands over to the view in one commit", async ({ model, drawn, calls }) => {
    const mock = pillWindow({ model });
    await import("@/widget/App");
    const start = testPageStart();
    const watch = watchFrames();
    await start.firstFrame.draw();
    expect(document.querySelector(`#first-frame ${drawn}[data-first-screen]`)).not.toBeNull();
    expect(document.documentElement.classList.contains("widget-transparent")).toBe(true);
    const windowCalls = () => mock.calls.map((c) => c.command).filter((c) => c === "resize_widget_to_content" || c === "show_widget_window");
    expect(windowCalls()).toEqual(calls);

    const { unmount } = await renderPill(start);
    watch.stop();
    expect(watch.frames).toEqual(["first frame", "view"]);
    expect(mock.callsOf("show_widget_window")).toHaveLength(1);
    // Without a model the gate asks once more once it listens to model events.
    expect(mock.callsOf("any_model_downloaded")).toHaveLength(model ? 1 : 2);
    unmount();
    start.auth.dispose();
  });

  it("is drawn in the stored theme and the stored compact size", async () => {
    pillWindow({ model: true });
    localStorage.setItem("zandrel-theme", "light");
    localStorage.setItem("zandrel_compact_mode", "true");
    const start = testPageStart();
    await start.firstFrame.draw();
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(document.querySelector("#first-frame .widget-pill.widget-pill-compact")).not.toBeNull();
    start.auth.dispose();
  });

  it("draws nothing while the session check leaves the pill reconnecting, nor once a view has drawn the pill", async () => {
    const mock = pillWindow({ model: true });
    mock.hold("check_session");
    const start = testPageStart();
    await start.firstFrame.draw();
    expect(document.getElementById("first-frame")).toBeNull();
    expect(mock.callsOf("show_widget_window")).toHaveLength(0);
    start.auth.dispose();

    const late = pillWindow({ model: false });
    const again = testPageStart();
    const drawing = again.firstFrame.draw();
    again.firstFrame.takeOver();
    await drawing;
    expect(document.getElementById("first-frame")).toBeNull();
    expect(late.callsOf("show_widget_window")).toHaveLength(0);
    again.auth.dispose();
  });
});
