// The process-wide stream-error state, the dead-device flag and the rebuild request.

#include "audio/stream_errors.hpp"

#include "audio/capture_errors.hpp"
#include "base/json.hpp"
#include "base/log.hpp"

namespace zandrel::audio::capture {

using platform::AudioError;

namespace {

std::atomic<bool> g_rebuild_requested{false};

std::uint64_t unix_ms(Clock& clock) {
  auto ms = clock.unix_millis();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

StreamErrorState& stream_errors() {
  static StreamErrorState state;
  return state;
}

void reset_stream_error_state() {
  auto& s = stream_errors();
  s.dead_device_flagged.store(false);
  s.count.store(0, std::memory_order_release);
  s.last_log_ms.store(0);
}

std::atomic<bool>& rebuild_requested() { return g_rebuild_requested; }

EventTarget& device_event_target() {
  static EventTarget target;
  return target;
}

void on_stream_error(const AudioError& error, Clock& clock) {
  auto& s = stream_errors();
  const std::uint64_t n = s.count.fetch_add(1) + 1;
  if (s.dead_device_flagged.load()) return;
  const std::uint64_t now = unix_ms(clock);
  const std::uint64_t last = s.last_log_ms.load();
  const std::uint64_t since = now > last ? now - last : 0;
  const std::string text = stream_error_text(error);
  if (n == 1 || since >= 10000) {
    s.last_log_ms.store(now);
    log::info(kLogTarget, "Audio stream error (cumulative={}): {}", n, text);
  }
  if (n != kDeadDeviceErrors) return;
  s.dead_device_flagged.store(true);
  log::error(kLogTarget,
             "Audio stream crossed {} cumulative errors — flagging device as dead. Suppressing further stream-error "
             "logs and notifying the renderer.",
             kDeadDeviceErrors);
  auto& target = device_event_target();
  auto guard = target.lock();
  if (target.is_poisoned() || !*guard) return;
  json::Writer w;
  w.begin_object().key("message").string(kDeviceDiedMessage).key("last_error").string(text).end_object();
  (*guard)->emit("audio-device-died", std::move(w).str());
}

}  // namespace zandrel::audio::capture
