/*
 * Carries out the history and statistics commands: listing, deleting, clearing, and exporting to a
 * file the user picks. Commands that touch stored data take the store's lock first and hold it
 * until they return, so a load and the save that follows form one step. Both exports go through
 * pick_export_path, which settles the final path and checks it, and then write_direct. A cancelled
 * dialog counts as success with an empty result, not as an error.
 */
#include "usage/statistics/history_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/strings.hpp"
#include "base/time_format.hpp"
#include "usage/text.hpp"
#include "platform/files.hpp"

namespace zandrel::usage::statistics {
namespace {

// Compared with the output of normalised, so entries must be lower case with forward slashes. The
// slashes at both ends make a fragment match whole folder names only.
constexpr std::string_view kForbiddenFragments[] = {
    "/.ssh/",
    "/.gnupg/",
    "/.config/autostart/",
    "/library/launchagents/",
    "/library/launchdaemons/",
    "/appdata/roaming/microsoft/windows/start menu/programs/startup/",
};

constexpr std::uint8_t kPngSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The path as text with bytes that are not UTF-8 replaced, backslashes as slashes, ASCII lower-cased.
std::string normalised(const std::filesystem::path& p) {
  const std::string& raw = p.native();
  std::string out;
  out.reserve(raw.size());
  for (std::size_t pos = 0; pos < raw.size();) {
    char32_t cp = text::decode_at(raw, pos);
    // These changes serve the comparison only; the file is written under the path as chosen.
    if (cp == '\\') cp = '/';
    if (cp >= 'A' && cp <= 'Z') cp = cp - 'A' + 'a';
    text::append_utf8(out, cp);
  }
  return out;
}

// Makes the file name end in ".{extension}" unless it already does (ASCII case ignored).
std::filesystem::path with_extension(const std::filesystem::path& p, std::string_view extension) {
  std::string name = p.filename().native();
  std::size_t dot = name.rfind('.');
  // A dot in first place marks a hidden file, not an extension: ".notes" becomes ".notes.csv",
  // while "notes.txt" becomes "notes.csv" and "notes.CSV" stays as it is.
  bool has_extension = dot != std::string::npos && dot != 0;
  if (has_extension && strings::iequals_ascii(std::string_view(name).substr(dot + 1), extension)) return p;
  if (has_extension) name.resize(dot);
  name += '.';
  name += extension;
  return p.parent_path() / name;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the file directly (no atomic swap), never through a symbolic link put there meanwhile.
Status write_direct(const std::filesystem::path& path, std::string_view content) {
  // O_TRUNC empties an existing file at once, so a write that fails later does not bring the old
  // content back.
  auto fd = platform::open_fd(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  if (!fd) return fail(os_error(fd.error()));
  if (auto w = platform::write_all(fd->get(), content); !w) return fail(os_error(w.error()));
  // Closed by hand because some file systems report a failed write only at this point.
  if (auto c = fd->close(); !c) return fail(os_error(c.error()));
  return ok();
}

}  // namespace

std::string export_result_json(const HistoryExportResult& r) {
  json::Writer w(json::Style::Compact);
  w.begin_object().key("path").string(r.path).key("record_count").u64(r.record_count).end_object();
  return std::move(w).str();
}

Result<std::vector<TranscriptionRecord>> get_history(HistoryStore& store, std::optional<std::uint64_t> limit) {
  ZN_TRY_ASSIGN(auto guard, store.lock());
  log::info(kLogTarget, "Get history command called");
  ZN_TRY_ASSIGN(TranscriptionHistory history, store.load_history());
  const std::uint64_t n = limit.value_or(kDefaultHistoryLimit);
  // Keeps the first n records in the order the store loads them; a limit of 0 gives an empty list.
  if (history.records.size() > n) history.records.resize(static_cast<std::size_t>(n));
  return std::move(history.records);
}

Status delete_history_record(HistoryStore& store, std::string_view id) {
  ZN_TRY_ASSIGN(auto guard, store.lock());
  log::info(kLogTarget, "Delete history record: {}", id);
  ZN_TRY_ASSIGN(TranscriptionHistory history, store.load_history());
  // An id that matches nothing is no error: the list stays as it was and is saved all the same.
  std::erase_if(history.records, [&](const TranscriptionRecord& r) { return r.id == id; });
  store.unsaved().forget_record(id);
  return store.save_history(history);
}

Status clear_history(HistoryStore& store) {
  ZN_TRY_ASSIGN(auto guard, store.lock());
  log::info(kLogTarget, "Clear history command called");
  store.unsaved().forget_records();
  return store.save_history(TranscriptionHistory{});
}

Result<UsageStats> get_statistics(HistoryStore& store) {
  ZN_TRY_ASSIGN(auto guard, store.lock());
  log::info(kLogTarget, "Get statistics command called");
  return store.load_usage_stats();
}

// Prepares a value to stand between double quotes, which the caller adds. Inner quotes are
// doubled, and a first character that spreadsheets may read as the start of a formula gets an
// apostrophe before it: =1+1 becomes '=1+1.
std::string escape_csv_cell(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  if (!value.empty() && std::string_view("\t\r+-=@").find(value.front()) != std::string_view::npos) out.push_back('\'');
  for (char c : value) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out;
}

std::string history_csv(const std::vector<TranscriptionRecord>& records) {
  std::string out = "timestamp,text,word_count,duration_seconds,transcription_ms,model,id\n";
  for (const auto& r : records) {
    // Text cells are quoted, so commas and line breaks inside them do not split the row. A missing
    // duration in milliseconds leaves its cell empty, and a missing model leaves an empty pair of
    // quotes.
    out += fmt::format("\"{}\",\"{}\",{},{},{},\"{}\",\"{}\"\n", escape_csv_cell(r.timestamp), escape_csv_cell(r.text),
                       r.word_count, r.duration_seconds,
                       r.transcription_ms ? std::to_string(*r.transcription_ms) : std::string(),
                       r.model ? escape_csv_cell(*r.model) : std::string(), escape_csv_cell(r.id));
  }
  return out;
}

std::string dated_file_name(HistoryStore& store, std::string_view stem, std::string_view extension) {
  return fmt::format("{}-{}.{}", stem, time::format_utc(store.folder().clock().wall_now(), "%Y-%m-%d"), extension);
}

std::optional<std::filesystem::path> file_url_to_path(std::string_view url) {
  constexpr std::string_view kScheme = "file:";
  if (url.size() < kScheme.size() || !strings::iequals_ascii(url.substr(0, kScheme.size()), kScheme)) return std::nullopt;
  std::string_view rest = url.substr(kScheme.size());
  // Query and fragment are not part of a file's path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !strings::iequals_ascii(host, "localhost")) return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;
    rest = rest.substr(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  std::string decoded;
  decoded.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      decoded.push_back(rest[i]);
      continue;
    }
    // Both digits must lie inside the text: "%4" at the very end is refused, "%41" there is
    // accepted.
    if (i + 2 >= rest.size()) return std::nullopt;
    int hi = hex_value(rest[i + 1]), lo = hex_value(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char c = static_cast<char>(hi * 16 + lo);
    // A slash or NUL spelled inside a segment would change which file is meant.
    if (c == '/' || c == '\0') return std::nullopt;
    decoded.push_back(c);
    i += 2;
  }
  return std::filesystem::path(decoded);
}

Result<std::optional<std::filesystem::path>> pick_export_path(platform::SaveDialog& dialog, std::string_view title,
                                                              std::string_view default_name,
                                                              std::string_view filter_name,
                                                              std::string_view extension) {
  platform::SaveDialogRequest request{std::string(title), std::string(default_name), std::string(filter_name),
                                      std::string(extension)};
  ZN_TRY_ASSIGN(std::optional<platform::SaveDialogChoice> choice, dialog.show(request));
  // An empty optional inside a successful result means the user cancelled.
  if (!choice) return std::optional<std::filesystem::path>{};

  std::filesystem::path path;
  if (const auto* p = std::get_if<std::filesystem::path>(&choice->location)) {
    path = *p;
  } else {
    auto converted = file_url_to_path(std::get<std::string>(choice->location));
    if (!converted) return fail(std::string("Selected save path is not a local filesystem path"));
    path = std::move(*converted);
  }

  // Done before the checks, so that they judge the name that will really be written.
  path = with_extension(path, extension);
  const std::string norm = normalised(path);
  for (auto fragment : kForbiddenFragments) {
    if (norm.find(fragment) != std::string::npos) return fail(std::string("Selected save folder is not allowed for exports"));
  }
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return fail(std::string("Selected path must include a parent directory"));
  std::error_code ec;
  if (!std::filesystem::is_directory(parent, ec)) return fail(std::string("Selected save folder does not exist"));
  struct stat st {};
  // lstat looks at the link itself where stat would follow it. A path that does not exist yet
  // fails the call and is accepted, being the usual case for a new export.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fail(std::string("Refusing to overwrite a symbolic link"));
  return std::optional<std::filesystem::path>(std::move(path));
}

Result<HistoryExportResult> export_history(HistoryStore& store, platform::SaveDialog& dialog) {
  log::info(kLogTarget, "Export history command called");
  ZN_TRY_ASSIGN(auto path, pick_export_path(dialog, "Export Transcription History",
                                            dated_file_name(store, "zandrel-history", "csv"), "CSV", "csv"));
  if (!path) return HistoryExportResult{};
  // Locked only after the dialog has closed, so other users of the store do not wait while the
  // user chooses, and records added meanwhile are exported too.
  ZN_TRY_ASSIGN(auto guard, store.lock());
  ZN_TRY_ASSIGN(TranscriptionHistory history, store.load_history());
  ZN_TRY(write_direct(*path, history_csv(history.records)));
  return HistoryExportResult{path->string(), history.records.size()};
}

Result<std::string> save_stats_image(HistoryStore& store, platform::SaveDialog& dialog,
                                     std::span<const std::uint8_t> bytes) {
  log::info(kLogTarget, "Save stats image command called: {} bytes", bytes.size());
  // The size is tested first because std::equal would read past a shorter span. Only the signature
  // is compared, and before the dialog, so the user is not asked where to put bytes that will be
  // refused.
  if (bytes.size() < sizeof kPngSignature || !std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin())) {
    return fail(std::string("Image bytes are not a valid PNG"));
  }
  ZN_TRY_ASSIGN(auto path, pick_export_path(dialog, "Save Stats Card", dated_file_name(store, "zandrel-stats", "png"),
                                            "PNG Image", "png"));
  if (!path) return std::string{};
  // No store lock is taken here: the store only supplies the clock for the suggested file name.
  ZN_TRY(write_direct(*path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  return path->string();
}

}  // namespace zandrel::usage::statistics
