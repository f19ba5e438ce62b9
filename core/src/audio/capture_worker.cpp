// Draining the sample ring into the recording and the capture worker that does it while recording.

#include "audio/capture_worker.hpp"

#include <limits>

#include "audio/capture_errors.hpp"
#include "audio/intake.hpp"
#include "base/json.hpp"
#include "base/log.hpp"

namespace zandrel::audio::capture {

// Moves samples from the ring into the recording and reports on the stream as it runs. run()
// repeats pass() and sleeps in between. A pass drains first, then logs the first audio and new
// drops, and only while recording goes on to the loss event or the levels, which are computed from
// the end of the buffer just drained. The ring lock is taken before the buffer lock, and both are
// released before an event goes out.
void drain_ring_into(SampleRing::Consumer& consumer, RecordingBuffer& buffer) {
  if (!consumer.valid() || consumer.available() == 0) return;
  auto guard = buffer.lock();
  const bool poisoned = buffer.is_poisoned();
  consumer.drain([&](const float* data, std::size_t n) {
    if (!poisoned) guard->insert(guard->end(), data, data + n);
  });
}

void drain_pending_samples(RecordingBuffer& buffer, RingConsumerLock& consumer) {
  auto guard = consumer.lock();
  if (consumer.is_poisoned()) return;
  drain_ring_into(*guard, buffer);
}

// `prev_seen_` starts from the current flag, so a callback that came before the worker was built
// is not logged as the first.
CaptureWorker::CaptureWorker(Handles handles, Clock& clock)
    : h_(std::move(handles)), clock_(&clock), prev_seen_(h_.callback_seen->load()) {
  levels_.reserve(7);
  window_.reserve(1024);
}

void CaptureWorker::pass() {
  {
    auto guard = h_.ring_consumer->lock();
    if (!h_.ring_consumer->is_poisoned()) drain_ring_into(*guard, *h_.recording_buffer);
  }
  const bool seen = h_.callback_seen->load();
  if (seen && !prev_seen_) log::info(kLogTarget, "Microphone callback received first audio chunk");
  prev_seen_ = seen;

  const std::uint64_t dropped = h_.dropped_samples->load();
  if (dropped > last_reported_drops_) {
    // The first drop is logged at once, then reports back off by doubling: after 5 dropped samples
    // are logged, 9 stays silent and 10 or more logs again. The cap keeps the product from
    // wrapping to a small number, which would let nearly each new drop log.
    const std::uint64_t doubled = last_reported_drops_ > std::numeric_limits<std::uint64_t>::max() / 2
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : last_reported_drops_ * 2;
    if (last_reported_drops_ == 0 || dropped >= doubled) {
      log::emit(dropped < 64 ? log::Level::Info : log::Level::Warn, kLogTarget,
                "Audio ring buffer full; dropped samples in callback (cumulative_dropped={})", dropped);
      last_reported_drops_ = dropped;
    }
  }

  if (!h_.recording_enabled->load()) {
    loss_reported_ = false;
    return;
  }
  if (h_.input_lost->load()) {
    if (loss_reported_) return;
    loss_reported_ = true;
    std::size_t kept = 0;
    {
      auto guard = h_.recording_buffer->lock();
      if (!h_.recording_buffer->is_poisoned()) kept = guard->size();
    }
    log::warn(kLogTarget, "Microphone lost during the recording; keeping the {} samples recorded before it", kept);
    emit("audio-input-lost", "null");
    return;
  }
  const auto now = clock_->now();
  if (!last_level_event_ || now - *last_level_event_ >= std::chrono::milliseconds(30)) {
    last_level_event_ = now;
    bool have_window = false;
    {
      auto guard = h_.recording_buffer->lock();
      if (!h_.recording_buffer->is_poisoned()) {
        const auto& buf = *guard;
        const std::size_t n = std::min<std::size_t>(buf.size(), 1024);
        // Copies at most the last 1024 samples so that the levels are computed after the lock is
        // released; an empty buffer gives an empty window.
        window_.assign(buf.end() - static_cast<std::ptrdiff_t>(n), buf.end());
        have_window = true;
      }
    }
    if (have_window) {
      compute_levels(window_, 7, levels_);
      json::Writer w;
      w.begin_object().key("levels").begin_array();
      for (float v : levels_) w.f32(v);
      w.end_array().end_object();
      levels_.clear();
      emit("audio-levels", std::move(w).str());
    }
  }
}

void CaptureWorker::emit(std::string_view event, std::string payload) {
  std::shared_ptr<EventSink> target;
  {
    auto guard = h_.event_target->lock();
    if (!h_.event_target->is_poisoned()) target = *guard;
  }
  if (target) target->emit(event, std::move(payload));
}

void CaptureWorker::run(std::chrono::nanoseconds interval) {
  while (!h_.worker_stop->load()) {
    pass();
    // Held from the check of the flags until the wait sleeps: notify() takes the same mutex, so a
    // flag set before notify() cannot slip in between and leave the worker asleep for the full
    // timeout.
    std::unique_lock lock(h_.signal->mutex);
    if (h_.recording_enabled->load()) {
      h_.signal->cv.wait_for(lock, interval, [&] { return h_.worker_stop->load(); });
    } else {
      h_.signal->cv.wait_for(lock, kIdleRecheck,
                             [&] { return h_.recording_enabled->load() || h_.worker_stop->load(); });
    }
  }
}

}  // namespace zandrel::audio::capture
