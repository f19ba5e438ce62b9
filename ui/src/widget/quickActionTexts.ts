// What the quick actions below the idle pill are and say. QuickActions.tsx gives them their icons; the
// pill's first frame lays them out (hidden) before the views' modules are in.
export type QuickActionId = "polish" | "enhance";

export interface QuickActionText {
  id: QuickActionId;
  mode: "standard" | "prompt";
  label: string;
  title: string;
  resultTitle: string;
}

export const QUICK_ACTION_TEXTS: readonly QuickActionText[] = [
  {
    id: "polish",
    mode: "standard",
    label: "Polish",
    title: "Polish — clean up your last transcription",
    resultTitle: "Polished",
  },
  {
    id: "enhance",
    mode: "prompt",
    label: "Enhance Prompt",
    title: "Enhance Prompt — rewrite your dictation as a stronger AI prompt",
    resultTitle: "Enhanced Prompt",
  },
];
