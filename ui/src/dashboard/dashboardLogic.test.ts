import { afterEach, describe, expect, it, vi } from "vitest";
import type { AudioInputState, DictionarySuggestion, ListenerStatus, PermissionStatus } from "@/platform";
import { countText, formatModelSize, formatDownloadBytes, formatNumber, platformKind, speakingTime, wordsPerMinute } from "./format";
import { SidebarWidthTracker, Throttle, advanceQueue, closeQueue, emptyQueue, receiveSuggestions, seedKnown } from "./frame/frameLogic";
import { exportToastText } from "./frame/pageData";
import { highlightPieces, suggestionWordSet } from "./history/highlight";
import { isTrusted, mergeEntry, filterEntries } from "./dictionary/suggestionLogic";
import { cardFigures, durationText, levelFor, shareText, streakDays } from "./stats/statsFigures";
import { CARD_FACES, drawCard, fitText, fittedSize, renderCardPng } from "./stats/renderCard";
import { sessionExpiredBody } from "@/auth/Overlays";
import { displayName } from "@/auth/userName";
import { isNewerVersion } from "./updates/version";
import { canonicalChord, chordDisplay, chordFromKeyEvent, chordsEquivalent, listenerHealth, shortDisplay } from "./shortcuts/keys";
import { keyDisplay } from "./onboarding/onboardingLogic";
import { injectionNoticeText, noticeToShow } from "./permissions/PermissionsBanner";
import { ActivityClock, STALL_CHECK_MS, withStallWatchdog } from "./settings/stallWatchdog";
import { activeMicText, microphoneNotices } from "./settings/MicrophoneCard";
import { launchAtLoginDescription } from "./settings/settingsData";
import { setupFailureNotice, setupModels } from "./ModelSetupScreen";

afterEach(() => vi.useRealTimers());

describe("figures of the home page", () => {
  it.each([
    [0, "0s"],
    [59, "59s"],
    [60, "1m"],
    [3599, "59m"],
    [3600, "1h 0m"],
    [7500, "2h 5m"],
  ])("speaking time of %i s reads %s", (s, text) => expect(speakingTime(s)).toBe(text));

  it("pace is 0 without speaking time and rounds otherwise", () => {
    expect(wordsPerMinute(100, 0)).toBe(0);
    expect(wordsPerMinute(1200, 600)).toBe(120);
    expect(wordsPerMinute(10, 7)).toBe(86);
  });

  it("export toast counts in the singular for one record", () => {
    expect(exportToastText(1)).toBe("Exported 1 transcription to CSV.");
    expect(exportToastText(12)).toBe("Exported 12 transcriptions to CSV.");
  });

  it("model and download sizes", () => {
    expect(formatModelSize(142)).toBe("142 MB");
    expect(formatModelSize(1550)).toBe("1.6 GB");
    expect(formatDownloadBytes(0)).toBe("0 MB");
    expect(formatDownloadBytes(71_000_000)).toBe("71.0 MB");
  });

  it("platform from the user agent", () => {
    expect(platformKind("Mozilla/5.0 (Windows NT 10.0; Win64; x64)")).toBe("windows");
    expect(platformKind("Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)")).toBe("mac");
    expect(platformKind("Mozilla/5.0 (X11; Linux x86_64)")).toBe("linux");
  });
});

describe("counted words", () => {
  it.each([
    [0, "0 words"],
    [1, "1 word"],
    [2, "2 words"],
    [18_234, "18,234 words"],
  ])("%i reads %s", (n, text) => expect(countText(n, "word", "words")).toBe(text));

  it("digit grouping does not depend on the engine's default locale", () => {
    expect(formatNumber(9_999_999_999)).toBe("9,999,999,999");
  });
});

describe("names and messages shown to the user", () => {
  it.each([
    ["ada@example.com", "Ada"],
    ["@example.com", "Builder"],
    [null, "Builder"],
  ])("the user %s is called %s", (email, name) => expect(displayName(email)).toBe(name));

  it.each([
    ["Session expired. Please sign in again.", "Your session ended. Sign in again to continue where you left off."],
    [null, "Your session ended. Sign in again to continue where you left off."],
    ["Your disk is full. Free up space to keep Zandrel signed in.", "Your disk is full. Free up space to keep Zandrel signed in."],
  ])("session overlay with message %s reads %s", (message, body) => expect(sessionExpiredBody(message)).toBe(body));
});

