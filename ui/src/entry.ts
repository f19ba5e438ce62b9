// The page's entry script. It starts the page's crash reporting before anything else, builds the page's
// start (its early reads, the widget settings and, in the pill's window, the pill's first frame, drawn
// from the core's first answers before the page's modules load); then the views render (main.tsx).
// Every style of both windows: the first frame draws with them.
import "./index.css";
import "./telemetry/pageReporting";
// Validated while the script loads: an invalid origin stops the page here.
import "./api/serviceUrls";
import { hasNativeShell, invoke, listen, metadataWindowLabel, pageResumed } from "./platform";
import { reportError } from "./telemetry";
import { pageAuth } from "./app/pageAuth";
import { PageStart, pageLoaded } from "./app/pageStart";
import { afterFirstScreen } from "./lib/firstScreen";
import { loadFirstScreenFonts } from "./lib/firstScreenFonts";
import { markStart } from "./lib/startMarks";
import { importDashboardGate, importDashboardViews, importNotificationToasts, importPageData } from "./app/dashboardModules";

markStart("entry");

// How long the page's modules wait for the first frame to be on the screen, at most (a window the
// core does not show runs no animation frames).
const FIRST_FRAME_WAIT_MS = 200;

const start = new PageStart({ auth: pageAuth, invoke, listen });

const named = metadataWindowLabel();
const pill = hasNativeShell() && named === "main";
// The dashboard asks for its first screen's faces as this script runs; the pill once its page has
// loaded (a face asked for before then holds the load back, and the pill's session check after it).
if (!pill) void loadFirstScreenFonts("dashboard").then(() => markStart("faces"));
if (named === "dashboard") {
  // Its gate's screens too, beside the framework's modules (a failure shows when the view renders).
  void importDashboardGate().catch(() => undefined);
  // A page made again after its web process ended goes back to its pages, with no welcome before them:
  // they are its first screen, and their data and its session check are asked for now too (the root
  // view takes them; the pill is at rest by then, so the check holds no first frame back).
  if (pageResumed()) {
    void pageLoaded().then(() => start.auth.initialize());
    void importDashboardViews().catch(() => undefined);
    void importNotificationToasts().catch(() => undefined);
    void start.readPageDataAhead(() => importPageData().then((data) => data.reloadPageData(false))).catch(() => undefined);
  }
}

if (pill) {
  // A failure leaves the pill to its view, and is reported.
  const drawn = await start.firstFrame.draw().catch((err: unknown) => {
    console.error("[Zandrel] The pill's first frame failed:", err);
    reportError(err, { category: "ui" });
    return false;
  });
  // The modules are parsed on the thread that draws the frame: they come after it.
  if (drawn) await afterFirstScreen(FIRST_FRAME_WAIT_MS);
}

const { renderPage } = await import("./main");
markStart("main");
// The dashboard's session check, which its gate's first screen waits for, is asked for before its views
// render, but not as its script runs: the core checks one session at a time, and the pill's first frame
// waits for the pill's own check, which its script asks for first.
if (named === "dashboard") void pageLoaded().then(() => start.auth.initialize());
renderPage(start);
