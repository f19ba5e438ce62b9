/*
 * Filters log records by target and level, writes them to standard error through spdlog and passes
 * them on to installed hooks. The filter, the logger and the hook list live in one process-wide
 * registry: writers share its lock, while changes to it take the lock exclusively. A record
 * normally passes `enabled` before its text is formatted, then `write` tests the threshold again
 * for the output and runs the hooks from a copied list with the registry unlocked. Captures are
 * built on hooks, and lower a separate atomic threshold so that records the filter would stop
 * still reach them.
 */
#include "base/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "base/strings.hpp"

namespace zandrel::log {
namespace {

struct Directive {
  std::string prefix;  // empty: the default level
  Level level;
};

// One installed hook. Records are handed to it with no lock held; `calls` counts the runs in progress so
// remove_hook can wait for them.
struct HookEntry {
  int id;
  Hook fn;
  std::mutex mutex;
  std::condition_variable idle;
  int calls = 0;
  bool removed = false;
};

// The hook this thread is running, if any: records a hook writes reach the output but not the hooks
// again (a hook that logs would otherwise feed itself without end).
thread_local HookEntry* t_running_hook = nullptr;

// `mutex` guards all fields but `capture_min`, which `enabled` reads before it takes any lock.
struct Registry {
  std::shared_mutex mutex;
  std::vector<Directive> directives{{"", Level::Info}};
  std::vector<std::shared_ptr<HookEntry>> hooks;
  int next_hook = 1;
  std::shared_ptr<spdlog::logger> out;
  // Capture objects lower the effective threshold so tests see debug records.
  std::atomic<int> capture_min{static_cast<int>(Level::Off)};
};

Registry& registry() {
  static auto* r = new Registry();  // never destroyed: logging works during static destruction
  return *r;
}

std::optional<Level> parse_level(std::string_view s) {
  std::string lower = strings::ascii_lower(s);
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn" || lower == "warning") return Level::Warn;
  if (lower == "error") return Level::Error;
  if (lower == "off") return Level::Off;
  return std::nullopt;
}

// The longest matching prefix wins, and the later of two equal ones. The default applies only
// while nothing has matched, wherever it stands in the list. With "info,a=warn,a::b=debug", target
// "a::b::c" gets Debug, "a::x" gets Warn, and "ab" gets Info because "::" must follow the prefix.
Level threshold_for(const std::vector<Directive>& directives, std::string_view target) {
  Level level = Level::Off;
  size_t best = 0;
  bool found = false;
  for (const auto& d : directives) {
    if (d.prefix.empty()) {
      if (!found) level = d.level;
      continue;
    }
    // A directive names a module path: it matches the target itself and everything below it.
    bool matches = target == d.prefix ||
                   (target.starts_with(d.prefix) && target.substr(d.prefix.size()).starts_with("::"));
    if (matches && d.prefix.size() >= best) {
      best = d.prefix.size();
      level = d.level;
      found = true;
    }
  }
  return level;
}

spdlog::level::level_enum to_spd(Level l) {
  switch (l) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: return spdlog::level::off;
  }
  return spdlog::level::info;
}

std::shared_ptr<spdlog::logger> make_logger(spdlog::color_mode mode) {
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
  auto logger = std::make_shared<spdlog::logger>("zandrel", sink);
  // The opening bracket is closed by the format string in `write`, which puts the target and "]"
  // in front of the message.
  logger->set_pattern("[%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %v", spdlog::pattern_time_type::utc);
  // spdlog must let everything through, since `write` has already applied the threshold for the
  // target.
  logger->set_level(spdlog::level::trace);
  return logger;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::Off: return "OFF";
  }
  return "INFO";
}

