// The dashboard frame: title bar, collapsible sidebar with the account menu, the page area,
// the dialogs over every page, and the reloads and checks that follow the core's events.
import { memo, Suspense, useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import {
  BookOpenText,
  Clock,
  House,
  Keyboard,
  LogIn,
  LogOut,
  PanelLeft,
  Power,
  Settings,
  type LucideIcon,
} from "lucide-react";
import { Button } from "@/components/ui";
import { WindowTitleBar } from "@/components/WindowTitleBar";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { useCoreEvent, useWindowFocus } from "./hooks";
import { useAuth } from "@/auth/authStore";
import { cn } from "@/lib/utils";
import { firstScreen } from "@/lib/firstScreen";
import { useNotifications } from "@/stores/notificationStore";
import { useControllerState, useOwnedController } from "@/lib/useController";
import { lazyWithRetry } from "@/lib/lazyWithRetry";
import { enableDashboardTelemetry } from "@/telemetry/crashReports";
import { ConfirmDialog, SignInGate } from "./kit";
import { createDialogSlot } from "./kit/dialogSlot";
import {
  FOCUS_RELOAD_MIN_MS,
  SidebarWidthTracker,
  Throttle,
  UPDATE_CHECK_EVERY_MS,
  UPDATE_CHECK_FIRST_MS,
  UPDATE_CHECK_MIN_MS,
} from "./frame/frameLogic";
import { pageDataStore, receiveNewSuggestions, reloadPageData } from "./frame/pageData";
import { keepResume, readResume, seenSuggestionIds } from "./frame/resume";
import { pageResumed } from "@/platform";
import { FrameController } from "./frame/frameController";
import { onSuggestionsSettled } from "./frame/suggestionsSettled";
import { pageDeps } from "./frame/commandDeps";
import { FrameDialogs, type FrameDialogSlots } from "./frame/FrameDialogs";
import { isFeedbackShortcut, openFeedbackForm } from "./frame/feedback";
import type { PageId } from "./frame/pages";
import { HistoryPage, HomePage } from "./history/HistoryPages";
import { ShortcutsView } from "./shortcuts/ShortcutsView";
import { PermissionsBanner } from "./permissions/PermissionsBanner";
import { useUpdater, type Updater } from "./updates/useUpdater";
import { WhatsNewDialog } from "./updates/WhatsNewDialog";
import "./dashboard.css";

const DictionaryView = lazyWithRetry(() => import("./dictionary/DictionaryView"));
const SettingsView = lazyWithRetry(() => import("./settings/SettingsView"));
const OnboardingOverlay = lazyWithRetry(() => import("./onboarding/OnboardingOverlay"));


const PAGES: { id: PageId; label: string; icon: LucideIcon }[] = [
  { id: "home", label: "Home", icon: House },
  { id: "history", label: "History", icon: Clock },
  { id: "dictionary", label: "Dictionary", icon: BookOpenText },
  { id: "shortcuts", label: "Shortcuts", icon: Keyboard },
  { id: "settings", label: "Settings", icon: Settings },
];

const ONBOARDING_KEY = "zandrel_onboarding_complete";

function onboardingComplete(): boolean {
  try {
    return localStorage.getItem(ONBOARDING_KEY) === "true";
  } catch {
    return false;
  }
}

function TitleBar({ collapsed, onToggle }: { collapsed: boolean; onToggle(): void }) {
  return (
    <WindowTitleBar
      leading={
        <button
          type="button"
          aria-label={collapsed ? "Expand sidebar" : "Collapse sidebar"}
          title={collapsed ? "Expand sidebar" : "Collapse sidebar"}
          onClick={onToggle}
          className="mr-2 flex size-6 cursor-pointer items-center justify-center rounded-md text-muted-foreground hover:bg-accent hover:text-accent-foreground"
        >
          <PanelLeft className={cn("size-3.5", !collapsed && "fill-muted-foreground/30")} />
        </button>
      }
    />
  );
}

function initials(email: string): string {
  return email.split("@")[0].slice(0, 2).toUpperCase();
}

function AccountMenu({ collapsed, onNavigate, onQuit }: { collapsed: boolean; onNavigate(page: PageId): void; onQuit(): void }) {
  const auth = useAuth();
  if (!auth.user) return null;
  const email = auth.user.email;
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <button
          type="button"
          aria-label={`Account ${email}`}
          title={collapsed ? email : undefined}
          className={cn("flex w-full cursor-pointer items-center gap-2 rounded-md p-1 text-left hover:bg-accent hover:text-accent-foreground", collapsed && "justify-center")}
        >
          {/* Drawn, not written: the name reads "Account" and the address, as shown beside the avatar. */}
          <span
            data-initials={initials(email)}
            className="flex size-8 shrink-0 items-center justify-center rounded-full bg-primary/15 text-caption font-bold text-primary before:content-[attr(data-initials)]"
          />
          {!collapsed && <span className="min-w-0 truncate text-caption">{email}</span>}
        </button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="start" className="w-56">
        <DropdownMenuLabel>
          <div className="truncate">{email}</div>
          <div className="text-caption font-normal text-muted-foreground">{auth.user.emailVerified ? "Verified account" : "Unverified account"}</div>
        </DropdownMenuLabel>
        <DropdownMenuSeparator />
        <DropdownMenuItem onSelect={() => onNavigate("settings")}>
          <Settings /> Settings
        </DropdownMenuItem>
        <DropdownMenuSeparator />
        <DropdownMenuItem className="text-destructive focus:text-destructive" disabled={auth.isLoading} onSelect={() => void auth.logout()}>
          <LogOut /> {auth.isLoading ? "Signing out..." : "Sign Out"}
        </DropdownMenuItem>
        <DropdownMenuItem onSelect={onQuit}>
          <Power /> Quit Zandrel
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

function Sidebar({ page, onNavigate, collapsed }: { page: PageId; onNavigate(page: PageId): void; collapsed: boolean }) {
  const auth = useAuth();
  const frame = useOwnedController(() => new FrameController(pageDeps));
  const { suggestionCount: count } = useControllerState(frame);
  const refresh = frame.refreshCount;
  useEffect(refresh, [refresh]);
  useCoreEvent("dictionary-suggestions-updated", refresh);
  useEffect(() => onSuggestionsSettled(refresh), [refresh]);
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    if (page !== "dictionary") refresh();
  }, [page, refresh]);

  return (
    <nav
      className="flex shrink-0 flex-col border-r bg-card/30 transition-[width] duration-300"
      style={{ width: collapsed ? 52 : 200 }}
      aria-label="Pages"
      data-testid="sidebar"
      data-collapsed={collapsed}
    >
      <div className="flex flex-1 flex-col gap-1 p-2">
        {PAGES.map(({ id, label, icon: Icon }) => {
          const current = id === page;
          const badge = id === "dictionary" && count > 0;
          return (
            <button
              key={id}
              type="button"
              aria-current={current ? "page" : undefined}
              // With a badge the name is spelled out (the badge is only its picture): read from the
              // content, every flex item's text comes with a space around it ("Dictionary , 4 pending").
              // Otherwise the visible label names the expanded entry.
              aria-label={badge ? `${label}, ${count} pending` : collapsed ? label : undefined}
              title={collapsed ? label : undefined}
              onClick={() => onNavigate(id)}
              className={cn(
                "relative flex h-8 cursor-pointer items-center gap-2.5 rounded-md px-2.5 text-body font-medium transition-colors",
                collapsed && "justify-center px-0",
                current ? "bg-primary/10 text-primary light:bg-accent/10" : "text-muted-foreground hover:bg-accent hover:text-accent-foreground",
              )}
            >
              <Icon className={cn("size-4 shrink-0", current && "fill-primary/20")} />
              {!collapsed && <span className="flex-1 truncate text-left">{label}</span>}
              {/* Not drawn between flex items; it keeps "Dictionary" and the count two words as text. */}
              {badge && !collapsed && " "}
              {badge && !collapsed && (
                <span
                  aria-hidden="true"
                  data-testid="suggestion-badge"
                  className="flex h-[18px] min-w-[18px] items-center justify-center rounded-full bg-primary px-1 text-[10px] font-bold text-primary-foreground"
                >
                  {count}
                </span>
              )}
              {badge && collapsed && <span data-testid="suggestion-dot" className="absolute right-2 top-1.5 size-1.5 rounded-full bg-primary" />}
            </button>
          );
        })}
      </div>
      <div className="border-t p-2">
        {auth.isAuthenticated && auth.user ? (
          <AccountMenu collapsed={collapsed} onNavigate={onNavigate} onQuit={() => frame.quit()} />
        ) : (
          <Button
            variant="outline"
            className={cn("w-full", collapsed && "px-0")}
            disabled={auth.isLoading}
            title={collapsed ? "Sign In" : undefined}
            aria-label="Sign In"
            onClick={() => void auth.startLogin()}
          >
            <LogIn /> {!collapsed && (auth.isLoading ? "Signing in..." : "Sign In")}
          </Button>
        )}
      </div>
    </nav>
  );
}

