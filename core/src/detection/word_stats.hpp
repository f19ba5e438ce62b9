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
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <span>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "detection/data_files.hpp"

namespace zandrel::detection::data_files {
class UsageFiles;
}

namespace zandrel::detection::analyzer {

using data_files::UsageFiles;

// Surface form -> occurrences, in insertion order (a word rarely has more than a few forms).
using Variants = std::vector<std::pair<std::string, std::uint32_t>>;

struct WordStats {
  std::uint32_t count = 0;
  std::string first_seen;
  std::string last_seen;
  Variants variants;
  bool operator==(const WordStats&) const = default;
};

struct WordStatsStore {
  // Keyed by the word's Unicode lower-case form.
  std::unordered_map<std::string, WordStats> words;
  std::uint32_t transcription_count = 0;
  std::uint32_t writes_pending = 0;
  bool operator==(const WordStatsStore&) const = default;
};

// Adds one occurrence of `form` (creating it at 0 when new).
void bump_variant(Variants& variants, std::string_view form);

std::string serialize_word_stats(const WordStatsStore& store);
// Strict reading: every key required, counts plain u32 integers; a word or surface form given twice in
// one map keeps the later member; a record key given twice fails.
Result<WordStatsStore> parse_word_stats(std::string_view text);

Result<std::filesystem::path> word_stats_path(const UsageFiles& data);
Result<data_files::StoreLock::Guard> lock_storage();
// A load reuses the store handed back by keep_word_stats while the file still has the identity its
// last save gave it (the store is handed over: a second load reads the file); otherwise it reads the
// file as described in data_files.hpp. A store given to hand_over_word_stats and not yet written comes
// first, whatever the file holds.
Result<WordStatsStore> load_word_stats(const UsageFiles& data);
Status save_word_stats(const UsageFiles& data, const WordStatsStore& store);
// Hands back the store exactly as the last save_word_stats wrote it, so the next load can skip reading
// and parsing the file. Its map is rebuilt so that it iterates in the order a fresh read of that file
// would, which keeps the next file byte for byte what the uncached path writes. Does nothing unless
// that save succeeded and nothing was loaded since.
void keep_word_stats(const UsageFiles& data, WordStatsStore&& store);

// The analyzer's save at the end of a dictation. When `data` has no deferred-saves writer
// (deferred_saves.hpp) it is save_word_stats followed by keep_word_stats. With one, the store stays in
// memory as the newest state and the writer writes it soon after, on its own thread, coalescing saves
// that arrive while it writes; load_word_stats hands that store out again until an outside change of the
// file is seen after the writer caught up. A write that fails is logged as a warning and tried again.
// Never fails with a writer.
Status hand_over_word_stats(const UsageFiles& data, WordStatsStore&& store);

// The journal beside the file ("word_stats.json.journal"): while saves are deferred, every dictation
// appends one line with its increments (its time and its tokens as recognised) with a single append,
// so a process killed before the writer caught up loses none of them. When the writer produces the
// file's content it moves the journal aside to a numbered segment ("word_stats.json.journal.N"), and
// deletes the segments that content covers once it is in place. A load that reads the file replays
// every segment and then the journal onto it in order (a torn last line is ignored, any other line
// that cannot be read is logged and skipped), writes the file and deletes them; when that write fails
// the load fails and the journal stays.
//
// Counts one dictation into `store`, as the analyzer does: the transcription count, then every token
// under its lower-case form with `at` as its last (and, when new, first) sighting.
void count_dictation(WordStatsStore& store, std::string_view at, std::span<const std::string> tokens);
// Appends the dictation's line to the journal of `data`'s word statistics; a failure is logged as a
// warning (the dictation's counts still reach the file with the next write).
void journal_dictation(const UsageFiles& data, std::string_view at, std::span<const std::string> tokens);

// What one data folder keeps of its word statistics between dictations (a member of its UsageFiles):
// the store the last save wrote, kept for reuse; what that save wrote, until its store is handed back;
// and, while saves are deferred, the newest store ahead of the file.
struct WordStatsMemory {
  // What the last successful save wrote, until its store is handed back.
  struct LastSave {
    std::filesystem::path path;
    data_files::FileIdentity identity;
    std::size_t size = 0;
  };
  // The newest store while saves are deferred, guarded by the word-statistics lock: ahead of the file
  // while `version` is past `written_version`.
  struct Live {
    std::filesystem::path path;
    std::optional<WordStatsStore> store;  // none while a load has it out
    std::uint64_t version = 0;            // raised by every hand-over
    std::uint64_t written_version = 0;    // the version the file holds
    std::optional<data_files::FileIdentity> written;  // the file as the writer left it
    std::uint64_t producing_version = 0;
    // Journal segments moved aside for writes, oldest first; the first `producing_segments` are
    // covered by the content being written.
    std::vector<std::filesystem::path> segments;
    std::size_t producing_segments = 0;
    std::uint64_t next_segment = 1;
  };

  explicit WordStatsMemory(const data_files::FileReads& reads) : kept(reads) {}

  data_files::FileCache<WordStatsStore> kept;
  std::mutex last_save_mutex;
  std::optional<LastSave> last_save;
  std::optional<Live> live;  // guarded by the word-statistics lock
};

}  // namespace zandrel::detection::analyzer
