#pragma once
// The bodies of the dictation commands:
//   transcribe_and_inject      a stopped recording → checks and conditioning → engine → vocabulary →
//                              optional "Enhance Prompt" → delivered into the window that was in front
//                              when the recording began (or the clipboard, with a notice)
//   transcribe                 the recording → engine → vocabulary, nothing delivered
//   polish_last_transcription  the newest history text rewritten by the service and delivered again
// They block their calling thread (run them on the task pool); the clipboard copy and the injection
// run on `blocking`. Errors are the texts the widget shows. Log targets
// `zandrel_desktop_lib::commands::transcription` and `…::commands::polish`.
//
// The setup builds one `Pipeline` over the application context: the host over the real areas, the
// `Delivery`, `ForegroundCapture` and `DictationState` it owns, and the tail latch it shares with the
// recording triggers (the hand-off "the tail is in").

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/executor.hpp"
#include "base/latch.hpp"
#include "base/result.hpp"
#include "dictation/delivery_order.hpp"
#include "dictation/foreground.hpp"
#include "dictation/host.hpp"
#include "dictation/injection.hpp"
#include "dictation/records.hpp"
#include "dictation/recovery.hpp"

namespace zandrel::dictation {

// The values dictation keeps from one recording to the next (the setup owns one).
struct DictationState {
  std::atomic<std::uint32_t> empty_streak{0};
  std::atomic<std::uint64_t> last_recovery_ms{0};
  DeliveryOrder deliveries;  // dictations on their way together reach the window in recording order
};

struct PipelineTimings {
  std::chrono::milliseconds tail_max{1000};
  std::chrono::milliseconds delivery_turn_max{30'000};
  // A chord held for the next recording is waited for at most this long (the widget's own time limit of
  // a recording) before the paste goes out over it.
  std::chrono::milliseconds chord_held_max{120'000};
  RecoveryTimings recovery{};
};

inline constexpr std::size_t kEnhanceChars = 5000;

struct Pipeline {
  DictationHost& host;
  Delivery& delivery;
  ForegroundCapture& foreground;
  Executor& blocking;
  Clock& clock;
  DictationState& state;
  // Releases still moving the recording's tail in: counted in and out by the recording triggers.
  const WorkLatch& tail;
  PipelineTimings timings{};
  // Pending while a push-to-talk chord is held (the next recording's, when the user pressed again
  // before this dictation was delivered): the paste waits for its release, since keys held down turn
  // Ctrl+V into another shortcut and the key-ups that would clear them end the hold. Null: no chords.
  const WorkLatch* chord_held = nullptr;
};

// Waits while a push-to-talk release is still moving the recording's tail in (at most 1000 ms), woken
// as soon as the last one is through.
void wait_capture_tail(Pipeline& p);

Result<DictationResult> transcribe_and_inject(Pipeline& p);
Result<std::string> transcribe(Pipeline& p);
Result<PolishResult> polish_last_transcription(Pipeline& p, std::string_view mode);

}  // namespace zandrel::dictation