describe("suggestion highlighting", () => {
  const words = suggestionWordSet(["kubernetes"]);
  it("marks the whole piece with its punctuation, not longer words", () => {
    const pieces = highlightPieces("Deploy Kubernetes, then kubernetesctl", words);
    expect(pieces.filter((p) => p.highlighted).map((p) => p.text)).toEqual(["Kubernetes,"]);
    expect(pieces.map((p) => p.text).join("")).toBe("Deploy Kubernetes, then kubernetesctl");
  });
});

describe("dictionary rules", () => {
  const s = (reason: string, confidence: number) => ({ reason, confidence }) as DictionarySuggestion;
  it.each([
    ["whisperKnownFailure", 0.75, true],
    ["whisperKnownFailure", 0.74, false],
    ["notInDictionary", 0.99, false],
  ])("%s at %f trusted: %s", (reason, c, trusted) => expect(isTrusted(s(reason, c))).toBe(trusted));

  const e = (id: string, original: string, category: string | null = null) =>
    ({ id, original, replacement: original.toUpperCase(), category, autoDetectedMetadata: null, auditReviewedAt: null, createdAt: "", updatedAt: "" });
  it("a saved term differing only in case replaces its row", () => {
    const list = [e("1", "webhook"), e("2", "k8s")];
    expect(mergeEntry(list, e("9", "WebHook")).map((x) => x.id)).toEqual(["9", "2"]);
    expect(mergeEntry(list, e("3", "grafana")).map((x) => x.id)).toEqual(["3", "1", "2"]);
  });
  it("search covers the category", () => {
    expect(filterEntries([e("1", "webhook", "product"), e("2", "k8s")], " PROD ").map((x) => x.id)).toEqual(["1"]);
  });
});

describe("share card figures", () => {
  it.each([
    [0, 1, "First Words", 50, false],
    [49, 1, "First Words", 1, false],
    [50, 2, "Whisperer", 450, false],
    [500000, 7, "Voice Legend", 0, true],
  ])("%i words: level %i %s, %i to next", (words, n, name, toNext, max) => {
    const l = levelFor(words);
    expect([l.number, l.name, l.wordsToNext, l.max]).toEqual([n, name, toNext, max]);
    if (max) expect(l.progress).toBe(1);
  });

  it.each([
    [0.4, "0s"],
    [59.5, "1m"],
    [119.5, "2m"],
    [1200, "20m"],
    [185, "3m 5s"],
    [7200, "2h"],
    [3840, "1h 4m"],
  ])("duration %f reads %s", (t, text) => expect(durationText(t)).toBe(text));

  it("streak counts back from today, or from yesterday when today has none", () => {
    const now = new Date(2026, 5, 12, 15, 0);
    const at = (daysAgo: number) => ({ timestamp: new Date(2026, 5, 12 - daysAgo, 9, 30).toISOString() });
    expect(streakDays([at(0), at(1), at(3)], now)).toBe(2);
    expect(streakDays([at(1), at(2)], now)).toBe(2);
    expect(streakDays([at(2), at(3)], now)).toBe(0);
    expect(streakDays([{ timestamp: "not a date" }], now)).toBe(0);
  });

  it("time saved against 40 wpm typing and the two share texts", () => {
    const f = cardFigures({ total_words: 1200, total_seconds: 600, total_sessions: 3, first_used: null, last_used: null }, [], "ada@example.com");
    expect([f.name, f.wpm, f.timeSaved]).toEqual(["Ada", 120, 1200]);
    expect(shareText(f).split("\n")[4]).toBe("120 WPM. 20m of typing reclaimed.");
    const zero = cardFigures(null, [], null);
    expect(zero.name).toBe("Builder");
    expect(shareText(zero).startsWith("The keyboard is optional now.\n\n")).toBe(true);
  });

  it("a long name is cut to the longest prefix that fits, with an ellipsis", () => {
    expect(fitText((t) => t.length * 10, "Bartholomew", 60)).toBe("Barth…");
    expect(fitText((t) => t.length * 10, "Ada", 60)).toBe("Ada");
  });
});

