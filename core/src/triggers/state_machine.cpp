/*
 * Turns key events into recording starts and stops for a held chord (push-to-talk) and a toggle
 * chord. Each event goes through `judge_key`, which gets the state and returns a step; `publish`
 * then mirrors the state for other threads before the step's effects run. A start reveals the
 * widget, emits an event and plays a cue; a stop begins a release and emits its own event. A start
 * that comes before `widget_ready` is only marked unheard, to be announced or reported as missed
 * later. The state belongs to `d_.sequence`, so the watchdog's callback posts there instead of
 * touching it.
 */
#include "triggers/state_machine.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

#include "base/json.hpp"
#include "base/log.hpp"
#include "triggers/listener_texts.hpp"

namespace zandrel::triggers {

void ChordMachine::check_sequence() const {
  // Once the sequence has stopped, another thread may touch the state, as in a teardown. Otherwise
  // a wrong thread is logged, and the assert ends the process where asserts are compiled in.
  if (d_.sequence.on_worker() || d_.sequence.stopped()) return;
  log::error(kLogTarget, "The chord state was touched off its sequence");
  assert(false && "ChordMachine runs on its sequence only");
}

ChordMachine::~ChordMachine() {
  // Gives back a count still held, so whoever waits on the latch is not left waiting for a chord
  // whose machine is gone.
  if (held_counted_ && d_.held) d_.held->done();
}

void ChordMachine::publish() {
  // Only a change touches the latch, so this machine holds 0 or 1 counts in it however often
  // `publish` runs.
  if (d_.held && held_counted_ != state_.push_to_talk_active) {
    held_counted_ = state_.push_to_talk_active;
    if (held_counted_) d_.held->add();
    else d_.held->done();
  }
  ptt_active_.store(state_.push_to_talk_active);
  toggle_active_.store(state_.toggle_active);
  mask_sent_.store(state_.mask_sent);
}

std::uint64_t ChordMachine::now_ms() const {
  const std::int64_t ms = d_.clock.unix_millis();
  // A clock set before 1970 reads as 0 instead of wrapping to a huge unsigned value.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool ChordMachine::main_exists() { return d_.windows && d_.windows->main_window_exists(); }

Status ChordMachine::emit(std::string_view event, std::string payload) {
  // Having no windows counts as success, so callers log no failed emit.
  if (!d_.windows) return ok();
  return d_.windows->emit(event, std::move(payload));
}

void ChordMachine::handle_key_event(std::string_view name, bool pressed) {
  check_sequence();
  const ChordStep step = judge_key(state_, chords_, name, pressed);
  // Published before the effects, so a thread that reacts to an emitted event already reads the
  // new state.
  publish();
  if (step.send_menu_mask && d_.menu_mask) d_.menu_mask->send();
  if (step.push_to_talk == TriggerChange::Start) activate_push_to_talk();
  // Push-to-talk ends before a toggle starts: when one step carries both, the old recording's
  // release is already open when `announce_start` cuts the tails.
  if (step.push_to_talk == TriggerChange::Stop || step.push_to_talk == TriggerChange::Discard)
    end_push_to_talk(step.push_to_talk);
  if (step.toggle == TriggerChange::Start) start_toggle();
  if (step.toggle == TriggerChange::Stop) stop_toggle("toggle stop");
}

void ChordMachine::activate_push_to_talk() {
  log::info(kLogTarget, "Push-to-talk activated");
  activation_ms_ = now_ms();
  // The start time doubles as the activation's id and is captured by value. If a chord starts at
  // 1000 and another at 1500, a late report carrying 1000 no longer matches `activation_ms_` and
  // is dropped.
  const std::uint64_t activation = activation_ms_;
  d_.watchdog.start(chords_.push_to_talk, activation, [this, activation](std::uint64_t first_released) {
    // Runs on the scheduler: the state changes on the sequence only.
    d_.sequence.post([this, activation, first_released] { watchdog_released(activation, first_released); });
  });
  begin_recording("push-to-talk-start", push_to_talk_unheard_,
                  "Push-to-talk is held before the widget takes trigger events: it records once the widget is ready");
}

void ChordMachine::begin_recording(std::string_view event, bool& unheard, std::string_view held_line) {
  if (d_.foreground) d_.foreground->capture_foreground_async();
  if (d_.windows) d_.windows->reveal_widget_for_notification();
  // Without a main window the press is neither announced nor marked for later.
  if (!main_exists()) return;
  if (!widget_ready_) {
    log::info(kLogTarget, "{}", held_line);
    // This is the caller's own flag, so the two chords wait independently; `widget_ready` or the
    // chord's end clears it.
    unheard = true;
    return;
  }
  announce_start(event);
}

void ChordMachine::announce_start(std::string_view event) {
  // The last recording's tail ends at this press: from here on the stream records the new one.
  d_.release.cut_tails();
  // Only the toggle's failed event is logged; the start cue plays either way.
  if (auto sent = emit(event); !sent && event == "toggle-recording-start")
    log::error(kLogTarget, "Failed to emit toggle-recording-start: {}", sent.error().message);
  if (d_.cues) d_.cues->play_recording_cue("start");
}

StopCue ChordMachine::end_unheard(bool& unheard, bool told) {
  // The exchange consumes the mark, so one unheard start is settled once. No mark means the stop
  // cue may play.
  if (!std::exchange(unheard, false)) return StopCue::Play;
  log::info(kLogTarget, "The shortcut ended before the widget took trigger events: nothing was recorded");
  // 0 stands for "no missed press", so a clock reading of 0 is stored as 1.
  if (told) missed_press_ms_ = std::max<std::uint64_t>(now_ms(), 1);
  return StopCue::Silent;
}

void ChordMachine::widget_ready() {
  check_sequence();
  widget_ready_ = true;
  if (!main_exists()) return;
  // The exchange comes first so the mark is cleared even when the chord is no longer active. A
  // combo change, for one, drops the active state but leaves the mark, which must not start a
  // later recording.
  if (std::exchange(push_to_talk_unheard_, false) && state_.push_to_talk_active) {
    log::info(kLogTarget, "The widget takes trigger events: the push-to-talk held since before starts recording");
    announce_start("push-to-talk-start");
  }
  if (std::exchange(toggle_unheard_, false) && state_.toggle_active) {
    log::info(kLogTarget, "The widget takes trigger events: the toggle recording asked for before starts");
    announce_start("toggle-recording-start");
  }
  if (const std::uint64_t missed = std::exchange(missed_press_ms_, 0); missed != 0) {
    const std::uint64_t now = now_ms();
    // The wall clock can be set back; `now < missed` is tested first because the subtraction would
    // then wrap. Such a press counts as recent.
    if (now < missed || now - missed <= kNotReadyNoticeLimitMs) (void)emit(kShortcutNotReadyEvent);
  }
}

// A discarded recording ends like any other (its tail, the stop cue, the capture stopped), but the
// widget is told to drop it: nothing is transcribed, pasted or kept, and the focus stays where the
// other shortcut put it.
void ChordMachine::end_push_to_talk(TriggerChange end) {
  log::info(kLogTarget, "Push-to-talk deactivated");
  const bool discard = end == TriggerChange::Discard;
  if (discard) log::info(kLogTarget, "Push-to-talk recording discarded: another key or a mouse button was pressed with the chord");
  d_.watchdog.stop();
  // A discarded press was not meant as a recording, so it leaves no missed-press notice.
  const StopCue cue = end_unheard(push_to_talk_unheard_, !discard);
  // The release enters the tail latch before the stop event goes out; in the other order, a
  // listener reacting to the event could find nothing to wait for.
  d_.release.begin(discard ? "shortcut discarded" : "shortcut release", cue);
  if (main_exists()) (void)emit("push-to-talk-stop", discard ? R"({"discard":true})" : "null");
}

void ChordMachine::release_push_to_talk() {
  check_sequence();
  if (!state_.push_to_talk_active) return;
  // Cleared and published before the ending work, so a second call returns at the check above.
  state_.push_to_talk_active = false;
  publish();
  end_push_to_talk(state_.push_to_talk_shortcut ? TriggerChange::Discard : TriggerChange::Stop);
}

void ChordMachine::start_toggle() {
  log::info(kLogTarget, "Toggle recording: starting");
  begin_recording("toggle-recording-start", toggle_unheard_,
                  "Toggle recording asked for before the widget takes trigger events: it starts once the widget is ready");
}

void ChordMachine::stop_toggle(std::string_view reason) {
  log::info(kLogTarget, "Toggle recording: stopping");
  d_.release.begin(reason, end_unheard(toggle_unheard_, true));
  if (main_exists()) {
    if (auto sent = emit("toggle-recording-stop"); !sent)
      log::error(kLogTarget, "Failed to emit toggle-recording-stop: {}", sent.error().message);
  }
}

// Does by call what the toggle chord does by key: flips the state, publishes it, then takes the
// same start or stop path.
void ChordMachine::toggle_recording() {
  check_sequence();
  state_.toggle_active = !state_.toggle_active;
  publish();
  if (state_.toggle_active) {
    start_toggle();
  } else {
    stop_toggle("toggle stop");
  }
}

void ChordMachine::pause() {
  check_sequence();
  release_push_to_talk();
  if (state_.toggle_active) {
    state_.toggle_active = false;
    publish();
    log::info(kLogTarget, "Listener paused during toggle recording: stopping");
    // Bypasses `end_unheard`, so a toggle cut off by a pause leaves no missed-press notice.
    const bool unheard = std::exchange(toggle_unheard_, false);
    d_.release.begin("listener paused", unheard ? StopCue::Silent : StopCue::Play);
    if (main_exists() && !unheard) {
      (void)emit("toggle-recording-stop");
      if (d_.cues) d_.cues->play_recording_cue("stop");
    }
  }
  // Keys held at the pause no longer count as down afterwards.
  clear_pressed_keys();
}

// Ends push-to-talk in the state alone: no release begins, and no event or cue goes out. The
// toggle's state is left as it was.
void ChordMachine::stop() {
  check_sequence();
  state_.push_to_talk_active = false;
  d_.watchdog.stop();
  clear_pressed_keys();
}

void ChordMachine::reset() {
  check_sequence();
  // Must come before `stop`, whose `clear_pressed_keys` publishes both changes at once.
  state_.toggle_active = false;
  stop();
}

// Callers that change `state_` just before rely on the `publish` at the end; without it the
// atomics and the held latch would keep the old values.
void ChordMachine::clear_pressed_keys() {
  check_sequence();
  state_.pressed.clear();
  state_.mask_sent = false;
  publish();
}

// A chord held during the change is dropped without a release or a stop event, and the watchdog
// stops because it was started with the old keys.
void ChordMachine::set_push_to_talk_combo(const std::optional<std::string>& key) {
  check_sequence();
  push_to_talk_key_ = key;
  chords_.push_to_talk = parse_combo(key);
  state_.push_to_talk_active = false;
  d_.watchdog.stop();
  clear_pressed_keys();
}

void ChordMachine::set_toggle_recording_combo(const std::optional<std::string>& key) {
  check_sequence();
  toggle_recording_key_ = key;
  chords_.toggle_recording = parse_combo(key);
  state_.toggle_active = false;
  clear_pressed_keys();
}

// Like the getters below, returns a reference into state that the sequence changes: read it there,
// and copy what must be kept.
const std::optional<std::string>& ChordMachine::push_to_talk_key() const {
  check_sequence();
  return push_to_talk_key_;
}

const std::optional<std::string>& ChordMachine::toggle_recording_key() const {
  check_sequence();
  return toggle_recording_key_;
}

const Chords& ChordMachine::chords() const {
  check_sequence();
  return chords_;
}

const std::set<std::string>& ChordMachine::pressed_keys() const {
  check_sequence();
  return state_.pressed;
}

void ChordMachine::watchdog_released(std::uint64_t activation_ms, std::uint64_t first_released_ms) {
  check_sequence();
  // A report that arrives after this activation ended (a key-up, a pause, a new chord) changes nothing.
  if (!state_.push_to_talk_active || activation_ms != activation_ms_) return;
  // The watchdog found the chord up while the state still has it active, so the pressed set is out
  // of date and is emptied before the recording ends.
  clear_pressed_keys();
  log::info(kLogTarget, "PTT release watchdog detected released shortcut");
  report_watchdog_stop(first_released_ms);
  release_push_to_talk();
}

void ChordMachine::report_watchdog_stop(std::uint64_t first_released_ms) {
  check_sequence();
  // Taking the time out leaves 0, so one activation is judged at most once.
  const std::uint64_t activation = std::exchange(activation_ms_, 0);
  if (activation == 0) return;
  const std::uint64_t now = now_ms();
  const std::uint64_t last_held = (now == 0 || now < activation) ? 0 : now - activation;
  // Prefers the moment the polls first read the keys as up. With activation at 1000, now at 1400
  // and first release at 1120, `last_held` is 400 and `inferred` is 120; a first release of 0
  // falls back to 400.
  const std::uint64_t inferred =
      first_released_ms == 0 ? last_held : (first_released_ms > activation ? first_released_ms - activation : 0);
  // A long enough hold breaks the streak. Chords ended by a key event do not come through here, so
  // they neither add to it nor reset it.
  if (inferred >= static_cast<std::uint64_t>(d_.timings.instant_stop_ms)) {
    instant_streak_ = 0;
    return;
  }
  const std::uint64_t streak = ++instant_streak_;
  log::info(kLogTarget,
            "PTT release watchdog stopped recording {}ms after activation (polls read released at {}ms, streak: {})",
            last_held, inferred, streak);
  // Reported at most once by this machine: the streak goes on counting, but `instant_reported_`
  // stays set.
  if (streak < d_.timings.instant_stop_streak || instant_reported_) return;
  instant_reported_ = true;

  const std::string device = d_.audio ? d_.audio->input_device_tag() : std::string("unavailable");
  std::string combo;
  // Joins the keys in the container's order, so keys A and B give "A+B".
  for (const auto& k : chords_.push_to_talk) combo += (combo.empty() ? "" : "+") + k;
  d_.telemetry.report_ux_failure(
      "hotkey.watchdog_instant_stop", "hotkey", {{"audio.input_device", device}},
      {{"watchdog.streak", json::Value(streak)},
       {"watchdog.last_held_ms", json::Value(last_held)},
       {"watchdog.release_inferred_ms", json::Value(inferred)},
       {"watchdog.threshold_ms", json::Value(d_.timings.instant_stop_ms)},
       {"watchdog.min_hold_ms", json::Value(d_.timings.watchdog_min_hold_ms)},
       {"ptt.combo", json::Value(combo)}});
}

}  // namespace zandrel::triggers
