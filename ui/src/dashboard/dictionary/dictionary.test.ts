import { beforeEach, describe, expect, it, vi } from "vitest";
import { flush } from "@/test/setup";
import { MockBridge } from "@/platform/mock";
import type { DictionarySuggestion, VocabularyEntry } from "@/platform";
import { DictionaryController, REMOVE_AUTO_CONFIRM, removeSuspiciousConfirm, type DictionaryDeps } from "./dictionaryController";
import { SuggestionDialogController } from "./suggestionDialogController";

let mock: MockBridge;
let notify: ReturnType<typeof vi.fn<DictionaryDeps["notify"]>>;
let confirm: ReturnType<typeof vi.fn<DictionaryDeps["confirm"]>>;
let page: DictionaryController;

const AT = "2025-01-01T00:00:00Z";

const entry = (id: string, original: string, replacement: string, category: string | null = null): VocabularyEntry => ({
  id,
  original,
  replacement,
  category,
  autoDetectedMetadata: null,
  auditReviewedAt: null,
  createdAt: AT,
  updatedAt: AT,
});

/** A suggestion; from a known failure of the recogniser at high confidence it is trusted. */
const suggestion = (id: string, word: string, replacement: string, confidence: number): DictionarySuggestion => ({
  id,
  detectedWord: word,
  suggestedReplacement: replacement,
  confidence,
  reason: "whisperKnownFailure",
  occurrenceCount: 3,
  firstSeen: AT,
  lastSeen: AT,
  dismissed: false,
  accepted: false,
});

beforeEach(async () => {
  mock = new MockBridge();
  notify = vi.fn<DictionaryDeps["notify"]>();
  confirm = vi.fn<DictionaryDeps["confirm"]>(() => true);
  page = new DictionaryController({ invoke: mock.invoker(), listen: mock.listener(), notify, confirm });
});

describe("dictionary page", () => {
  it("a failed load of the terms shows in the page's error line", async () => {
    mock.fail("vocabulary_list", "database is locked");
    page.start();
    await flush();
    expect(page.getState()).toMatchObject({ error: "database is locked", loadingEntries: false });
  });

  it.each([
    ["", "", "Original and replacement terms are required.", 0],
    ["  grafana ", "Grafana", null, 1],
  ])("the form with %j → %j", async (original, replacement, error, calls) => {
    page.openForm();
    page.editForm({ original, replacement });
    mock.on("vocabulary_upsert", (args) => entry("e1", (args.input as VocabularyEntry).original, (args.input as VocabularyEntry).replacement));
    await page.saveForm();
    expect(mock.callsOf("vocabulary_upsert")).toHaveLength(calls);
    expect(page.getState().error).toBe(error);
    if (calls) {
      expect(mock.callsOf("vocabulary_upsert")[0]).toEqual({ input: { original: "grafana", replacement: "Grafana" } });
      expect(page.getState()).toMatchObject({ formOpen: false, entries: [{ id: "e1", original: "grafana" }] });
    }
  });

  it.each([
    ["the replacement", { replacement: "Kubernetes" }, "e1"],
    ["the original", { original: "kubectl" }, null],
  ])("keys typed into %s while the term is being saved stay in the open form", async (_field, late, editingId) => {
    page.openForm();
    page.editForm({ original: "kube", replacement: "Kuber" });
    const held = mock.hold("vocabulary_upsert");
    const saving = page.saveForm();
    page.editForm(late);
    await flush();
    held.resolveNext(entry("e1", "kube", "Kuber"));
    await saving;
    expect(page.getState()).toMatchObject({ formOpen: true, editingId, form: { original: "kube", replacement: "Kuber", ...late } });
    expect(page.getState().entries.map((e) => e.id)).toContain("e1");
  });

  it("an accepted suggestion leaves the list and its entry joins the terms", async () => {
    mock.answer("vocabulary_suggestions", [suggestion("s1", "grafana", "Grafana", 0.95), suggestion("s2", "kube", "", 0.5)]);
    mock.answer("vocabulary_accept_suggestion", entry("e9", "grafana", "Grafana"));
    page.start();
    await flush();
    expect(await page.acceptSuggestion(page.getState().suggestions[0], "  ")).toBe(false);
    expect(page.getState().suggestionError).toBe("Replacement is required.");
    expect(await page.acceptSuggestion(page.getState().suggestions[0], " Grafana ")).toBe(true);
    expect(mock.callsOf("vocabulary_accept_suggestion")).toEqual([{ id: "s1", replacement: "Grafana" }]);
    expect(page.getState().suggestions.map((s) => s.id)).toEqual(["s2"]);
    expect(page.getState().entries.map((e) => e.id)).toEqual(["e9"]);
    expect(page.getState().suggestionError).toBeNull();
  });

  it.each([
    ["removeAllAuto", () => page.removeAllAuto(), REMOVE_AUTO_CONFIRM, "vocabulary_remove_auto_detected_entries"],
    ["removeSuspicious", () => page.removeSuspicious("high"), removeSuspiciousConfirm("high"), "vocabulary_remove_suspicious_entries"],
  ] as const)("%s asks first and does nothing when declined", async (_name, run, question, command) => {
    confirm.mockReturnValueOnce(false);
    await run();
    expect(confirm).toHaveBeenCalledWith(question);
    expect(mock.callsOf(command)).toEqual([]);
    await run();
    expect(mock.callsOf(command)).toHaveLength(1);
  });

  it("removing every automatic entry keeps the user's own terms", async () => {
    mock.answer("vocabulary_list", [entry("a", "kube", "Kube", "auto-detected"), entry("b", "grafana", "Grafana")]);
    page.start();
    await flush();
    await page.removeAllAuto();
    expect(page.getState().entries.map((e) => e.id)).toEqual(["b"]);
  });

  it("the apply switch tells a failure and keeps its value", async () => {
    mock.fail("set_dictionary_enabled", "settings file is read-only");
    await page.toggleApply(false);
    expect(page.getState().applyEnabled).toBe(true);
    expect(notify).toHaveBeenCalledWith("error", "Failed to update setting: settings file is read-only");
  });
});

describe("suggestion pop-up", () => {
  it("fills a trusted replacement, stays busy after success and is ready again on failure", async () => {
    const dialog = new SuggestionDialogController(mock.invoker());
    const outcome = { onAccepted: vi.fn(), onDismissed: vi.fn() };
    dialog.show(suggestion("s1", "grafana", "Grafana", 0.95));
    expect(dialog.getState().text).toBe("Grafana");
    const held = mock.hold("vocabulary_accept_suggestion");
    const first = dialog.accept(outcome);
    await dialog.dismiss(outcome);
    expect(mock.callsOf("vocabulary_dismiss_suggestion")).toEqual([]);
    held.rejectNext("");
    await first;
    expect(dialog.getState()).toMatchObject({ accepting: false, error: "Failed to add to dictionary." });
    const second = dialog.accept(outcome);
    held.resolveNext(entry("e1", "grafana", "Grafana"));
    await second;
    expect(outcome.onAccepted).toHaveBeenCalledWith("s1", expect.objectContaining({ id: "e1" }));
    // The pop-up stays busy until the frame shows the next suggestion.
    expect(dialog.busy()).toBe(true);
    dialog.show(suggestion("s2", "kube", "Kube", 0.5));
    expect(dialog.getState()).toEqual({ text: "", accepting: false, dismissing: false, error: null });
  });
});