describe("share card faces", () => {
  it("draws every text in the page's own faces, as the preview shows them, loaded before it draws", async () => {
    const fonts: string[] = [];
    const ctx = new Proxy({} as Record<string | symbol, unknown>, {
      get: (target, key) =>
        key in target
          ? target[key]
          : key === "measureText"
            ? (t: string) => ({ width: t.length * 10, actualBoundingBoxLeft: 0, actualBoundingBoxRight: t.length * 10, actualBoundingBoxAscent: 10, actualBoundingBoxDescent: 2 })
            : () => ({ addColorStop: () => undefined }),
      set: (target, key, value) => {
        if (key === "font") fonts.push(value as string);
        target[key] = value;
        return true;
      },
    }) as unknown as CanvasRenderingContext2D;
    const f = cardFigures({ total_words: 1200, total_seconds: 600, total_sessions: 3, first_used: null, last_used: null }, [], "ada@example.com");
    drawCard(ctx, f, "example.com");
    expect(fonts.length).toBeGreaterThan(0);
    expect(fonts.filter((font) => !/^\S+ \d+px "(Plus Jakarta Sans|JetBrains Mono)", /.test(font))).toEqual([]);

    const load = vi.fn<(face: string) => Promise<FontFace[]>>(() => Promise.resolve([]));
    const made = vi.spyOn(document, "createElement");
    await renderCardPng(f, "example.com", { load });
    expect(load.mock.calls.map(([face]) => face)).toEqual([...CARD_FACES]);
    expect(load.mock.invocationCallOrder.at(-1)).toBeLessThan(made.mock.invocationCallOrder[0]);
  });
});

describe("share card sizes", () => {
  const width = (perPx: number) => (size: number) => size * perPx;
  it.each([
    ["fits at the preferred size", 3, 200, 968, 200],
    ["shrinks to the width", 10, 200, 968, 96],
    ["exactly fitting stays", 4.84, 200, 968, 200],
  ])("%s", (_, perPx, preferred, max, size) => {
    expect(fittedSize(width(perPx), preferred, max)).toBe(size);
    expect(width(perPx)(size)).toBeLessThanOrEqual(max);
  });
});

describe("version comparison", () => {
  it.each([
    ["2.5.2", "2.5.1", true],
    ["2.5.2-beta", "2.5.2", false],
    ["2.10.0", "2.9.9", true],
    ["2.5.1", "2.5.2", false],
    ["unknown", "2.5.1", false],
  ])("%s newer than %s: %s", (a, b, newer) => expect(isNewerVersion(a, b)).toBe(newer));
});

describe("frame", () => {
  it("the sidebar collapses under 768 px and follows only changes of the width class", () => {
    const t = new SidebarWidthTracker(700);
    expect(t.initiallyCollapsed).toBe(true);
    expect(t.resize(760)).toBeNull();
    expect(t.resize(800)).toBe(false);
    expect(t.resize(1200)).toBeNull();
    expect(t.resize(767)).toBe(true);
  });

  it("throttles let one action through per interval", () => {
    let now = 1_000_000;
    const t = new Throttle(10_000, () => now);
    expect(t.tryRun()).toBe(true);
    now += 9_999;
    expect(t.tryRun()).toBe(false);
    now += 1;
    expect(t.tryRun()).toBe(true);
  });

  it("suggestions already pending never pop up; new ones queue one after the other", () => {
    const s = (id: string) => ({ id }) as DictionarySuggestion;
    let q = seedKnown(emptyQueue(), [s("old")]);
    q = receiveSuggestions(q, [s("old"), s("a"), s("b")]);
    expect(q.current?.id).toBe("a");
    expect(q.queue.map((x) => x.id)).toEqual(["b"]);
    expect(advanceQueue(q).current?.id).toBe("b");
    const closed = closeQueue(q);
    expect([closed.current, closed.queue.length]).toEqual([null, 0]);
    expect(receiveSuggestions(closed, [s("old"), s("a"), s("b")]).current).toBeNull();
  });
});

