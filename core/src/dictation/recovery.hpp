#pragma once
// Microphone recovery during dictation: a recording that ended with no samples and an input callback
// that never fired. The recovery confirms the stream is silent (waiting until 2 s after the recording
// started), rebuilds it on the same microphone, then fails over to another one, and leaves the capture
// ready for the next recording. The dictation itself is never retried. After a recovery that found
// nothing to switch to, the next one is skipped for 30 s. Breadcrumbs of category "audio"; log target
// `zandrel_desktop_lib::commands::transcription`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "base/clock.hpp"
#include "dictation/host.hpp"

namespace zandrel::dictation {

struct MicRecoveryOutcome {
  enum class Kind { AliveLate, AbortedNewRecording, Recovered, NotRecovered };
  Kind kind = Kind::NotRecovered;
  std::string strategy;  // Recovered: "same_device" or "failover"
  friend bool operator==(const MicRecoveryOutcome&, const MicRecoveryOutcome&) = default;
};

struct RecoveryTimings {
  std::chrono::milliseconds cooldown{30000};
  std::chrono::milliseconds confirm{2000};
  std::chrono::milliseconds poll{50};
  std::chrono::milliseconds capture_wait{2000};
};

// Milliseconds since the Unix epoch of the clock's wall time; 0 before 1970.
std::uint64_t now_ms(const Clock& clock);

// `last_recovery_ms`: the last recovery time the dictation state keeps (0 = none).
MicRecoveryOutcome recover_silent_microphone(DictationHost& host, Clock& clock, std::atomic<std::uint64_t>& last_recovery_ms,
                                             const RecoveryTimings& timings = {});

// Polls `capture_ready` every `poll` until a stream has delivered a callback or `limit` has passed.
bool wait_for_capture(DictationHost& host, Clock& clock, std::chrono::milliseconds limit, std::chrono::milliseconds poll);

}  // namespace zandrel::dictation
