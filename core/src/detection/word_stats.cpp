#include "detection/word_stats.hpp"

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
#include "detection/deferred_saves.hpp"
#include "detection/usage_files.hpp"
#include "detection/json_cursor.hpp"
#include "detection/text.hpp"

namespace zandrel::detection::analyzer {
namespace {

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

// Replays every journal line onto `store`; the number of dictations replayed.
std::size_t replay_journal(WordStatsStore& store, const std::vector<std::filesystem::path>& files) {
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
      count_dictation(store, at, tokens);
      ++replayed;
    }
  }
  return replayed;
}

data_files::StoreLock& store_lock() {
  static data_files::StoreLock lock("Word stats storage lock poisoned");
  return lock;
}

// The word map's initial size for a file of `text_size` bytes (about 200 bytes per word in the pretty
// form). Reading and keep_word_stats must agree on it: together with the insertion order it decides the
// map's iteration order, and so the member order of the next save.
std::size_t word_map_reserve(std::size_t text_size) { return text_size / 200 + 16; }

using LastSave = WordStatsMemory::LastSave;

void set_last_save(WordStatsMemory& memory, std::optional<LastSave> value) {
  std::lock_guard lock(memory.last_save_mutex);
  memory.last_save = std::move(value);
}

std::optional<LastSave> take_last_save(WordStatsMemory& memory) {
  std::lock_guard lock(memory.last_save_mutex);
  std::optional<LastSave> out = std::move(memory.last_save);
  memory.last_save.reset();
  return out;
}

// The live store of `path`, handed out, when it is ahead of the file or the file is as the writer left it.
std::optional<WordStatsStore> take_live(const UsageFiles& data, const std::filesystem::path& path) {
  std::optional<WordStatsMemory::Live>& live = data.word_stats().live;
  if (!live || live->path != path || !live->store) return std::nullopt;
  const bool ahead = live->version != live->written_version;
  if (ahead || (data.reads().caching() && live->written && data_files::identity_of(path) == live->written)) {
    std::optional<WordStatsStore> out = std::move(live->store);
    live->store.reset();
    return out;
  }
  live.reset();  // changed from outside: the file wins
  return std::nullopt;
}

