#pragma once
// Bodies of the dashboard's history and statistics commands: list, prune and clear the history, read
// the usage totals, export the history as CSV and save a picture of the statistics card. The save
// dialogs run without any store lock held; the calling thread waits for the user.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "usage/statistics/history_store.hpp"
#include "platform/save_dialog.hpp"

namespace zandrel::usage::statistics {

inline constexpr std::uint64_t kDefaultHistoryLimit = 50;

struct HistoryExportResult {
  std::string path;  // empty when the user cancelled
  std::uint64_t record_count = 0;
  bool operator==(const HistoryExportResult&) const = default;
};
std::string export_result_json(const HistoryExportResult& r);

Result<std::vector<TranscriptionRecord>> get_history(HistoryStore& store, std::optional<std::uint64_t> limit);
Status delete_history_record(HistoryStore& store, std::string_view id);
Status clear_history(HistoryStore& store);
Result<UsageStats> get_statistics(HistoryStore& store);
Result<HistoryExportResult> export_history(HistoryStore& store, platform::SaveDialog& dialog);
// The saved file's path, empty when the user cancelled.
Result<std::string> save_stats_image(HistoryStore& store, platform::SaveDialog& dialog,
                                     std::span<const std::uint8_t> bytes);

// Shows the dialog and checks the chosen location: a local path (a file URL is converted), the given
// extension enforced, no refused folder (~/.ssh, autostart folders, …), an existing parent folder, and
// no symbolic link at the path. Absent when the user cancelled.
Result<std::optional<std::filesystem::path>> pick_export_path(platform::SaveDialog& dialog, std::string_view title,
                                                              std::string_view default_name,
                                                              std::string_view filter_name,
                                                              std::string_view extension);

// "{stem}-{YYYY-MM-DD}.{extension}" with today's UTC date.
std::string dated_file_name(HistoryStore& store, std::string_view stem, std::string_view extension);

// A CSV cell's text: an apostrophe in front of a leading tab, CR, "+", "-", "=" or "@" (so spreadsheets
// do not run it as a formula), then every double quote doubled. The caller adds the enclosing quotes.
std::string escape_csv_cell(std::string_view value);

// The whole CSV export (header and one line per record, each line ending with LF).
std::string history_csv(const std::vector<TranscriptionRecord>& records);

// A file URL as a local path ("file:///home/a/x.csv", host empty or "localhost"); absent otherwise.
std::optional<std::filesystem::path> file_url_to_path(std::string_view url);

}  // namespace zandrel::usage::statistics
