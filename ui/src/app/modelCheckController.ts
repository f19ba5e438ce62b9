// Whether a speech model is on disk, for the gate in front of the pill and the dashboard. Read when
// the window starts, and again when a model finishes loading or a model switch ends.
import { invoke as platformInvoke, type Invoke, type Listen, type Unlisten } from "@/platform";
import { Observable } from "@/lib/observable";

export interface ModelCheckDeps {
  invoke: Invoke;
  listen: Listen;
  /** The page's read made before the gate mounted (PageStart.readModelEarly), or null; taken by the first check. */
  early?: () => Promise<unknown> | null;
  /** That read's answer when it came before the gate was made, else null: the gate's first state. */
  earlyAnswer?: () => boolean | null;
}

export interface ModelCheckState {
  modelPresent: boolean;
  /** The first read is under way. */
  checking: boolean;
}

export class ModelCheckController extends Observable<ModelCheckState> {
  /** Counts the starts; answers and subscriptions of an earlier start are dropped. */
  private run = 0;
  private alive = false;
  private stops: Unlisten[] = [];
  /** The first state came from the page's early answer: the first check shows no running check. */
  private answeredAtStart: boolean;
  /** The first check took the page's early read, made before this gate listened to model events. */
  private firstFromEarlyRead = false;

  constructor(private readonly deps: ModelCheckDeps) {
    // Answered before the gate was made, the check starts out done: the window's first frame is its
    // real screen (the pill at rest), not the checking placeholder that the answer replaces a frame later.
    const known = deps.earlyAnswer?.() ?? null;
    super(known === null ? { modelPresent: false, checking: true } : { modelPresent: known, checking: false });
    this.answeredAtStart = known !== null;
  }

  start(): void {
    this.run++;
    this.alive = true;
    const run = this.run;
    const first = this.check(true);
    const listening = Promise.all([
      this.keep(
        this.deps.listen("model-loading", (payload) => {
          if (payload === false) void this.check(false);
        }),
      ),
      // Only the start-up load sends `model-loading`: a model downloaded and loaded from the dashboard
      // is announced by the end of its switch, and the pill must find it then, not at the next start.
      this.keep(
        this.deps.listen("model-switch-state", (payload) => {
          if (payload?.phase === "ready" || payload?.phase === "error") void this.check(false);
        }),
      ),
    ]);
    // The first answer can come from the page's early read, made before these listeners were there: a
    // model put in place in between was announced to nobody. So once they listen, a gate whose early
    // answer found no model asks once more.
    void Promise.all([first, listening]).then(() => {
      if (this.isCurrent(run) && this.firstFromEarlyRead && !this.getState().modelPresent) void this.check(false);
    });
  }

  dispose(): void {
    this.alive = false;
    this.stops.forEach((u) => u());
    this.stops = [];
  }

  /** The model setup screen has put a model in place. */
  modelReady(): void {
    this.patch({ modelPresent: true });
  }

  private isCurrent(run: number): boolean {
    return this.alive && run === this.run;
  }

  private check(initial: boolean): Promise<void> {
    const run = this.run;
    if (initial && !this.answeredAtStart) this.patch({ checking: true });
    if (initial) this.answeredAtStart = false;
    const early = initial ? (this.deps.early?.() ?? null) : null;
    if (initial) this.firstFromEarlyRead = early !== null;
    return (early ?? this.deps.invoke("any_model_downloaded"))
      .then((present) => {
        if (this.isCurrent(run)) this.settle({ modelPresent: present === true });
      })
      .catch((err) => {
        console.error("Failed to check model download state:", err);
        if (this.isCurrent(run)) this.settle({ modelPresent: false });
      })
      .finally(() => {
        if (this.isCurrent(run) && initial) this.settle({ checking: false });
      });
  }

  /** An answer that changes nothing (the early one, taken again by the first check) renders nothing. */
  private settle(next: Partial<ModelCheckState>): void {
    const now = this.getState();
    if (Object.entries(next).some(([key, value]) => now[key as keyof ModelCheckState] !== value)) this.patch(next);
  }

  /** Keeps the subscription for the run; resolves once it is in place (or has failed). */
  private keep(subscription: Promise<Unlisten>): Promise<void> {
    const run = this.run;
    return subscription
      .then((u) => {
        if (this.isCurrent(run)) this.stops.push(u);
        else u();
      })
      .catch(() => undefined);
  }
}

/** The pill's own commands while it waits for a model: show itself, open the dashboard, keep its place. */
export function pillGateCommands(invoke: Invoke = platformInvoke) {
  return {
    showWidget: () => invoke("show_widget_window").catch((err) => console.error("[AuthWrapper] show_widget_window failed:", err)),
    openDashboard: () => invoke("show_dashboard").catch((err) => console.error(err)),
    savePosition: () => invoke("save_widget_position").catch((err) => console.error("Failed to save initial widget position:", err)),
  };
}
