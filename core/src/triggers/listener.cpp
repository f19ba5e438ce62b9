// The key listener's lifecycle, status and chords. The chord judgement is in chord.cpp and its effects
// in state_machine.cpp; the release work in release.cpp, the watchdog in watchdog.cpp.

#include "triggers/listener.hpp"

#include <utility>

#include "base/debug_text.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "utils/hotkey.hpp"

namespace zandrel::triggers {
namespace {

std::string json_string(std::string_view text) {
  std::string out;
  json::append_escaped(out, text);
  return out;
}

ReleaseTimings release_timings(const ListenerTimings& t) { return ReleaseTimings{t.tail_limit, t.tail_poll}; }

}  // namespace

// One start of the listener: its source and what the source reported.
struct KeyListener::Session {
  std::uint64_t generation = 0;
  std::unique_ptr<platform::GlobalInputSource> source;
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Result<platform::InputInstall>> install;
  bool ended = false;

  bool wait_ended(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return ended; });
  }
};

KeyListener::KeyListener(ListenerDeps deps)
    : deps_(std::move(deps)),
      clock_(deps_.clock ? *deps_.clock : deps_.scheduler->clock()),
      telemetry_(deps_.telemetry ? *deps_.telemetry : process_telemetry_),
      release_(ReleaseDeps{deps_.audio, deps_.cues, deps_.tail, *deps_.scheduler, *deps_.pool,
                           release_timings(deps_.timings)}),
      watchdog_(*deps_.scheduler, deps_.physical,
                [this] { return !stop_.load() && !paused_.load() && !shutting_down_.load() && machine_.push_to_talk_active(); },
                WatchdogTimings{deps_.timings.watchdog_poll, deps_.timings.watchdog_min_hold_ms}),
      sequence_("ptt-keys"),
      machine_(MachineDeps{deps_.windows, deps_.foreground, deps_.cues, deps_.menu_mask, deps_.audio, telemetry_,
                           release_, watchdog_, sequence_, clock_,
                           InstantStopTimings{deps_.timings.instant_stop_ms, deps_.timings.instant_stop_streak,
                                              deps_.timings.watchdog_min_hold_ms}}) {
  status_core_.hotkey_backend = deps_.session.hotkey_backend.empty()
                                    ? std::nullopt
                                    : std::optional<std::string>(deps_.session.hotkey_backend);
  status_core_.hotkey_supported = deps_.session.hotkey_supported;
  status_core_.hotkey_detail = deps_.session.hotkey_detail;
  status_core_.display_server = deps_.session.display_server;
  status_core_.desktop_session = deps_.session.desktop_session;
}

KeyListener::~KeyListener() {
  shutting_down_.store(true);
  stop_.store(true);
  std::shared_ptr<Session> session;
  {
    std::lock_guard life(lifecycle_mutex_);
    session = std::move(session_);
  }
  if (session && session->source) {
    session->source->request_quit();
    session->source->join();
  }
  watchdog_.close();
  watchdog_.stop();
  // What the sequence was given still runs (a release among it is begun); then it ends. The release
  // work's own destructor ends the tails still being captured and waits for their capture stops.
  sequence_.stop();
}

// ---- Status ----

void KeyListener::set_status(std::string state, std::optional<std::string> error, std::uint32_t thread_id,
                             bool handle) {
  std::unique_lock lock(status_mutex_);
  status_core_.state = std::move(state);
  status_core_.last_error = std::move(error);
  status_core_.hook_thread_id = thread_id;
  status_core_.hook_handle_present = handle;
}

