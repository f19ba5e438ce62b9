// The published handles of the newest capture and the probes that read them without the capture lock.

#include "audio/capture_probes.hpp"

#include <algorithm>
#include <cmath>

namespace zandrel::audio::capture {

// Lets other threads probe the newest capture without its lock: publish swaps the three handles
// together under the exclusive lock, and the probes read them under the shared one. tail_is_silent
// copies its handle out first, so its scan does not hold up a publish.
void PublishedCapture::publish(std::shared_ptr<std::atomic<bool>> recording_enabled,
                               std::shared_ptr<RecordingBuffer> recording_buffer,
                               std::shared_ptr<std::atomic<std::uint64_t>> callback_count) {
  std::unique_lock lock(mutex_);
  recording_enabled_ = std::move(recording_enabled);
  recording_buffer_ = std::move(recording_buffer);
  callback_count_ = std::move(callback_count);
}

bool PublishedCapture::intake_active() const {
  std::shared_lock lock(mutex_);
  return recording_enabled_ && recording_enabled_->load();
}

bool PublishedCapture::pause_intake() {
  std::shared_lock lock(mutex_);
  if (!recording_enabled_) return false;
  return recording_enabled_->exchange(false);
}

bool PublishedCapture::tail_is_silent() const {
  std::shared_ptr<RecordingBuffer> buffer;
  {
    std::shared_lock lock(mutex_);
    buffer = recording_buffer_;
  }
  if (!buffer) return true;
  auto guard = buffer->try_lock();
  // A buffer that is in use or poisoned counts as not silent, so the probe never waits for the
  // buffer lock.
  if (!guard || buffer->is_poisoned()) return false;
  const auto& samples = **guard;
  const std::size_t n = std::min<std::size_t>(samples.size(), 1920);
  for (std::size_t i = samples.size() - n; i < samples.size(); ++i) {
    // The negated comparison makes a NaN sample count as sound; `> 0.008f` would let it pass as
    // quiet.
    if (!(std::fabs(samples[i]) <= 0.008f)) return false;
  }
  return true;
}

std::optional<std::uint64_t> PublishedCapture::callback_count() const {
  std::shared_lock lock(mutex_);
  if (!callback_count_) return std::nullopt;
  return callback_count_->load();
}

}  // namespace zandrel::audio::capture
