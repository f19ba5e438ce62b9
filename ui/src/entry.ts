// The page's entry script. In the pill's window it draws the pill's first frame from the core's first
// answers (widget/firstFrame.ts) before the page's modules load; then the page starts (main.tsx).
// Every style of both windows: the first frame draws with them.
import "./index.css";
import { hasNativeShell, metadataWindowLabel } from "./platform";
import { pageAuth } from "./app/pageAuth";
import { afterFirstScreen } from "./lib/firstScreen";
import { drawPillFirstFrame } from "./widget/firstFrame";

// How long the page's modules wait for the first frame to be on the screen, at most (a window the
// core does not show runs no animation frames).
const FIRST_FRAME_WAIT_MS = 200;

if (hasNativeShell() && metadataWindowLabel() === "main") {
  const drawn = await drawPillFirstFrame(pageAuth).catch((err: unknown) => {
    console.error("[Zandrel] The pill's first frame failed:", err);
    return false;
  });
  // The modules are parsed on the thread that draws the frame: they come after it.
  if (drawn) await afterFirstScreen(FIRST_FRAME_WAIT_MS);
}

await import("./main");
