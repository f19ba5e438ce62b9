#pragma once
// The release-in-progress flag: set while a release worker captures the tail of a chord-triggered
// recording, read by `stop_recording` (which then leaves the stop to the worker) and by the dictation
// pipeline (which waits for the tail before it takes the samples).
//
// Release workers can overlap (a push-to-talk release quickly followed by a toggle stop). Each worker
// counts itself in with `begin` and out with `end`, and the flag reads set while any of them has not
// reached its end, so the first one to finish never clears it under another that still captures.
// `wait_clear` lets a reader sleep until the flag clears instead of polling it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zandrel::triggers {

class ReleaseInProgress {
 public:
  void begin();
  void end();  // an `end` without a `begin` does nothing
  [[nodiscard]] bool is_set() const { return flag_.load(); }
  // The flag itself, for readers that take an atomic boolean; it changes only through begin and end.
  [[nodiscard]] const std::atomic<bool>& flag() const { return flag_; }
  [[nodiscard]] int workers() const;
  // Blocks until no worker is left or `limit` has passed; true when the flag is clear.
  bool wait_clear(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cleared_;
  int count_ = 0;
  std::atomic<bool> flag_{false};
};

// The process's flag.
ReleaseInProgress& release_in_progress();

}  // namespace zandrel::triggers
