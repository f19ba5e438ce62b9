#include "usage/vocabulary/vocabulary_commands.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.hpp"
#include "base/random.hpp"
#include "detection/text.hpp"
#include "usage/usage_data.hpp"

namespace zandrel::usage::vocabulary {
namespace {

namespace text = detection::text;

std::string_view category_label(const std::optional<std::string>& category) {
  return category ? std::string_view(*category) : std::string_view("none");
}

// The upsert algorithm, with the lock taken by the caller.
Result<VocabularyEntry> upsert_locked(const UsageData& data, const UpsertVocabularyInput& input) {
  const std::string original(text::trim(input.original));
  const std::string replacement(text::trim(input.replacement));
  std::optional<std::string> category;
  if (input.category) {
    std::string trimmed(text::trim(*input.category));
    if (!trimmed.empty()) category = std::move(trimmed);
  }
  if (original.empty() || replacement.empty()) return fail(std::string("Original and replacement terms are required."));
  log::info(kLogTarget, "vocabulary_upsert: original_len={}, replacement_len={}, category={}",
            text::char_count(original), text::char_count(replacement), category_label(category));

  ZN_TRY_ASSIGN(VocabularyStore store, load_vocabulary(data));
  const std::string now = data.now_rfc3339();
  const std::string key = text::to_lower(original);
  VocabularyEntry result;
  auto found = std::find_if(store.entries.begin(), store.entries.end(),
                            [&](const VocabularyEntry& e) { return text::to_lower(e.original) == key; });
  if (found != store.entries.end()) {
    found->replacement = replacement;
    found->category = category;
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
    store.entries.insert(store.entries.begin(), std::move(e));
  }
  ZN_TRY(save_vocabulary(data, store));
  invalidate_matcher(data);
  return result;
}

}  // namespace

Result<std::vector<VocabularyEntry>> vocabulary_list(const UsageData& data) {
  ZN_TRY_ASSIGN(auto guard, lock_storage());
  log::info(kLogTarget, "vocabulary_list command called");
  ZN_TRY_ASSIGN(VocabularyStore store, load_vocabulary(data));
  return std::move(store.entries);
}

Result<VocabularyEntry> vocabulary_upsert(const UsageData& data, const UpsertVocabularyInput& input) {
  ZN_TRY_ASSIGN(auto guard, lock_storage());
  return upsert_locked(data, input);
}

Status vocabulary_remove(const UsageData& data, std::string_view id) {
  ZN_TRY_ASSIGN(auto guard, lock_storage());
  log::info(kLogTarget, "vocabulary_remove: {}", id);
  ZN_TRY_ASSIGN(VocabularyStore store, load_vocabulary(data));
  auto removed = std::erase_if(store.entries, [&](const VocabularyEntry& e) { return e.id == id; });
  if (removed == 0) return fail(fmt::format("Vocabulary entry not found: {}", id), ErrorKind::NotFound);
  ZN_TRY(save_vocabulary(data, store));
  invalidate_matcher(data);
  return ok();
}

Result<VocabularyEntry> vocabulary_accept_suggestion(const UsageData& data, std::string_view suggestion_id,
                                                     std::string_view replacement) {
  ZN_TRY_ASSIGN(auto pending, detection::suggestions::pending_suggestions(data));
  auto suggestion = std::find_if(pending.begin(), pending.end(), [&](const auto& s) { return s.id == suggestion_id; });
  if (suggestion == pending.end()) {
    return fail(fmt::format("Suggestion not found: {}", suggestion_id), ErrorKind::NotFound);
  }

  VocabularyEntry result;
  {
    ZN_TRY_ASSIGN(auto guard, lock_storage());
    UpsertVocabularyInput input{suggestion->detected_word, std::string(replacement),
                                std::string(kAutoDetectedCategory)};
    ZN_TRY_ASSIGN(result, upsert_locked(data, input));
  }
  {
    ZN_TRY_ASSIGN(auto guard, lock_storage());
    ZN_TRY_ASSIGN(VocabularyStore store, load_vocabulary(data));
    auto entry = std::find_if(store.entries.begin(), store.entries.end(),
                              [&](const VocabularyEntry& e) { return e.id == result.id; });
    if (entry != store.entries.end()) {
      const std::string reviewed = data.now_rfc3339();
      entry->auto_detected_metadata = AutoDetectedMetadata{suggestion->reason, suggestion->confidence,
                                                           suggestion->occurrence_count, reviewed};
      entry->audit_reviewed_at = reviewed;
      entry->updated_at = data.now_rfc3339();
      result = *entry;
      ZN_TRY(save_vocabulary(data, store));
      invalidate_matcher(data);
    }
  }
  ZN_TRY(detection::suggestions::mark_accepted(data, suggestion_id));
  log::info(kLogTarget, "Accepted vocabulary suggestion: original_len={}, replacement_len={}, category={}",
            text::char_count(result.original), text::char_count(result.replacement), category_label(result.category));
  return result;
}

Result<std::vector<VocabularyEntry>> vocabulary_auto_detected_entries(const UsageData& data) {
  ZN_TRY_ASSIGN(auto guard, lock_storage());
  ZN_TRY_ASSIGN(VocabularyStore store, load_vocabulary(data));
  std::erase_if(store.entries, [](const VocabularyEntry& e) { return !is_auto_detected(e); });
  return std::move(store.entries);
}

Result<std::uint32_t> vocabulary_remove_auto_detected_entries(const UsageData& data) {
  ZN_TRY_ASSIGN(auto guard, lock_storage());
  ZN_TRY_ASSIGN(VocabularyStore store, load_vocabulary(data));
  auto removed = std::erase_if(store.entries, [](const VocabularyEntry& e) { return is_auto_detected(e); });
  if (removed == 0) return 0u;
  ZN_TRY(save_vocabulary(data, store));
  invalidate_matcher(data);
  return static_cast<std::uint32_t>(removed);
}

}  // namespace zandrel::usage::vocabulary
