#pragma once
// Logging with per-module targets, in the manner of a target-filtered logger: every record has a level
// and a target ("zandrel_desktop_lib::audio::capture", "zandrel", "sonolith::onnx::parakeet"); the
// filter comes from ZANDREL_LOG ("info,zandrel_desktop_lib::audio=debug": a default level, then
// target-prefix=level pairs, the longest matching prefix wins). Output goes to standard error through
// spdlog. Every record that passes the filter is also handed to the record hooks (the crash reporter's
// classifier, test captures). Never log a secret, a token, dictated text or a DSN key: log lengths.
//
//   zandrel::log::info("zandrel_desktop_lib::storage::io", "Saved {} bytes", n);

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

std::string_view level_name(Level level);  // "TRACE", "DEBUG", "INFO", "WARN", "ERROR"

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

// Reads ZANDREL_LOG (filter, default "info") and ZANDREL_LOG_STYLE ("always", "never", "auto").
// Safe to call more than once; later calls replace the filter.
void init_from_env();

// Replaces the filter; an unparsable directive is ignored (and reported once on standard error).
void set_filter(std::string_view filter);

bool enabled(Level level, std::string_view target);

// Writes one record (already formatted). Never throws; never blocks on anything but standard error.
void write(Level level, std::string_view target, std::string_view message);

// Hooks see every record that passes the filter, on the logging thread, with no logging lock held. What a
// hook logs itself is written out but not handed to the hooks again. Once remove_hook returns, the hook is
// never called again (it waits for runs in progress on other threads).
using Hook = std::function<void(const Record&)>;
int add_hook(Hook hook);  // returns an id for remove_hook
void remove_hook(int id);

template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::format(f, std::forward<Args>(args)...));
}

template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  emit(Level::Trace, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  emit(Level::Debug, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  emit(Level::Info, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  emit(Level::Warn, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  emit(Level::Error, target, f, std::forward<Args>(args)...);
}

// Test helper: collects every record written while it lives (regardless of the filter's output
// level, records at or above `min_level` are kept).
class Capture {
 public:
  struct Line {
    Level level;
    std::string target;
    std::string message;
  };
  explicit Capture(Level min_level = Level::Trace);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  [[nodiscard]] std::vector<Line> lines() const;
  [[nodiscard]] bool contains(std::string_view message_part) const;
  [[nodiscard]] bool contains(Level level, std::string_view message_part) const;

 private:
  struct State;
  State* state_;
  int id_;
};

}  // namespace zandrel::log
