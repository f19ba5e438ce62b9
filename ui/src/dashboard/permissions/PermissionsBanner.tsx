// The setup notice above the pages: the first missing requirement for dictation on this
// platform, with the action that fixes it. Each kind can be dismissed until the app exits.
import { useEffect, useState } from "react";
import { ExternalLink, Keyboard, Shield, ShieldAlert, Terminal } from "lucide-react";
import { invoke, type PermissionStatus } from "@/platform";
import { Alert, Button } from "@/components/ui";
import { platformKind, type PlatformKind } from "../format";
import { useWindowFocus } from "../hooks";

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

function readDismissed(): Set<NoticeKind> {
  const out = new Set<NoticeKind>();
  for (const k of NOTICE_KINDS) {
    try {
      if (sessionStorage.getItem(DISMISS_PREFIX + k) === "true") out.add(k);
    } catch {
      // storage unavailable: nothing dismissed
    }
  }
  return out;
}

/**
 * What the text-injection notice says on Linux. This build pastes with a keystroke sent through the X
 * server's XTEST extension and has no helper programs to fall back on, so the advice is about the
 * session, not about installing tools.
 */
export function injectionNoticeText(wayland: boolean): string {
  return wayland
    ? "Native text injection couldn't initialize on your system (Wayland session detected). Zandrel types into other apps through X11, which a Wayland session doesn't offer it: log in to an X11 session and restart Zandrel."
    : "Native text injection couldn't initialize on your system (X11 session detected). Zandrel types by sending the paste keystroke through the X server's XTEST extension, which this display doesn't offer: enable XTEST and restart Zandrel.";
}

/** A command to copy: kept whole on one line (a break inside "toggle-recording" reads as two words), scrolling when the box is narrower. */
function Code({ children }: { children: string }) {
  return (
    <code className="my-1 block w-fit max-w-full overflow-x-auto whitespace-pre rounded-md bg-muted px-2 py-1 font-mono text-caption text-foreground">
      {children}
    </code>
  );
}

export function PermissionsBanner() {
  const platform = platformKind();
  const [status, setStatus] = useState<PermissionStatus | null>(null);
  const [dismissed, setDismissed] = useState<Set<NoticeKind>>(readDismissed);

  const check = () => {
    invoke("check_permissions")
      .then((s) => {
        setStatus(s);
        if (platform === "mac") {
          const clear: NoticeKind[] = [];
          if (s.accessibility === true) clear.push("mac-accessibility");
          if (s.hotkey_supported !== false) clear.push("mac-hotkey");
          if (clear.length) {
            setDismissed((d) => {
              const next = new Set(d);
              for (const k of clear) {
                next.delete(k);
                try {
                  sessionStorage.removeItem(DISMISS_PREFIX + k);
                } catch {
                  // ignored
                }
              }
              return next;
            });
          }
        }
      })
      .catch((err) => console.error("Failed to check permissions:", err));
  };
  useEffect(check, []);
  useWindowFocus(check);

  const kind = noticeToShow(status, platform, dismissed);
  if (!kind || !status) return null;
  const dismiss = () => {
    try {
      sessionStorage.setItem(DISMISS_PREFIX + kind, "true");
    } catch {
      // kept in memory only
    }
    setDismissed((d) => new Set(d).add(kind));
  };
  const openInputMonitoring = async () => {
    try {
      await invoke("request_input_monitoring_access");
      await invoke("open_input_monitoring_settings");
      setTimeout(check, 1000);
    } catch (err) {
      console.error("Failed to open Input Monitoring settings:", err);
    }
  };
  const relaunch = () => invoke("relaunch_app").catch((err) => console.error("Failed to relaunch Zandrel:", err));
  const wayland = status.display_server === "wayland";

  switch (kind) {
    case "windows-mic": {
      const denied = status.microphone_privacy_denied;
      return (
        <Alert
          tone="warning"
          icon={<ShieldAlert />}
          title={denied ? "Microphone access blocked by Windows" : "No microphone detected"}
          onDismiss={dismiss}
          dismissLabel="Dismiss microphone setup notice"
          action={
            denied && (
              <Button
                size="sm"
                variant="outline"
                onClick={() => invoke("open_microphone_privacy_settings").catch((err) => console.error("Failed to open microphone privacy settings:", err))}
              >
                <ExternalLink /> Open Microphone Settings
              </Button>
            )
          }
        >
          {status.microphone_detail ??
            (denied
              ? "Windows privacy settings are blocking microphone access for Zandrel."
              : "No microphone was detected. Connect one, or enable it in Windows Sound settings.")}
        </Alert>
      );
    }
    case "linux-hotkey":
      return (
        <Alert tone="warning" icon={<Keyboard />} title="Global shortcut setup needed" onDismiss={dismiss} dismissLabel="Dismiss shortcut setup notice">
          {status.hotkey_detail ?? "Zandrel could not initialize a global shortcut backend on Linux."}
          {wayland ? (
            <>
              <Code>xdg-open zandrel://toggle-recording</Code>
              Use this command in a system shortcut for toggle mode, or switch to X11 for push-to-talk.
            </>
          ) : (
            <div className="mt-1">Restart Zandrel after updating Linux shortcut permissions.</div>
          )}
        </Alert>
      );
    case "mac-hotkey":
      return (
        <Alert
          tone="warning"
          icon={<Keyboard />}
          title="Input Monitoring required"
          onDismiss={dismiss}
          dismissLabel="Dismiss input monitoring notice"
          action={
            <div className="flex flex-col gap-1.5">
              <Button size="sm" variant="outline" onClick={() => void openInputMonitoring()}>
                Open Input Monitoring
              </Button>
              <Button size="sm" variant="outline" onClick={() => void relaunch()}>
                Quit & Reopen
              </Button>
            </div>
          }
        >
          {status.hotkey_detail ?? "Zandrel needs Input Monitoring for Zandrel to hear push-to-talk while another app is focused."}
          <div className="mt-1" title="If the row is missing, open Input Monitoring from Zandrel so macOS registers it.">
            Enable the Zandrel row, then reopen.
          </div>
        </Alert>
      );
    case "linux-tools":
      return (
        <Alert tone="warning" icon={<Terminal />} title="Text injection setup needed" onDismiss={dismiss} dismissLabel="Dismiss text injection setup notice">
          {injectionNoticeText(wayland)}
        </Alert>
      );
    case "mac-accessibility":
      return (
        <Alert
          tone="warning"
          icon={<Shield />}
          title="Accessibility permission required"
          onDismiss={dismiss}
          dismissLabel="Dismiss accessibility permission notice"
          action={
            <Button
              size="sm"
              variant="outline"
              onClick={() => {
                invoke("request_permissions")
                  .then(() => setTimeout(check, 1000))
                  .catch((err) => console.error("Failed to request permissions:", err));
              }}
            >
              Open System Settings
            </Button>
          }
        >
          Zandrel needs Accessibility access to type transcribed text into other apps.
        </Alert>
      );
  }
}
