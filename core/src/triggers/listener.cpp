// The key listener's sequence, its published status and chords, and the key events it takes. The
// lifecycle is in listener_lifecycle.cpp, the chord judgement in chord.cpp and its effects in
// state_machine.cpp; the release work in release.cpp, the watchdog in watchdog.cpp.

#include "triggers/listener.hpp"

#include <utility>

#include "base/debug_text.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "utils/hotkey.hpp"

namespace zandrel::triggers {
namespace {

// Carries key events from the input source's thread to the chord machine and runs state changes on
// the one sequence that owns the state. A key is checked against the accepted generation and the
// paused flag, queued as a job, and checked again when the job runs, because a stop or pause can
// come in between. Chord setters change the machine and publish status and chords as one snapshot,
// which the getters copy without queueing. The paused flag, key time and counters are atomics
// beside that snapshot, laid over it when the status is read.
ReleaseTimings release_timings(const ListenerTimings& t) { return ReleaseTimings{t.tail_limit, t.tail_poll}; }

}  // namespace

// Initialisation follows the declaration order in the class: the machine comes last because it is
// handed the release work, the watchdog and the sequence. The watchdog's condition names the
// machine before it is built, so it must not run during construction. Scheduler and pool are
// dereferenced unchecked and must not be null.
KeyListener::KeyListener(ListenerDeps deps)
    : deps_(std::move(deps)),
      clock_(deps_.clock ? *deps_.clock : deps_.scheduler->clock()),
      telemetry_(deps_.telemetry ? *deps_.telemetry : process_telemetry_),
      release_(ReleaseDeps{deps_.audio, deps_.cues, deps_.tail, *deps_.scheduler, *deps_.pool,
                           release_timings(deps_.timings)}),
      watchdog_(*deps_.scheduler, deps_.physical, [this] { return !paused_.load() && machine_.push_to_talk_active(); },
                WatchdogTimings{deps_.timings.watchdog_poll, deps_.timings.watchdog_min_hold_ms}),
      sequence_("ptt-keys", *deps_.scheduler),
      machine_(MachineDeps{deps_.windows, deps_.foreground, deps_.cues, deps_.menu_mask, deps_.audio, telemetry_,
                           release_, watchdog_, sequence_, clock_,
                           InstantStopTimings{deps_.timings.instant_stop_ms, deps_.timings.instant_stop_streak,
                                              deps_.timings.watchdog_min_hold_ms},
                           deps_.widget_ready_at_start, deps_.held}) {
  status_.hotkey_backend = deps_.session.hotkey_backend.empty()
                               ? std::nullopt
                               : std::optional<std::string>(deps_.session.hotkey_backend);
  status_.hotkey_supported = deps_.session.hotkey_supported;
  status_.hotkey_detail = deps_.session.hotkey_detail;
  status_.display_server = deps_.session.display_server;
  status_.desktop_session = deps_.session.desktop_session;
  // Gives readers the platform facts before anything else is published; both chords start empty.
  snapshot_.set(Snapshot{status_, {}, {}});
}

KeyListener::~KeyListener() {
  watchdog_.close();
  std::shared_ptr<Session> session;
  std::shared_ptr<PendingStart> pending;
  // Session and pending start are only taken out here and dealt with outside the sequence. The
  // source's end report waits for a job on this sequence, so joining the source from inside a job
  // would deadlock. With `pending_` emptied, a late end report or time limit finds no start to
  // settle.
  sequence_.run_and_wait([&] {
    stopped_ = true;
    accepting_.store(0);
    session = std::move(session_);
    pending = std::move(pending_);  // nobody can be waiting for it any more
  });
  if (pending) pending->limit.cancel();
  if (session && session->source) {
    session->source->request_quit();
    session->source->join();
  }
  // Comes after the join, while the sequence still runs, because the source's last report needs
  // it.
  watchdog_.stop();
  // What the sequence was given still runs (a release among it is begun); then it ends. The release
  // work's own destructor ends the tails still being captured and waits for their capture stops.
  sequence_.stop();
}

// ---- Status: the sequence's copy, published with the chords as one snapshot ----

void KeyListener::set_status(std::string state, std::optional<std::string> error, std::uint32_t thread_id,
                             bool handle) {
  // Replaces the four lifecycle fields together and leaves the platform facts alone. Passing no
  // error clears an earlier one, as when "failed" is followed by "starting".
  status_.state = std::move(state);
  status_.last_error = std::move(error);
  status_.hook_thread_id = thread_id;
  status_.hook_handle_present = handle;
  publish();
}

// Runs on the sequence, since it reads the machine and `status_`. The key texts are filled into
// the copy only, and one `set` keeps them in step with the parsed chords.
void KeyListener::publish() {
  Snapshot s{status_, machine_.chords().push_to_talk, machine_.chords().toggle_recording};
  s.status.push_to_talk_key = machine_.push_to_talk_key();
  s.status.toggle_recording_key = machine_.toggle_recording_key();
  snapshot_.set(std::move(s));
}

std::uint64_t KeyListener::now_ms() const {
  const std::int64_t ms = clock_.unix_millis();
  // A clock before 1970 gives 0; the bare cast would turn -5 into 18446744073709551611.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

ListenerStatus KeyListener::listener_status() const {
  ListenerStatus out = snapshot_.get().status;
  // A stamp of -1 means no key yet and leaves the field empty.
  if (const std::int64_t stamp = last_key_ms_.load(); stamp >= 0) out.last_key_event_ms = static_cast<std::uint64_t>(stamp);
  out.paused = paused_.load();
  out.hook_callback_panics = panic_counter_.load();
  return out;
}

HotkeyPlatformInfo KeyListener::hotkey_platform_info() const {
  const ListenerStatus s = snapshot_.get().status;
  return HotkeyPlatformInfo{s.hotkey_backend, s.hotkey_detail, s.display_server, s.desktop_session, s.hotkey_supported};
}

void KeyListener::emit_all(std::vector<Emit> emits) {
  if (!deps_.windows) return;
  for (auto& e : emits) (void)deps_.windows->emit(e.event, std::move(e.payload));
}

// ---- Key events ----

void KeyListener::on_key(std::uint64_t generation, std::string_view key, bool pressed) {
  // An exception, such as a failed allocation while copying the key, must not escape into the
  // source's thread. It is counted and that event is lost.
  try {
    // Dropped here when stopped, for an older source and while paused: the sequence never sees them.
    if (generation != accepting_.load()) return;
    // While paused the dashboard records a new chord. Its page never sees the side mouse buttons (the
    // web view keeps them for itself), so their presses are handed to it from here.
    if (paused_.load()) {
      // Only presses are offered; releases and other keys are dropped. None of them moves the last
      // key time or the count of taken events.
      if (pressed && (key == "Mouse4" || key == "Mouse5"))
        sequence_.post([this, generation, key = std::string(key)] { offer_to_recorder(generation, key); });
      return;
    }
    last_key_ms_.store(static_cast<std::int64_t>(now_ms()));
    // The name is copied because the job can outlive the view passed in.
    sequence_.post([this, generation, key = std::string(key), pressed] { take_key_event(generation, key, pressed); });
  } catch (...) {
    panic_counter_.fetch_add(1);
  }
}

void KeyListener::take_key_event(std::uint64_t generation, const std::string& key, bool pressed) {
  // Drops events that were queued before a stop, a pause or a newer source took effect.
  if (!stopped_ && !paused_.load() && generation == accepting_.load()) {
    try {
      machine_.handle_key_event(key, pressed);
    } catch (const std::exception& e) {
      const std::string message = fmt::format("Keyboard event worker panicked: {}", e.what());
      log::error(kLogTarget, "{}", message);
      telemetry_.add_breadcrumb(
          "hotkey", message,
          {{"thread", json::Value("keyboard_worker")}, {"hook.panic_count", json::Value(panic_counter_.load())}});
    } catch (...) {
      log::error(kLogTarget, "Keyboard event worker panicked: unknown failure");
    }
  }
  // Dropped events count too, so waiters measure deliveries, not judgements. With 4 taken before,
  // this one makes 5: a waiter for 5 is woken and removed, one for 6 stays. Removal matters, as
  // setting a promise twice throws.
  const std::uint64_t taken = events_taken_.fetch_add(1) + 1;
  std::erase_if(key_waiters_, [taken](KeyWaiter& w) {
    if (taken < w.count) return false;
    w.reached->set_value();
    return true;
  });
}

void KeyListener::offer_to_recorder(std::uint64_t generation, const std::string& key) {
  // Checked again because the listener may have been resumed or stopped since the press was
  // queued.
  if (stopped_ || !paused_.load() || generation != accepting_.load() || !deps_.windows) return;
  (void)deps_.windows->emit(kRecorderKeyEvent, json::to_string(json::Value(key)));
}

bool KeyListener::wait_for_key_events(std::uint64_t count, std::chrono::milliseconds timeout) {
  if (events_taken_.load() >= count) return true;
  auto reached = std::make_shared<std::promise<void>>();
  auto done = reached->get_future();
  // Counting and registering both happen on the sequence, so no event can slip between the check
  // and the entry in the list. After a timeout the entry stays behind, which is why the promise is
  // shared and not local to this call.
  const bool queued = sequence_.try_post([this, count, reached] {
    if (events_taken_.load() >= count) {
      reached->set_value();
    } else {
      key_waiters_.push_back({count, reached});
    }
  });
  if (!queued) return events_taken_.load() >= count;
  return done.wait_for(timeout) == std::future_status::ready;
}

void KeyListener::pause_listener() {
  log::info(kLogTarget, "Pausing push-to-talk listener");
  // Set before the job is queued, so key events still waiting ahead of it are dropped, not judged.
  paused_.store(true);
  sequence_.run_and_wait([this] { machine_.pause(); });
}

void KeyListener::resume_listener() {
  log::info(kLogTarget, "Resuming push-to-talk listener");
  paused_.store(false);
  // Releases during the pause were never seen; without this, a key held when it began would still
  // count as down.
  sequence_.run_and_wait([this] { machine_.clear_pressed_keys(); });
}

// ---- Chords: held by the machine, written in one step on the sequence, read from the snapshot ----

void KeyListener::set_push_to_talk_combo(const std::optional<std::string>& key) {
  sequence_.run_and_wait([&] {
    log::info(kLogTarget, "Setting push-to-talk key to: {}", debug::option(key));
    machine_.set_push_to_talk_combo(key);
    // Published within the same job, so a getter called after the setter returns sees the new
    // chord.
    publish();
  });
}

void KeyListener::set_toggle_recording_combo(const std::optional<std::string>& key) {
  sequence_.run_and_wait([&] {
    log::info(kLogTarget, "Setting toggle-recording key to: {}", debug::option(key));
    machine_.set_toggle_recording_combo(key);
    publish();
  });
}

std::optional<std::string> KeyListener::push_to_talk_key() const { return snapshot_.get().status.push_to_talk_key; }
std::optional<std::string> KeyListener::toggle_recording_key() const {
  return snapshot_.get().status.toggle_recording_key;
}
Combo KeyListener::ptt_combo() const { return snapshot_.get().push_to_talk; }
Combo KeyListener::toggle_combo() const { return snapshot_.get().toggle_recording; }

std::string KeyListener::get_push_to_talk_display() const {
  // Read once, so the test and the label use the same value even if a setter runs in between.
  const auto key = push_to_talk_key();
  return key ? utils::hotkey::display_label(*key) : std::string(kNotConfigured);
}

std::string KeyListener::get_toggle_recording_display() const {
  const auto key = toggle_recording_key();
  return key ? utils::hotkey::display_label(*key) : std::string(kNotConfigured);
}

// ---- State machine, release work ----

void KeyListener::handle_key_event(std::string_view name, bool pressed) {
  sequence_.run_and_wait([&] { machine_.handle_key_event(name, pressed); });
}

void KeyListener::release_push_to_talk() {
  sequence_.run_and_wait([this] { machine_.release_push_to_talk(); });
}

void KeyListener::toggle_recording() {
  sequence_.run_and_wait([this] { machine_.toggle_recording(); });
}

void KeyListener::clear_pressed_keys() {
  sequence_.run_and_wait([this] { machine_.clear_pressed_keys(); });
}

void KeyListener::widget_ready() {
  sequence_.post([this] { machine_.widget_ready(); });
}

std::set<std::string> KeyListener::pressed_keys() {
  std::set<std::string> out;
  sequence_.run_and_wait([&] { out = machine_.pressed_keys(); });
  return out;
}

// Goes straight to the release work without passing through the sequence or touching the machine's
// chord state.
void KeyListener::begin_release(std::string_view reason) { release_.begin(reason); }

// Each stage can feed another: a queued key may start the watchdog, and its report is a job that
// may begin a release. The stages are therefore drained in that order, and the loop repeats until
// one look finds all three idle.
void KeyListener::wait_for_background_work() {
  for (;;) {
    sequence_.run_and_wait([] {});
    watchdog_.wait_idle();
    sequence_.run_and_wait([] {});  // the watchdog's report, when it had one
    release_.wait_idle();
    if (sequence_.pending() == 0 && !watchdog_.running() && release_.in_flight() == 0) return;
  }
}

}  // namespace zandrel::triggers
