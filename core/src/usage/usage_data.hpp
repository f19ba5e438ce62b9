#pragma once
// The usage data the application owns (AppContext), handed to the commands (`usageData`), the
// dictation host and, as its UsageFiles, the analyzer: the data folder with what the process keeps of
// its files (detection/usage_files.hpp) and the memory of the stores of this area: the history and
// statistics caches, the dictations a failed save kept out of their files, and the vocabulary's
// generation with its compiled matcher. Tests build their own, one per folder, instead of sharing the
// process's. The four store locks stay process-wide (data_files::StoreLock).
//
// Thread-safe throughout, so it is passed by const reference; not copyable or movable.

#include <filesystem>
#include <optional>

#include "base/clock.hpp"
#include "detection/usage_files.hpp"
#include "usage/statistics/history_store.hpp"
#include "usage/statistics/unsaved.hpp"
#include "usage/vocabulary/vocabulary_store.hpp"

namespace zandrel::usage {

class UsageData final : public detection::data_files::UsageFiles {
 public:
  explicit UsageData(std::optional<std::filesystem::path> data_folder, Clock& stamp_clock = SystemClock::instance(),
                     detection::data_files::Saving saving = detection::data_files::Saving::OnCallerThread,
                     detection::data_files::DeferredSaves::Timing timing = {})
      : UsageFiles(std::move(data_folder), stamp_clock, saving, timing), history_(reads()) {}

  [[nodiscard]] statistics::HistoryMemory& history() const { return history_; }
  [[nodiscard]] statistics::unsaved::UnsavedMemory& unsaved() const { return unsaved_; }
  [[nodiscard]] vocabulary::VocabularyMemory& vocabulary() const { return vocabulary_; }

 private:
  mutable statistics::HistoryMemory history_;
  mutable statistics::unsaved::UnsavedMemory unsaved_;
  mutable vocabulary::VocabularyMemory vocabulary_;
};

}  // namespace zandrel::usage
