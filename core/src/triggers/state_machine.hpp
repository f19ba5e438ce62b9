#pragma once
// The recording-trigger state machine: the chord state (keys held, the two trigger flags, the menu
// mask) and what its changes do: the trigger events for the windows (`push-to-talk-start`,
// `push-to-talk-stop`, `toggle-recording-start`, `toggle-recording-stop`), the cues, the foreground
// capture, the menu mask, the release watchdog and the release work. `push-to-talk-stop` carries null,
// or {"discard":true} when the recording was part of another shortcut (chord.hpp) and must be dropped.
//
// The widget hears trigger events only once its page has loaded and says it takes them
// (`widget_ready`); until then a start sent would go unheard while the chord is held. So a chord that
// starts a recording before then is held: no start event and no cue go out, and the recording starts
// when the widget is ready, running until the chord's release as any other. A chord that ends before
// the widget is ready recorded nothing; the widget is told once it is ready (`shortcut-not-ready`),
// unless that is more than `kNotReadyNoticeLimit` later. With `widget_ready_at_start` (no page that
// announces itself, as in tests) the widget takes events from the start.
//
// It lives on the listener's sequence (a `SerialWorker`): every member but the flag readers runs there,
// and checks that it does; nothing else writes the state, so it holds no lock. It holds the chords
// themselves (their texts and parsed keys). The flag readers (`push_to_talk_active`, `toggle_active`,
// `menu_mask_sent`) may be called from any thread and see the state as of the last completed step. What
// it calls (the windows, cues, foreground capture) must return at once.

#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/latch.hpp"
#include "base/serial_worker.hpp"
#include "triggers/chord.hpp"
#include "triggers/release.hpp"
#include "triggers/services.hpp"
#include "triggers/watchdog.hpp"

namespace zandrel::triggers {

inline constexpr std::string_view kShortcutNotReadyEvent = "shortcut-not-ready";
inline constexpr std::uint64_t kNotReadyNoticeLimitMs = 60'000;

struct InstantStopTimings {
  std::int64_t instant_stop_ms = 100;
  std::uint64_t instant_stop_streak = 3;
  std::int64_t watchdog_min_hold_ms = 800;
};

struct MachineDeps {
  TriggerWindows* windows = nullptr;       // null: no events
  ForegroundCapture* foreground = nullptr;  // null: nothing remembered
  RecordingCues* cues = nullptr;            // null: no cues
  MenuMask* menu_mask = nullptr;            // null: no mask is injected
  ReleaseAudio* audio = nullptr;            // the device tag of a report; null: "unavailable"
  TriggerTelemetry& telemetry;
  ReleaseWork& release;
  ReleaseWatchdog& watchdog;
  SerialWorker& sequence;  // the one this machine lives on
  Clock& clock;
  InstantStopTimings timings{};
  bool widget_ready_at_start = true;
  // Pending while a push-to-talk chord is held (null: nobody asks): a paste of an earlier dictation
  // waits for it, as the chord's keys held down would turn its Ctrl+V into another shortcut.
  WorkLatch* held = nullptr;
};

class ChordMachine {
 public:
  explicit ChordMachine(MachineDeps deps) : d_(deps), widget_ready_(deps.widget_ready_at_start) {}
  ~ChordMachine();
  ChordMachine(const ChordMachine&) = delete;
  ChordMachine& operator=(const ChordMachine&) = delete;

  // ---- On the sequence ----
  void handle_key_event(std::string_view name, bool pressed);
  // A new chord (its text, none: unset) ends the recording it drives silently and forgets the keys held.
  void set_push_to_talk_combo(const std::optional<std::string>& key);
  void set_toggle_recording_combo(const std::optional<std::string>& key);
  [[nodiscard]] const std::optional<std::string>& push_to_talk_key() const;
  [[nodiscard]] const std::optional<std::string>& toggle_recording_key() const;
  [[nodiscard]] const Chords& chords() const;
  void release_push_to_talk();
  void toggle_recording();
  // The widget's page takes trigger events (each load of it says so once): a recording held for it
  // starts now, and a press it missed is told.
  void widget_ready();
  // Ends an active push-to-talk (as a release) and an active toggle recording (event, stop cue and a
  // release with the reason "listener paused"), and forgets the keys held.
  void pause();
  // Ends push-to-talk silently and forgets the keys held (a stop); `reset` clears the toggle flag too
  // (a start of a listener that already runs).
  void stop();
  void reset();
  void clear_pressed_keys();
  // The watchdog's report of a missed release of the activation `activation_ms` belongs to.
  void watchdog_released(std::uint64_t activation_ms, std::uint64_t first_released_ms);
  // The watchdog's telemetry step: a streak of releases read within `instant_stop_ms` of the activation
  // is logged, and reported once per process.
  void report_watchdog_stop(std::uint64_t first_released_ms);
  [[nodiscard]] const std::set<std::string>& pressed_keys() const;

  // ---- Any thread ----
  [[nodiscard]] bool push_to_talk_active() const { return ptt_active_.load(); }
  [[nodiscard]] bool toggle_active() const { return toggle_active_.load(); }
  [[nodiscard]] bool menu_mask_sent() const { return mask_sent_.load(); }

 private:
  void activate_push_to_talk();
  void end_push_to_talk(TriggerChange end);  // Stop or Discard
  void start_toggle();
  void stop_toggle(std::string_view reason);
  // A trigger's start: the target window remembered, the widget shown, and the start announced now or,
  // before the widget takes trigger events, held for it (`unheard`, with `held_line` logged).
  void begin_recording(std::string_view event, bool& unheard, std::string_view held_line);
  // The start event and cue of a recording the widget hears of (now, or once it is ready).
  void announce_start(std::string_view event);
  // A recording whose start the widget never heard ended: it recorded nothing.
  StopCue end_unheard(bool& unheard, bool told);
  void publish();
  // Reports a step that runs off the sequence (a fault of the caller's: the state has one writer).
  void check_sequence() const;
  bool main_exists();
  Status emit(std::string_view event, std::string payload = "null");
  std::uint64_t now_ms() const;

  MachineDeps d_;
  std::optional<std::string> push_to_talk_key_;
  std::optional<std::string> toggle_recording_key_;
  Chords chords_;
  ChordState state_;
  bool widget_ready_;
  bool held_counted_ = false;  // counted into `held`
  // A push-to-talk or toggle start not sent yet: it waits for the widget to be ready.
  bool push_to_talk_unheard_ = false;
  bool toggle_unheard_ = false;
  // When a chord ended that the widget never heard of (0: none since the widget was last told).
  std::uint64_t missed_press_ms_ = 0;
  std::uint64_t activation_ms_ = 0;
  std::uint64_t instant_streak_ = 0;
  bool instant_reported_ = false;
  std::atomic<bool> ptt_active_{false};
  std::atomic<bool> toggle_active_{false};
  std::atomic<bool> mask_sent_{false};
};

}  // namespace zandrel::triggers
