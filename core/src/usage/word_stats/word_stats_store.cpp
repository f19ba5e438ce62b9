#include "usage/word_stats/word_stats_store.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/json.hpp"
#include "base/log.hpp"
#include "usage/files/json_cursor.hpp"
#include "usage/text.hpp"

namespace zandrel::usage::word_stats {
namespace {

namespace json_cursor = files::json_cursor;

constexpr std::string_view kTarget = "zandrel_desktop_lib::detection::analyzer";
constexpr std::string_view kFile = "word_stats.json";
constexpr std::string_view kJournalSuffix = ".journal";

std::filesystem::path journal_of(const std::filesystem::path& file) {
  return std::filesystem::path(file.string() + std::string(kJournalSuffix));
}

// The journal's segments, oldest first, then the journal itself: whatever of them exists.
std::vector<std::filesystem::path> journal_files(const std::filesystem::path& file) {
  const std::filesystem::path journal = journal_of(file);
  const std::string prefix = journal.filename().string() + ".";
  std::vector<std::pair<std::uint64_t, std::filesystem::path>> numbered;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    const std::string_view digits = std::string_view(name).substr(prefix.size());
    std::uint64_t n = 0;
    auto [p, err] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (err != std::errc{} || p != digits.data() + digits.size()) continue;
    numbered.emplace_back(n, it->path());
  }
  std::ranges::sort(numbered);
  std::vector<std::filesystem::path> out;
  for (auto& entry : numbered) out.push_back(std::move(entry.second));
  if (std::filesystem::exists(journal, ec)) out.push_back(journal);
  return out;
}

void remove_journal_files(const std::vector<std::filesystem::path>& files) {
  for (const auto& f : files) {
    std::error_code ec;
    std::filesystem::remove(f, ec);
    if (ec) log::warn(kTarget, "Could not remove the word stats journal {}: {}", f.string(), ec.message());
  }
}

// Replays every journal line onto `file`; the number of dictations replayed.
std::size_t replay_journal(WordStatsFile& file, const std::vector<std::filesystem::path>& files) {
  std::size_t replayed = 0;
  std::vector<std::string> tokens;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    if (!in) {
      log::warn(kTarget, "Could not read the word stats journal {}", f.string());
      continue;
    }
    std::ostringstream content;
    content << in.rdbuf();
    const std::string text = std::move(content).str();
    std::size_t start = 0;
    std::size_t line_no = 0;
    while (start < text.size()) {
      const std::size_t nl = text.find('\n', start);
      if (nl == std::string::npos) break;  // a torn last line: its dictation never finished its append
      const std::string_view line = std::string_view(text).substr(start, nl - start);
      start = nl + 1;
      ++line_no;
      tokens.clear();
      std::string at;
      bool good = false;
      if (auto value = json::parse(line); value && value->is_object()) {
        const auto a = value->find("at");
        const auto w = value->find("words");
        if (a != value->end() && a->is_string() && w != value->end() && w->is_array()) {
          good = true;
          at = a->get<std::string>();
          for (const auto& t : *w) {
            if (!t.is_string()) {
              good = false;
              break;
            }
            tokens.push_back(t.get<std::string>());
          }
        }
      }
      if (!good) {
        log::warn(kTarget, "Skipping unreadable line {} of the word stats journal {}", line_no, f.string());
        continue;
      }
      count_dictation(file, at, tokens);
      ++replayed;
    }
  }
  return replayed;
}

// The word map's initial size for a file of `text_size` bytes (about 200 bytes per word in the pretty
// form). Reading and keep() must agree on it: together with the insertion order it decides the map's
// iteration order, and so the member order of the next save.
std::size_t word_map_reserve(std::size_t text_size) { return text_size / 200 + 16; }

// What the last successful save wrote, until its content is handed back.
struct LastSave {
  std::filesystem::path path;
  files::FileIdentity identity;
  std::size_t size = 0;
};

// The newest content while saves are deferred, guarded by the word-statistics lock: ahead of the file
// while `version` is past `written_version`.
struct Live {
  std::filesystem::path path;
  std::optional<WordStatsFile> file;  // none while a load has it out
  std::uint64_t version = 0;          // raised by every hand-over
  std::uint64_t written_version = 0;  // the version the file holds
  std::optional<files::FileIdentity> written;  // the file as the writer left it
  std::uint64_t producing_version = 0;
  // Journal segments moved aside for writes, oldest first; the first `producing_segments` are
  // covered by the content being written.
  std::vector<std::filesystem::path> segments;
  std::size_t producing_segments = 0;
  std::uint64_t next_segment = 1;
};

void append_u32(std::string& out, std::uint32_t v) {
  char buf[16];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(p - buf));
}

