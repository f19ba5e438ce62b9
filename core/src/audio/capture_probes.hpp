#pragma once
// The handles of the newest capture a capture state opened, for readers that do not take the capture
// lock (the push-to-talk release worker, the idle watchdog). Opening a capture publishes its handles
// here; the newest one wins, and they stay readable after that capture is dropped. The capture state
// owns one (AudioCaptureState::published).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "audio/capture_handles.hpp"

namespace zandrel::audio::capture {

class PublishedCapture {
 public:
  PublishedCapture() = default;
  PublishedCapture(const PublishedCapture&) = delete;
  PublishedCapture& operator=(const PublishedCapture&) = delete;

  // Publishes the handles of a capture that has just opened.
  void publish(std::shared_ptr<std::atomic<bool>> recording_enabled, std::shared_ptr<RecordingBuffer> recording_buffer,
               std::shared_ptr<std::atomic<std::uint64_t>> callback_count);

  // Probes of the newest capture (used by the push-to-talk release worker): its intake is on; pause it
  // (whether it was on); its last 120 ms are all quiet (true when nothing was published).
  [[nodiscard]] bool intake_active() const;
  bool pause_intake();
  [[nodiscard]] bool tail_is_silent() const;
  // The newest capture's `callback_count`, as the idle watchdog reads it; nullopt when none was published.
  [[nodiscard]] std::optional<std::uint64_t> callback_count() const;

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<std::atomic<bool>> recording_enabled_;
  std::shared_ptr<RecordingBuffer> recording_buffer_;
  std::shared_ptr<std::atomic<std::uint64_t>> callback_count_;
};

}  // namespace zandrel::audio::capture
