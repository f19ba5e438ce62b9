#pragma once
// The key listener: watches the whole desktop's keyboard and mouse buttons through a
// global input source and turns chord changes into the trigger events for the windows. Everything it
// keeps lives on one sequence, a `SerialWorker` that is its only writer:
//   - the lifecycle (listener_lifecycle.cpp): starting and stopping the input source are jobs on the
//     sequence; the source's reports (installed, ended) and the time limits of a start come back to it
//     as jobs too, so a start that waits for its source never holds up a stop or a key;
//   - the chords and the chord judgement with its effects (chord.hpp, state_machine.hpp);
//   - the status the windows query. The sequence publishes the status and the chords as one snapshot
//     after every change; readers on other threads copy it.
// Around it: the release work (release.hpp: the recording's tail as a `ScheduledTask`, the capture stop
// as a job on the pool, counted in and out of the tail latch the dictation side waits on) and the
// release watchdog (watchdog.hpp, a `ScheduledTask` while push-to-talk is held).
// Log target: zandrel_desktop_lib::utils::push_to_talk.
//
// One listener exists per process (the setup owns it). Threads: the source's own, which only forwards
// events; the sequence, owned and joined by the destructor; nothing else is started: the watchdog and
// the tail checks run on the scheduler, the capture stops on the pool. Every public operation may be
// called from any thread but the start, which waits for its source and so must not be called from the
// listener's own sequence (from inside one of its trigger events); nothing calls back while holding a
// lock: the windows hear of a start on the caller's thread once the start has ended, and a
// `stop_listener` that arrives while a start waits for its source is applied when the start ends,
// without waiting for it.
//
// Mends of the listener's lifecycle kept here:
// - A start that arrives while a stopped source is still winding down waits (at most `stale_wait`) for
//   it to end and then starts afresh; it never answers "running" for a listener that is going away. Each
//   start is a generation of its own: a callback of an older source cannot touch the newer one's state.
// - Overlapping releases count themselves in and out of the tail latch one by one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/executor.hpp"
#include "base/latch.hpp"
#include "base/locks.hpp"
#include "base/scheduler.hpp"
#include "base/serial_worker.hpp"
#include "platform/global_input.hpp"
#include "platform/physical_keys.hpp"
#include "triggers/key_names.hpp"
#include "triggers/listener_texts.hpp"
#include "triggers/release.hpp"
#include "triggers/services.hpp"
#include "triggers/state_machine.hpp"
#include "triggers/watchdog.hpp"

namespace zandrel::triggers {

inline constexpr std::string_view kRecorderKeyEvent = "shortcut-recorder-key";

// The status the windows can query (`get_ptt_listener_status`).
struct ListenerStatus {
  std::string state = "idle";  // "idle", "starting", "installed", "failed", "stopped"; "unknown"
  std::optional<std::string> last_error;
  std::uint32_t hook_thread_id = 0;
  bool hook_handle_present = false;
  std::optional<std::uint64_t> last_key_event_ms;
  std::optional<std::string> hotkey_backend;
  bool hotkey_supported = true;
  std::optional<std::string> hotkey_detail;
  std::optional<std::string> display_server;
  std::optional<std::string> desktop_session;
  std::optional<std::string> push_to_talk_key;
  std::optional<std::string> toggle_recording_key;
  bool paused = false;
  std::uint64_t hook_callback_panics = 0;
};

// The platform facts of the permission status command.
struct HotkeyPlatformInfo {
  std::optional<std::string> hotkey_backend;
  std::optional<std::string> hotkey_detail;
  std::optional<std::string> display_server;
  std::optional<std::string> desktop_session;
  bool hotkey_supported = true;
};

struct ListenerTimings {
  std::chrono::milliseconds install_timeout{6000};
  std::chrono::milliseconds stale_wait{2000};
  std::chrono::milliseconds tail_limit{300};
  std::chrono::milliseconds tail_poll{40};
  std::chrono::milliseconds watchdog_poll{25};
  std::int64_t watchdog_min_hold_ms = 800;
  std::int64_t instant_stop_ms = 100;
  std::uint64_t instant_stop_streak = 3;
};

// What the listener uses. Pointers may be null where noted; the rest must outlive the listener.
struct ListenerDeps {
  std::function<std::unique_ptr<platform::GlobalInputSource>()> make_source;
  platform::PhysicalKeyState* physical = nullptr;  // null: chords cannot be judged, no watchdog release
  TriggerWindows* windows = nullptr;
  ForegroundCapture* foreground = nullptr;        // null: nothing remembered
  RecordingCues* cues = nullptr;                  // null: no cues
  ReleaseAudio* audio = nullptr;                  // null: no capture registered
  MenuMask* menu_mask = nullptr;                  // null: no mask is injected
  TriggerTelemetry* telemetry = nullptr;          // null: the process's
  // The hand-off "the tail is in": every release counts itself in and out; null: nobody waits for it.
  WorkLatch* tail = nullptr;
  // The hand-off "a push-to-talk chord is held" (state_machine.hpp); null: nobody waits for it.
  WorkLatch* held = nullptr;
  Scheduler* scheduler = nullptr;  // required: the watchdog and the tail checks run on it
  Executor* pool = nullptr;        // required: the capture stops run on it
  Clock* clock = nullptr;          // null: the scheduler's
  platform::DesktopSession session;  // reported in the status
  ListenerTimings timings;
  // false: the widget's page says when it takes trigger events (`widget_ready`), and chord starts wait
  // for it (state_machine.hpp).
  bool widget_ready_at_start = true;
};

// How a start ended.
enum class ListenerStart {
  Running,     // the listener was started, or already ran (it was then reset)
  NoChordSet,  // neither chord is set: nothing was started
  Failed,      // see `StartOutcome::error`
};

struct StartOutcome {
  ListenerStart kind = ListenerStart::Failed;
  // Failed: the text also given in the status and sent with `ptt-hook-error`.
  std::string error;
  [[nodiscard]] bool running() const { return kind == ListenerStart::Running; }
};

class KeyListener {
 public:
  explicit KeyListener(ListenerDeps deps);
  ~KeyListener();
  KeyListener(const KeyListener&) = delete;
  KeyListener& operator=(const KeyListener&) = delete;

