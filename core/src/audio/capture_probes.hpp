#pragma once
// Process-wide probes of the newest capture, read without the capture lock (the push-to-talk release
// worker, the idle watchdog). Opening a capture publishes its handles here; the newest one wins.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/capture_handles.hpp"

namespace zandrel::audio::capture {

// Publishes the handles of a capture that has just opened.
void publish_capture(std::shared_ptr<std::atomic<bool>> recording_enabled,
                     std::shared_ptr<RecordingBuffer> recording_buffer,
                     std::shared_ptr<std::atomic<std::uint64_t>> callback_count);
// Forgets the published handles (reset_process_state_for_tests).
void clear_published_capture();

// Process-wide probes of the newest capture (used by the push-to-talk release worker).
bool intake_active();
bool pause_intake();
bool tail_is_silent();
// The newest capture's `callback_count`, as the idle watchdog reads it; nullopt when none was published.
std::optional<std::uint64_t> published_callback_count();

}  // namespace zandrel::audio::capture
