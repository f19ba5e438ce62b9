/*
 * Keeps one process-wide sink behind a mutex and passes log records to it.
 */
#include "sonolith/log.hpp"

#include <mutex>

namespace sonolith::log {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
Sink& current() {
  static Sink s;
  return s;
}
// Returns a copy, so the sink's callbacks run after the lock is released and may themselves log or
// call set_sink.
Sink snapshot() {
  std::lock_guard lock(sink_mutex());
  return current();
}

}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex());
  current() = sink;
}

bool enabled(Level level, std::string_view target) {
  auto s = snapshot();
  return s.enabled && s.write && s.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  auto s = snapshot();
  if (s.write) s.write(level, target, message);
}

}  // namespace sonolith::log