describe("shortcut chords", () => {
  it("display forms per platform", () => {
    expect(chordDisplay("Control+Shift+KeyK", "windows")).toBe("Ctrl + Shift + K");
    expect(chordDisplay("Num5+Numpad3+Return+Mouse4", "linux")).toBe("5 + Num 3 + Enter + Mouse 4");
    expect(chordDisplay("Meta+Alt", "mac")).toBe("Command + Option");
    expect(shortDisplay(null, "windows")).toBe("Ctrl + Win");
    expect(shortDisplay(null, "linux")).toBe("Ctrl + Alt");
    expect(shortDisplay("Control+Meta", "linux")).toBe("Ctrl + Super");
  });

  const press = (code: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "altKey" | "shiftKey", boolean>> = {}) =>
    chordFromKeyEvent({ ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, code, ...mods });
  it("captures from physical codes in the listener's names", () => {
    expect(press("KeyK", { ctrlKey: true, shiftKey: true })).toBe("Control+Shift+KeyK");
    expect(press("AltLeft", { altKey: true })).toBe("Alt");
    expect(press("Digit7")).toBe("Num7");
    expect(press("ArrowUp", { metaKey: true })).toBe("Meta+UpArrow");
    expect(press("F13")).toBeNull();
    expect(press("Delete")).toBeNull();
  });

  it("equivalence ignores order and synonyms", () => {
    expect(chordsEquivalent("Meta+Ctrl", "Control+Super", "windows")).toBe(true);
    expect(canonicalChord("CommandOrControl+KeyA", "mac")).toEqual(["KeyA", "Meta"]);
    expect(chordsEquivalent("Fn", "Function", "mac")).toBe(true);
    expect(chordsEquivalent("", "", "linux")).toBe(false);
  });

  it("listener health", () => {
    const st = (p: Partial<ListenerStatus>) => ({ state: "installed", paused: false, hotkey_supported: true, ...p }) as ListenerStatus;
    expect(listenerHealth(st({}), "linux")).toBe("active");
    expect(listenerHealth(st({ paused: true }), "linux")).toBe("paused");
    expect(listenerHealth(st({ hotkey_supported: false }), "mac")).toBe("needs-permission");
    expect(listenerHealth(st({ hotkey_supported: false }), "linux")).toBe("unsupported");
    expect(listenerHealth(st({ state: "failed" }), "windows")).toBe("inactive");
  });

  it("onboarding key display", () => {
    expect(keyDisplay("Control+Meta", "windows")).toBe("Ctrl + Win");
    expect(keyDisplay("Control+Meta", "linux")).toBe("Ctrl + Super");
    expect(keyDisplay(null, "linux")).toBe("Not available");
  });
});

describe("permissions banner", () => {
  const status = (p: Partial<PermissionStatus>) =>
    ({ microphone: true, accessibility: true, injection_available: true, hotkey_supported: true, ...p }) as PermissionStatus;
  it("shows the first applicable kind of the platform that was not dismissed", () => {
    expect(noticeToShow(null, "linux", new Set())).toBeNull();
    expect(noticeToShow(status({ microphone: false }), "windows", new Set())).toBe("windows-mic");
    expect(noticeToShow(status({ microphone: false }), "linux", new Set())).toBeNull();
    const both = status({ hotkey_supported: false, injection_available: false });
    expect(noticeToShow(both, "linux", new Set())).toBe("linux-hotkey");
    expect(noticeToShow(both, "linux", new Set(["linux-hotkey"]))).toBe("linux-tools");
  });

  it("the text-injection notice names the session and sends nobody to install fallback tools", () => {
    for (const [wayland, session] of [
      [false, "(X11 session detected)"],
      [true, "(Wayland session detected)"],
    ] as const) {
      const text = injectionNoticeText(wayland);
      expect(text).toContain(session);
      expect(text).toMatch(/restart Zandrel\.$/);
      expect(text).not.toMatch(/xdotool|xclip|wtype|wl-copy|fallback|apt install/);
    }
  });
});

describe("Linux wording", () => {
  it("launch at login waits in the system tray on Linux, in the menu bar elsewhere", () => {
    const cases: [string, string][] = [
      ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "Start Zandrel automatically when you log in, hidden in the system tray."],
      ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Start Zandrel automatically when you log in, hidden in the menu bar."],
      ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "Start Zandrel automatically when you log in, hidden in the menu bar."],
    ];
    for (const [ua, text] of cases) expect(launchAtLoginDescription(ua)).toBe(text);
  });
});

