#pragma once
// The engine's log records ("sonolith::onnx::parakeet", "sonolith::onnx::session", …) go to one sink
// that the application installs; the library has no logger of its own, so it depends on none. Until a
// sink is installed, records are dropped.
//
//   sonolith::log::set_sink({.enabled = my_enabled, .write = my_write});
//   sonolith::log::info(kTarget, "Loaded {} vocab tokens from {}", n, origin);

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace sonolith::log {

enum class Level { Trace, Debug, Info, Warn, Error };

struct Sink {
  // Whether a record of this level and target is kept; the text is not formatted otherwise.
  bool (*enabled)(Level level, std::string_view target) noexcept = nullptr;
  // Takes one formatted record.
  void (*write)(Level level, std::string_view target, std::string_view message) noexcept = nullptr;
};

// Replaces the process-wide sink (both pointers, or neither: a sink missing either drops records).
// Safe from any thread; a record being written meanwhile may still reach the previous sink.
void set_sink(Sink sink);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::format(f, std::forward<Args>(args)...));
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

}  // namespace sonolith::log
