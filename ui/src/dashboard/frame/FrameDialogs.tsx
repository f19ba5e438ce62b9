// The frame's dialogs, beside the page rather than inside the frame's state: each subscribes to its
// own slot or store, so opening one (or a suggestion arriving) renders that dialog and nothing else.
import { Suspense } from "react";
import { lazyWithRetry } from "@/lib/lazyWithRetry";
import { ConfirmDialog } from "../kit";
import { useDialogSlot, type DialogSlot } from "../kit/dialogSlot";
import { SuggestionDialog } from "../dictionary/SuggestionDialog";
import { clearHistory, closeSuggestion, settleSuggestion, usePageData } from "./pageData";

const ShareStatsDialog = lazyWithRetry(() => import("../stats/ShareStatsDialog"));

export interface FrameDialogSlots {
  clearHistory: DialogSlot<true>;
  shareStats: DialogSlot<true>;
}

function ClearHistoryDialog({ slot }: { slot: DialogSlot<true> }) {
  const open = useDialogSlot(slot) !== null;
  return (
    <ConfirmDialog
      open={open}
      onOpenChange={(next) => !next && slot.close()}
      title="Clear all history?"
      description="This will permanently delete all transcription records. Your usage statistics will be kept."
      confirmLabel="Clear All"
      variant="destructive"
      onConfirm={() => void clearHistory()}
    />
  );
}

function ShareStats({ slot }: { slot: DialogSlot<true> }) {
  const open = useDialogSlot(slot) !== null;
  if (!open) return null;
  return (
    <Suspense fallback={null}>
      <ShareStatsDialog open onOpenChange={(next) => !next && slot.close()} />
    </Suspense>
  );
}

function SuggestionPopup() {
  const popup = usePageData((s) => s.queue.current);
  return <SuggestionDialog suggestion={popup} onAccepted={settleSuggestion} onDismissed={settleSuggestion} onClosed={closeSuggestion} />;
}

export function FrameDialogs({ slots }: { slots: FrameDialogSlots }) {
  return (
    <>
      <ClearHistoryDialog slot={slots.clearHistory} />
      <SuggestionPopup />
      <ShareStats slot={slots.shareStats} />
    </>
  );
}