std::unexpected<Error> duplicate(json_cursor::Cursor& c, std::string_view key) {
  return c.error(fmt::format("duplicate field `{}`", key));
}

// Fills `ws` (a fresh or reset record) from the cursor.
Status parse_stats(json_cursor::Cursor& c, WordStats& ws, std::string& form) {
  ZN_TRY(c.open_object("struct WordStats"));
  bool has_count = false, has_first = false, has_last = false, has_variants = false;
  std::string key;
  while (true) {
    ZN_TRY_ASSIGN(bool more, c.next_key(key));
    if (!more) break;
    if (key == "count") {
      if (has_count) return duplicate(c, key);
      has_count = true;
      ZN_TRY_ASSIGN(ws.count, c.u32_value());
    } else if (key == "first_seen") {
      if (has_first) return duplicate(c, key);
      has_first = true;
      ZN_TRY(c.string_into(ws.first_seen));
    } else if (key == "last_seen") {
      if (has_last) return duplicate(c, key);
      has_last = true;
      ZN_TRY(c.string_into(ws.last_seen));
    } else if (key == "variants") {
      if (has_variants) return duplicate(c, key);
      has_variants = true;
      ZN_TRY(c.open_object("a map"));
      while (true) {
        ZN_TRY_ASSIGN(bool more_forms, c.next_key(form));
        if (!more_forms) break;
        ZN_TRY_ASSIGN(std::uint32_t n, c.u32_value());
        bool replaced = false;
        for (auto& [existing, count] : ws.variants) {
          if (existing == form) {
            count = n;
            replaced = true;
            break;
          }
        }
        if (!replaced) ws.variants.emplace_back(form, n);
      }
    } else {
      ZN_TRY(c.skip_value());
    }
  }
  if (!has_count) return c.error("missing field `count`");
  if (!has_first) return c.error("missing field `first_seen`");
  if (!has_last) return c.error("missing field `last_seen`");
  if (!has_variants) return c.error("missing field `variants`");
  return ok();
}

}  // namespace

void bump_variant(Variants& variants, std::string_view form) {
  for (auto& [existing, count] : variants) {
    if (existing == form) {
      if (count != UINT32_MAX) ++count;
      return;
    }
  }
  variants.emplace_back(std::string(form), 1);
}

std::string serialize_word_stats(const WordStatsFile& file) {
  std::string out;
  out.reserve(64 + file.words.size() * 220);
  out += "{\n  \"words\": ";
  if (file.words.empty()) {
    out += "{}";
  } else {
    out += "{";
    bool first = true;
    for (const auto& [word, ws] : file.words) {
      out += first ? "\n    " : ",\n    ";
      first = false;
      json::append_escaped(out, word);
      out += ": {\n      \"count\": ";
      append_u32(out, ws.count);
      out += ",\n      \"first_seen\": ";
      json::append_escaped(out, ws.first_seen);
      out += ",\n      \"last_seen\": ";
      json::append_escaped(out, ws.last_seen);
      out += ",\n      \"variants\": ";
      if (ws.variants.empty()) {
        out += "{}";
      } else {
        out += "{";
        bool first_form = true;
        for (const auto& [form, n] : ws.variants) {
          out += first_form ? "\n        " : ",\n        ";
          first_form = false;
          json::append_escaped(out, form);
          out += ": ";
          append_u32(out, n);
        }
        out += "\n      }";
      }
      out += "\n    }";
    }
    out += "\n  }";
  }
  out += ",\n  \"transcription_count\": ";
  append_u32(out, file.transcription_count);
  out += ",\n  \"writes_pending\": ";
  append_u32(out, file.writes_pending);
  out += "\n}";
  return out;
}

Result<WordStatsFile> parse_word_stats(std::string_view text) {
  json_cursor::Cursor c(text);
  ZN_TRY(c.begin());
  ZN_TRY(c.open_object("struct WordStatsFile"));
  WordStatsFile file;
  bool has_words = false, has_count = false, has_pending = false;
  std::string key;
  while (true) {
    ZN_TRY_ASSIGN(bool more, c.next_key(key));
    if (!more) break;
    if (key == "words") {
      if (has_words) return duplicate(c, key);
      has_words = true;
      ZN_TRY(c.open_object("a map"));
      // About 200 bytes per word in the pretty form.
      file.words.reserve(word_map_reserve(text.size()));
      std::string word, form;
      while (true) {
        ZN_TRY_ASSIGN(bool more_words, c.next_key(word));
        if (!more_words) break;
        auto [it, inserted] = file.words.try_emplace(word);
        if (!inserted) it->second = WordStats{};  // a repeated word: the later member wins
        ZN_TRY(parse_stats(c, it->second, form));
      }
    } else if (key == "transcription_count") {
      if (has_count) return duplicate(c, key);
      has_count = true;
      ZN_TRY_ASSIGN(file.transcription_count, c.u32_value());
    } else if (key == "writes_pending") {
      if (has_pending) return duplicate(c, key);
      has_pending = true;
      ZN_TRY_ASSIGN(file.writes_pending, c.u32_value());
    } else {
      ZN_TRY(c.skip_value());
    }
  }
  if (!has_words) return c.error("missing field `words`");
  if (!has_count) return c.error("missing field `transcription_count`");
  if (!has_pending) return c.error("missing field `writes_pending`");
  ZN_TRY(c.end());
  return file;
}