/**
 * Room for the toasts under the page area while they show: the page ends above their column, so none
 * of its controls lies under a toast, however it is scrolled. What the band takes from the page's foot
 * goes out of view rather than moving (a control that slid up from under the pointer would take the
 * next click meant for another), except the keyboard's focus, which is brought back into view.
 */
function ToastBand() {
  const inset = useNotifications((s) => s.toastInset);
  useLayoutEffect(() => {
    const focused = document.activeElement;
    if (inset > 0 && focused instanceof HTMLElement && focused.matches(":focus-visible") && focused.closest("main")) {
      focused.scrollIntoView({ block: "nearest" });
    }
  }, [inset]);
  return inset > 0 ? <div aria-hidden className="shrink-0" style={{ height: inset }} /> : null;
}

// The page under the dialogs, rendered again only when the page, the banner's place or the updater
// changes: rendering every card of a page costs up to a quarter second on a loaded machine, too much
// to spend on a dialog opening or a suggestion arriving.
const PageArea = memo(function PageArea({
  page,
  onboardingVisible,
  updater,
  dialogs,
  onNavigate,
  onChordRecording,
  firstScreenMark,
}: {
  page: PageId;
  /** Whether this page is the first screen of a resumed page other than Home (which marks its own). */
  firstScreenMark: boolean;
  onboardingVisible: boolean;
  updater: Updater;
  dialogs: FrameDialogSlots;
  onNavigate(page: PageId): void;
  onChordRecording(recording: boolean): void;
}) {
  const gated = (node: ReactNode) => (
    <SignInGate>
      {!onboardingVisible && <PermissionsBanner />}
      {node}
    </SignInGate>
  );

  let content: ReactNode;
  switch (page) {
    case "home":
      content = gated(<HomePage onShare={() => dialogs.shareStats.open(true)} onViewAll={() => onNavigate("history")} />);
      break;
    case "history":
      content = gated(<HistoryPage onClear={() => dialogs.clearHistory.open(true)} />);
      break;
    case "dictionary":
      content = gated(
        <Suspense fallback={null}>
          <DictionaryView />
        </Suspense>,
      );
      break;
    case "shortcuts":
      content = (
        <>
          {!onboardingVisible && <PermissionsBanner />}
          <ShortcutsView onChordRecording={onChordRecording} />
        </>
      );
      break;
    case "settings":
      content = (
        <>
          {!onboardingVisible && <PermissionsBanner />}
          <Suspense fallback={null}>
            <SettingsView updater={updater} />
          </Suspense>
        </>
      );
      break;
  }

  return (
    <main
      className="dashboard-scroll min-h-0 flex-1 overflow-y-auto px-5 pb-8 pt-4"
      data-testid={`page-${page}`}
      {...firstScreen(firstScreenMark)}
    >
      <div className="flex flex-col gap-4">{content}</div>
    </main>
  );
});

