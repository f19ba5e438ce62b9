// The kinds of setup notice, in the order they are offered, and when each applies.
import type { PermissionStatus } from "@/platform";
import type { PlatformKind } from "../format";

export type NoticeKind = "windows-mic" | "linux-hotkey" | "mac-hotkey" | "linux-tools" | "mac-accessibility";

export const NOTICE_KINDS: NoticeKind[] = ["windows-mic", "linux-hotkey", "mac-hotkey", "linux-tools", "mac-accessibility"];
export const DISMISS_PREFIX = "zandrel_permissions_banner_dismissed:";

const APPLIES: Record<NoticeKind, (s: PermissionStatus, p: PlatformKind) => boolean> = {
  "windows-mic": (s, p) => p === "windows" && s.microphone === false,
  "linux-hotkey": (s, p) => p === "linux" && s.hotkey_supported === false,
  "mac-hotkey": (s, p) => p === "mac" && s.hotkey_supported === false,
  "linux-tools": (s, p) => p === "linux" && s.injection_available === false,
  "mac-accessibility": (s, p) => p === "mac" && s.accessibility === false,
};

/** The first applicable kind that was not dismissed, or null. */
export function noticeToShow(status: PermissionStatus | null, platform: PlatformKind, dismissed: Set<NoticeKind>): NoticeKind | null {
  if (!status) return null;
  return NOTICE_KINDS.find((k) => !dismissed.has(k) && APPLIES[k](status, platform)) ?? null;
}
