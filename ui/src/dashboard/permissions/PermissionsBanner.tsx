// The setup notice above the pages: the first missing requirement for dictation on this
// platform, with the action that fixes it. Each kind can be dismissed until the app exits.
import { ExternalLink, Keyboard, Shield, ShieldAlert, Terminal } from "lucide-react";
import { Alert, Button } from "@/components/ui";
import { useControllerState, useOwnedController } from "@/lib/useController";
import { platformKind } from "../format";
import { useWindowFocus } from "../hooks";
import { pageDeps } from "../frame/commandDeps";
import { noticeToShow } from "./noticeKinds";
import { PermissionsController } from "./permissionsController";

export { DISMISS_PREFIX, NOTICE_KINDS, noticeToShow, type NoticeKind } from "./noticeKinds";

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
  const controller = useOwnedController(() => new PermissionsController(pageDeps, platform));
  const { status, dismissed } = useControllerState(controller);
  useWindowFocus(controller.check);

  const kind = noticeToShow(status, platform, dismissed);
  if (!kind || !status) return null;
  const dismiss = () => controller.dismiss(kind);
  const openInputMonitoring = () => controller.openInputMonitoring();
  const relaunch = () => controller.relaunch();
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
                onClick={() => controller.openMicrophoneSettings()}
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
              onClick={() => controller.requestPermissions()}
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
