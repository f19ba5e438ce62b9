// The pill's first frame, drawn before the page's views are in. The page's module graph takes about
// 50 ms to parse and React's first renders as long again; the pill at rest (or, without a speech model,
// the static pill) is drawn first instead, as plain markup, from the same reads its views start with:
// the model check, the pill's style, the session check, the theme and the compact size. The page's
// start (main.tsx) is imported once this frame is on the screen (entry.ts), and the view that first
// draws the pill takes over in its first commit (`FirstFrameHandle.takeOver`), so no frame shows
// neither and none shows both. The markup is the views' own (firstFrame.test.tsx holds the two to each
// other), less the quick actions' icons, which are not drawn at rest. One per page, held by its
// PageStart (pageStart.ts), which hands it the reads.
import { isReconnecting, type AuthStore } from "@/auth/authStoreCore";
import { LOGO_DATA_URL } from "@/components/ui/logo-data";
import { joinClasses } from "@/lib/joinClasses";
import { loadFirstScreenFonts } from "@/lib/firstScreenFonts";
import { isWindowsUserAgent, type PillStyle } from "@/platform";
import { DEFAULT_THEME, THEME_STORAGE_KEY, applyTheme, initialTheme } from "@/theme/themes";
import type { FirstFrameHandle } from "@/widget/firstFrameHandle";
import { readCompact, type PillSettings } from "@/widget/pillSettings";
import { PillWindowController, measureContent } from "@/widget/pillWindowController";
import { QUICK_ACTION_TEXTS } from "@/widget/quickActionTexts";

const HOST_ID = "first-frame";
/** How long the frame waits for the pill's faces, at most. */
const FACES_WAIT_MS = 100;

function el(tag: string, attrs: Record<string, string>, ...children: (Node | string)[]): Element {
  const node = tag === "svg" ? document.createElementNS("http://www.w3.org/2000/svg", tag) : document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, value);
  node.append(...children);
  return node;
}

function logo(size: number, className: string): Element {
  return el("img", {
    src: LOGO_DATA_URL,
    alt: "Zandrel",
    width: String(size),
    height: String(size),
    draggable: "false",
    class: joinClasses("shrink-0 select-none", className),
    style: `width: ${size}px; height: ${size}px;`,
  });
}

/** The static pill (no speech model on disk) as the gate draws it once its model check is over. */
export function staticPillMarkup(style: PillStyle): Element {
  const logoOnly = style !== "logo-and-text";
  const mono = style === "logo-only-monochrome";
  const pill = el(
    "button",
    { type: "button", class: joinClasses("widget-pill widget-pill-expanded group", logoOnly && "widget-pill-logo-only", mono && "widget-pill-monochrome") },
    logo(24, joinClasses("widget-logo widget-logo-hover-grow transition-transform", mono && "widget-logo-monochrome")),
  );
  if (!logoOnly) pill.append(el("span", { class: "widget-pill-name" }, "Zandrel"));
  return el("div", { class: "widget-container", "data-testid": "static-pill", "data-first-screen": "" }, pill);
}

/** The pill's view at rest (idle, nothing on it), its quick actions laid out hidden. */
export function restingPillMarkup(style: PillStyle, compact: boolean): Element {
  const logoOnly = style !== "logo-and-text";
  const mono = style === "logo-only-monochrome";
  const pill = el(
    "div",
    {
      class: joinClasses("widget-pill", compact ? "widget-pill-compact" : "widget-pill-expanded", logoOnly && "widget-pill-logo-only", mono && "widget-pill-monochrome"),
      "data-testid": "pill",
    },
    logo(compact ? 18 : 22, joinClasses("widget-logo", mono && "widget-logo-monochrome")),
  );
  if (style === "logo-and-text" && !compact) pill.append(el("span", { class: "widget-pill-name" }, "Zandrel"));
  const actions = el(
    "div",
    { role: "toolbar", "aria-label": "Quick actions", "aria-hidden": "true", class: joinClasses("widget-actions", compact && "widget-actions-compact"), "data-testid": "quick-actions" },
    ...QUICK_ACTION_TEXTS.map((a) =>
      el("button", { type: "button", title: a.title, tabindex: "-1", "aria-busy": "false", class: "widget-action-btn" }, el("svg", { "aria-hidden": "true" }), a.label),
    ),
  );
  return el(
    "div",
    { class: "widget-container", "data-testid": "widget", "data-state": "idle", "data-mode": "none", "data-first-screen": "" },
    el("div", { class: "widget-stack" }, pill, actions),
  );
}

/** What the first frame is drawn from: the page's first reads, as its start makes them. */
export interface FirstFrameReads {
  auth: AuthStore;
  /** Whether a speech model is on disk (the gate's early read). */
  modelOnDisk(): Promise<boolean>;
  pillSettings: PillSettings;
  /** Resolves once the page has loaded. */
  pageLoaded(): Promise<void>;
  /** Resolves once the session check is over, or after a bound. */
  sessionChecked(): Promise<void>;
  /** Asks the core to show the pill's window. */
  showWidget(): Promise<unknown>;
}

export class FirstFrame implements FirstFrameHandle {
  private takenOver = false;
  private showAsked = false;

  constructor(private readonly reads: FirstFrameReads) {}

  /**
   * Draws the pill's first frame once the page's first answers are in, unless a view has drawn the
   * pill already, or the session check leaves the pill reconnecting (its view shows that). Asks for the
   * window's show after it, the fitted size first; the views then ask no more. Answers whether it drew.
   */
  async draw(): Promise<boolean> {
    const { reads } = this;
    const { auth } = reads;
    const model = reads.modelOnDisk();
    const settings = reads.pillSettings.prime();
    // As the root view does (it asks again, which the store and the fonts answer once).
    void reads.pageLoaded().then(() => auth.initialize());
    const faces = reads.pageLoaded().then(() => loadFirstScreenFonts("main"));
    const present = await model;
    if (present) await reads.sessionChecked();
    await settings;
    // The hidden quick actions' labels set the window's width: the frame is fitted in their face, as the
    // view is (it has no observer of its own to fit again when a face comes late).
    await Promise.race([faces, new Promise((resolve) => setTimeout(resolve, FACES_WAIT_MS))]);
    if (this.takenOver || (present && isReconnecting(auth.getState()))) return false;

    const root = document.documentElement;
    applyTheme(root, initialTheme(THEME_STORAGE_KEY, DEFAULT_THEME));
    root.classList.add("widget-transparent");
    if (isWindowsUserAgent()) root.classList.add("widget-opaque");
    const style = reads.pillSettings.pillStyle.get();
    const content = present ? restingPillMarkup(style, readCompact()) : staticPillMarkup(style);
    // Before the root: what the page draws there (the error screen) goes over it.
    document.body.prepend(el("div", { id: HOST_ID, class: "first-frame" }, content));
    if (present) {
      const win = new PillWindowController();
      const stack = content.firstElementChild as HTMLElement;
      void win.fitToContent(() => measureContent(stack, stack.querySelector<HTMLElement>("[data-testid=pill]"), win.contentMargin()));
    }
    this.showAsked = true;
    void reads.showWidget();
    return true;
  }

  askedShow = (): boolean => this.showAsked;

  takeOver = (): void => {
    this.takenOver = true;
    document.getElementById(HOST_ID)?.remove();
  };
}
