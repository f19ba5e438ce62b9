/*
 * Finds auto-detected vocabulary entries that deserve a second look, and lists, counts, removes or
 * marks them. classify_suspicious gives an entry its risk and reason; the listing and
 * change_suspicious apply it only to entries that pass is_auto_detected. Removing and marking
 * differ in the function they hand to change_suspicious, which holds the lock from load to save.
 * Marking sets audit_reviewed_at, which classify_suspicious tests first, so marked entries drop
 * out of later results.
 */
#include "usage/vocabulary/audit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "base/strings.hpp"
#include "usage/text.hpp"

namespace zandrel::usage::vocabulary {
namespace {

std::string percent(float confidence) {
  // 0.125 becomes 12.5 and prints as 12, while 0.375 becomes 37.5 and prints as 38.
  float scaled = confidence * 100.0f;
  // Nearest whole number, an exact half to the even neighbour.
  return fmt::format("{:.0f}", std::nearbyint(scaled));
}

// Whether a rule's risk matches the requested one (every rule when none is requested).
bool risk_matches(const std::string& rule_risk, const std::optional<std::string>& wanted) {
  if (!wanted) return true;
  // Case is ignored, so HIGH selects high. A text that is no known risk selects nothing, which
  // leads to a count of 0 and no write.
  return strings::ascii_lower(text::to_lower(*wanted)) == strings::ascii_lower(rule_risk);
}

template <class F>
Result<std::uint32_t> change_suspicious(VocabularyStore& store, const std::optional<std::string>& risk, F change) {
  ZN_TRY_ASSIGN(auto guard, store.lock());
  ZN_TRY_ASSIGN(VocabularyFile file, store.load());
  // change receives the file and this test, and returns how many entries it touched; that number
  // decides whether anything is written.
  std::uint32_t count = change(file, [&](const VocabularyEntry& e) {
    if (!is_auto_detected(e)) return false;
    auto s = classify_suspicious(e);
    return s && risk_matches(s->risk, risk);
  });
  if (count == 0) return 0u;
  // The save comes first: if it fails, the function returns its error here and the matcher is not
  // invalidated.
  ZN_TRY(store.save(file));
  store.invalidate_matcher();
  return count;
}

}  // namespace

// Does not check is_auto_detected itself: an entry added by hand, without metadata, would come out
// as high, so callers filter first.
std::optional<SuspiciousVocabularyEntry> classify_suspicious(const VocabularyEntry& entry) {
  if (entry.audit_reviewed_at) return std::nullopt;
  auto make = [&](std::string risk, std::string reason) {
    return SuspiciousVocabularyEntry{entry, std::move(risk), std::move(reason)};
  };
  if (!entry.auto_detected_metadata) {
    return make("high",
                "Legacy auto-detected entry with no review metadata; likely created by the old widget auto-accept flow");
  }
  const auto& m = *entry.auto_detected_metadata;
  auto heuristic = [&](std::string_view kind) {
    return make("high", fmt::format("Reviewed {} entry from heuristic detection; verify the replacement remains correct",
                                    kind));
  };
  auto shorthand = [&](std::string_view kind) {
    return make("medium", fmt::format("Reviewed {} entry; confirm this shorthand is still desired", kind));
  };
  switch (m.source_reason) {
    case SuggestionReason::NotInDictionary: return heuristic("unknown-word");
    case SuggestionReason::InconsistentSpelling: return heuristic("inconsistent-spelling");
    case SuggestionReason::FrequentUnknownTerm: return heuristic("frequent-unknown");
    case SuggestionReason::PossibleAcronym: return shorthand("acronym");
    case SuggestionReason::PossibleProperNoun: return shorthand("proper noun");
    case SuggestionReason::WhisperKnownFailure:
      // The limit is inclusive: 0.75 gives medium with 75% in the text, 0.5 gives high with 50%.
      if (m.source_confidence >= 0.75f) {
        return make("medium", fmt::format("Reviewed known misrecognition entry ({}% confidence, {} detections)",
                                          percent(m.source_confidence), m.source_occurrence_count));
      }
      return make("high", fmt::format("Known misrecognition entry was reviewed at only {}% confidence",
                                      percent(m.source_confidence)));
  }
  // Reached only if source_reason holds a value outside the six cases.
  return std::nullopt;
}

std::string suspicious_entries_json(const std::vector<SuspiciousVocabularyEntry>& list) {
  json::Writer w(json::Style::Compact);
  w.begin_array();
  for (const auto& s : list) {
    w.begin_object().key("entry");
    write_entry(w, s.entry);
    w.key("risk").string(s.risk).key("reason").string(s.reason).end_object();
  }
  w.end_array();
  return std::move(w).str();
}

std::string suspicious_summary_json(const std::vector<SuspiciousEntrySummary>& list) {
  json::Writer w(json::Style::Compact);
  w.begin_array();
  for (const auto& s : list) {
    w.begin_object().key("risk").string(s.risk).key("reason").string(s.reason).key("count").u64(s.count).end_object();
  }
  w.end_array();
  return std::move(w).str();
}

Result<std::vector<SuspiciousVocabularyEntry>> vocabulary_suspicious_entries(VocabularyStore& store) {
  ZN_TRY_ASSIGN(auto guard, store.lock());
  ZN_TRY_ASSIGN(VocabularyFile file, store.load());
  std::vector<SuspiciousVocabularyEntry> out;
  for (const auto& e : file.entries) {
    if (!is_auto_detected(e)) continue;
    if (auto s = classify_suspicious(e)) out.push_back(std::move(*s));
  }
  return out;
}

Result<std::vector<SuspiciousEntrySummary>> vocabulary_suspicious_summary(VocabularyStore& store) {
  // This call takes the lock itself and has released it by the time the grouping starts, which
  // works on the returned copies.
  ZN_TRY_ASSIGN(auto list, vocabulary_suspicious_entries(store));
  std::map<std::pair<std::string, std::string>, std::uint32_t> groups;
  // The reason text is part of the key, and for known misrecognitions it carries the entry's
  // numbers: 80% with 3 detections and 80% with 4 form two groups.
  for (const auto& s : list) ++groups[{s.risk, s.reason}];
  std::vector<SuspiciousEntrySummary> out;
  for (auto& [key, count] : groups) out.push_back({key.first, key.second, count});
  // The map already orders by risk then reason; a stable sort by count keeps that among equal counts.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
  return out;
}

Result<std::uint32_t> vocabulary_remove_suspicious_entries(VocabularyStore& store,
                                                           const std::optional<std::string>& risk) {
  return change_suspicious(store, risk, [](VocabularyFile& file, const auto& selected) {
    // erase_if returns the number of entries removed, which is the count change_suspicious needs.
    return static_cast<std::uint32_t>(std::erase_if(file.entries, selected));
  });
}

Result<std::uint32_t> vocabulary_mark_suspicious_entries_reviewed(VocabularyStore& store,
                                                                  const std::optional<std::string>& risk) {
  // Read once, so all entries marked by one call carry the same time.
  const std::string now = store.folder().now_rfc3339();
  return change_suspicious(store, risk, [&](VocabularyFile& file, const auto& selected) {
    std::uint32_t marked = 0;
    for (auto& e : file.entries) {
      // Tested before the stamp is set, because a stamped entry no longer classifies as
      // suspicious.
      if (!selected(e)) continue;
      e.audit_reviewed_at = now;
      ++marked;
    }
    return marked;
  });
}

}  // namespace zandrel::usage::vocabulary