struct WordStatsStore::Memory {
  explicit Memory(const files::FileReads& reads) : kept(reads) {}

  files::FileCache<WordStatsFile> kept;  // the content the last save wrote, handed back
  std::mutex last_save_mutex;
  std::optional<LastSave> last_save;
  std::optional<Live> live;  // guarded by the word-statistics lock

  void set_last_save(std::optional<LastSave> value) {
    std::lock_guard lock(last_save_mutex);
    last_save = std::move(value);
  }

  std::optional<LastSave> take_last_save() {
    std::lock_guard lock(last_save_mutex);
    std::optional<LastSave> out = std::move(last_save);
    last_save.reset();
    return out;
  }
};

WordStatsStore::WordStatsStore(files::UsageFolder& folder)
    : folder_(folder), memory_(std::make_unique<Memory>(folder.reads())) {}

WordStatsStore::~WordStatsStore() = default;

Result<std::filesystem::path> WordStatsStore::path() const { return folder_.resolve(kFile); }

Result<WordStatsFile> WordStatsStore::load() {
  ZN_TRY_ASSIGN(auto path, this->path());
  // Whatever is loaded now may be changed and saved: content handed back later must come from a new save.
  memory_->set_last_save(std::nullopt);
  if (auto live = take_live(path)) return std::move(*live);
  if (auto kept = memory_->kept.take(path)) return std::move(*kept);
  const files::DamageReport damaged{kTarget, "Word stats file corrupted at {}: {}. Resetting."};
  ZN_TRY_ASSIGN(WordStatsFile file,
                files::read_or_reset<WordStatsFile>(folder_.reads(), path, damaged, parse_word_stats));
  // Dictations a killed process journaled but never wrote: counted now, written, then the journal goes.
  const std::vector<std::filesystem::path> journal = journal_files(path);
  if (!journal.empty()) {
    const std::size_t replayed = replay_journal(file, journal);
    if (replayed > 0) {
      log::info(kTarget, "Replayed {} dictation(s) from the word stats journal", replayed);
      ZN_TRY(files::write_text(path, serialize_word_stats(file)));
    }
    remove_journal_files(journal);
  }
  return file;
}

Status WordStatsStore::save(const WordStatsFile& file) {
  memory_->set_last_save(std::nullopt);
  memory_->live.reset();
  memory_->kept.forget();
  ZN_TRY_ASSIGN(auto path, this->path());
  const std::string text = serialize_word_stats(file);
  ZN_TRY_ASSIGN(std::optional<files::FileIdentity> identity,
                files::write_identified_text(folder_.reads(), path, text));
  if (identity) memory_->set_last_save(LastSave{std::move(path), *identity, text.size()});
  return ok();
}

void WordStatsStore::keep(WordStatsFile&& file) {
  std::optional<LastSave> saved = memory_->take_last_save();
  if (!saved || !folder_.reads().caching()) return;
  auto path = this->path();
  if (!path || *path != saved->path) return;
  // A fresh read inserts the members in file order (the order they are iterated in now) into a map
  // sized from the file's length; moving the nodes over the same way gives the same map, no copying.
  std::unordered_map<std::string, WordStats> fresh;
  fresh.reserve(word_map_reserve(saved->size));
  while (!file.words.empty()) fresh.insert(file.words.extract(file.words.begin()));
  file.words = std::move(fresh);
  memory_->kept.keep(saved->path, saved->identity, std::move(file));
}

// The live content of `path`, handed out, when it is ahead of the file or the file is as the writer left it.
std::optional<WordStatsFile> WordStatsStore::take_live(const std::filesystem::path& path) {
  std::optional<Live>& live = memory_->live;
  if (!live || live->path != path || !live->file) return std::nullopt;
  const bool ahead = live->version != live->written_version;
  if (ahead || (folder_.reads().caching() && live->written && files::identity_of(path) == live->written)) {
    std::optional<WordStatsFile> out = std::move(live->file);
    live->file.reset();
    return out;
  }
  live.reset();  // changed from outside: the file wins
  return std::nullopt;
}

