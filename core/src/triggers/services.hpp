#pragma once
// What the recording triggers use of the rest of the application, as small interfaces the setup fills
// with the real services and the tests with fakes. Every method may be called from the listener's
// sequence, from the scheduler's thread (the tail checks, the watchdog) or from the pool (the capture
// stop), and must not block for long unless its comment says so.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "observability/observability.hpp"

namespace zandrel::triggers {

// The windows: whether the widget window `main` exists, events to every window, showing the widget.
class TriggerWindows {
 public:
  virtual ~TriggerWindows() = default;
  virtual bool main_window_exists() = 0;
  // Sends an event to every window; `payload_json` is JSON text ("null" for none).
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
  // Shows the widget when it is hidden.
  virtual void reveal_widget_for_notification() = 0;
};

// Remembers the current foreground window for the later paste; returns at once (the capture runs as a
// job on a pool).
class ForegroundCapture {
 public:
  virtual ~ForegroundCapture() = default;
  virtual void capture_foreground_async() = 0;
};

// The recording cues ("start", "stop"); queues the cue and returns at once.
class RecordingCues {
 public:
  virtual ~RecordingCues() = default;
  virtual void play_recording_cue(std::string_view phase) = 0;
};

// The audio intake as the release worker ends it.
class ReleaseAudio {
 public:
  virtual ~ReleaseAudio() = default;
  virtual bool intake_active() = 0;
  // The last 120 ms of intake are all quiet.
  virtual bool tail_is_silent() = 0;
  // Stops the intake; whether it was on.
  virtual bool pause_intake() = 0;
  // Under the capture lock (waiting for it; called on the pool): stops the capture when it has a stream and either the intake
  // was on or its own recording flag is still set, then lifts the system-output mute; logs as the
  // release worker does. Nothing when no capture is registered.
  virtual void stop_capture_after_release(bool intake_was_active, std::string_view reason) = 0;
  // The microphone's name for a report, found without waiting: "unavailable" (no capture registered),
  // "busy" (its lock is held or poisoned), "uninitialized" (no stream) or the device name.
  virtual std::string input_device_tag() = 0;
};

// Keeps a held menu key (chord.hpp: Meta, Alt) from opening a menu when it goes up, by injecting a
// press and release of a key nobody maps, which the menu's owner takes as "another key was pressed":
// the Start menu or a desktop's launcher for Meta, a window's menu bar for Alt. Queues the two inputs
// and returns at once; an injection that sends fewer than both is logged as a warning.
class MenuMask {
 public:
  virtual ~MenuMask() = default;
  virtual void send() = 0;
};

// Diagnostics: breadcrumbs and rate-limited failure reports.
class TriggerTelemetry {
 public:
  virtual ~TriggerTelemetry() = default;
  virtual void add_breadcrumb(std::string_view category, std::string message, observability::Data data) = 0;
  virtual void report_ux_failure(std::string_view kind, std::string_view category, observability::Tags tags,
                                 observability::Data data) = 0;
};

// The telemetry of the process: observability's scope and client.
class ProcessTelemetry final : public TriggerTelemetry {
 public:
  void add_breadcrumb(std::string_view category, std::string message, observability::Data data) override;
  void report_ux_failure(std::string_view kind, std::string_view category, observability::Tags tags,
                         observability::Data data) override;
};

}  // namespace zandrel::triggers
