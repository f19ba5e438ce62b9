import { describe, expect, it } from "vitest";
import { emptyQueue, receiveSuggestions } from "./frameLogic";
import { keepResume, readResume, RESUME_KEY, resumedQueue, seenSuggestionIds } from "./resume";
import type { DictionarySuggestion } from "@/platform";

const s = (id: string) => ({ id }) as DictionarySuggestion;

describe("what the dashboard keeps for a page made again", () => {
  it("is read back only by a resumed page, and only what has the right shape", () => {
    const cases: [string | null, ReturnType<typeof readResume>][] = [
      [null, {}],
      ["not json", {}],
      ["[]", {}],
      ['{"page":"settings","collapsed":true,"seenSuggestions":["a"]}', { page: "settings", collapsed: true, seenSuggestions: ["a"] }],
      ['{"page":"elsewhere","collapsed":"yes","seenSuggestions":[1]}', {}],
    ];
    for (const [text, expected] of cases) {
      localStorage.clear();
      if (text !== null) localStorage.setItem(RESUME_KEY, text);
      expect(readResume(true)).toEqual(expected);
      expect(readResume(false)).toEqual({});
    }
    localStorage.clear();
    keepResume({ page: "history" });
    keepResume({ collapsed: false });
    expect(readResume(true)).toEqual({ page: "history", collapsed: false });
    localStorage.clear();
  });

  it("counts as seen what the page knew, less what still waited to pop up, and pops up what came since", () => {
    const shown = receiveSuggestions({ ...emptyQueue(), knownFilled: true }, [s("a"), s("b"), s("c")]);
    expect(shown.current?.id).toBe("a");
    const settled = { ...shown, current: null, queue: [s("c")] };
    expect(seenSuggestionIds(settled)).toEqual(["a", "b"]);

    const resumed = resumedQueue(["a", "b"], emptyQueue());
    const next = receiveSuggestions(resumed, [s("a"), s("b"), s("c"), s("d")]);
    expect(next.current?.id).toBe("c");
    expect(next.queue.map((x) => x.id)).toEqual(["d"]);
    expect(resumedQueue(undefined, emptyQueue()).knownFilled).toBe(false);
  });
});