Status WordStatsStore::hand_over(WordStatsFile&& file) {
  files::DeferredSaves* saves = folder_.saves();
  if (saves == nullptr) {
    ZN_TRY(save(file));
    keep(std::move(file));
    return ok();
  }
  ZN_TRY_ASSIGN(auto path, this->path());
  memory_->set_last_save(std::nullopt);
  memory_->kept.forget();
  std::optional<Live>& live = memory_->live;
  if (!live) {
    live.emplace();
    live->path = path;
  }
  live->file = std::move(file);
  ++live->version;
  // The folder's writer is ended before this store goes, so every job given to it finds the store.
  saves->request(
      path, [this, path] { return produce_live(path); },
      [this, path](const Result<std::optional<files::FileIdentity>>& outcome) { live_written(path, outcome); });
  return ok();
}

// The writer's side: the content of the newest live file, produced under the word-statistics lock.
Result<std::optional<std::string>> WordStatsStore::produce_live(const std::filesystem::path& path) {
  ZN_TRY_ASSIGN(auto guard, lock());
  std::optional<Live>& live = memory_->live;
  if (!live || live->path != path || !live->file || live->version == live->written_version) {
    return std::optional<std::string>{};
  }
  live->producing_version = live->version;
  // Every journal line so far is in this content: move the journal aside, to go once it is written.
  const std::filesystem::path journal = journal_of(path);
  std::error_code ec;
  if (std::filesystem::exists(journal, ec)) {
    std::filesystem::path segment;
    do {
      segment = std::filesystem::path(journal.string() + "." + std::to_string(live->next_segment++));
    } while (std::filesystem::exists(segment, ec));
    std::filesystem::rename(journal, segment, ec);
    if (ec) {
      // Kept where it is: later lines join it, and the next load replays it all (at worst twice-counted).
      log::warn(kTarget, "Could not move the word stats journal aside: {}", ec.message());
    } else {
      live->segments.push_back(std::move(segment));
    }
  }
  live->producing_segments = live->segments.size();
  return std::optional<std::string>(serialize_word_stats(*live->file));
}

void WordStatsStore::live_written(const std::filesystem::path& path,
                                  const Result<std::optional<files::FileIdentity>>& outcome) {
  if (!outcome) {
    // As when the save ran on the dictation's thread: a warning, and the data stays for the next try.
    log::warn("zandrel_desktop_lib::commands::statistics", "Auto-detection analysis failed: {}",
              outcome.error().text());
    return;
  }
  auto guard = lock();
  std::optional<Live>& live = memory_->live;
  if (!guard || !live || live->path != path) return;
  if (live->producing_version == 0) return;  // nothing was produced
  live->written_version = live->producing_version;
  live->written = *outcome;
  live->producing_version = 0;
  // The file now holds what these segments recorded. A crash right here, before they are gone, makes
  // the next load count their dictations a second time; the window is a few unlink calls.
  const auto covered = static_cast<std::ptrdiff_t>(std::min(live->producing_segments, live->segments.size()));
  const auto first = live->segments.begin();
  remove_journal_files(std::vector<std::filesystem::path>(first, first + covered));
  live->segments.erase(first, first + covered);
  live->producing_segments = 0;
}

}  // namespace zandrel::usage::word_stats

namespace zandrel::usage::word_stats {

void count_dictation(WordStatsFile& file, std::string_view at, std::span<const std::string> tokens) {
  auto inc = [](std::uint32_t v) { return v == UINT32_MAX ? v : v + 1; };
  file.transcription_count = inc(file.transcription_count);
  for (const auto& token : tokens) {
    auto [it, inserted] = file.words.try_emplace(text::to_lower(token));
    WordStats& ws = it->second;
    if (inserted) ws.first_seen = std::string(at);
    ws.count = inc(ws.count);
    ws.last_seen = std::string(at);
    bump_variant(ws.variants, token);
  }
}

void WordStatsStore::journal_dictation(std::string_view at, std::span<const std::string> tokens) {
  auto path = this->path();
  if (!path) {
    log::warn(kTarget, "Could not journal the word stats: {}", path.error().text());
    return;
  }
  std::string line = "{\"at\":";
  json::append_escaped(line, at);
  line += ",\"words\":[";
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) line += ',';
    json::append_escaped(line, tokens[i]);
  }
  line += "]}\n";
  // One append of the whole line: a killed process leaves it complete in the page cache or not at all.
  const int fd = ::open(journal_of(*path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    log::warn(kTarget, "Could not journal the word stats: {}", std::system_category().message(errno));
    return;
  }
  ssize_t n = -1;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(line.size())) {
    log::warn(kTarget, "Could not journal the word stats: {}",
              n < 0 ? std::system_category().message(errno) : std::string("short write"));
  }
  ::close(fd);
}

}  // namespace zandrel::usage::word_stats
