// The published handles of the newest capture and the probes that read them without the capture lock.

#include "audio/capture_probes.hpp"

#include <algorithm>
#include <cmath>
#include <shared_mutex>

namespace zandrel::audio::capture {

namespace {

// Published slots of the newest capture.
struct Published {
  std::shared_mutex mutex;
  std::shared_ptr<std::atomic<bool>> recording_enabled;
  std::shared_ptr<RecordingBuffer> recording_buffer;
  std::shared_ptr<std::atomic<std::uint64_t>> callback_count;
};
Published& published() {
  static Published p;
  return p;
}

}  // namespace

void publish_capture(std::shared_ptr<std::atomic<bool>> recording_enabled,
                     std::shared_ptr<RecordingBuffer> recording_buffer,
                     std::shared_ptr<std::atomic<std::uint64_t>> callback_count) {
  auto& p = published();
  std::unique_lock lock(p.mutex);
  p.recording_enabled = std::move(recording_enabled);
  p.recording_buffer = std::move(recording_buffer);
  p.callback_count = std::move(callback_count);
}

void clear_published_capture() {
  auto& p = published();
  std::unique_lock lock(p.mutex);
  p.recording_enabled.reset();
  p.recording_buffer.reset();
  p.callback_count.reset();
}

bool intake_active() {
  auto& p = published();
  std::shared_lock lock(p.mutex);
  return p.recording_enabled && p.recording_enabled->load();
}

bool pause_intake() {
  auto& p = published();
  std::shared_lock lock(p.mutex);
  if (!p.recording_enabled) return false;
  return p.recording_enabled->exchange(false);
}

bool tail_is_silent() {
  std::shared_ptr<RecordingBuffer> buffer;
  {
    auto& p = published();
    std::shared_lock lock(p.mutex);
    buffer = p.recording_buffer;
  }
  if (!buffer) return true;
  auto guard = buffer->try_lock();
  if (!guard || buffer->is_poisoned()) return false;
  const auto& samples = **guard;
  const std::size_t n = std::min<std::size_t>(samples.size(), 1920);
  for (std::size_t i = samples.size() - n; i < samples.size(); ++i) {
    if (!(std::fabs(samples[i]) <= 0.008f)) return false;
  }
  return true;
}

std::optional<std::uint64_t> published_callback_count() {
  auto& p = published();
  std::shared_lock lock(p.mutex);
  if (!p.callback_count) return std::nullopt;
  return p.callback_count->load();
}

}  // namespace zandrel::audio::capture
