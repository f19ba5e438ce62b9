#pragma once
// The key listener: watches the whole desktop's keyboard and the two extra mouse buttons through a
// global input source, judges every key event against the push-to-talk and toggle-recording chords, and
// turns the changes into the trigger events for the windows (`push-to-talk-start`, `push-to-talk-stop`,
// `toggle-recording-start`, `toggle-recording-stop`). When a chord-triggered recording ends, a release
// worker of its own captures the recording's tail and ends the audio intake; while push-to-talk is held,
// a watchdog reads the chord's keys physically and releases push-to-talk when a key-up was missed.
// Log target: zandrel_desktop_lib::utils::push_to_talk.
//
// One listener exists per process (the setup owns it). Threads, all owned and joined (by `start`, when it
// replaces an ended source, and by the destructor): the source's thread, which only forwards events; the
// key-event worker, which judges them one at a time in arrival order; the watchdog while push-to-talk is
// held; one release worker per release. Every public operation may be called from any thread; none
// calls back while holding a lock of its own.
//
// Mends of the listener's lifecycle kept here:
// - A start that arrives while a stopped source is still winding down waits (at most `stale_wait`) for
//   it to end and then starts afresh; it never answers "running" for a listener that is going away. Each
//   start is a generation of its own: a callback of an older source cannot touch the newer one's state.
// - Overlapping release workers count themselves in the release-in-progress flag (release_flag.hpp).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/locks.hpp"
#include "base/result.hpp"
#include "platform/global_input.hpp"
#include "platform/physical_keys.hpp"
#include "triggers/key_names.hpp"
#include "triggers/release_flag.hpp"
#include "triggers/services.hpp"

namespace zandrel::triggers {

inline constexpr std::string_view kLogTarget = "zandrel_desktop_lib::utils::push_to_talk";
inline constexpr std::string_view kNoKeysMessage = "No shortcut keys configured - user must set at least one";
inline constexpr std::string_view kInstallTimeout = "Timed out waiting for keyboard hook installation.";
inline constexpr std::string_view kThreadPanicked = "Keyboard hook thread panicked";
inline constexpr std::string_view kMouseHookMissing =
    "Mouse shortcut hook could not be installed. Keyboard shortcuts are still available.";
inline constexpr std::string_view kNotConfigured = "Not configured";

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
  ReleaseInProgress* release = nullptr;           // null: the process's flag
  Clock* clock = nullptr;                         // null: the system clock
  platform::DesktopSession session;               // reported in the status
  ListenerTimings timings;
};

class KeyListener {
 public:
  explicit KeyListener(ListenerDeps deps);
  ~KeyListener();
  KeyListener(const KeyListener&) = delete;
  KeyListener& operator=(const KeyListener&) = delete;

  // ---- Lifecycle ----
  // True when the listener was started or already runs (it is then reset: both trigger flags and the
  // pressed keys cleared, status "installed"); false, starting nothing, when no chord is set. An error
  // when the source cannot be installed or does not report within the install timeout, or when a
  // previous source does not end within `stale_wait`; the status is then "failed" and `ptt-hook-error`
  // went out with the same text.
  Result<bool> start_keyboard_listener();
  // Sets the stop flag, ends push-to-talk silently, forgets the pressed keys, reports "stopped" and asks
  // the source to quit. Does not wait.
  void stop_listener();
  // Ignores input until resumed; ends an active push-to-talk (as a release) and an active toggle
  // recording (event, stop cue and a release worker with the reason "listener paused").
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

  // ---- State machine (the key-event worker calls handle_key_event) ----
  void handle_key_event(std::string_view name, bool pressed);
  void release_push_to_talk();
  void toggle_recording();
  void clear_pressed_keys();

  // ---- Release worker and watchdog ----
  void spawn_release_worker(std::string_view reason);
  // Joins every finished release worker and the watchdog when it has ended (tests wait on this).
  void wait_for_background_work();

  // ---- Observation ----
  [[nodiscard]] bool push_to_talk_active() const { return ptt_active_.load(); }
  [[nodiscard]] bool toggle_active() const { return toggle_active_.load(); }
  [[nodiscard]] bool watchdog_running() const { return watchdog_running_.load(); }
  [[nodiscard]] bool menu_mask_sent() const { return mask_sent_.load(); }
  [[nodiscard]] std::set<std::string> pressed_keys() const;
  // Key events the worker has taken off the channel (judged or dropped).
  [[nodiscard]] std::uint64_t key_events_taken() const { return events_taken_.load(); }
  // Waits until the worker has taken `count` events or `timeout` passes; true when it has.
  bool wait_for_key_events(std::uint64_t count, std::chrono::milliseconds timeout) const;

  // The watchdog's telemetry step (public for its tests).
  void report_watchdog_stop(std::uint64_t first_released_ms);

 private:
  struct Channel;
  struct Session;

  void set_status(std::string state, std::optional<std::string> error, std::uint32_t thread_id, bool handle);
  void touch_last_key_event();
  void emit_hook_error(std::string_view message);
  Status emit(std::string_view event);
  bool main_exists();
  std::uint64_t now_ms() const;

  void on_key(std::uint64_t generation, std::string_view key, bool pressed);
  void on_ended(std::uint64_t generation, const std::optional<std::string>& crash);
  void worker_loop(std::shared_ptr<Channel> channel);
  bool retire_session(std::unique_lock<std::mutex>& lifecycle);

  void activate_push_to_talk();
  void start_watchdog();
  void watchdog_loop();
  void release_worker(std::string reason);

  ListenerDeps deps_;
  Clock& clock_;
  TriggerTelemetry& telemetry_;
  ReleaseInProgress& release_;

  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> ptt_active_{false};
  std::atomic<bool> toggle_active_{false};
  std::atomic<bool> watchdog_running_{false};
  std::atomic<bool> mask_sent_{false};
  std::atomic<bool> shutting_down_{false};
  std::atomic<std::uint64_t> panic_counter_{0};
  std::atomic<std::uint64_t> activation_ms_{0};
  std::atomic<std::uint64_t> instant_streak_{0};
  std::atomic<bool> instant_reported_{false};

  RwValue<std::optional<std::string>> ptt_key_;
  RwValue<std::optional<std::string>> toggle_key_;
  RwValue<Combo> ptt_combo_;
  RwValue<Combo> toggle_combo_;
  mutable std::mutex pressed_mutex_;
  std::set<std::string> pressed_;

  mutable std::shared_mutex status_mutex_;
  ListenerStatus status_core_;

  // Lifecycle: the current source, its worker and channel.
  std::mutex lifecycle_mutex_;
  std::unique_ptr<Session> session_;
  std::atomic<std::uint64_t> generation_{0};
  // The sending end: the channel of the current generation, or none.
  mutable std::shared_mutex sender_mutex_;
  std::shared_ptr<Channel> sender_;
  std::uint64_t sender_generation_ = 0;

  mutable std::mutex events_mutex_;
  mutable std::condition_variable events_cv_;
  std::atomic<std::uint64_t> events_taken_{0};

  std::mutex watchdog_mutex_;
  std::thread watchdog_thread_;
  std::mutex release_mutex_;
  struct ReleaseThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<ReleaseThread> release_threads_;
};

}  // namespace zandrel::triggers
