// The stream-error state of a capture state, its dead-device flag and its rebuild request.

#include "audio/stream_errors.hpp"

#include <utility>

#include "audio/capture_errors.hpp"
#include "base/json.hpp"
#include "base/log.hpp"

namespace zandrel::audio::capture {

using platform::AudioError;

namespace {

// A clock set before 1970 gives a negative value, which would become a huge number as unsigned; it
// counts as 0 instead.
std::uint64_t unix_ms(Clock& clock) {
  auto ms = clock.unix_millis();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

void StreamHealth::reset_stream_error_state() {
  // With the count back at 0 the next error is number 1 again, so it is logged at once, and the
  // device can be flagged once more after 50 new errors.
  errors_.dead_device_flagged.store(false);
  errors_.count.store(0, std::memory_order_release);
  errors_.last_log_ms.store(0);
}

void StreamHealth::set_device_event_target(std::shared_ptr<EventSink> target) {
  auto guard = device_event_target_.lock();
  if (!device_event_target_.is_poisoned()) *guard = std::move(target);
}

void StreamHealth::request_rebuild() {
  // The flag is set before the listener runs, so the repair it starts already finds the request.
  rebuild_requested_.store(true, std::memory_order_release);
  request_repair();
}

void StreamHealth::request_repair() {
  std::lock_guard guard(repair_mutex_);
  if (repair_listener_) repair_listener_();
}

void StreamHealth::set_repair_listener(std::function<void()> listener) {
  std::function<void()> old;
  {
    std::lock_guard guard(repair_mutex_);
    // The old listener is moved out and destroyed after the lock is released, so whatever it
    // captured is not torn down under `repair_mutex_`.
    old = std::exchange(repair_listener_, std::move(listener));
  }
}

void StreamHealth::on_stream_error(const AudioError& error, Clock& clock) {
  // Comes before the early return for a flagged device, so a stream that ended is repaired even
  // when its errors are no longer logged.
  if (error.kind == platform::AudioErrorKind::DeviceNotAvailable) request_repair();
  auto& s = errors_;
  // `fetch_add` returns the count before this error, so concurrent callers each get a number of
  // their own.
  const std::uint64_t n = s.count.fetch_add(1) + 1;
  if (s.dead_device_flagged.load()) return;
  const std::uint64_t now = unix_ms(clock);
  const std::uint64_t last = s.last_log_ms.load();
  // A clock that went backwards gives 0 rather than wrapping round.
  const std::uint64_t since = now > last ? now - last : 0;
  const std::string text = stream_error_text(error);
  // Errors at 0 s, 4 s and 12 s: the first and the third are logged, the second is only counted.
  if (n == 1 || since >= 10000) {
    s.last_log_ms.store(now);
    log::info(kLogTarget, "Audio stream error (cumulative={}): {}", n, text);
  }
  // Equality, not `>=`: just one caller gets number 50, so the event goes out once per reset.
  if (n != kDeadDeviceErrors) return;
  s.dead_device_flagged.store(true);
  log::error(kLogTarget,
             "Audio stream crossed {} cumulative errors — flagging device as dead. Suppressing further stream-error "
             "logs and notifying the renderer.",
             kDeadDeviceErrors);
  // The windows' sink is the shell's and may take locks of its own: it is called with the target's lock
  // released.
  std::shared_ptr<EventSink> target;
  {
    auto guard = device_event_target_.lock();
    if (!device_event_target_.is_poisoned()) target = *guard;
  }
  if (!target) return;
  json::Writer w;
  w.begin_object().key("message").string(kDeviceDiedMessage).key("last_error").string(text).end_object();
  target->emit("audio-device-died", std::move(w).str());
}

}  // namespace zandrel::audio::capture
