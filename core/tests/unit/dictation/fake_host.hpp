/*
 * Lets a test drive the whole Pipeline without devices, a model or a network. FakeHost answers
 * each call from fields the test sets beforehand and notes what it was asked, and PipelineFixture
 * joins it to the window, keyboard and clipboard fakes of DeliveryFixture. A test changes the
 * script, runs the pipeline, then reads the recorded lists, the sink and the delivery fakes. The
 * defaults describe an ordinary dictation, so a test sets only what differs. FakeHost's own fields
 * have no lock, so calls from several threads must be ordered by the test.
 */
#pragma once
// A scripted application for the pipeline tests: a recording, capture probes, an engine, vocabulary,
// the polish service, the history, settings, the widget and the events.

#include <algorithm>
#include <deque>
#include <functional>

#include "base/event_sink.hpp"
#include "base/executor.hpp"
#include "delivery_fixture.hpp"
#include "dictation/pipeline.hpp"

namespace zandrel::dictation::test {

// An engine whose whole behaviour is the callback it was given, errors included. backend() returns
// a view into this object, so the view must not be kept longer than the engine.
class FakeEngine final : public Engine {
 public:
  FakeEngine(std::string backend, std::function<Result<EngineRun>(std::vector<float>)> run)
      : backend_(std::move(backend)), run_(std::move(run)) {}
  std::string_view backend() const override { return backend_; }
  Result<EngineRun> transcribe(std::vector<float> samples) override { return run_(std::move(samples)); }

 private:
  std::string backend_;
  std::function<Result<EngineRun>(std::vector<float>)> run_;
};

class FakeHost final : public DictationHost {
 public:
  // ---- script ----
  CaptureTake take;
  std::optional<CaptureDiagnostics> diagnostics;
  std::deque<Activity> activities;  // consumed per call; the last one repeats
  bool fired = false;
  // Consumed like the queues around it; when empty, a rebuild fails with "no device".
  std::deque<RebuildResult> rebuilds;
  std::deque<Readiness> readiness;  // consumed per call; the last one repeats
  std::optional<std::string> engine_busy;  // every lock attempt is busy
  // With {1, 2} the first two attempts fail with "busy" and the third gets the engine. engine_busy
  // is checked first and fails every attempt with its own text.
  std::vector<int> busy_calls;             // these lock attempts (1-based) are busy
  int lock_calls = 0;
  std::string engine_backend = "local";  // "" = no engine
  // The start-up model load: what it installs for a dictation that waited for it (none: no load runs).
  std::optional<std::string> engine_after_startup_load;
  int startup_waits = 0;
  std::function<Result<EngineRun>(std::vector<float>)> engine_run = [](std::vector<float>) {
    return Result<EngineRun>(EngineRun{"hello world", std::nullopt, std::nullopt});
  };
  std::function<std::string(std::string_view)> vocabulary = [](std::string_view t) { return std::string(t); };
  // Left unset, a polish request fails with the sign-in message.
  std::function<Result<std::string>(std::string_view, std::string_view)> polish;
  Result<std::optional<std::string>> last_text = std::optional<std::string>{};
  std::optional<std::string> history_error;
  DictationSettings config;
  bool widget_exists = true;

  // ---- what happened ----
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> rebuild_calls;
  int rebuild_requests = 0;
  int diagnostics_calls = 0;
  std::vector<std::size_t> engine_sample_counts;
  std::vector<std::string> polish_inputs;
  std::vector<std::pair<std::string, std::string>> history;
  std::vector<std::pair<DictationResult, std::uint64_t>> awaited;  // records awaited from the windows
  std::vector<std::string> widget_calls;
  RecordingEventSink sink;

