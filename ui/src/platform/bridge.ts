// The transport between a page and the desktop shell. Production pages hand each request to the
// shell as a "zandrel-request" event on their document, which the shell's own script (top frame
// only) passes to its message handler (see docs/page-bridge.md); tests and development install
// another `Bridge` (the mock) before the page starts.

export type Unlisten = () => void;

export interface Bridge {
  /** Runs an application command. Resolves with the parsed result; rejects with the core's error value unchanged. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Runs a shell operation ("window.start_dragging", "opener.open_url", …). Rejects with the shell's error text. */
  shell(operation: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to an event delivered to this window. */
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  /** Sends an event to every window, this one included. */
  emit(event: string, payload: unknown): Promise<void>;
  /** The label of the window this page runs in, from the shell's page metadata; null when unknown. */
  windowLabel(): string | null;
  /** Whether the shell made this page again after the window's earlier page lost its web process. */
  resumed?(): boolean;
  /** The user agent the page should reason about (the mock can pretend to be another platform). */
  userAgent?(): string;
}

interface ShellMetadata {
  label?: string;
  platform?: string;
  /** This page replaces one of the same window whose web process ended: it comes back as it was left. */
  resumed?: boolean;
}

/** Where a request goes: one JSON text per request. */
interface RequestChannel {
  postMessage(message: string): void;
}

/** The event the shell's script listens for on the page's document. */
export const REQUEST_EVENT = "zandrel-request";
/** The most event names one "event.listen" carries (the shell reads up to 128). */
const ANNOUNCE_BATCH = 64;

declare global {
  interface Window {
    __ZANDREL_BRIDGE__?: Bridge;
    __ZANDREL_SHELL__?: ShellMetadata;
    __ZANDREL_IPC__?: {
      reply(id: number, ok: boolean, json: string): void;
      event(name: string, json: string): void;
    };
  }
}

/** The shell's channel, present when the shell put its page metadata into this page. */
function nativeChannel(): RequestChannel | undefined {
  if (typeof window === "undefined" || typeof document === "undefined" || !window.__ZANDREL_SHELL__) return undefined;
  return {
    postMessage: (message) => {
      document.dispatchEvent(new CustomEvent(REQUEST_EVENT, { detail: message }));
    },
  };
}

/** The shell's transport: requests carry an id, the shell answers through `__ZANDREL_IPC__`. */
export class NativeBridge implements Bridge {
  private nextId = 1;
  private pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();
  private announced = new Set<string>();
  private toAnnounce: string[] = [];
  private readonly handler: RequestChannel;

  constructor(handler: RequestChannel) {
    this.handler = handler;
    window.__ZANDREL_IPC__ = {
      reply: (id, ok, json) => this.onReply(id, ok, json),
      event: (name, json) => this.onEvent(name, json),
    };
  }

  private send(message: Record<string, unknown>): Promise<unknown> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        this.handler.postMessage(JSON.stringify({ id, ...message }));
      } catch (err) {
        this.pending.delete(id);
        reject(err instanceof Error ? err.message : String(err));
      }
    });
  }

  private onReply(id: number, ok: boolean, json: string): void {
    const call = this.pending.get(id);
    if (!call) return;
    this.pending.delete(id);
    let value: unknown;
    try {
      value = json === "" ? null : JSON.parse(json);
    } catch {
      value = json;
    }
    if (ok) call.resolve(value);
    else call.reject(value);
  }

  private onEvent(name: string, json: string): void {
    let payload: unknown = null;
    try {
      payload = json === "" ? null : JSON.parse(json);
    } catch {
      payload = json;
    }
    for (const handler of [...(this.listeners.get(name) ?? [])]) {
      try {
        handler(payload);
      } catch (err) {
        console.error(`[bridge] listener of ${name} failed:`, err);
      }
    }
  }

  invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    return this.send({ kind: "invoke", name: command, args });
  }

  shell(operation: string, args: Record<string, unknown> = {}): Promise<unknown> {
    return this.send({ kind: "shell", name: operation, args });
  }

  async listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(handler);
    this.announce(event);
    return () => {
      set.delete(handler);
    };
  }

  /**
   * The shell keeps the events a page must show until the page listens to them, so a page loaded
   * again (after its web process ended) still gets what came meanwhile: it is told each event's first
   * listener, the names of one task in one request.
   */
  private announce(event: string): void {
    if (this.announced.has(event)) return;
    this.announced.add(event);
    this.toAnnounce.push(event);
    if (this.toAnnounce.length > 1) return;
    queueMicrotask(() => {
      while (this.toAnnounce.length > 0) {
        const events = this.toAnnounce.splice(0, ANNOUNCE_BATCH);
        this.shell("event.listen", { events }).catch(() => undefined);
      }
    });
  }

  async emit(event: string, payload: unknown): Promise<void> {
    await this.send({ kind: "emit", name: event, payload: payload ?? null });
  }

  windowLabel(): string | null {
    const label = window.__ZANDREL_SHELL__?.label;
    return typeof label === "string" && label !== "" ? label : null;
  }

  resumed(): boolean {
    return window.__ZANDREL_SHELL__?.resumed === true;
  }
}

/** Stands in when the page runs outside the shell with no other bridge installed. */
export class UnavailableBridge implements Bridge {
  async invoke(command: string): Promise<unknown> {
    throw `Native bridge unavailable (command ${command})`;
  }
  async shell(operation: string): Promise<unknown> {
    throw `Native bridge unavailable (operation ${operation})`;
  }
  async listen(): Promise<Unlisten> {
    return () => {};
  }
  async emit(): Promise<void> {}
  windowLabel(): string | null {
    return null;
  }
}

let current: Bridge | null = null;

/** The bridge every platform call goes through; chosen once, on first use. */
export function getBridge(): Bridge {
  if (current) return current;
  if (typeof window !== "undefined" && window.__ZANDREL_BRIDGE__) {
    current = window.__ZANDREL_BRIDGE__;
  } else {
    const channel = nativeChannel();
    current = channel ? new NativeBridge(channel) : new UnavailableBridge();
  }
  return current;
}

/** Installs a bridge (tests, development). */
export function setBridge(bridge: Bridge | null): void {
  current = bridge;
}

export function hasNativeShell(): boolean {
  return nativeChannel() !== undefined;
}
