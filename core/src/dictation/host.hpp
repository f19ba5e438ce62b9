#pragma once
// What the dictation bodies use of the rest of the application: the microphone capture and its probes,
// the active speech engine, the vocabulary, the polish request, the history, the settings, the widget
// window and the events. Setup implements it once over the real areas (the capture, the engine holder,
// the usage data, the account service); tests script it. Every method may block its caller (the
// bodies run on the task pool) and none throws.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_sink.hpp"
#include "base/result.hpp"
#include "dictation/records.hpp"

namespace zandrel::dictation {

// Steps 3 to 5 of a dictation, under the capture lock.
struct CaptureTake {
  enum class Kind { Taken, Poisoned, NoStream };
  Kind kind = Kind::Taken;
  std::string error;           // Poisoned: the lock error's text; NoStream: the capture's last open error, if any
  std::vector<float> samples;  // 16 kHz mono
  bool callback_seen = false;  // the input callback delivered audio during this recording
  bool input_lost = false;     // the microphone went away: the samples end where it did
  bool newer_started = false;  // a newer recording started before this take: the window saved is also its
};

struct CaptureDiagnostics {
  std::string device;                                  // the active device's name
  std::optional<std::string> device_request;           // what the stream was opened with; none: the default
  std::optional<std::uint64_t> elapsed_since_start_ms;  // since the recording started, when known
  std::uint64_t ticks_since_start = 0;                 // input callbacks since the recording started
};

struct RebuildResult {
  enum class Kind { Rebuilt, Aborted, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // Rebuilt: the new stream's device name; Failed: the error text
};

struct EngineRun {
  std::string text;
  std::optional<std::string> language;
  std::optional<std::uint64_t> server_ms;
};

// A copy of the active engine, taken under the engine lock and used without it.
class Engine {
 public:
  virtual ~Engine() = default;
  [[nodiscard]] virtual std::string_view backend() const = 0;  // "cloud" or "local"
  virtual Result<EngineRun> transcribe(std::vector<float> samples) = 0;
};

// The settings the bodies read, from a fresh snapshot at each call.
struct DictationSettings {
  float input_gain = 1.0F;
  bool dictionary_enabled = true;
  std::optional<std::string> cloud_provider;
  std::string model;
  bool auto_enhance_prompt = false;
  bool copy_to_clipboard = false;
  bool show_overlay = true;
  bool auto_hide_overlay_when_idle = false;
};

class DictationHost {
 public:
  virtual ~DictationHost() = default;

  // ---- capture ----
  virtual CaptureTake take_recording() = 0;
  // The probes of the microphone recovery, each under the capture lock for the read only. A poisoned
  // lock reads as no stream.
  virtual std::optional<CaptureDiagnostics> capture_diagnostics() = 0;
  struct Activity {
    bool has_stream = false;
    std::uint64_t ticks_since_start = 0;
  };
  virtual Activity stream_activity() = 0;
  virtual bool callback_fired() = 0;
  struct Readiness {
    bool has_stream = false;
    std::uint64_t callback_count = 0;
  };
  virtual Readiness capture_ready() = 0;
  // Rebuilds the input stream (on the blocking pool, waiting for it); never replaces a stream that is
  // recording (Aborted).
  virtual RebuildResult rebuild_stream(const std::optional<std::string>& device_request,
                                       const std::optional<std::string>& excluded_device) = 0;
  // Makes the next recording start rebuild the input stream.
  virtual void request_stream_rebuild() = 0;

  // ---- engine, vocabulary, rewriting ----
  // A copy of the active engine; nullptr when none is loaded; the busy text after the lock's 15 s.
  virtual Result<std::unique_ptr<Engine>> lock_transcriber() = 0;
  // While the start-up model load still runs, waits for it to end (bounded); true when it ran and has
  // ended, false when none was running or the wait ran out.
  virtual bool wait_for_startup_model() = 0;
  virtual std::string apply_vocabulary(std::string_view text, bool enabled) = 0;
  // The service's rewrite ("standard" or "prompt"), untrimmed, or the user-facing error text.
  virtual Result<std::string> request_polish(std::string_view text, std::string_view mode) = 0;

  // ---- history ----
  virtual Result<std::optional<std::string>> last_transcription_text() = 0;
  virtual Status add_history_record(const std::string& text, const std::string& model) = 0;
  // A dictation delivered with text: its History entry is awaited from the windows, and made by the
  // application itself when it does not come in time. `duration_seconds` is the recording's length.
  virtual void await_history_record(const DictationResult& result, std::uint64_t duration_seconds) = 0;

  // ---- settings, windows, events ----
  virtual DictationSettings settings() = 0;
  // Hides the window labelled `main`; false when it does not exist.
  virtual bool hide_widget() = 0;
  // Shows it again the way the widget commands do (dictation) or with a plain show (polish).
  virtual void surface_widget() = 0;
  virtual void show_widget() = 0;
  virtual EventSink& events() = 0;
};

}  // namespace zandrel::dictation