describe("microphone notices", () => {
  const base = {
    devices: [],
    preferred_device_name: "USB Mic",
    fallback_device_name: null,
    active_device_name: "Built-in",
    active_device_is_default: true,
    preferred_device_available: false,
    fallback_device_available: true,
    using_fallback_profile: true,
    using_fallback_input: false,
    is_recording: false,
    error: null,
  };
  it("names the missing primary and the fallback it fell back to", () => {
    expect(microphoneNotices(base).map((n) => [n.title, n.body])).toEqual([
      ["Primary microphone disconnected", "Zandrel could not find USB Mic and switched to fallback System Default."],
    ]);
    expect(microphoneNotices({ ...base, using_fallback_profile: false }).map((n) => n.title)).toEqual(["Primary microphone no longer detected"]);
  });

  it("the active line tells an open device, no microphone at all, and a device that did not open apart", () => {
    const none: AudioInputState = { ...base, active_device_name: null, active_device_is_default: false, preferred_device_name: null, using_fallback_profile: false };
    const cases: [AudioInputState | null, string, boolean][] = [
      [base, "Built-in (Default)", true],
      [{ ...base, active_device_is_default: false }, "Built-in", true],
      [none, "No microphone found", false],
      [{ ...none, devices: [{ name: "USB Mic", is_default: true }] }, "Unavailable", false],
      [null, "Unavailable", false],
    ];
    for (const [state, text, available] of cases) expect(activeMicText(state)).toEqual({ text, available });
  });
});

describe("stall watchdog", () => {
  it("gives up after 90 s without activity, and activity keeps it waiting", async () => {
    vi.useFakeTimers();
    const clock = new ActivityClock();
    const never = new Promise<void>(() => undefined);
    const watched = withStallWatchdog(never, "Switching to Small English", clock);
    const outcome = watched.then(
      () => "resolved",
      (e: Error) => e.message,
    );
    await vi.advanceTimersByTimeAsync(60_000);
    clock.touch();
    await vi.advanceTimersByTimeAsync(85_000);
    let settled = false;
    void outcome.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(5_000 + STALL_CHECK_MS);
    expect(await outcome).toBe(
      "Switching to Small English did not respond for 90s. It may still finish in the background — the list below will refresh when it does.",
    );
  });
});

describe("model setup", () => {
  const m = (name: string) => ({ name, display_name: name, size_mb: 1, downloaded: false });
  it("offers the English models, or the first four without any", () => {
    expect(setupModels([m("tiny.en"), m("large-v3"), m("base.en")]).map((x) => x.name)).toEqual(["tiny.en", "base.en"]);
    expect(setupModels([m("a"), m("b"), m("c"), m("d"), m("e")]).map((x) => x.name)).toEqual(["a", "b", "c", "d"]);
  });

  it("a download that never reached the server gives its advice once", () => {
    const offline = [
      "Couldn't download the Base (English) speech model after 3 attempts (Failed to connect to model server: Couldn't connect to server: Failed to connect to 127.0.0.1 port 9 after 0 ms: Could not connect to server. Check your internet connection.). This is usually a temporary network/CDN issue — please check your internet connection and try again later, or pick a different model size.",
      "Failed to connect to model server: Couldn't resolve host name: Could not resolve host: models.example. Check your internet connection.",
      "Couldn't download the Tiny (English) speech model after 3 attempts (Failed to connect to model server: Timeout was reached: Connection timed out after 30001 milliseconds. Check your internet connection.). This is usually a temporary network/CDN issue — please check your internet connection and try again later, or pick a different model size.",
    ];
    for (const error of offline) {
      const notice = setupFailureNotice(error);
      expect(notice.title).toBe("Couldn't download the model");
      const said = `${notice.title} ${String(notice.body)}`;
      expect(said.match(/internet connection/g)).toHaveLength(1);
      expect(said).not.toMatch(/127\.0\.0\.1|models\.example/);
    }
  });

  it("a download the host answered is shown as the core words it, without the couldn't-reach advice", () => {
    const reached = [
      "Couldn't download the Base (English) speech model after 3 attempts (The model host answered 404 Not Found for ggml-base.en.bin). The model host did not serve the file — try again later, or pick a different model size.",
      "Couldn't download the Tiny (English) speech model after 3 attempts (download stalled: no data received for 60s). This is usually a temporary network/CDN issue — please check your internet connection and try again later, or pick a different model size.",
      "Couldn't download the Tiny (English) speech model after 3 attempts (download interrupted: Connection reset by peer). This is usually a temporary network/CDN issue — please check your internet connection and try again later, or pick a different model size.",
      "SHA-256 mismatch for ggml-base.en.bin (expected aa, got bb)",
    ];
    for (const error of reached) expect(setupFailureNotice(error)).toEqual({ title: error, body: null });
  });
});