std::uint64_t KeyListener::now_ms() const {
  const std::int64_t ms = clock_.unix_millis();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void KeyListener::touch_last_key_event() {
  const std::uint64_t now = now_ms();
  std::unique_lock lock(status_mutex_);
  status_core_.last_key_event_ms = now;
}

ListenerStatus KeyListener::listener_status() const {
  ListenerStatus out;
  {
    std::shared_lock lock(status_mutex_);
    out = status_core_;
  }
  out.push_to_talk_key = push_to_talk_key();
  out.toggle_recording_key = toggle_recording_key();
  out.paused = paused_.load();
  out.hook_callback_panics = panic_counter_.load();
  return out;
}

HotkeyPlatformInfo KeyListener::hotkey_platform_info() const {
  std::shared_lock lock(status_mutex_);
  return HotkeyPlatformInfo{status_core_.hotkey_backend, status_core_.hotkey_detail, status_core_.display_server,
                            status_core_.desktop_session, status_core_.hotkey_supported};
}

// ---- Lifecycle ----

StartOutcome KeyListener::start_keyboard_listener() {
  const auto ptt = push_to_talk_key();
  const auto toggle = toggle_recording_key();
  if (!ptt && !toggle) {
    log::info(kLogTarget, "{}", kNoKeysMessage);
    set_status("idle", std::nullopt, 0, false);
    return StartOutcome{ListenerStart::NoChordSet, {}};
  }

  std::vector<Emit> emits;
  std::unique_lock life(lifecycle_mutex_);
  lifecycle_cv_.wait(life, [&] { return !starting_; });
  starting_ = true;
  StartOutcome outcome = start_locked(life, emits);
  starting_ = false;
  const bool stop_now = std::exchange(stop_pending_, false);
  life.unlock();
  lifecycle_cv_.notify_all();

  // The windows hear of the start with no lock held.
  if (deps_.windows)
    for (auto& e : emits) (void)deps_.windows->emit(e.event, std::move(e.payload));
  if (stop_now) apply_stop();
  return outcome;
}

StartOutcome KeyListener::start_locked(std::unique_lock<std::mutex>& life, std::vector<Emit>& emits) {
  const auto fail_with = [&](std::string message) {
    log::error(kLogTarget, "{}", message);
    set_status("failed", message, 0, false);
    emits.push_back({"ptt-hook-error", json_string(message)});
    return StartOutcome{ListenerStart::Failed, std::move(message)};
  };

  // A source that was stopped, failed or ended on its own is let go first; one that is still winding
  // down after a stop gets a bounded time to end, so this start never mistakes it for a running one.
  if (session_ && (stop_.load() || !running_.load())) {
    const std::shared_ptr<Session> old = session_;
    if (old->source) old->source->request_quit();
    life.unlock();
    const bool ended = !old->source || old->wait_ended(deps_.timings.stale_wait);
    if (ended && old->source) old->source->join();
    life.lock();
    if (!ended) return fail_with("The previous keyboard listener did not stop in time; try again.");
    if (session_ == old) session_.reset();
  }

  if (running_.exchange(true)) {
    log::info(kLogTarget, "Keyboard listener already running — resuming");
    stop_.store(false);
    life.unlock();
    sequence_.run_and_wait([this] { machine_.reset(); });
    life.lock();
    std::unique_lock lock(status_mutex_);
    status_core_.state = "installed";
    status_core_.last_error.reset();
    return StartOutcome{ListenerStart::Running, {}};
  }

  const auto ptt = push_to_talk_key();
  const auto toggle = toggle_recording_key();
  stop_.store(false);
  set_status("starting", std::nullopt, 0, false);
  log::info(kLogTarget, "Starting keyboard listener (push-to-talk: {}, toggle: {}, test: None)", debug::option(ptt),
            debug::option(toggle));
  const bool needs_mouse = combo_needs_mouse_hook(ptt) || combo_needs_mouse_hook(toggle);

  const std::uint64_t generation = generation_.fetch_add(1) + 1;
  auto session = std::make_shared<Session>();
  session->generation = generation;
  Session* raw = session.get();

  const auto fail_start = [&](std::string message) {
    running_.store(false);
    accepting_.store(0);
    if (session->source) session_ = session;  // let go by the next start
    return fail_with(std::move(message));
  };

  // Making and installing the source may take seconds: without the lock, so a stop is not held up.
  life.unlock();
  session->source = deps_.make_source ? deps_.make_source() : nullptr;
  bool started = false;
  std::string start_error;
  if (session->source) {
    platform::InputCallbacks callbacks;
    callbacks.on_installed = [raw](Result<platform::InputInstall> report) {
      std::lock_guard lock(raw->mutex);
      if (!raw->install) raw->install = std::move(report);
      raw->cv.notify_all();
    };
    callbacks.on_key = [this, generation](std::string_view key, bool pressed) { on_key(generation, key, pressed); };
    callbacks.on_ended = [this, raw, generation](const std::optional<std::string>& crash) {
      on_ended(generation, crash);
      std::lock_guard lock(raw->mutex);
      raw->ended = true;
      raw->cv.notify_all();
    };
    // Key events of this generation are judged from its first one on.
    accepting_.store(generation);
    if (auto begun = session->source->start(std::move(callbacks)); begun) {
      started = true;
    } else {
      start_error = begun.error().message;
    }
  }
  std::optional<Result<platform::InputInstall>> report;
  if (started) {
    std::unique_lock lock(raw->mutex);
    raw->cv.wait_for(lock, deps_.timings.install_timeout, [&] { return raw->install.has_value() || raw->ended; });
    report = raw->install;
  }
  life.lock();

  if (!session->source) return fail_start("Keyboard hook could not be installed. Push-to-talk is unavailable.");
  if (!started) {
    session->source.reset();
    return fail_start(start_error);
  }
  if (!report) {
    session->source->request_quit();
    return fail_start(std::string(kInstallTimeout));
  }
  if (!*report) return fail_start(report->error().message);

  session_ = std::move(session);
  const auto& install = **report;
  set_status("installed", std::nullopt, install.thread_id, install.keyboard || install.mouse);
  if (!install.mouse) {
    log::warn(kLogTarget, "Mouse button watch unavailable; mouse shortcuts unavailable");
    if (needs_mouse) emits.push_back({"ptt-hook-error", json_string(kMouseHookMissing)});
  }
  emits.push_back({"ptt-hook-installed", "null"});
  return StartOutcome{ListenerStart::Running, {}};
}

void KeyListener::on_key(std::uint64_t generation, std::string_view key, bool pressed) {
  try {
    if (stop_.load() || paused_.load()) return;
    touch_last_key_event();
    if (generation != accepting_.load()) return;
    sequence_.post([this, generation, key = std::string(key), pressed] { take_key_event(generation, key, pressed); });
  } catch (...) {
    panic_counter_.fetch_add(1);
  }
}

void KeyListener::take_key_event(std::uint64_t generation, const std::string& key, bool pressed) {
  if (!stop_.load() && !paused_.load() && generation == accepting_.load()) {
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
  {
    std::lock_guard lock(events_mutex_);
    events_taken_.fetch_add(1);
  }
  events_cv_.notify_all();
}

void KeyListener::on_ended(std::uint64_t generation, const std::optional<std::string>& crash) {
  // A source of an earlier start never touches the state of the current one.
  if (generation != generation_.load()) return;
  running_.store(false);
  std::uint64_t current = generation;
  accepting_.compare_exchange_strong(current, 0);
  if (stop_.load()) set_status("stopped", std::nullopt, 0, false);
  if (crash) {
    log::error(kLogTarget, "{}: {}", kThreadPanicked, *crash);
    set_status("failed", std::string(kThreadPanicked), 0, false);
  }
}

bool KeyListener::wait_for_key_events(std::uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(events_mutex_);
  return events_cv_.wait_for(lock, timeout, [&] { return events_taken_.load() >= count; });
}

void KeyListener::stop_listener() {
  log::info(kLogTarget, "Stopping push-to-talk listener");
  {
    std::lock_guard life(lifecycle_mutex_);
    if (starting_) {
      // The start in progress applies it once it ends; this caller does not wait for it.
      stop_pending_ = true;
      return;
    }
  }
  apply_stop();
}

void KeyListener::apply_stop() {
  stop_.store(true);
  sequence_.run_and_wait([this] { machine_.stop(); });
  set_status("stopped", std::nullopt, 0, false);
  std::shared_ptr<Session> session;
  {
    std::lock_guard life(lifecycle_mutex_);
    session = session_;
  }
  if (session && session->source) session->source->request_quit();
}

void KeyListener::pause_listener() {
  log::info(kLogTarget, "Pausing push-to-talk listener");
  paused_.store(true);
  sequence_.run_and_wait([this] { machine_.pause(); });
}

void KeyListener::resume_listener() {
  log::info(kLogTarget, "Resuming push-to-talk listener");
  paused_.store(false);
  sequence_.run_and_wait([this] { machine_.clear_pressed_keys(); });
}

// ---- Chords ----

void KeyListener::set_push_to_talk_combo(const std::optional<std::string>& key) {
  ptt_key_.write([&](std::optional<std::string>& stored) {
    log::info(kLogTarget, "Setting push-to-talk key to: {}", debug::option(key));
    stored = key;
  });
  Combo combo = parse_combo(ptt_key_.get());
  ptt_combo_.set(combo);
  sequence_.run_and_wait([&] { machine_.set_push_to_talk_combo(std::move(combo)); });
}

void KeyListener::set_toggle_recording_combo(const std::optional<std::string>& key) {
  toggle_key_.write([&](std::optional<std::string>& stored) {
    log::info(kLogTarget, "Setting toggle-recording key to: {}", debug::option(key));
    stored = key;
  });
  Combo combo = parse_combo(toggle_key_.get());
  toggle_combo_.set(combo);
  sequence_.run_and_wait([&] { machine_.set_toggle_recording_combo(std::move(combo)); });
}

std::optional<std::string> KeyListener::push_to_talk_key() const { return ptt_key_.get(); }
std::optional<std::string> KeyListener::toggle_recording_key() const { return toggle_key_.get(); }
Combo KeyListener::ptt_combo() const { return ptt_combo_.get(); }
Combo KeyListener::toggle_combo() const { return toggle_combo_.get(); }

std::string KeyListener::get_push_to_talk_display() const {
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

std::set<std::string> KeyListener::pressed_keys() {
  std::set<std::string> out;
  sequence_.run_and_wait([&] { out = machine_.pressed_keys(); });
  return out;
}

void KeyListener::begin_release(std::string_view reason) { release_.begin(reason); }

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
