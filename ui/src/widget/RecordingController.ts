// The pill's recording state machine: what starts and stops a recording, the command
// sequence from a stopped recording to delivered text and a history entry, the time limits,
// and the notices of the native side. Plain TypeScript so that it runs under fake timers.
// The pill is idle again as soon as the text is delivered; the history entry is written
// behind it, so a press made right after the text appeared starts the next recording.
// A chord pressed while the last recording is still processing starts the next one at once (the
// native side has voiced its start, and the microphone's stream is shared: the last recording's
// tail ended at the press). The older recording's sequence runs on behind it: its text is
// delivered (the core keeps deliveries in the order of their recordings) and its entry written,
// but the pill's state is the newer recording's.
// A page made again after the window's web process ended comes up in the recording its earlier page
// was listening to, when the core still records (recordingResume.ts).
import {
  errorText,
  invoke as platformInvoke,
  pageResumed,
  type CommandArgs,
  type CommandName,
  type CommandResult,
  type Listen,
} from "@/platform";
import { recordBreadcrumb as platformBreadcrumb, type TelemetryLevel } from "@/telemetry";
import { addNotification as platformNotify, type NotificationType } from "@/stores/notificationStore";
import { invokeWithTimeout } from "./invokeWithTimeout";
import { copiedText, emptyStreakText } from "./notices";
import { storageKeep, type RecordingKeep } from "./recordingResume";

export type RecordingState = "idle" | "listening" | "processing";
export type RecordingMode = "none" | "push-to-talk" | "toggle" | "click";

export const SAFETY_LIMIT_MS = 120_000;
export const STOP_LIMIT_MS = 15_000;
export const TRANSCRIBE_LIMIT_MS = 60_000;
export const RECORD_LIMIT_MS = 10_000;
export const ERROR_DEDUP_MS = 1_500;
export const SHORTCUT_NOT_READY_TEXT = "Zandrel was still starting — press your shortcut again to dictate";

type Invoke = <K extends CommandName>(command: K, args?: CommandArgs<K>) => Promise<CommandResult<K>>;

export interface ControllerDeps {
  invoke: Invoke;
  notify(type: NotificationType, message: string, duration: number): void;
  breadcrumb(category: string, message: string, data?: Record<string, unknown>, level?: TelemetryLevel): void;
  now(): number;
  userAgent(): string;
  /** Whether the shell made this page again after the window's earlier page lost its web process. */
  resumed(): boolean;
  keep: RecordingKeep;
}

export const defaultDeps = (userAgent: () => string): ControllerDeps => ({
  invoke: platformInvoke as Invoke,
  notify: (type, message, duration) => void platformNotify(type, message, duration),
  breadcrumb: platformBreadcrumb,
  now: () => Date.now(),
  userAgent,
  resumed: pageResumed,
  keep: storageKeep(),
});

export interface ControllerSnapshot {
  state: RecordingState;
  mode: RecordingMode;
  reconnecting: boolean;
}

export class RecordingController {
  state: RecordingState = "idle";
  mode: RecordingMode = "none";
  recordingNumber = 0;
  pendingStart: { n: number; call: Promise<unknown> } | null = null;
  deferredStop: number | null = null;
  startTime: number | null = null;
  reconnecting = false;
  private connected = false;
  private readyAnnounced = false;
  private safetyTimer: ReturnType<typeof setTimeout> | null = null;
  private safetyDeadline: number | null = null;
  // Set while a cancel or a forced stop drops the recording: it is not taken up by a later page.
  private dropping = false;
  private takeUpAsked = false;
  private takingUp = false;
  // A chord's end that came while the core was being asked whether the kept recording still runs.
  private endedWhileAsking: { mode: "push-to-talk" | "toggle"; discard: boolean } | null = null;
  private saving: Promise<void> = Promise.resolve();
  private lastErrorToast: { text: string; at: number } | null = null;
  private knownSuggestionIds: Set<string> = new Set();
  private listeners = new Set<() => void>();
  private snapshot: ControllerSnapshot = { state: "idle", mode: "none", reconnecting: false };
  private readonly deps: ControllerDeps;

