// The key listener's lifecycle, status and chords. The state machine is in state_machine.cpp, the release
// worker and the watchdog in release.cpp.

#include "triggers/listener.hpp"

#include <deque>
#include <utility>

#include "base/json.hpp"
#include "base/log.hpp"
#include "utils/hotkey.hpp"

namespace zandrel::triggers {
namespace {

std::string debug_option(const std::optional<std::string>& v) {
  if (!v) return "None";
  std::string out;
  json::append_escaped(out, *v);
  return "Some(" + out + ")";
}

std::string json_string(std::string_view text) {
  std::string out;
  json::append_escaped(out, text);
  return out;
}

}  // namespace

// The key-event channel: unbounded, one receiver; closing it ends the worker once it is drained.
struct KeyListener::Channel {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::pair<std::string, bool>> queue;
  bool closed = false;

  void push(std::string_view key, bool pressed) {
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      queue.emplace_back(std::string(key), pressed);
    }
    cv.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    cv.notify_all();
  }
  std::optional<std::pair<std::string, bool>> pop() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return closed || !queue.empty(); });
    if (queue.empty()) return std::nullopt;
    auto e = std::move(queue.front());
    queue.pop_front();
    return e;
  }
};

// One start of the listener: its source, worker and channel, and what the source reported.
struct KeyListener::Session {
  std::uint64_t generation = 0;
  std::unique_ptr<platform::GlobalInputSource> source;
  std::shared_ptr<Channel> channel;
  std::thread worker;
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Result<platform::InputInstall>> install;
  bool ended = false;
};