void set_filter(std::string_view filter) {
  std::vector<Directive> parsed;
  size_t start = 0;
  // `<=` lets an empty filter or a trailing comma give one last empty part, which is skipped.
  while (start <= filter.size()) {
    size_t comma = filter.find(',', start);
    std::string_view part = strings::trim_ascii(filter.substr(start, comma == std::string_view::npos ? filter.npos : comma - start));
    if (!part.empty()) {
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        if (auto lvl = parse_level(part)) {
          parsed.push_back({"", *lvl});
        } else {
          parsed.push_back({std::string(part), Level::Trace});  // a bare module name enables everything
        }
      } else if (auto lvl = parse_level(strings::trim_ascii(part.substr(eq + 1)))) {
        parsed.push_back({std::string(strings::trim_ascii(part.substr(0, eq))), *lvl});
      } else {
        std::fprintf(stderr, "warning: invalid log filter '%.*s', ignoring it\n", static_cast<int>(part.size()),
                     part.data());
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  bool has_default = std::any_of(parsed.begin(), parsed.end(), [](const Directive& d) { return d.prefix.empty(); });
  // Without a default of its own, a filter that names modules silences all other targets:
  // "a=debug" leaves "b" at Off. A filter with no usable directive falls back to Info.
  if (!has_default) parsed.insert(parsed.begin(), Directive{"", parsed.empty() ? Level::Info : Level::Off});
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  r.directives = std::move(parsed);
}

void init_from_env() {
  const char* filter = std::getenv("ZANDREL_LOG");
  set_filter(filter && *filter ? filter : "info");
  const char* style = std::getenv("ZANDREL_LOG_STYLE");
  spdlog::color_mode mode = spdlog::color_mode::automatic;
  if (style && std::string_view(style) == "always") mode = spdlog::color_mode::always;
  if (style && std::string_view(style) == "never") mode = spdlog::color_mode::never;
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  // The exclusive lock keeps the old logger from being replaced while a writer is using it under
  // the shared lock.
  r.out = make_logger(mode);
}

bool enabled(Level level, std::string_view target) {
  if (level == Level::Off) return false;
  auto& r = registry();
  // With no capture active the value is Off, which no real level reaches, so the filter alone
  // decides.
  if (static_cast<int>(level) >= r.capture_min.load(std::memory_order_relaxed)) return true;
  std::shared_lock lock(r.mutex);
  return level >= threshold_for(r.directives, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  // The record only views the caller's strings, so a hook that keeps any text must copy it.
  Record record{level, target, message};
  // Tested again because a record may have been let in for a capture alone; such a record skips
  // the output but still goes to the hooks.
  if (level >= threshold_for(r.directives, target)) {
    if (!r.out) {
      // Logging before init_from_env: still reach standard error.
      lock.unlock();
      {
        std::unique_lock w(r.mutex);
        // Checked again, as another thread may have created the logger between the two locks.
        if (!r.out) r.out = make_logger(spdlog::color_mode::automatic);
      }
      lock.lock();
    }
    try {
      // The message is passed as an argument, not as the format, so braces in it are printed as
      // they stand.
      r.out->log(to_spd(level), "{}] {}", target, message);
    } catch (...) {
    }
  }
  if (t_running_hook != nullptr || r.hooks.empty()) return;
  // Copy the hooks out and call them unlocked: a hook may log, or add and remove hooks.
  std::vector<std::shared_ptr<HookEntry>> hooks;
  try {
    hooks = r.hooks;
  } catch (...) {
    // A failed copy of the list costs the hooks this record, but keeps the exception from the code
    // that logs.
    return;
  }
  lock.unlock();
  for (const auto& entry : hooks) {
    {
      std::lock_guard entry_lock(entry->mutex);
      // Testing `removed` and raising `calls` under one lock means `remove_hook` either sees this
      // run counted or stops it from starting.
      if (entry->removed) continue;
      ++entry->calls;
    }
    t_running_hook = entry.get();
    try {
      entry->fn(record);
    } catch (...) {
    }
    t_running_hook = nullptr;
    {
      std::lock_guard entry_lock(entry->mutex);
      --entry->calls;
    }
    // The copied list still owns the entry here, even if the hook was removed during its run.
    entry->idle.notify_all();
  }
}

int add_hook(Hook hook) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  auto entry = std::make_shared<HookEntry>();
  entry->id = r.next_hook++;
  entry->fn = std::move(hook);
  r.hooks.push_back(entry);
  return entry->id;
}

// An unknown id returns at once. Otherwise this can block, so the caller must not hold a lock that
// the hook needs to finish.
void remove_hook(int id) {
  auto& r = registry();
  std::shared_ptr<HookEntry> entry;
  {
    std::unique_lock lock(r.mutex);
    auto it = std::find_if(r.hooks.begin(), r.hooks.end(), [id](const auto& h) { return h->id == id; });
    if (it == r.hooks.end()) return;
    entry = std::move(*it);
    r.hooks.erase(it);
  }
  // Once this returns the hook is never called again: wait for the runs other threads have in progress
  // (a hook removing itself does not wait for its own run).
  std::unique_lock entry_lock(entry->mutex);
  entry->removed = true;
  const int own = t_running_hook == entry.get() ? 1 : 0;
  // A hook removing itself has `calls` 1 and `own` 1 and goes straight on; with a second run on
  // another thread `calls` is 2, and it waits for that one.
  entry->idle.wait(entry_lock, [&] { return entry->calls <= own; });
}

struct Capture::State {
  Level min_level;
  mutable std::mutex mutex;
  std::vector<Line> lines;
};

Capture::Capture(Level min_level) : state_(new State{min_level, {}, {}}) {
  auto* st = state_;
  auto& r = registry();
  // Only ever lowers the value, retrying when another thread changes it: from Off (5) a Debug
  // capture sets 1, and a later Info capture (2) leaves it there.
  int current = r.capture_min.load();
  while (static_cast<int>(min_level) < current &&
         !r.capture_min.compare_exchange_weak(current, static_cast<int>(min_level))) {
  }
  id_ = add_hook([st](const Record& rec) {
    // The filter or another capture may let lower levels through, so each capture applies its own
    // minimum.
    if (rec.level < st->min_level) return;
    std::lock_guard lock(st->mutex);
    st->lines.push_back({rec.level, std::string(rec.target), std::string(rec.message)});
  });
}

Capture::~Capture() {
  // Must come before the delete: the hook holds a bare pointer to the state, and `remove_hook`
  // waits for runs on other threads.
  remove_hook(id_);
  registry().capture_min.store(static_cast<int>(Level::Off));
  delete state_;
}

std::vector<Capture::Line> Capture::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

// Searches message texts only, not targets; an empty `part` matches as soon as one record is kept.
bool Capture::contains(std::string_view part) const {
  std::lock_guard lock(state_->mutex);
  return std::any_of(state_->lines.begin(), state_->lines.end(),
                     [&](const Line& l) { return l.message.find(part) != std::string::npos; });
}

bool Capture::contains(Level level, std::string_view part) const {
  std::lock_guard lock(state_->mutex);
  return std::any_of(state_->lines.begin(), state_->lines.end(), [&](const Line& l) {
    return l.level == level && l.message.find(part) != std::string::npos;
  });
}

}  // namespace zandrel::log
