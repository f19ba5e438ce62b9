// The page's entry script. It starts the page's crash reporting before anything else, builds the page's
// start (its early reads, the widget settings and, in the pill's window, the pill's first frame, drawn
// from the core's first answers before the page's modules load); then the views render (main.tsx).
// Every style of both windows: the first frame draws with them.
import "./index.css";
import "./telemetry/pageReporting";
// Validated while the script loads: an invalid origin stops the page here.
import "./api/serviceUrls";
import { hasNativeShell, invoke, listen, metadataWindowLabel } from "./platform";
import { reportError } from "./telemetry";
import { pageAuth } from "./app/pageAuth";
import { PageStart } from "./app/pageStart";
import { afterFirstScreen } from "./lib/firstScreen";
import { loadFirstScreenFonts } from "./lib/firstScreenFonts";
import { markStart } from "./lib/startMarks";

markStart("entry");

// How long the page's modules wait for the first frame to be on the screen, at most (a window the
// core does not show runs no animation frames).
const FIRST_FRAME_WAIT_MS = 200;

const start = new PageStart({ auth: pageAuth, invoke, listen });

const pill = hasNativeShell() && metadataWindowLabel() === "main";
// The dashboard asks for its first screen's faces as this script runs; the pill once its page has
// loaded (a face asked for before then holds the load back, and the pill's session check after it).
if (!pill) void loadFirstScreenFonts("dashboard").then(() => markStart("faces"));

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
renderPage(start);
