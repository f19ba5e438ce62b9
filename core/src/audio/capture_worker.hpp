#pragma once
// Moving samples from the callback's ring into the recording, and the capture worker thread that does
// it every 10 ms while a recording is on, noting the first audio, reporting dropped samples and
// emitting `audio-levels`. Lock order: `ring_consumer`, then `recording_buffer`.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/capture_handles.hpp"
#include "base/clock.hpp"
#include "base/event_sink.hpp"

namespace zandrel::audio::capture {

// Moves every waiting sample to the end of the buffer (the head advances even when the buffer lock is
// poisoned: those samples are lost). Does not touch the buffer lock when nothing waits.
void drain_ring_into(SampleRing::Consumer& consumer, RecordingBuffer& buffer);
// drain_ring_into under the `ring_consumer` lock (nothing when that lock is poisoned).
void drain_pending_samples(RecordingBuffer& buffer, RingConsumerLock& consumer);

// Wakes an idle capture worker when a recording starts or the capture goes away.
struct WorkerSignal {
  std::mutex mutex;
  std::condition_variable cv;
  void notify() {
    { std::lock_guard lock(mutex); }
    cv.notify_all();
  }
};

// The capture worker: one pass drains the ring, notes the first audio, reports drops and emits levels.
// Once the stream reports its device gone during a recording, a pass emits `audio-input-lost` once for
// that recording and no levels after it: the buffer no longer grows, and bars drawn from its end would
// show the room as it sounded before the loss.
// Passes run every 10 ms while a recording is on. While idle there is nothing to drain, report or show
// (the stop and every reader drain the ring themselves), so the worker then sleeps until a recording
// start or the stop notifies the signal (checking again every kIdleRecheck at most: each wake-up of an
// idle process costs CPU, and the signal, not this period, is what starts a recording's passes).
class CaptureWorker {
 public:
  static constexpr std::chrono::seconds kIdleRecheck{5};
  struct Handles {
    std::shared_ptr<std::atomic<bool>> callback_seen;
    std::shared_ptr<std::atomic<bool>> worker_stop;
    std::shared_ptr<RingConsumerLock> ring_consumer;
    std::shared_ptr<RecordingBuffer> recording_buffer;
    std::shared_ptr<std::atomic<std::uint64_t>> dropped_samples;
    std::shared_ptr<std::atomic<bool>> recording_enabled;
    std::shared_ptr<EventTarget> event_target;
    std::shared_ptr<std::atomic<bool>> input_lost = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<WorkerSignal> signal = std::make_shared<WorkerSignal>();
  };
  CaptureWorker(Handles handles, Clock& clock);
  void pass();
  // Emits to the capture's event target with its lock released (the sink is the shell's and may take
  // locks of its own).
  void emit(std::string_view event, std::string payload);
  // Passes every `interval` until `worker_stop` is set and the signal notified (waits in real time; a
  // stop wakes it at once).
  void run(std::chrono::nanoseconds interval);
  [[nodiscard]] const std::shared_ptr<WorkerSignal>& signal() const { return h_.signal; }
  [[nodiscard]] bool stop_requested() const { return h_.worker_stop->load(); }

 private:
  Handles h_;
  Clock* clock_;
  std::vector<float> levels_;
  std::vector<float> window_;
  bool prev_seen_;
  bool loss_reported_ = false;  // during the current recording
  std::uint64_t last_reported_drops_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_level_event_;
};

}  // namespace zandrel::audio::capture