  // ---- Lifecycle ----
  // Running when the listener was started or already runs (it is then reset: both trigger flags and
  // the pressed keys cleared, status "installed"); NoChordSet, starting nothing, when no chord is set.
  // Failed when the source cannot be installed or does not report within the install timeout, or when
  // a previous source does not end within `stale_wait`; the status is then "failed" and
  // `ptt-hook-error` went out with the same text. One start runs at a time; a second one waits for it.
  StartOutcome start_keyboard_listener();
  // Sets the stop flag, ends push-to-talk silently, forgets the pressed keys, reports "stopped" and asks
  // the source to quit. Does not wait for the source.
  void stop_listener();
  // Ignores input until resumed; ends an active push-to-talk (as a release) and an active toggle
  // recording (event, stop cue and a release with the reason "listener paused"). Meanwhile a press of
  // a side mouse button goes to the windows as `kRecorderKeyEvent` (payload: its name as a JSON
  // string), for the shortcut recorder that paused the listener.
  void pause_listener();
  // Clears the paused flag and forgets the pressed keys.
  void resume_listener();
  // The paused flag itself: the dashboard's close handler takes it with an atomic swap.
  std::atomic<bool>& paused_flag() { return paused_; }

  [[nodiscard]] ListenerStatus listener_status() const;
  [[nodiscard]] HotkeyPlatformInfo hotkey_platform_info() const;

  // ---- Chords ----
  void set_push_to_talk_combo(const std::optional<std::string>& key);
  void set_toggle_recording_combo(const std::optional<std::string>& key);
  [[nodiscard]] std::optional<std::string> push_to_talk_key() const;
  [[nodiscard]] std::optional<std::string> toggle_recording_key() const;
  [[nodiscard]] Combo ptt_combo() const;
  [[nodiscard]] Combo toggle_combo() const;
  [[nodiscard]] std::string get_push_to_talk_display() const;
  [[nodiscard]] std::string get_toggle_recording_display() const;

  // ---- The state machine, each step run on the sequence (these return once it has run) ----
  void handle_key_event(std::string_view name, bool pressed);
  void release_push_to_talk();
  void toggle_recording();
  void clear_pressed_keys();
  // The widget's page takes trigger events; queued to the sequence, returns at once.
  void widget_ready();

  // ---- Release work and watchdog ----
  void begin_release(std::string_view reason);
  // Returns once the sequence has run what it was given, the watchdog has ended and every release has
  // finished (tests and benchmarks wait on this; it waits as long as push-to-talk is held).
  void wait_for_background_work();

