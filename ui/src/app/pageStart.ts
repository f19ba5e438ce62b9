// The page's start: what it reads before its views are in, what it waits for, the pill's first frame
// and the widget settings the pill's views and the settings page share. The entry builds one PageStart
// (entry.ts) and hands it to the views (PageStartProvider.tsx); a test builds a fresh one. Free of
// React: the pill's first frame is drawn from it before the views' modules are in.
import { isReconnecting, type AuthStore } from "@/auth/authStoreCore";
import type { Invoke, Listen } from "@/platform";
import { createPillSettings, type PillSettings } from "@/widget/pillSettings";
import { FirstFrame } from "./firstFrame";
import { pillGateCommands, type ModelCheckDeps } from "./modelCheckController";

/** Resolves once the page has loaded (at once when it already has). */
export function pageLoaded(): Promise<void> {
  if (document.readyState === "complete") return Promise.resolve();
  return new Promise((resolve) => window.addEventListener("load", () => resolve(), { once: true }));
}

/** Resolves once the page's sign-in state passes `holds`, or once `orWhen` has resolved. */
export function authReaches(auth: AuthStore, holds: (s: ReturnType<AuthStore["getState"]>) => boolean, orWhen?: Promise<void>): Promise<void> {
  return new Promise((resolve) => {
    let stop = () => {};
    const done = () => {
      stop();
      resolve();
    };
    if (holds(auth.getState())) return done();
    stop = auth.subscribe(() => {
      if (holds(auth.getState())) done();
    });
    void orWhen?.then(done);
  });
}

/** How long a pill with a model waits for the session check before its view, at most. */
export const SESSION_WAIT_MS = 150;

/**
 * Resolves once the session check is over (the pill at rest, or signed out), or after `boundMs`: a
 * session check that takes long (a locked keyring) leaves the pill to show it reconnects meanwhile.
 */
export function sessionChecked(auth: AuthStore, boundMs: number = SESSION_WAIT_MS): Promise<void> {
  const bound = new Promise<void>((resolve) => setTimeout(resolve, boundMs));
  return authReaches(auth, (s) => s.initialized && !isReconnecting(s), bound);
}

export interface PageStartDeps {
  /** The page's one sign-in store. */
  auth: AuthStore;
  invoke: Invoke;
  listen: Listen;
}

export class PageStart {
  readonly auth: AuthStore;
  /** The pill's stored look and lock, shared by the pill's views and the settings page. */
  readonly pillSettings: PillSettings;
  readonly firstFrame: FirstFrame;
  private readonly invoke: Invoke;
  private readonly listen: Listen;
  /** The model check asked for as the page starts, until the gate takes it, and its answer once in. */
  private modelRead: Promise<unknown> | null = null;
  private modelAnswer: boolean | null = null;
  /** The dashboard's page data read ahead of its pages, until they take it. */
  private pageDataRead: Promise<void> | null = null;

  constructor({ auth, invoke, listen }: PageStartDeps) {
    this.auth = auth;
    this.invoke = invoke;
    this.listen = listen;
    this.pillSettings = createPillSettings(invoke, listen);
    this.firstFrame = new FirstFrame({
      auth,
      modelOnDisk: () => this.readModelEarly(),
      pillSettings: this.pillSettings,
      pageLoaded,
      sessionChecked: () => sessionChecked(auth),
      showWidget: () => pillGateCommands(invoke).showWidget(),
    });
  }

  /**
   * Asks whether a model is on disk as the page starts, beside its window label: the gate's first check
   * takes this answer instead of asking only once the label is known (one round trip less before the
   * pill's first real screen). Once until the gate takes it; answers whether a model is there (no on a
   * failure, which the check that takes the read handles).
   */
  readModelEarly = (): Promise<boolean> => {
    if (this.modelRead) return this.modelRead.then((present) => present === true, () => false);
    const read = this.invoke("any_model_downloaded");
    this.modelRead = read;
    return read.then(
      (present) => {
        if (this.modelRead === read) this.modelAnswer = present === true;
        return present === true;
      },
      () => false,
    );
  };

  /** The early model read's answer once it has come and until the gate takes it, else null. */
  earlyModelAnswer = (): boolean | null => this.modelAnswer;

  /** What the page's model gate starts from: the bridge, and the early read to take. */
  modelCheckDeps(): ModelCheckDeps {
    return {
      invoke: this.invoke,
      listen: this.listen,
      early: () => {
        const read = this.modelRead;
        this.modelRead = null;
        this.modelAnswer = null;
        return read;
      },
      earlyAnswer: this.earlyModelAnswer,
    };
  }

  /**
   * Reads the dashboard's page data before its pages show (while the welcome screen does), so Home's
   * first frame has its figures instead of placeholders; `read` is the pages' own reload. Once until the
   * pages take it.
   */
  readPageDataAhead(read: () => Promise<void>): Promise<void> {
    this.pageDataRead ??= read();
    return this.pageDataRead;
  }

  /**
   * For the pages as they mount: whether a read ahead was made. The pages then read again without
   * placeholders (silently), so an event that came before they listened is still shown; a later mount
   * (after a sign-out) starts with placeholders again.
   */
  takePageDataAhead = (): boolean => {
    const taken = this.pageDataRead !== null;
    this.pageDataRead = null;
    return taken;
  };
}