KeyListener::KeyListener(ListenerDeps deps)
    : deps_(std::move(deps)),
      clock_(deps_.clock ? *deps_.clock : SystemClock::instance()),
      telemetry_(deps_.telemetry ? *deps_.telemetry : process_telemetry()),
      release_(deps_.release ? *deps_.release : release_in_progress()) {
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
  {
    std::unique_lock life(lifecycle_mutex_);
    if (session_) {
      session_->source->request_quit();
      session_->source->join();
      session_->channel->close();
      if (session_->worker.joinable()) session_->worker.join();
      session_.reset();
    }
  }
  {
    std::lock_guard lock(watchdog_mutex_);
    if (watchdog_thread_.joinable()) watchdog_thread_.join();
  }
  std::lock_guard lock(release_mutex_);
  for (auto& r : release_threads_)
    if (r.thread.joinable()) r.thread.join();
  release_threads_.clear();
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

bool KeyListener::main_exists() { return deps_.windows && deps_.windows->main_window_exists(); }

Status KeyListener::emit(std::string_view event) {
  if (!deps_.windows) return ok();
  return deps_.windows->emit(event, "null");
}

void KeyListener::emit_hook_error(std::string_view message) {
  if (deps_.windows) (void)deps_.windows->emit("ptt-hook-error", json_string(message));
}

// ---- Lifecycle ----

bool KeyListener::retire_session(std::unique_lock<std::mutex>& lifecycle) {
  (void)lifecycle;  // held by the caller: no other start or stop touches the session meanwhile
  Session& s = *session_;
  s.source->request_quit();
  {
    std::unique_lock lock(s.mutex);
    if (!s.cv.wait_for(lock, deps_.timings.stale_wait, [&] { return s.ended; })) return false;
  }
  s.source->join();
  s.channel->close();
  if (s.worker.joinable()) s.worker.join();
  session_.reset();
  return true;
}

Result<bool> KeyListener::start_keyboard_listener() {
  const auto ptt = push_to_talk_key();
  const auto toggle = toggle_recording_key();
  if (!ptt && !toggle) {
    log::info(kLogTarget, "{}", kNoKeysMessage);
    set_status("idle", std::nullopt, 0, false);
    return false;
  }

  std::unique_lock life(lifecycle_mutex_);
  // A source that was stopped, failed or ended on its own is let go first; one that is still winding
  // down after a stop gets a bounded time to end, so this start never mistakes it for a running one.
  if (session_ && (stop_.load() || !running_.load())) {
    if (!retire_session(life)) {
      const std::string message = "The previous keyboard listener did not stop in time; try again.";
      log::error(kLogTarget, "{}", message);
      set_status("failed", message, 0, false);
      emit_hook_error(message);
      return fail(message);
    }
  }

  if (running_.exchange(true)) {
    log::info(kLogTarget, "Keyboard listener already running — resuming");
    stop_.store(false);
    ptt_active_.store(false);
    toggle_active_.store(false);
    clear_pressed_keys();
    std::unique_lock lock(status_mutex_);
    status_core_.state = "installed";
    status_core_.last_error.reset();
    return true;
  }

  stop_.store(false);
  set_status("starting", std::nullopt, 0, false);
  log::info(kLogTarget, "Starting keyboard listener (push-to-talk: {}, toggle: {}, test: None)", debug_option(ptt),
            debug_option(toggle));
  const bool needs_mouse = combo_needs_mouse_hook(ptt) || combo_needs_mouse_hook(toggle);

  const std::uint64_t generation = generation_.fetch_add(1) + 1;
  auto session = std::make_unique<Session>();
  session->generation = generation;
  session->channel = std::make_shared<Channel>();
  Session* raw = session.get();

  auto fail_start = [&](std::string message) -> Result<bool> {
    running_.store(false);
    {
      std::unique_lock lock(sender_mutex_);
      if (sender_generation_ == generation) sender_.reset();
    }
    log::error(kLogTarget, "{}", message);
    set_status("failed", message, 0, false);
    emit_hook_error(message);
    session_ = std::move(session);
    if (!session_->source) {
      // Nothing was started but perhaps the worker: end it here.
      session_->channel->close();
      if (session_->worker.joinable()) session_->worker.join();
      session_.reset();
    }
    return fail(std::move(message));
  };

  {
    std::unique_lock lock(sender_mutex_);
    sender_ = session->channel;
    sender_generation_ = generation;
  }
  try {
    session->worker = std::thread([this, channel = session->channel] { worker_loop(channel); });
  } catch (const std::exception& e) {
    return fail_start(fmt::format("Could not start the keyboard event worker: {}", e.what()));
  }

  session->source = deps_.make_source ? deps_.make_source() : nullptr;
  if (!session->source) {
    return fail_start("Keyboard hook could not be installed. Push-to-talk is unavailable.");
  }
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
  if (auto started = session->source->start(std::move(callbacks)); !started) {
    session->source.reset();
    return fail_start(started.error().message);
  }

  std::optional<Result<platform::InputInstall>> report;
  {
    std::unique_lock lock(raw->mutex);
    raw->cv.wait_for(lock, deps_.timings.install_timeout, [&] { return raw->install.has_value() || raw->ended; });
    report = raw->install;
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
    if (needs_mouse) emit_hook_error(kMouseHookMissing);
  }
  (void)emit("ptt-hook-installed");
  return true;
}

void KeyListener::on_key(std::uint64_t generation, std::string_view key, bool pressed) {
  try {
    if (stop_.load() || paused_.load()) return;
    touch_last_key_event();
    std::shared_lock lock(sender_mutex_);
    if (sender_ && sender_generation_ == generation) sender_->push(key, pressed);
  } catch (...) {
    panic_counter_.fetch_add(1);
  }
}

void KeyListener::on_ended(std::uint64_t generation, const std::optional<std::string>& crash) {
  // A source of an earlier start never touches the state of the current one.
  if (generation != generation_.load()) return;
  running_.store(false);
  {
    std::unique_lock lock(sender_mutex_);
    if (sender_generation_ == generation && sender_) {
      sender_->close();
      sender_.reset();
    }
  }
  if (stop_.load()) set_status("stopped", std::nullopt, 0, false);
  if (crash) {
    log::error(kLogTarget, "{}: {}", kThreadPanicked, *crash);
    set_status("failed", std::string(kThreadPanicked), 0, false);
  }
}

void KeyListener::worker_loop(std::shared_ptr<Channel> channel) {
  while (auto event = channel->pop()) {
    if (!stop_.load() && !paused_.load()) {
      try {
        handle_key_event(event->first, event->second);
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
  log::info(kLogTarget, "Keyboard event worker stopped");
}

bool KeyListener::wait_for_key_events(std::uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(events_mutex_);
  return events_cv_.wait_for(lock, timeout, [&] { return events_taken_.load() >= count; });
}

void KeyListener::stop_listener() {
  log::info(kLogTarget, "Stopping push-to-talk listener");
  stop_.store(true);
  ptt_active_.store(false);
  clear_pressed_keys();
  set_status("stopped", std::nullopt, 0, false);
  std::lock_guard life(lifecycle_mutex_);
  if (session_ && session_->source) session_->source->request_quit();
}

void KeyListener::pause_listener() {
  log::info(kLogTarget, "Pausing push-to-talk listener");
  paused_.store(true);
  release_push_to_talk();
  if (toggle_active_.exchange(false)) {
    log::info(kLogTarget, "Listener paused during toggle recording: stopping");
    spawn_release_worker("listener paused");
    if (main_exists()) {
      (void)emit("toggle-recording-stop");
      if (deps_.cues) deps_.cues->play_recording_cue("stop");
    }
  }
  ptt_active_.store(false);
  clear_pressed_keys();
}

void KeyListener::resume_listener() {
  log::info(kLogTarget, "Resuming push-to-talk listener");
  paused_.store(false);
  clear_pressed_keys();
}

// ---- Chords ----

void KeyListener::set_push_to_talk_combo(const std::optional<std::string>& key) {
  ptt_key_.write([&](std::optional<std::string>& stored) {
    log::info(kLogTarget, "Setting push-to-talk key to: {}", debug_option(key));
    stored = key;
  });
  ptt_combo_.set(parse_combo(ptt_key_.get()));
  ptt_active_.store(false);
  clear_pressed_keys();
}

void KeyListener::set_toggle_recording_combo(const std::optional<std::string>& key) {
  toggle_key_.write([&](std::optional<std::string>& stored) {
    log::info(kLogTarget, "Setting toggle-recording key to: {}", debug_option(key));
    stored = key;
  });
  toggle_combo_.set(parse_combo(toggle_key_.get()));
  toggle_active_.store(false);
  clear_pressed_keys();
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

std::set<std::string> KeyListener::pressed_keys() const {
  std::lock_guard lock(pressed_mutex_);
  return pressed_;
}

}  // namespace zandrel::triggers
