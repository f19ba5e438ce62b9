/*
 * Changes the rule file in load-change-save cycles under the vocabulary lock. A change is saved
 * first and raises the generation second, so a matcher rebuilt for the new generation reads the
 * new rules; a failed save returns early and leaves the generation alone. Accepting a suggestion
 * goes through the same upsert as a manual rule, then attaches the suggestion's details in a
 * second cycle.
 */
#include "usage/vocabulary/vocabulary_commands.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.hpp"
#include "base/random.hpp"
#include "usage/text.hpp"

namespace zandrel::usage::vocabulary {
namespace {

// The view borrows from the argument, which must outlive it.
std::string_view category_label(const std::optional<std::string>& category) {
  return category ? std::string_view(*category) : std::string_view("none");
}

// The upsert algorithm, with the lock taken by the caller.
Result<VocabularyEntry> upsert_locked(VocabularyStore& store, const UpsertVocabularyInput& input) {
  const std::string original(text::trim(input.original));
  const std::string replacement(text::trim(input.replacement));
  std::optional<std::string> category;
  if (input.category) {
    std::string trimmed(text::trim(*input.category));
    // A category of blanks alone is stored as absent.
    if (!trimmed.empty()) category = std::move(trimmed);
  }
  // Checked before the load, so refused input leaves the file untouched.
  if (original.empty() || replacement.empty()) return fail(std::string("Original and replacement terms are required."));
  log::info(kLogTarget, "vocabulary_upsert: original_len={}, replacement_len={}, category={}",
            text::char_count(original), text::char_count(replacement), category_label(category));

  ZN_TRY_ASSIGN(VocabularyFile file, store.load());
  const std::string now = store.folder().now_rfc3339();
  // Rules are matched by their lower-case original: upserting "GITHUB" when "GitHub" exists
  // changes that rule, which keeps its id, its first spelling, its creation time and its place in
  // the list.
  const std::string key = text::to_lower(original);
  VocabularyEntry result;
  auto found = std::find_if(file.entries.begin(), file.entries.end(),
                            [&](const VocabularyEntry& e) { return text::to_lower(e.original) == key; });
  if (found != file.entries.end()) {
    found->replacement = replacement;
    found->category = category;
    // Tests the category just assigned. An edit that leaves the rule auto-detected counts as the
    // user's review; one that moves it to another category drops the detection data and the review
    // stamp.
    if (is_auto_detected(*found)) {
      found->audit_reviewed_at = now;
    } else {
      found->auto_detected_metadata.reset();
      found->audit_reviewed_at.reset();
    }
    found->updated_at = now;
    result = *found;
  } else {
    VocabularyEntry e;
    e.id = random::uuid_v4();
    e.original = original;
    e.replacement = replacement;
    e.category = category;
    e.created_at = now;
    e.updated_at = now;
    result = e;
    file.entries.insert(file.entries.begin(), std::move(e));
  }
  ZN_TRY(store.save(file));
  store.invalidate_matcher();
  return result;
}

}  // namespace

Result<std::vector<VocabularyEntry>> vocabulary_list(VocabularyStore& store) {
  ZN_TRY_ASSIGN(auto guard, store.lock());
  log::info(kLogTarget, "vocabulary_list command called");
  ZN_TRY_ASSIGN(VocabularyFile file, store.load());
  return std::move(file.entries);
}

Result<VocabularyEntry> vocabulary_upsert(VocabularyStore& store, const UpsertVocabularyInput& input) {
  ZN_TRY_ASSIGN(auto guard, store.lock());
  return upsert_locked(store, input);
}

Status vocabulary_remove(VocabularyStore& store, std::string_view id) {
  ZN_TRY_ASSIGN(auto guard, store.lock());
  log::info(kLogTarget, "vocabulary_remove: {}", id);
  ZN_TRY_ASSIGN(VocabularyFile file, store.load());
  auto removed = std::erase_if(file.entries, [&](const VocabularyEntry& e) { return e.id == id; });
  // Returns before any write, so an unknown id leaves both the file and the generation as they
  // were.
  if (removed == 0) return fail(fmt::format("Vocabulary entry not found: {}", id), ErrorKind::NotFound);
  ZN_TRY(store.save(file));
  store.invalidate_matcher();
  return ok();
}

Result<VocabularyEntry> vocabulary_accept_suggestion(VocabularyStore& store, suggestions::SuggestionStore& suggestions,
                                                     std::string_view suggestion_id, std::string_view replacement) {
  ZN_TRY_ASSIGN(auto pending, suggestions::pending_suggestions(suggestions));
  // The iterator points into pending, which therefore has to live until the last use of suggestion
  // below.
  auto suggestion = std::find_if(pending.begin(), pending.end(), [&](const auto& s) { return s.id == suggestion_id; });
  if (suggestion == pending.end()) {
    return fail(fmt::format("Suggestion not found: {}", suggestion_id), ErrorKind::NotFound);
  }

  VocabularyEntry result;
  {
    ZN_TRY_ASSIGN(auto guard, store.lock());
    // The detected word becomes the rule's original. A blank replacement is refused by
    // upsert_locked, which ends the command here.
    UpsertVocabularyInput input{suggestion->detected_word, std::string(replacement),
                                std::string(kAutoDetectedCategory)};
    ZN_TRY_ASSIGN(result, upsert_locked(store, input));
  }
  {
    // The lock was free in between, so the file is loaded again and the rule looked up by id:
    // changes made by other commands survive, and a rule removed meanwhile is not put back.
    ZN_TRY_ASSIGN(auto guard, store.lock());
    ZN_TRY_ASSIGN(VocabularyFile file, store.load());
    auto entry = std::find_if(file.entries.begin(), file.entries.end(),
                              [&](const VocabularyEntry& e) { return e.id == result.id; });
    if (entry != file.entries.end()) {
      const std::string reviewed = store.folder().now_rfc3339();
      entry->auto_detected_metadata = AutoDetectedMetadata{suggestion->reason, suggestion->confidence,
                                                           suggestion->occurrence_count, reviewed};
      // Shares its timestamp with the metadata, so an accepted rule counts as reviewed from the
      // start.
      entry->audit_reviewed_at = reviewed;
      entry->updated_at = store.folder().now_rfc3339();
      result = *entry;
      ZN_TRY(store.save(file));
      store.invalidate_matcher();
    }
  }
  // Comes last: a failure in either vocabulary cycle returns earlier and leaves the suggestion
  // unmarked. If the first cycle had already saved the rule, another attempt updates it instead of
  // adding a second one.
  ZN_TRY(suggestions::mark_accepted(suggestions, suggestion_id));
  log::info(kLogTarget, "Accepted vocabulary suggestion: original_len={}, replacement_len={}, category={}",
            text::char_count(result.original), text::char_count(result.replacement), category_label(result.category));
  return result;
}

Result<std::vector<VocabularyEntry>> vocabulary_auto_detected_entries(VocabularyStore& store) {
  ZN_TRY_ASSIGN(auto guard, store.lock());
  ZN_TRY_ASSIGN(VocabularyFile file, store.load());
  // Filters the loaded copy only; nothing is saved.
  std::erase_if(file.entries, [](const VocabularyEntry& e) { return !is_auto_detected(e); });
  return std::move(file.entries);
}

Result<std::uint32_t> vocabulary_remove_auto_detected_entries(VocabularyStore& store) {
  ZN_TRY_ASSIGN(auto guard, store.lock());
  ZN_TRY_ASSIGN(VocabularyFile file, store.load());
  // Goes by category alone, so rules the user has already reviewed are removed too.
  auto removed = std::erase_if(file.entries, [](const VocabularyEntry& e) { return is_auto_detected(e); });
  // With nothing removed there is no write and no new generation, so the kept matcher stays in
  // use.
  if (removed == 0) return 0u;
  ZN_TRY(store.save(file));
  store.invalidate_matcher();
  return static_cast<std::uint32_t>(removed);
}

}  // namespace zandrel::usage::vocabulary