/**
 * `takeDataReadAhead` answers (once) whether the page's start read the pages' data ahead of them: they
 * then show it at once and read again silently.
 */
export default function Dashboard({ takeDataReadAhead = () => false }: { takeDataReadAhead?: () => boolean }) {
  const auth = useAuth();
  // A page the shell made again after the window's web process ended comes back as it was left.
  const [resumed] = useState(() => readResume(pageResumed()));
  const [page, setPage] = useState<PageId>(resumed.page ?? "home");
  const [onboardingVisible, setOnboardingVisible] = useState(() => !onboardingComplete());
  const tracker = useRef<SidebarWidthTracker>(null);
  if (!tracker.current) tracker.current = new SidebarWidthTracker(window.innerWidth);
  const [collapsed, setCollapsed] = useState(() => resumed.collapsed ?? tracker.current!.initiallyCollapsed);
  useEffect(() => keepResume({ page, collapsed }), [page, collapsed]);
  useEffect(() => {
    const keep = (queue: ReturnType<typeof pageDataStore.getState>["queue"]) => {
      if (queue.knownFilled) keepResume({ seenSuggestions: seenSuggestionIds(queue) });
    };
    keep(pageDataStore.getState().queue);
    return pageDataStore.subscribe((s, before) => {
      if (s.queue !== before.queue) keep(s.queue);
    });
  }, []);
  const [dialogs] = useState<FrameDialogSlots>(() => ({ clearHistory: createDialogSlot(), shareStats: createDialogSlot() }));
  const updater = useUpdater();
  const updaterRef = useRef(updater);
  updaterRef.current = updater;
  const focusReload = useRef(new Throttle(FOCUS_RELOAD_MIN_MS));
  const updateCheck = useRef(new Throttle(UPDATE_CHECK_MIN_MS));
  const userRef = useRef(auth.user);
  userRef.current = auth.user;
  // Whether the shortcuts page records a chord: its keys then belong to the recorder.
  const chordRecording = useRef(false);
  const onChordRecording = useCallback((recording: boolean) => {
    chordRecording.current = recording;
  }, []);

  const tryUpdateCheck = useCallback(() => {
    if (updateCheck.current.tryRun()) void updaterRef.current.checkForUpdates(true);
  }, []);

  useEffect(() => {
    void enableDashboardTelemetry();
    // Once, as the pages mount.
    void reloadPageData(takeDataReadAhead());
  }, []);

  useEffect(() => {
    // The bundle type decides whether checks can run; attempts wait for it.
    const first = setTimeout(tryUpdateCheck, UPDATE_CHECK_FIRST_MS);
    const every = setInterval(tryUpdateCheck, UPDATE_CHECK_EVERY_MS);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }, [tryUpdateCheck]);

  useCoreEvent("transcription-recorded", () => void reloadPageData(true));
  useCoreEvent("dictionary-suggestions-updated", () => void receiveNewSuggestions());
  useWindowFocus(() => {
    if (focusReload.current.tryRun()) void reloadPageData(true);
    tryUpdateCheck();
  });

  useEffect(() => {
    const onResize = () => {
      const next = tracker.current!.resize(window.innerWidth);
      if (next !== null) setCollapsed(next);
    };
    const onKey = (e: KeyboardEvent) => {
      // While a chord is recorded its keys belong to the recorder.
      if (chordRecording.current || !isFeedbackShortcut(e)) return;
      e.preventDefault();
      e.stopPropagation();
      void openFeedbackForm(userRef.current);
    };
    window.addEventListener("resize", onResize);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("resize", onResize);
      window.removeEventListener("keydown", onKey, true);
    };
  }, []);

  return (
    <div className="flex h-full w-full flex-col bg-background text-foreground" data-testid="dashboard">
      <TitleBar collapsed={collapsed} onToggle={() => setCollapsed((c) => !c)} />
      <div className="flex min-h-0 flex-1">
        <Sidebar page={page} onNavigate={setPage} collapsed={collapsed} />
        <div className="flex min-h-0 min-w-0 flex-1 flex-col">
          <PageArea
            page={page}
            onboardingVisible={onboardingVisible}
            updater={updater}
            dialogs={dialogs}
            onNavigate={setPage}
            onChordRecording={onChordRecording}
            firstScreenMark={page === resumed.page && page !== "home"}
          />
          <ToastBand />
        </div>
      </div>
      <ConfirmDialog
        open={updater.updateAvailable}
        onOpenChange={(open) => {
          if (!open) updater.dismissUpdate();
        }}
        title="Update Available"
        description={`Version ${updater.updateVersion ?? "unknown"} is ready to download and install. The app will restart automatically.`}
        confirmLabel="Download & Install"
        onConfirm={() => void updater.confirmUpdate()}
      />
      <FrameDialogs slots={dialogs} />
      <Suspense fallback={null}>
        <OnboardingOverlay onVisibilityChange={setOnboardingVisible} onNavigate={setPage} />
      </Suspense>
      <WhatsNewDialog />
    </div>
  );
}
