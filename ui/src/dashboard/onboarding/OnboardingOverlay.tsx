// First-run dialog of the dashboard: check what dictation needs, then show how to dictate.
import { useEffect, useRef, type ReactNode } from "react";
import { ArrowRight, Check, ExternalLink, Mic, ShieldCheck, Terminal, type LucideIcon } from "lucide-react";
import { Badge, Button, Logo } from "@/components/ui";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { cn } from "@/lib/utils";
import { useControllerState, useLatest, useOwnedController } from "@/lib/useController";
import { platformKind } from "../format";
import { useWindowFocus } from "../hooks";
import { pageDeps } from "../frame/commandDeps";
import type { PageId } from "../frame/pages";
import { keyDisplay } from "./onboardingLogic";
import { OnboardingController, STEPS, onboardingStorage } from "./onboardingController";

export default function OnboardingOverlay({
  onVisibilityChange,
}: {
  onVisibilityChange(visible: boolean): void;
  onNavigate?(page: PageId): void;
}) {
  const platform = platformKind();
  const controller = useOwnedController(() => new OnboardingController({ invoke: pageDeps.invoke, ...onboardingStorage }));
  const { open, step, micReady, micDetail, accessibility, inputMonitoring, hotkeySupported, displayServer, requested, pttKey, keyError } =
    useControllerState(controller);
  const visibilityChanged = useLatest(onVisibilityChange);
  useEffect(() => visibilityChanged.current(open), [open, visibilityChanged]);
  useWindowFocus(() => controller.windowFocused());
  const { complete, next } = controller;
  const applySingleKey = () => controller.applySingleKey();
  // The step's main button holds the focus from the start, so Enter goes on (it skipped onboarding
  // when the focus fell on "Skip for now", the first button of the dialog).
  const primary = useRef<HTMLButtonElement>(null);
  const stepAction = useRef<HTMLButtonElement>(null);

  if (!open) return null;

  const keyText = keyDisplay(pttKey, platform);
  // On Linux without global keys (a Wayland session, or no X display) nothing may claim the key works.
  const linuxWithoutKeys = platform === "linux" && !hotkeySupported;
  let icon: LucideIcon;
  let title: string;
  let description: ReactNode;
  // The permissions step's own action beside "Next"; none where it would only do what "Next" does.
  let action: string | null = null;
  let extra: ReactNode = null;
  let nextDisabled = false;

  if (STEPS[step] === "permissions") {
    if (platform === "windows") {
      icon = ShieldCheck;
      title = "Ready Out of the Box";
      description = "No extra permissions needed on Windows — Zandrel just checks that a microphone is available.";
      extra = (
        <div className="flex flex-col items-start gap-2">
          {micReady ? (
            <Badge size="sm" variant="success">
              <Check className="size-2.5" /> Microphone Ready
            </Badge>
          ) : (
            <Badge size="sm" variant="warning">
              <ExternalLink className="size-2.5" /> Microphone Setup
            </Badge>
          )}
          {!micReady && (
            <>
              <p className="text-caption text-muted-foreground">{micDetail ?? "Zandrel could not access a default microphone on Windows."}</p>
              <Button
                size="sm"
                variant="outline"
                onClick={() => controller.openMicrophoneSettings()}
              >
                <ExternalLink /> Open Microphone Settings
              </Button>
            </>
          )}
        </div>
      );
    } else if (platform === "mac") {
      icon = ShieldCheck;
      title = "Grant Mac Permissions";
      description =
        "Zandrel needs two macOS permissions: Input Monitoring to hear your shortcut anywhere, and Accessibility to type into your apps.";
      action = "Open System Settings";
      nextDisabled = !inputMonitoring;
      extra = (
        <div className="flex flex-col items-start gap-2">
          <div className="flex gap-1.5">
            <Badge size="sm" variant={inputMonitoring ? "success" : "warning"}>Input Monitoring</Badge>
            <Badge size="sm" variant={accessibility ? "success" : "warning"}>Accessibility</Badge>
          </div>
          <p className="text-caption text-muted-foreground">
            Appears as Zandrel in Input Monitoring. If the row is missing, open Input Monitoring from Zandrel so macOS registers it.
          </p>
          {requested && !inputMonitoring && (
            <div className="flex flex-col items-start gap-1.5">
              <p className="text-caption text-muted-foreground">Enabled Zandrel but still seeing this? macOS applies Input Monitoring on the next launch.</p>
              <Button size="sm" variant="outline" onClick={() => controller.relaunch()}>
                Quit & Reopen
              </Button>
            </div>
          )}
        </div>
      );
    } else {
      icon = Terminal;
      title = "Typing Into Your Apps";
      description =
        displayServer === "wayland" ? (
          <>
            This is a Wayland session: Zandrel can't hear a global {pttKey ? keyText : "push-to-talk"} shortcut here. Bind a system shortcut to{" "}
            <code className="whitespace-nowrap font-mono">xdg-open zandrel://toggle-recording</code> for toggle mode, or switch to X11 for push-to-talk.
          </>
        ) : (
          <>
            Zandrel types text and listens for a global {pttKey ? keyText : "push-to-talk"} shortcut when your compositor allows it. On GNOME
            Wayland, bind a system shortcut to{" "}
            <code className="whitespace-nowrap font-mono">xdg-open zandrel://toggle-recording</code> instead.
          </>
        );
    }
  } else {
    icon = Mic;
    title = "Try Your First Dictation";
    description = pttKey
      ? `Hold ${keyText}, or double-click the floating Zandrel widget, to start recording. Speak naturally — your words will appear wherever your cursor is.`
      : "Hold your push-to-talk key and speak — your words appear wherever your cursor is.";
    if (linuxWithoutKeys) description = "Click the floating Zandrel widget to start and stop a recording, or bind the command below to a system shortcut.";
    // Without global keys no key can be held: neither the key, another key nor a promise that keys work.
    // The description says what to do with the command; the box only shows it.
    extra = linuxWithoutKeys ? (
      <div className="rounded-md border bg-muted/40 px-3 py-2 text-center font-mono text-caption" data-testid="onboarding-command">
        xdg-open zandrel://toggle-recording
      </div>
    ) : (
      <div className="flex flex-col gap-2">
        <div className="rounded-md border bg-muted/40 px-3 py-2 text-center font-mono text-body" data-testid="onboarding-key">
          {keyText}
        </div>
        {keyError && <p className="text-caption text-destructive">{keyError}</p>}
        {platform !== "mac" && pttKey !== "Alt" && (
          <div className="flex flex-col items-start gap-1">
            <p className="text-caption text-muted-foreground">Prefer to hold one key instead of a combo?</p>
            <Button size="sm" variant="ghost" onClick={() => void applySingleKey()}>
              Don't want a combo? Use a single key (Alt)
            </Button>
          </div>
        )}
        {platform === "mac" && (pttKey === "Function" || pttKey === "Fn") && (
          <div className="flex flex-col items-start gap-1">
            <p className="text-caption text-muted-foreground">
              Sets <code className="font-mono">Press Globe key to: Do Nothing</code> so it won't open the emoji picker (applies after re-login).
            </p>
            <Button size="sm" variant="ghost" onClick={() => void controller.fallbackToControlOption()}>
              Fn / Globe not working? Use Control + Option
            </Button>
          </div>
        )}
        {platform === "mac" && (pttKey === "Control+Alt" || pttKey === "Control+Option") && (
          <p className="text-caption text-muted-foreground">
            If VoiceOver claims this combo, bind <code className="font-mono">open zandrel://toggle-recording</code> to a shortcut instead.
          </p>
        )}
        <p className="text-caption text-muted-foreground">Change the key anytime in Dashboard → Shortcuts. New keys work the moment you save them.</p>
      </div>
    );
  }
  const Icon = icon;
  const isPermissions = STEPS[step] === "permissions";

  return (
    <Dialog open onOpenChange={(o) => !o && complete()}>
      <DialogContent
        onOpenAutoFocus={(e) => {
          e.preventDefault();
          (primary.current && !primary.current.disabled ? primary.current : stepAction.current)?.focus();
        }}
        showCloseButton={false}
        className="max-h-[calc(100vh-2rem)] max-w-[28rem] grid-rows-[auto_auto_minmax(0,1fr)_auto] bg-card"
        data-testid="onboarding"
      >
        <div className="flex flex-col items-center gap-2 text-center">
          <span className="flex items-center gap-2 font-mono text-micro uppercase tracking-[0.28em] text-muted-foreground">
            <span className="relative flex size-1.5">
              <span className="absolute inline-flex size-full animate-ping rounded-full bg-[#4ADE80] opacity-75" />
              <span className="relative inline-flex size-1.5 rounded-full bg-[#4ADE80]" />
            </span>
            First Run
          </span>
          <Logo size={32} />
          <DialogTitle className="font-bold">Welcome to Zandrel</DialogTitle>
          <DialogDescription>
            {linuxWithoutKeys
              ? "Push-to-talk can't work in this session — Zandrel shows you what works instead."
              : "Your push-to-talk key is ready — just grant what your system needs."}
          </DialogDescription>
        </div>
        <div className="flex justify-center gap-2" aria-hidden>
          {STEPS.map((s, i) => (
            <span
              key={s}
              className={cn(
                "h-1.5 rounded-full transition-all duration-300",
                i === step ? "w-8 bg-primary" : i < step ? "w-2 bg-primary/60" : "w-2 bg-muted-foreground/30",
              )}
            />
          ))}
        </div>
        <div className="overflow-y-auto rounded-xl border p-4" data-testid={`onboarding-step-${STEPS[step]}`}>
          <div className="flex items-start gap-3">
            <span className="flex size-9 shrink-0 items-center justify-center rounded-lg bg-primary/10 text-primary">
              <Icon className="size-4" />
            </span>
            <div className="flex min-w-0 flex-col gap-2">
              <div className="text-title font-semibold">{title}</div>
              <div className="text-caption text-muted-foreground">{description}</div>
              {extra}
            </div>
          </div>
        </div>
        <div className="flex items-center justify-between border-t pt-3">
          <Button variant="ghost" onClick={complete}>
            Skip for now
          </Button>
          <div className="flex gap-2">
            {isPermissions && action && (
              <Button ref={stepAction} data-default-action variant="outline" onClick={() => controller.requestSystemPermissions()}>
                {action}
              </Button>
            )}
            {isPermissions ? (
              <Button ref={primary} data-default-action disabled={nextDisabled} onClick={next}>
                Next <ArrowRight />
              </Button>
            ) : (
              <Button ref={primary} data-default-action onClick={complete}>
                <Mic /> Get Started
              </Button>
            )}
          </div>
        </div>
      </DialogContent>
    </Dialog>
  );
}
