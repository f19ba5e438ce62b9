#pragma once
// The release work of a chord-triggered recording: capture the recording's tail, then end the audio
// intake and the capture. `begin` counts the release into the tail latch (the hand-off "the tail is
// in" that the dictation side waits on) and, when the intake is on, checks the tail every `tail_poll`
// as a `ScheduledTask` until it reads silent or `tail_limit` has passed. Then, where the tail ended (the
// scheduler's thread, or the caller when there was no tail to wait for): the intake is paused, the
// stop cue queued and the release counted out of the latch; the capture's stop, which waits for the
// capture lock, is a job on the pool. No thread is started per release.
//
// Releases may overlap (a push-to-talk release quickly followed by a toggle stop): each is counted in
// and out on its own, so the latch stays pending until the last one is through its tail.
//
// A new recording that starts while a tail is still captured ends that tail at once (`cut_tails`): the
// stream is shared, and what is said after the press belongs to the new recording. A cut tail plays no
// stop cue (the start cue follows), and its capture stop leaves alone a recording that began since.
//
// `begin` may be called from any thread. The destructor ends every tail still being captured at once
// (as if it had read silent) and waits for the capture stops on the pool; the scheduler and the pool
// must outlive this object. Log target: zandrel_desktop_lib::utils::push_to_talk.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/executor.hpp"
#include "base/latch.hpp"
#include "base/scheduler.hpp"
#include "triggers/services.hpp"

namespace zandrel::triggers {

// Whether the end of a release's tail plays the stop cue: not for a recording whose start was never
// voiced (its chord went up before the widget took trigger events).
enum class StopCue { Play, Silent };

struct ReleaseTimings {
  std::chrono::milliseconds tail_limit{300};
  std::chrono::milliseconds tail_poll{40};
};

struct ReleaseDeps {
  ReleaseAudio* audio = nullptr;  // null: no capture registered (no tail, nothing stopped)
  RecordingCues* cues = nullptr;  // null: no cue
  WorkLatch* tail = nullptr;      // null: nobody waits for the tail
  Scheduler& scheduler;
  Executor& pool;
  ReleaseTimings timings{};
};

class ReleaseWork {
 public:
  explicit ReleaseWork(ReleaseDeps deps);
  ~ReleaseWork();
  ReleaseWork(const ReleaseWork&) = delete;
  ReleaseWork& operator=(const ReleaseWork&) = delete;

  void begin(std::string_view reason, StopCue cue = StopCue::Play);
  // Ends every tail still being captured now, without its stop cue; returns how many it ended.
  std::size_t cut_tails();
  // Blocks until every release begun so far has finished, its capture stop included.
  void wait_idle();
  // Releases not yet finished.
  [[nodiscard]] std::size_t in_flight() const;

 private:
  struct Release;
  void check_tail(const std::shared_ptr<Release>& release);
  void end_tail(const std::shared_ptr<Release>& release);
  void finished(const std::shared_ptr<Release>& release);

  ReleaseDeps deps_;
  Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<std::shared_ptr<Release>> releases_;  // begun and not finished
};

}  // namespace zandrel::triggers
