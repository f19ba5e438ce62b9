// What the pill keeps of the recording it is listening to, for a page the shell makes again after the
// window's web process ended (a crash, the out-of-memory killer): the core's microphone keeps recording
// while no page runs, so the new page takes the recording up in the form it had and ends it the way it
// was started, rather than showing an idle pill over a live microphone. Kept in the window's local
// storage while a recording listens, removed when it stops listening; read back only by a page the
// shell says is resumed, and believed only while the core says a recording runs.
import type { RecordingMode } from "./RecordingController";

export const RECORDING_RESUME_KEY = "zandrel-pill-recording";

export interface KeptRecording {
  mode: Exclude<RecordingMode, "none">;
  /** Wall-clock milliseconds at which the pill entered "listening". */
  startTime: number;
  /** Wall-clock milliseconds at which the safety stop fires; null when the recording has no limit. */
  safetyDeadline: number | null;
}

export interface RecordingKeep {
  /** The recording kept by the page before this one; null when none was (or it cannot be read). */
  read(): KeptRecording | null;
  /** Keeps `recording`, or removes what is kept for null. A storage that refuses keeps nothing. */
  keep(recording: KeptRecording | null): void;
}

const MODES: readonly string[] = ["push-to-talk", "toggle", "click"];

function parse(text: string | null): KeptRecording | null {
  if (text === null) return null;
  try {
    const v: unknown = JSON.parse(text);
    if (typeof v !== "object" || v === null) return null;
    const o = v as Record<string, unknown>;
    if (typeof o.mode !== "string" || !MODES.includes(o.mode)) return null;
    if (typeof o.startTime !== "number" || !Number.isFinite(o.startTime)) return null;
    const deadline = o.safetyDeadline;
    if (deadline !== null && (typeof deadline !== "number" || !Number.isFinite(deadline))) return null;
    return { mode: o.mode as KeptRecording["mode"], startTime: o.startTime, safetyDeadline: deadline };
  } catch {
    return null;
  }
}

function localStorageOf(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

/** The keep in `storage` (the window's local storage by default). */
export function storageKeep(storage: Storage | null = localStorageOf()): RecordingKeep {
  let written: string | null | undefined;
  return {
    read() {
      if (storage === null) return null;
      try {
        return parse(storage.getItem(RECORDING_RESUME_KEY));
      } catch {
        return null;
      }
    },
    keep(recording) {
      if (storage === null) return;
      const text = recording === null ? null : JSON.stringify(recording);
      // Every step of a recording asks; only a change reaches the storage.
      if (text === written) return;
      try {
        if (text === null) storage.removeItem(RECORDING_RESUME_KEY);
        else storage.setItem(RECORDING_RESUME_KEY, text);
        written = text;
      } catch {
        // full or refused: a page made again comes up idle, as it did before
      }
    },
  };
}
