/*
 * Tries to bring back a microphone whose stream delivered no callback, blocking the caller while
 * it polls the host. It first gives a young stream time to prove itself, then rebuilds on the same
 * device, then on another one, and before each rebuild it gives way to a new recording. The
 * caller's atomic timestamp carries the cooldown between calls: a full failure sets it, a working
 * stream clears it to 0, and the other exits leave it as it was.
 */
#include "dictation/recovery.hpp"

#include "base/log.hpp"
#include "observability/observability.hpp"

namespace zandrel::dictation {

namespace {

constexpr std::string_view kLog = "zandrel_desktop_lib::commands::transcription";
using observability::Data;
using Kind = MicRecoveryOutcome::Kind;

void crumb(std::string_view message, Data data = {}) { observability::add_breadcrumb("audio", message, std::move(data)); }

// Leaves the cooldown timestamp untouched, so an attempt cut short does not hold back the next
// one.
MicRecoveryOutcome aborted() {
  crumb("mic_recovery.aborted_new_recording");
  return {Kind::AbortedNewRecording, {}};
}

}  // namespace

// Clamps a clock set before 1970 to 0, since casting -1 would give 18446744073709551615 and make
// any cooldown look long expired.
std::uint64_t now_ms(const Clock& clock) {
  const auto ms = clock.unix_millis();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Checks before looking at the deadline, so even a zero limit gets one check and the last sleep is
// followed by another. The wait can therefore overrun: with a limit of 1000 ms and a poll of 300
// ms, it gives up at about 1200 ms.
bool wait_for_capture(DictationHost& host, Clock& clock, std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
  const auto deadline = clock.now() + limit;
  for (;;) {
    const auto ready = host.capture_ready();
    if (ready.has_stream && ready.callback_count != 0) return true;
    if (clock.now() >= deadline) return false;
    clock.sleep_for(poll);
  }
}

MicRecoveryOutcome recover_silent_microphone(DictationHost& host, Clock& clock, std::atomic<std::uint64_t>& last_recovery_ms,
                                             const RecoveryTimings& timings) {
  log::info(kLog,
            "Zero samples captured and the input callback never fired; attempting an in-place microphone recovery "
            "before showing the no-audio banner");
  const std::uint64_t last = last_recovery_ms.load();
  // Zero means no cooldown is pending.
  if (last != 0) {
    const std::uint64_t now = now_ms(clock);
    // The wall clock can be set back. With last at 5000 and now at 4000, the unsigned difference
    // would wrap to a huge value and end the cooldown; 0 keeps it running.
    const std::uint64_t since = now > last ? now - last : 0;
    if (since < static_cast<std::uint64_t>(timings.cooldown.count())) {
      crumb("mic_recovery.skipped_cooldown");
      return {Kind::NotRecovered, {}};
    }
  }
  auto diag = host.capture_diagnostics();
  if (!diag) return {Kind::NotRecovered, {}};
  crumb("mic_recovery.confirming_silent_stream",
        Data{{"device", json::Value(diag->device)},
             {"elapsed_since_start_ms",
              diag->elapsed_since_start_ms ? json::Value(*diag->elapsed_since_start_ms) : json::Value(nullptr)},
             {"ticks_since_start", json::Value(diag->ticks_since_start)}});

  const auto confirm_ms = static_cast<std::uint64_t>(timings.confirm.count());
  // Waits only for the rest of the window: with a confirm time of 2000 ms and 500 ms elapsed, at
  // most 1500 ms. The strict comparison also keeps the unsigned subtraction below from wrapping.
  // An unknown elapsed time skips the wait.
  if (diag->ticks_since_start == 0 && diag->elapsed_since_start_ms && *diag->elapsed_since_start_ms < confirm_ms) {
    const auto deadline = clock.now() + std::chrono::milliseconds(confirm_ms - *diag->elapsed_since_start_ms);
    while (clock.now() < deadline) {
      const auto activity = host.stream_activity();
      if (activity.has_stream && activity.ticks_since_start > 0) break;
      clock.sleep_for(timings.poll);
    }
  }
  // Asks again instead of relying on the loop, which may have timed out during its last sleep or
  // not run at all.
  if (const auto activity = host.stream_activity(); activity.has_stream && activity.ticks_since_start > 0) {
    log::info(kLog, "Mic recovery: stream on '{}' delivered a late callback during the confirm window; no rebuild needed",
              diag->device);
    crumb("mic_recovery.stream_alive_late", Data{{"device", json::Value(diag->device)}});
    last_recovery_ms.store(0);
    return {Kind::AliveLate, {}};
  }
  // A callback seen only now is taken as a new recording, whose stream a rebuild would replace.
  if (host.callback_fired()) return aborted();

  crumb("mic_recovery.rebuild_same_device", Data{{"device", json::Value(diag->device)}});
  log::info(kLog, "Mic recovery: stream on '{}' confirmed silent (~{} ms without a callback); rebuilding on the same device",
            diag->device, confirm_ms);
  auto same = host.rebuild_stream(diag->device_request, std::nullopt);
  // Must come before the branches below, where anything other than Rebuilt is logged as a failure
  // with its text as the error.
  if (same.kind == RebuildResult::Kind::Aborted) return aborted();
  if (same.kind == RebuildResult::Kind::Rebuilt) {
    // A successful rebuild is not enough; the new stream must also deliver a callback within the
    // wait.
    if (wait_for_capture(host, clock, timings.capture_wait, timings.poll)) {
      log::info(kLog, "Mic recovery: rebuilt stream on '{}' is delivering callbacks again", same.text);
      crumb("mic_recovery.recovered_same_device", Data{{"device", json::Value(same.text)}});
      last_recovery_ms.store(0);
      return {Kind::Recovered, "same_device"};
    }
    crumb("mic_recovery.same_device_still_silent", Data{{"device", json::Value(same.text)}});
  } else {
    crumb("mic_recovery.same_device_rebuild_failed", Data{{"error", json::Value(same.text)}});
  }

  // Repeated because the rebuild and the wait above gave the user time to start recording again.
  if (host.callback_fired()) return aborted();
  crumb("mic_recovery.rebuild_next_candidate", Data{{"excluded_device", json::Value(diag->device)}});
  log::info(kLog, "Mic recovery: '{}' is still silent after a rebuild; failing over to the next input candidate", diag->device);
  // Requests no particular device and excludes the silent one, so the host picks another
  // candidate.
  auto next = host.rebuild_stream(std::nullopt, diag->device);
  if (next.kind == RebuildResult::Kind::Aborted) return aborted();
  if (next.kind == RebuildResult::Kind::Rebuilt) {
    if (wait_for_capture(host, clock, timings.capture_wait, timings.poll)) {
      log::info(kLog, "Mic recovery: failover stream on '{}' is delivering callbacks", next.text);
      crumb("mic_recovery.recovered_failover", Data{{"device", json::Value(next.text)}});
      last_recovery_ms.store(0);
      return {Kind::Recovered, "failover"};
    }
    crumb("mic_recovery.failover_still_silent", Data{{"device", json::Value(next.text)}});
  } else {
    crumb("mic_recovery.failover_rebuild_failed", Data{{"error", json::Value(next.text)}});
  }
  crumb("mic_recovery.exhausted", Data{{"device", json::Value(diag->device)}});
  // Stamped at the end, so the cooldown runs from when the attempt finished, not from when it
  // began.
  last_recovery_ms.store(now_ms(clock));
  return {Kind::NotRecovered, {}};
}

}  // namespace zandrel::dictation