// The writer's side: the content of the newest live store, produced under the word-statistics lock.
Result<std::optional<std::string>> produce_live(const UsageFiles& data, const std::filesystem::path& path) {
  ZN_TRY_ASSIGN(auto guard, lock_storage());
  std::optional<WordStatsMemory::Live>& live = data.word_stats().live;
  if (!live || live->path != path || !live->store || live->version == live->written_version) {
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
  return std::optional<std::string>(serialize_word_stats(*live->store));
}

void live_written(const UsageFiles& data, const std::filesystem::path& path,
                  const Result<std::optional<data_files::FileIdentity>>& outcome) {
  if (!outcome) {
    // As when the save ran on the dictation's thread: a warning, and the data stays for the next try.
    log::warn("zandrel_desktop_lib::commands::statistics", "Auto-detection analysis failed: {}",
              outcome.error().text());
    return;
  }
  auto guard = lock_storage();
  std::optional<WordStatsMemory::Live>& live = data.word_stats().live;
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

std::string serialize_word_stats(const WordStatsStore& store) {
  std::string out;
  out.reserve(64 + store.words.size() * 220);
  out += "{\n  \"words\": ";
  if (store.words.empty()) {
    out += "{}";
  } else {
    out += "{";
    bool first = true;
    for (const auto& [word, ws] : store.words) {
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
  append_u32(out, store.transcription_count);
  out += ",\n  \"writes_pending\": ";
  append_u32(out, store.writes_pending);
  out += "\n}";
  return out;
}

Result<WordStatsStore> parse_word_stats(std::string_view text) {
  json_cursor::Cursor c(text);
  ZN_TRY(c.begin());
  ZN_TRY(c.open_object("struct WordStatsStore"));
  WordStatsStore store;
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
      store.words.reserve(word_map_reserve(text.size()));
      std::string word, form;
      while (true) {
        ZN_TRY_ASSIGN(bool more_words, c.next_key(word));
        if (!more_words) break;
        auto [it, inserted] = store.words.try_emplace(word);
        if (!inserted) it->second = WordStats{};  // a repeated word: the later member wins
        ZN_TRY(parse_stats(c, it->second, form));
      }
    } else if (key == "transcription_count") {
      if (has_count) return duplicate(c, key);
      has_count = true;
      ZN_TRY_ASSIGN(store.transcription_count, c.u32_value());
    } else if (key == "writes_pending") {
      if (has_pending) return duplicate(c, key);
      has_pending = true;
      ZN_TRY_ASSIGN(store.writes_pending, c.u32_value());
    } else {
      ZN_TRY(c.skip_value());
    }
  }
  if (!has_words) return c.error("missing field `words`");
  if (!has_count) return c.error("missing field `transcription_count`");
  if (!has_pending) return c.error("missing field `writes_pending`");
  ZN_TRY(c.end());
  return store;
}

Result<std::filesystem::path> word_stats_path(const UsageFiles& data) { return data_files::resolve(data, kFile); }

Result<data_files::StoreLock::Guard> lock_storage() { return store_lock().lock(); }

Result<WordStatsStore> load_word_stats(const UsageFiles& data) {
  ZN_TRY_ASSIGN(auto path, word_stats_path(data));
  WordStatsMemory& memory = data.word_stats();
  // Whatever is loaded now may be changed and saved: a store handed back later must come from a new save.
  set_last_save(memory, std::nullopt);
  if (auto live = take_live(data, path)) return std::move(*live);
  if (auto kept = memory.kept.take(path)) return std::move(*kept);
  const data_files::DamageReport damaged{kTarget, "Word stats file corrupted at {}: {}. Resetting."};
  ZN_TRY_ASSIGN(std::optional<std::string> text, data_files::read_text(data.reads(), path, damaged));
  WordStatsStore store;
  if (text) {
    auto parsed = parse_word_stats(*text);
    if (parsed) {
      store = std::move(*parsed);
    } else {
      data_files::reset_corrupt(path, damaged.target, damaged.warning_format, parsed.error().text());
    }
  }
  // Dictations a killed process journaled but never wrote: counted now, written, then the journal goes.
  const std::vector<std::filesystem::path> journal = journal_files(path);
  if (!journal.empty()) {
    const std::size_t replayed = replay_journal(store, journal);
    if (replayed > 0) {
      log::info(kTarget, "Replayed {} dictation(s) from the word stats journal", replayed);
      ZN_TRY(data_files::write_text(path, serialize_word_stats(store)));
    }
    remove_journal_files(journal);
  }
  return store;
}

Status save_word_stats(const UsageFiles& data, const WordStatsStore& store) {
  WordStatsMemory& memory = data.word_stats();
  set_last_save(memory, std::nullopt);
  memory.live.reset();
  memory.kept.forget();
  ZN_TRY_ASSIGN(auto path, word_stats_path(data));
  const std::string text = serialize_word_stats(store);
  ZN_TRY_ASSIGN(std::optional<data_files::FileIdentity> identity,
                data_files::write_identified_text(data.reads(), path, text));
  if (identity) set_last_save(memory, LastSave{std::move(path), *identity, text.size()});
  return ok();
}

void keep_word_stats(const UsageFiles& data, WordStatsStore&& store) {
  std::optional<LastSave> saved = take_last_save(data.word_stats());
  if (!saved || !data.reads().caching()) return;
  auto path = word_stats_path(data);
  if (!path || *path != saved->path) return;
  // A fresh read inserts the members in file order (the order they are iterated in now) into a map
  // sized from the file's length; moving the nodes over the same way gives the same map, no copying.
  std::unordered_map<std::string, WordStats> fresh;
  fresh.reserve(word_map_reserve(saved->size));
  while (!store.words.empty()) fresh.insert(store.words.extract(store.words.begin()));
  store.words = std::move(fresh);
  data.word_stats().kept.keep(saved->path, saved->identity, std::move(store));
}

}  // namespace zandrel::detection::analyzer

namespace zandrel::detection::analyzer {

Status hand_over_word_stats(const UsageFiles& data, WordStatsStore&& store) {
  data_files::DeferredSaves* saves = data.saves();
  if (saves == nullptr) {
    ZN_TRY(save_word_stats(data, store));
    keep_word_stats(data, std::move(store));
    return ok();
  }
  ZN_TRY_ASSIGN(auto path, word_stats_path(data));
  WordStatsMemory& memory = data.word_stats();
  set_last_save(memory, std::nullopt);
  memory.kept.forget();
  std::optional<WordStatsMemory::Live>& live = memory.live;
  if (!live) {
    live.emplace();
    live->path = path;
  }
  live->store = std::move(store);
  ++live->version;
  const UsageFiles* owner = &data;  // owns the writer, so it outlives every job given to it
  saves->request(
      path, [owner, path] { return produce_live(*owner, path); },
      [owner, path](const Result<std::optional<data_files::FileIdentity>>& outcome) {
        live_written(*owner, path, outcome);
      });
  return ok();
}

}  // namespace zandrel::detection::analyzer

namespace zandrel::detection::analyzer {

void count_dictation(WordStatsStore& store, std::string_view at, std::span<const std::string> tokens) {
  auto inc = [](std::uint32_t v) { return v == UINT32_MAX ? v : v + 1; };
  store.transcription_count = inc(store.transcription_count);
  for (const auto& token : tokens) {
    auto [it, inserted] = store.words.try_emplace(text::to_lower(token));
    WordStats& ws = it->second;
    if (inserted) ws.first_seen = std::string(at);
    ws.count = inc(ws.count);
    ws.last_seen = std::string(at);
    bump_variant(ws.variants, token);
  }
}

void journal_dictation(const UsageFiles& data, std::string_view at, std::span<const std::string> tokens) {
  auto path = word_stats_path(data);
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

}  // namespace zandrel::detection::analyzer
