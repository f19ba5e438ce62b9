// What the pill's views need of the pill's first frame, which the page's start draws before their
// modules are in: the view that first draws the pill takes its place, and asks for the window's show
// only when the first frame did not. The page's start provides it (FirstFrameProvider).
import type { ReactNode } from "react";
import { requiredContext } from "@/lib/requiredContext";

export interface FirstFrameHandle {
  /** The view that first draws the pill calls this in its first commit: the first frame goes, or is never drawn. */
  takeOver(): void;
  /** Whether the first frame asked for the window's show (the view that takes over does not ask again). */
  askedShow(): boolean;
}

const FirstFrameContext = requiredContext<FirstFrameHandle>("first frame", "FirstFrameProvider");

/** Gives the views below the page's first frame. */
export function FirstFrameProvider({ handle, children }: { handle: FirstFrameHandle; children?: ReactNode }) {
  return FirstFrameContext.provide(handle, children);
}

/** The page's first frame (from the nearest FirstFrameProvider). */
export const useFirstFrame: () => FirstFrameHandle = FirstFrameContext.use;