  // ---- Observation ----
  [[nodiscard]] bool push_to_talk_active() const { return machine_.push_to_talk_active(); }
  [[nodiscard]] bool toggle_active() const { return machine_.toggle_active(); }
  [[nodiscard]] bool watchdog_running() const { return watchdog_.running(); }
  [[nodiscard]] bool menu_mask_sent() const { return machine_.menu_mask_sent(); }
  [[nodiscard]] std::set<std::string> pressed_keys();
  // Key events the sequence has taken (judged or dropped).
  [[nodiscard]] std::uint64_t key_events_taken() const { return events_taken_.load(); }
  // Waits until the sequence has taken `count` events or `timeout` passes; true when it has.
  bool wait_for_key_events(std::uint64_t count, std::chrono::milliseconds timeout);
  // Jobs queued or running on the sequence.
  [[nodiscard]] std::size_t sequence_pending() const { return sequence_.pending(); }

 private:
  // One start of the listener: its source and whether it has reported its end.
  struct Session {
    std::uint64_t generation = 0;
    std::unique_ptr<platform::GlobalInputSource> source;
    bool ended = false;
  };
  struct Emit {
    std::string event;
    std::string payload;
  };
  // How a start ended, with what the windows are told once it has.
  struct Settled {
    StartOutcome outcome;
    std::vector<Emit> emits;
  };
  // A start that waits for a source: the stopped one to end, or the new one to report its install.
  struct PendingStart {
    enum class Waiting { OldSource, Install };
    Waiting waiting = Waiting::Install;
    std::uint64_t generation = 0;  // of the source waited for
    bool needs_mouse = false;
    std::promise<Settled> promise;
    std::shared_future<Settled> done = promise.get_future().share();
    ScheduledTask limit;  // the stale wait or the install timeout, on the sequence
  };
  // What a start job found: how the start ended, or the start to wait for (this caller's own, or one
  // already under way: the caller tries again once it has ended).
  struct StartStep {
    std::optional<Settled> settled;
    std::shared_future<Settled> wait;
    bool own = false;
  };
  // The status and the chords as the sequence last published them.
  struct Snapshot {
    ListenerStatus status;
    Combo push_to_talk;
    Combo toggle_recording;
  };
  struct KeyWaiter {
    std::uint64_t count;
    std::shared_ptr<std::promise<void>> reached;
  };

  // ---- On the sequence: the lifecycle (listener_lifecycle.cpp) ----
  StartStep begin_start();
  StartStep launch_source();
  void drop_ended_session();
  void on_install_report(std::uint64_t generation, const Result<platform::InputInstall>& report);
  void on_source_ended(std::uint64_t generation, const std::optional<std::string>& crash);
  void on_start_limit(std::uint64_t generation);
  StartOutcome fail_start(std::string message);
  Settled finish_start(StartOutcome outcome);
  void apply_stop();
  // ---- On the sequence: status and keys (listener.cpp) ----
  void set_status(std::string state, std::optional<std::string> error, std::uint32_t thread_id, bool handle);
  void publish();
  void take_key_event(std::uint64_t generation, const std::string& key, bool pressed);
  void offer_to_recorder(std::uint64_t generation, const std::string& key);
  // ---- Any thread ----
  void on_key(std::uint64_t generation, std::string_view key, bool pressed);
  void emit_all(std::vector<Emit> emits);
  std::uint64_t now_ms() const;

  ListenerDeps deps_;
  Clock& clock_;
  ProcessTelemetry process_telemetry_;
  TriggerTelemetry& telemetry_;

  // Read on any thread: the paused flag, the generation whose key events are judged (0: none, as when
  // stopped), the newest key event's time (-1: none yet), and counters.
  std::atomic<bool> paused_{false};
  std::atomic<std::uint64_t> accepting_{0};
  std::atomic<std::int64_t> last_key_ms_{-1};
  std::atomic<std::uint64_t> panic_counter_{0};
  std::atomic<std::uint64_t> events_taken_{0};
  RwValue<Snapshot> snapshot_;

  // The sequence's own: the lifecycle and the status it publishes.
  ListenerStatus status_;
  std::shared_ptr<Session> session_;
  std::shared_ptr<PendingStart> pending_;
  std::vector<Emit> start_emits_;  // of the start in progress
  std::uint64_t generation_ = 0;
  bool running_ = false;
  bool stopped_ = false;
  bool stop_pending_ = false;  // a stop arrived during a start
  std::vector<KeyWaiter> key_waiters_;

  ReleaseWork release_;
  ReleaseWatchdog watchdog_;
  SerialWorker sequence_;
  ChordMachine machine_;  // lives on sequence_
};

}  // namespace zandrel::triggers