  // Hands out a copy and leaves the script in place, so a second take returns the same recording.
  CaptureTake take_recording() override { return take; }
  std::optional<CaptureDiagnostics> capture_diagnostics() override {
    ++diagnostics_calls;
    return diagnostics;
  }
  Activity stream_activity() override { return next(activities, Activity{}); }
  bool callback_fired() override { return fired; }
  Readiness capture_ready() override { return next(readiness, Readiness{}); }
  RebuildResult rebuild_stream(const std::optional<std::string>& req, const std::optional<std::string>& excluded) override {
    // Noted before the answer is chosen, so failed rebuilds are listed too.
    rebuild_calls.emplace_back(req, excluded);
    return next(rebuilds, RebuildResult{RebuildResult::Kind::Failed, "no device"});
  }
  void request_stream_rebuild() override { ++rebuild_requests; }
  bool wait_for_startup_model() override {
    ++startup_waits;
    if (!engine_after_startup_load) return false;
    // The load takes effect through engine_backend, which the next lock reads. With engine_backend
    // "" and a start-up load of "local", the first lock gives null, this wait returns true and the
    // second lock gives an engine.
    engine_backend = *engine_after_startup_load;
    return true;
  }
  // Each attempt is counted before anything can fail, which makes the numbers in busy_calls
  // 1-based. An error means the lock was not gained; success with a null pointer means that no
  // engine is loaded.
  Result<std::unique_ptr<Engine>> lock_transcriber() override {
    ++lock_calls;
    if (engine_busy) return fail(*engine_busy);
    if (std::find(busy_calls.begin(), busy_calls.end(), lock_calls) != busy_calls.end()) return fail("busy");
    if (engine_backend.empty()) return std::unique_ptr<Engine>();
    // The engine calls back into this host, so it must not outlive it. engine_run is looked up
    // when transcribe is called, and the sample count is stored first, so a failing run is counted
    // as well.
    return std::unique_ptr<Engine>(std::make_unique<FakeEngine>(engine_backend, [this](std::vector<float> s) {
      engine_sample_counts.push_back(s.size());
      return engine_run(std::move(s));
    }));
  }
  std::string apply_vocabulary(std::string_view text, bool enabled) override {
    return enabled ? vocabulary(text) : std::string(text);
  }
  Result<std::string> request_polish(std::string_view text, std::string_view mode) override {
    // Stored before the checks, so a refused request still shows what would have been sent.
    polish_inputs.emplace_back(text);
    if (!polish) return fail("Sign in to use Polish");
    return polish(text, mode);
  }
  Result<std::optional<std::string>> last_transcription_text() override { return last_text; }
  Status add_history_record(const std::string& text, const std::string& model) override {
    if (history_error) return fail(*history_error);
    history.emplace_back(text, model);
    return ok();
  }
  void await_history_record(const DictationResult& result, std::uint64_t duration_seconds) override {
    awaited.emplace_back(result, duration_seconds);
  }
  DictationSettings settings() override { return config; }
  bool hide_widget() override {
    // The call is noted even when there is no widget to hide; only the return value tells the two
    // apart.
    widget_calls.push_back("hide");
    return widget_exists;
  }
  void surface_widget() override { widget_calls.push_back("surface"); }
  void show_widget() override { widget_calls.push_back("show"); }
  EventSink& events() override { return sink; }

 private:
  template <class T>
  static T next(std::deque<T>& q, T fallback) {
    // The last entry is never popped: {A, B} gives A, B, B and so on, so code that polls may ask
    // more often than the script is long. The fallback is used only for a queue that was empty
    // from the start.
    if (q.empty()) return fallback;
    T v = q.front();
    if (q.size() > 1) q.pop_front();
    return v;
  }
};

// Seconds of a steady tone loud enough to pass every check.
inline std::vector<float> tone(double seconds, float level = 0.3F) {
  // tone(2.0) gives 32,000 samples; a fraction of a sample is cut off. The sign flips on each one
  // while the size stays the same, so both the peak and the RMS equal level.
  std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = (i % 2 == 0) ? level : -level;
  return s;
}

// The windows, target, captures, clock and delivery come from the base class and so exist before
// the members here that are bound to them. For the same reason foreground and pipeline must stay
// below the members they use.
struct PipelineFixture : DeliveryFixture {
  FakeHost host;
  InlineExecutor blocking;
  DictationState state;
  WorkLatch tail;  // releases still capturing the tail
  ForegroundCapture foreground{windows, target, captures, blocking};
  Pipeline pipeline{host, delivery, foreground, blocking, clock, state, tail};

  PipelineFixture() {
    host.take.samples = tone(2.0);
    host.take.callback_seen = true;
    host.config.model = "tiny.en";
    // Set directly, so delivery has a target window without a foreground capture having run.
    target.saved = kEditor;
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    // Name and payload are joined by a space, so one comparison checks the order and the content
    // of the events.
    for (const auto& e : host.sink.events()) out.push_back(e.name + " " + e.payload);
    return out;
  }
};

}  // namespace zandrel::dictation::test
