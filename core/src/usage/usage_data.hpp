#pragma once
// The usage data the application owns (AppContext): one data folder and the stores built from it,
// the history and statistics, the vocabulary, the dictionary suggestions and the word statistics. The
// commands, the dictation host and the analyzer are each handed the store they use. Tests build their
// own, one per folder, instead of sharing the process's.
//
// Not copyable or movable: the stores refer to the folder. The destructor first ends the folder's
// writer (every save still pending is written), whose jobs call into the stores, then the stores go.

#include <filesystem>
#include <optional>

#include "base/clock.hpp"
#include "usage/files/usage_folder.hpp"
#include "usage/statistics/history_store.hpp"
#include "usage/suggestions/suggestion_store.hpp"
#include "usage/vocabulary/vocabulary_store.hpp"
#include "usage/word_stats/word_stats_store.hpp"

namespace zandrel::usage {

class UsageData {
 public:
  explicit UsageData(std::optional<std::filesystem::path> data_folder, Clock& stamp_clock = SystemClock::instance(),
                     files::Saving saving = files::Saving::OnCallerThread, files::DeferredSaves::Timing timing = {})
      : folder_(std::move(data_folder), stamp_clock, saving, timing),
        history_(folder_),
        vocabulary_(folder_),
        suggestions_(folder_),
        word_stats_(folder_) {}
  ~UsageData() { folder_.end_deferred_saves(); }
  UsageData(const UsageData&) = delete;
  UsageData& operator=(const UsageData&) = delete;

  [[nodiscard]] files::UsageFolder& folder() { return folder_; }
  [[nodiscard]] statistics::HistoryStore& history() { return history_; }
  [[nodiscard]] vocabulary::VocabularyStore& vocabulary() { return vocabulary_; }
  [[nodiscard]] suggestions::SuggestionStore& suggestions() { return suggestions_; }
  [[nodiscard]] word_stats::WordStatsStore& word_stats() { return word_stats_; }

  // Writes every save still pending, then ends the folder's writer; later saves run on the caller's
  // thread. For the owner's teardown, once nothing requests saves any more.
  void end_deferred_saves() { folder_.end_deferred_saves(); }

 private:
  files::UsageFolder folder_;  // first: the stores refer to it
  statistics::HistoryStore history_;
  vocabulary::VocabularyStore vocabulary_;
  suggestions::SuggestionStore suggestions_;
  word_stats::WordStatsStore word_stats_;
};

}  // namespace zandrel::usage
