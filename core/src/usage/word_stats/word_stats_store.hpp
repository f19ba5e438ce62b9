#pragma once
// word_stats.json: for every word the user dictated, how often it occurred, when it was first and last
// heard, and in which surface forms (letter-case variants) the recognizer wrote it. The analyzer is its
// only reader and writer, under the word-statistics lock. The file is pretty JSON; members of both maps
// come in the maps' iteration order, which carries no meaning.
//
// The file can hold tens of thousands of words, so it is read with a streaming reader and written with
// a dedicated serialiser rather than through a document tree.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "usage/files/usage_folder.hpp"

namespace zandrel::usage::word_stats {

// Surface form -> occurrences, in insertion order (a word rarely has more than a few forms).
using Variants = std::vector<std::pair<std::string, std::uint32_t>>;

struct WordStats {
  std::uint32_t count = 0;
  std::string first_seen;
  std::string last_seen;
  Variants variants;
  bool operator==(const WordStats&) const = default;
};

// What word_stats.json holds.
struct WordStatsFile {
  // Keyed by the word's Unicode lower-case form.
  std::unordered_map<std::string, WordStats> words;
  std::uint32_t transcription_count = 0;
  std::uint32_t writes_pending = 0;
  bool operator==(const WordStatsFile&) const = default;
};

// Adds one occurrence of `form` (creating it at 0 when new).
void bump_variant(Variants& variants, std::string_view form);

std::string serialize_word_stats(const WordStatsFile& file);
// Strict reading: every key required, counts plain u32 integers; a word or surface form given twice in
// one map keeps the later member; a record key given twice fails.
Result<WordStatsFile> parse_word_stats(std::string_view text);

// Counts one dictation into `file`, as the analyzer does: the transcription count, then every token
// under its lower-case form with `at` as its last (and, when new, first) sighting.
void count_dictation(WordStatsFile& file, std::string_view at, std::span<const std::string> tokens);

// word_stats.json of one usage-data folder, with the word-statistics lock ("Word stats storage lock
// poisoned") and what the store keeps of the file between dictations: the content the last save wrote,
// kept for reuse, and, while saves are deferred, the newest content ahead of the file.
//
// The operations below other than lock() are for a caller that holds the lock. With a deferred-saves
// writer the writer's jobs call back into the store: the folder's writer must be ended
// (UsageFolder::end_deferred_saves) before the store goes. Not copyable or movable.
class WordStatsStore {
 public:
  explicit WordStatsStore(files::UsageFolder& folder);
  ~WordStatsStore();
  WordStatsStore(const WordStatsStore&) = delete;
  WordStatsStore& operator=(const WordStatsStore&) = delete;

  [[nodiscard]] Result<std::filesystem::path> path() const;
  Result<files::StoreLock::Guard> lock() { return lock_.lock(); }
  // The folder the file lives in (its clock stamps the analysis).
  [[nodiscard]] files::UsageFolder& folder() { return folder_; }
  // Whether saves go to the folder's writer thread (hand_over) rather than run on the caller's.
  [[nodiscard]] bool deferred() { return folder_.saves() != nullptr; }

  // A load reuses the content handed back by keep() while the file still has the identity its last
  // save gave it (the content is handed over: a second load reads the file); otherwise it reads the
  // file as described in data_files.hpp. Content given to hand_over() and not yet written comes first,
  // whatever the file holds.
  Result<WordStatsFile> load();
  Status save(const WordStatsFile& file);
  // Hands back the content exactly as the last save() wrote it, so the next load can skip reading and
  // parsing the file. Its map is rebuilt so that it iterates in the order a fresh read of that file
  // would, which keeps the next file byte for byte what the uncached path writes. Does nothing unless
  // that save succeeded and nothing was loaded since.
  void keep(WordStatsFile&& file);

  // The analyzer's save at the end of a dictation. Without a deferred-saves writer (deferred_saves.hpp)
  // it is save() followed by keep(). With one, the content stays in memory as the newest state and the
  // writer writes it soon after, on its own thread, coalescing saves that arrive while it writes; load()
  // hands that content out again until an outside change of the file is seen after the writer caught
  // up. A write that fails is logged as a warning and tried again. Never fails with a writer.
  Status hand_over(WordStatsFile&& file);

  // The journal beside the file ("word_stats.json.journal"): while saves are deferred, every dictation
  // appends one line with its increments (its time and its tokens as recognised) with a single append,
  // so a process killed before the writer caught up loses none of them. When the writer produces the
  // file's content it moves the journal aside to a numbered segment ("word_stats.json.journal.N"), and
  // deletes the segments that content covers once it is in place. A load that reads the file replays
  // every segment and then the journal onto it in order (a torn last line is ignored, any other line
  // that cannot be read is logged and skipped), writes the file and deletes them; when that write fails
  // the load fails and the journal stays.
  //
  // Appends the dictation's line to the journal; a failure is logged as a warning (the dictation's
  // counts still reach the file with the next write).
  void journal_dictation(std::string_view at, std::span<const std::string> tokens);

 private:
  struct Memory;  // word_stats_store.cpp

  std::optional<WordStatsFile> take_live(const std::filesystem::path& path);
  Result<std::optional<std::string>> produce_live(const std::filesystem::path& path);
  void live_written(const std::filesystem::path& path, const Result<std::optional<files::FileIdentity>>& outcome);

  files::UsageFolder& folder_;
  files::StoreLock lock_{"Word stats storage lock poisoned"};
  std::unique_ptr<Memory> memory_;
};

}  // namespace zandrel::usage::word_stats