  constructor(deps: ControllerDeps) {
    this.deps = deps;
  }

  // ---- observation (for the view)
  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): ControllerSnapshot => this.snapshot;

  private changed(): void {
    const s = this.snapshot;
    if (s.state === this.state && s.mode === this.mode && s.reconnecting === this.reconnecting) return;
    this.snapshot = { state: this.state, mode: this.mode, reconnecting: this.reconnecting };
    for (const l of [...this.listeners]) l();
  }

  private set(state: RecordingState, mode: RecordingMode): void {
    this.state = state;
    this.mode = mode;
    this.changed();
    this.remember();
  }

  /** Keeps the recording the pill listens to for a page made again, or forgets it once it does not. */
  private remember(): void {
    const { state, mode, startTime } = this;
    const listening = state === "listening" && mode !== "none" && !this.dropping && startTime !== null;
    this.deps.keep.keep(listening ? { mode, startTime, safetyDeadline: this.safetyDeadline } : null);
  }

  // ---- timers
  private armSafety(delay = SAFETY_LIMIT_MS): void {
    this.disarmSafety();
    this.safetyDeadline = this.deps.now() + delay;
    this.safetyTimer = setTimeout(() => {
      this.safetyTimer = null;
      this.safetyDeadline = null;
      if (this.state !== "listening") return;
      console.warn("[Safety] Max recording duration reached — auto-stopping");
      this.cue("stop");
      void this.stopSequence();
    }, delay);
    this.remember();
  }

  disarmSafety(): void {
    if (this.safetyTimer !== null) clearTimeout(this.safetyTimer);
    this.safetyTimer = null;
    if (this.safetyDeadline === null) return;
    this.safetyDeadline = null;
    this.remember();
  }

  hasSafetyTimer(): boolean {
    return this.safetyTimer !== null;
  }

  private cue(phase: "start" | "stop"): void {
    this.deps.invoke("play_recording_cue", { phase }).catch(() => undefined);
  }

  errorToast(err: unknown, fallback: string): void {
    const text = errorText(err) || fallback;
    const now = this.deps.now();
    if (this.lastErrorToast && this.lastErrorToast.text === text && now - this.lastErrorToast.at < ERROR_DEDUP_MS) return;
    this.lastErrorToast = { text, at: now };
    this.deps.notify("error", text, 5000);
  }

  // ---- steps
  /** Starts a recording from "idle", or, for a chord (`overTake`), also over a recording still processing. */
  start(mode: Exclude<RecordingMode, "none">, overTake = false): void {
    if (this.reconnecting || this.state === "listening") return;
    if (this.state === "processing" && !overTake) return;
    this.recordingNumber += 1;
    const n = this.recordingNumber;
    this.deferredStop = null;
    this.dropping = false;
    this.startTime = this.deps.now();
    this.set("listening", mode);
    this.armSafety();
    const call = this.deps.invoke("start_recording");
    this.pendingStart = { n, call };
    call.then(
      () => {
        if (this.pendingStart?.n === n) this.pendingStart = null;
        if (this.recordingNumber !== n) return;
        if (this.deferredStop === n) {
          this.deferredStop = null;
          void this.stopSequence(n);
        }
      },
      (err) => {
        if (this.pendingStart?.n === n) this.pendingStart = null;
        if (this.recordingNumber !== n) return;
        this.disarmSafety();
        console.error("Failed to start recording:", err);
        this.errorToast(err, "Microphone recording could not be started.");
        this.startTime = null;
        this.set("idle", "none");
      },
    );
  }

  async stopSequence(n: number = this.recordingNumber): Promise<void> {
    if (n !== this.recordingNumber) return;
    if (this.pendingStart?.n === n) {
      this.deferredStop = n;
      return;
    }
    if (this.state !== "listening") return;
    this.disarmSafety();
    this.set("processing", "none");
    // This recording's own: a newer one may start while this sequence waits.
    const startedAt = this.startTime;
    const current = () => this.recordingNumber === n;
    try {
      let result: CommandResult<"transcribe_and_inject">;
      let durationSeconds = 0;
      try {
        await invokeWithTimeout("stop_recording", {}, STOP_LIMIT_MS, this.deps.invoke);
        durationSeconds = startedAt === null ? 0 : Math.floor((this.deps.now() - startedAt) / 1000 + 0.5);
        if (current()) this.startTime = null;
        result = await invokeWithTimeout("transcribe_and_inject", {}, TRANSCRIBE_LIMIT_MS, this.deps.invoke);
      } catch (err) {
        console.error("Transcription error:", err);
        this.errorToast(err, "Recording could not be processed.");
        if (current()) {
          this.startTime = null;
          this.deferredStop = null;
          this.set("idle", "none");
        }
        return;
      }
      // The text is in the target and the user may speak again at once: the entry is written behind,
      // also when a newer recording has started meanwhile (the text was delivered all the same).
      if (result && typeof result.finalText === "string" && result.finalText.trim() !== "") {
        this.recordInBackground({
          text: result.finalText,
          rawText: result.rawText ?? null,
          durationSeconds,
          transcriptionMs: result.transcriptionMs ?? null,
          model: result.model ?? null,
        });
      }
      if (!current()) return;
      this.deferredStop = null;
      this.set("idle", "none");
    } finally {
      if (current() && (this.state as RecordingState) === "processing") {
        this.startTime = null;
        this.deferredStop = null;
        this.set("idle", "none");
      }
    }
  }

  /**
   * Queues one history entry. Entries are written one after another in the order of their
   * dictations; each has its own time limit, counted from its own call. A failure or time-out is
   * only logged and left as a breadcrumb: the text was already delivered.
   */
  private recordInBackground(args: CommandArgs<"record_transcription">): void {
    this.saving = this.saving
      .then(() => invokeWithTimeout("record_transcription", args, RECORD_LIMIT_MS, this.deps.invoke))
      .then(
        () => undefined,
        (err) => {
          console.warn("record_transcription failed (text was still injected):", err);
          this.deps.breadcrumb("transcription", "record_transcription.failed", { error: errorText(err) }, "warning");
        },
      );
  }

  /** Settles once every history entry queued so far has been written, or has failed. Never fails. */
  historySaved(): Promise<void> {
    return this.saving;
  }

  async cancel(): Promise<void> {
    this.disarmSafety();
    const n = this.recordingNumber;
    this.deferredStop = null;
    this.drop();
    const pending = this.pendingStart;
    if (pending && pending.n === n) {
      try {
        await pending.call;
      } catch {
        // a failed start needs no stop; the stop below is harmless all the same
      }
    }
    try {
      await invokeWithTimeout("stop_recording", {}, STOP_LIMIT_MS, this.deps.invoke);
    } catch (err) {
      console.error("Failed to cancel recording:", err);
    }
    this.startTime = null;
    this.set("idle", "none");
  }

  /**
   * A primary click on the pill (not on one of its buttons), after drag suppression was checked.
   * `clickCount` is the click's place in a quick series (the event's `detail`): the onboarding tells
   * users to double-click the pill to start, so the later clicks of a series never stop the recording
   * its first click started.
   */
  pillClick(clickCount = 1): void {
    if (clickCount > 1 && this.state === "listening" && this.mode === "click") return;
    this.deps.breadcrumb("ui.click", "widget.pill.click -> toggleRecording", { state: this.state, recordingMode: this.mode });
    if (this.state === "listening") {
      this.cue("stop");
      void this.stopSequence();
    } else if (this.state === "idle") {
      if (this.reconnecting) return;
      this.cue("start");
      this.start("click");
    }
  }

  stopButton(): void {
    this.cue("stop");
    void this.stopSequence();
  }

  setReconnecting(flag: boolean): void {
    if (flag === this.reconnecting) return;
    this.reconnecting = flag;
    this.changed();
    this.announceReady();
    void this.takeUpRecording();
    if (flag && this.state === "listening") {
      this.disarmSafety();
      this.drop();
      const n = this.recordingNumber;
      invokeWithTimeout("stop_recording", {}, STOP_LIMIT_MS, this.deps.invoke)
        .catch((err) => console.error("Failed to force-stop recording after auth lock:", err))
        .finally(() => {
          if (this.recordingNumber !== n) return;
          this.startTime = null;
          this.deferredStop = null;
          this.set("idle", "none");
        });
    }
  }

  // ---- events of the native side
  handleEvent(event: string, payload: unknown): void {
    const p = (payload && typeof payload === "object" ? payload : {}) as Record<string, unknown>;
    const text = (value: unknown) => (typeof value === "string" && value.trim() !== "" ? value : null);
    switch (event) {
      case "push-to-talk-start":
        if (!this.reconnecting) this.start("push-to-talk", true);
        break;
      case "push-to-talk-stop":
        this.disarmSafety();
        if (this.takingUp) this.endedWhileAsking = { mode: "push-to-talk", discard: p.discard === true };
        // A chord used inside another shortcut (Alt+Tab) recorded no dictation: it is dropped unheard.
        if (this.state === "listening" && this.mode === "push-to-talk") void (p.discard === true ? this.cancel() : this.stopSequence());
        break;
      case "push-to-talk-latched":
        if (!this.reconnecting && this.state === "listening" && this.mode === "push-to-talk") {
          this.disarmSafety();
          this.set("listening", "toggle");
        }
        break;
      case "toggle-recording-start":
        if (this.reconnecting) break;
        console.info("[Toggle Recording] Start event received, state:", this.state);
        this.start("toggle", true);
        break;
      case "toggle-recording-stop":
        this.disarmSafety();
        if (this.takingUp) this.endedWhileAsking = { mode: "toggle", discard: false };
        console.info("[Toggle Recording] Stop event received, state:", this.state, this.mode);
        if (this.state === "listening" && this.mode === "toggle") void this.stopSequence();
        break;
      case "shortcut-not-ready":
        this.deps.notify("info", SHORTCUT_NOT_READY_TEXT, 6_000);
        break;
      case "ptt-hook-error": {
        const message = text(payload) ?? "Keyboard hook failed — push-to-talk unavailable";
        console.error("[PTT Hook Error]", message);
        this.deps.notify("error", message, 5000);
        break;
      }
      case "injection-notice":
        this.deps.breadcrumb("injection", "injection-notice.received", { kind: text(p.kind) ?? "unknown" }, "info");
        this.deps.notify("info", text(p.message) ?? copiedText(this.deps.userAgent()), 7000);
        break;
      case "transcription-empty-streak":
        this.deps.breadcrumb(
          "transcription",
          "empty_streak.received",
          { streak: p.streak ?? null, mode: p.mode ?? "unknown", model: p.model ?? null },
          "info",
        );
        this.deps.notify("info", emptyStreakText(p.mode, p.model), 10_000);
        break;
      case "audio-device-died":
        this.deps.breadcrumb("audio", "audio-device-died.received", { last_error: p.last_error ?? null }, "error");
        this.deps.notify(
          "error",
          text(p.message) ?? "Your microphone stopped responding. Reconnect it, or restart Zandrel to recover.",
          12_000,
        );
        break;
      case "mic-no-samples":
        this.deps.breadcrumb("audio", "mic-no-samples.received", undefined, "warning");
        this.deps.notify("error", text(p.message) ?? "No audio reached Zandrel from your microphone. Check mic privacy settings.", 15_000);
        break;
      case "transcription-skipped":
        this.deps.breadcrumb("transcription", "transcription-skipped.received", { reason: p.reason ?? null }, "info");
        this.deps.notify("info", text(p.message) ?? "Recording was skipped — nothing to transcribe.", 6_000);
        break;
      case "dictionary-suggestions-updated":
        void this.refreshSuggestions();
        break;
    }
  }

  /**
   * Tells the core, once per page load, that trigger events reach this controller and are acted on
   * (it listens and is not reconnecting): a recording the application's start was asked for waits
   * for this, since an event sent before would go unheard.
   */
  private announceReady(): void {
    if (!this.connected || this.reconnecting || this.readyAnnounced) return;
    this.readyAnnounced = true;
    this.deps.invoke("widget_ready_for_triggers").catch(() => undefined);
  }

  /** A cancel or a forced stop: the recording is not taken up by a page made again meanwhile. */
  private drop(): void {
    this.dropping = true;
    this.remember();
  }

  /**
   * Once per page, as soon as it takes trigger events: a page the shell made again after the window's
   * web process ended asks the core whether a recording runs, and when one does while this page is
   * still idle, comes up in it (mode, start time and safety limit as its earlier page kept them; a
   * recording kept by none counts as started by a click, so the pill shows its stop and cancel buttons).
   * No start is sent: the core's capture has been recording all along, and what it holds is kept. A
   * chord's end heard while asking ends the recording at once. Any other page forgets what an earlier
   * run left kept.
   */
  private async takeUpRecording(): Promise<void> {
    if (!this.connected || this.reconnecting || this.takeUpAsked) return;
    this.takeUpAsked = true;
    if (!this.deps.resumed()) {
      this.remember();
      return;
    }
    const kept = this.deps.keep.read();
    const n = this.recordingNumber;
    let running = false;
    this.takingUp = true;
    try {
      running = (await this.deps.invoke("is_recording")) === true;
    } catch {
      running = false;
    } finally {
      this.takingUp = false;
    }
    const ended = this.endedWhileAsking;
    this.endedWhileAsking = null;
    if (!running || this.recordingNumber !== n || this.state !== "idle" || this.reconnecting) {
      this.remember();
      return;
    }
    const now = this.deps.now();
    const recording = kept ?? { mode: "click", startTime: now, safetyDeadline: now + SAFETY_LIMIT_MS };
    console.info("[Recording] Taking up the recording still running after the page was made again, mode:", recording.mode);
    this.recordingNumber += 1;
    this.deferredStop = null;
    this.dropping = false;
    this.startTime = recording.startTime;
    this.set("listening", recording.mode);
    if (recording.safetyDeadline !== null) this.armSafety(Math.max(0, recording.safetyDeadline - now));
    // As if the event had come now: any chord's end takes the limit off, its own chord's ends it.
    if (ended !== null) {
      this.disarmSafety();
      if (ended.mode === this.mode) void (ended.discard ? this.cancel() : this.stopSequence());
    }
  }

  async loadSuggestions(): Promise<void> {
    try {
      const list = await this.deps.invoke("vocabulary_suggestions");
      this.knownSuggestionIds = new Set(list.map((s) => s.id));
    } catch {
      this.knownSuggestionIds = new Set();
    }
  }

  async refreshSuggestions(): Promise<void> {
    try {
      const list = await this.deps.invoke("vocabulary_suggestions");
      const fresh = list.filter((s) => !this.knownSuggestionIds.has(s.id)).length;
      this.knownSuggestionIds = new Set(list.map((s) => s.id));
      if (fresh > 0) {
        this.deps.notify(
          "info",
          fresh === 1 ? "1 new dictionary suggestion to review" : `${fresh} new dictionary suggestions to review`,
          3_500,
        );
      }
    } catch {
      // ignored
    }
  }

  /**
   * Reads the pending suggestions and follows the native side's events. The returned call stops
   * following; a recording in progress is not stopped when the view goes.
   */
  connect(listen: Listen): () => void {
    let alive = true;
    const stops: (() => void)[] = [];
    void this.loadSuggestions();
    for (const event of WIDGET_EVENTS) {
      listen(event, (payload) => this.handleEvent(event, payload))
        .then((u) => (alive ? stops.push(u) : u()))
        .catch(() => undefined);
    }
    this.connected = true;
    this.announceReady();
    void this.takeUpRecording();
    return () => {
      alive = false;
      this.connected = false;
      stops.forEach((u) => u());
      this.disarmSafety();
    };
  }

  dispose(): void {
    this.disarmSafety();
    this.listeners.clear();
  }
}

export const WIDGET_EVENTS = [
  "push-to-talk-start",
  "push-to-talk-stop",
  "push-to-talk-latched",
  "toggle-recording-start",
  "toggle-recording-stop",
  "shortcut-not-ready",
  "ptt-hook-error",
  "injection-notice",
  "transcription-empty-streak",
  "audio-device-died",
  "mic-no-samples",
  "transcription-skipped",
  "dictionary-suggestions-updated",
] as const;
