// The key listener's lifecycle, as jobs on its sequence: a start (with the stopped source it lets go of
// first and the install report it waits for), the stop, and the source's own reports.

#include "triggers/listener.hpp"

#include <utility>

#include "base/debug_text.hpp"
#include "base/json.hpp"
#include "base/log.hpp"

namespace zandrel::triggers {
namespace {

std::string json_string(std::string_view text) {
  std::string out;
  json::append_escaped(out, text);
  return out;
}

constexpr std::string_view kNotInstalled = "Keyboard hook could not be installed. Push-to-talk is unavailable.";
constexpr std::string_view kStaleSource = "The previous keyboard listener did not stop in time; try again.";

}  // namespace

// ---- Start ----

StartOutcome KeyListener::start_keyboard_listener() {
  if (sequence_.on_worker()) {
    // The wait below would hold up the very sequence that receives the source's report.
    log::error(kLogTarget, "The keyboard listener cannot be started from inside its own events");
    return StartOutcome{ListenerStart::Failed, std::string(kNotInstalled)};
  }
  for (;;) {
    StartStep step;
    sequence_.run_and_wait([&] { step = begin_start(); });
    if (!step.settled) {
      const Settled& waited = step.wait.get();
      if (!step.own) continue;  // another caller's start has ended: this one begins afresh
      step.settled = waited;
    }
    // The windows hear of the start on the caller's thread, with nothing held.
    emit_all(std::move(step.settled->emits));
    return step.settled->outcome;
  }
}

KeyListener::StartStep KeyListener::begin_start() {
  if (pending_) return StartStep{std::nullopt, pending_->done, false};
  if (!machine_.push_to_talk_key() && !machine_.toggle_recording_key()) {
    log::info(kLogTarget, "{}", kNoKeysMessage);
    set_status("idle", std::nullopt, 0, false);
    return StartStep{finish_start(StartOutcome{ListenerStart::NoChordSet, {}}), {}, false};
  }
  // A source that was stopped, failed or ended on its own is let go first; one that is still winding
  // down after a stop gets a bounded time to end, so this start never mistakes it for a running one.
  if (session_ && (stopped_ || !running_)) {
    if (session_->source) session_->source->request_quit();
    if (session_->source && !session_->ended) {
      const std::uint64_t generation = session_->generation;
      pending_ = std::make_shared<PendingStart>();
      pending_->waiting = PendingStart::Waiting::OldSource;
      pending_->generation = generation;
      pending_->limit = sequence_.post_delayed(deps_.timings.stale_wait, [this, generation] { on_start_limit(generation); });
      return StartStep{std::nullopt, pending_->done, true};
    }
    drop_ended_session();
  }
  if (running_) {
    log::info(kLogTarget, "Keyboard listener already running — resuming");
    stopped_ = false;
    machine_.reset();
    status_.state = "installed";
    status_.last_error.reset();
    publish();
    return StartStep{finish_start(StartOutcome{ListenerStart::Running, {}}), {}, false};
  }
  return launch_source();
}

void KeyListener::drop_ended_session() {
  // It has reported its end: its thread is on its way out.
  if (session_->source) session_->source->join();
  session_.reset();
}

// Makes and starts a source of a new generation. Its install report, its end and the install timeout
// come back as jobs; until one of them settles the start, the caller waits on `pending_`.
KeyListener::StartStep KeyListener::launch_source() {
  const auto& ptt = machine_.push_to_talk_key();
  const auto& toggle = machine_.toggle_recording_key();
  stopped_ = false;
  running_ = true;
  set_status("starting", std::nullopt, 0, false);
  log::info(kLogTarget, "Starting keyboard listener (push-to-talk: {}, toggle: {}, test: None)", debug::option(ptt),
            debug::option(toggle));
  const bool needs_mouse = combo_needs_mouse_hook(ptt) || combo_needs_mouse_hook(toggle);
  auto session = std::make_shared<Session>();
  session->generation = ++generation_;
  const std::uint64_t generation = session->generation;
  session->source = deps_.make_source ? deps_.make_source() : nullptr;
  if (!session->source) return StartStep{finish_start(fail_start(std::string(kNotInstalled))), {}, false};

  platform::InputCallbacks callbacks;
  callbacks.on_installed = [this, generation](Result<platform::InputInstall> report) {
    sequence_.post([this, generation, report = std::move(report)] { on_install_report(generation, report); });
  };
  callbacks.on_key = [this, generation](std::string_view key, bool pressed) { on_key(generation, key, pressed); };
  // The end is taken before the source's thread ends, so whoever joins that thread finds it reported.
  // (The sequence joins a source only in a later job than the one that took its end.)
  callbacks.on_ended = [this, generation](const std::optional<std::string>& crash) {
    sequence_.run_and_wait([&] { on_source_ended(generation, crash); });
  };
  // Key events of this generation are judged from its first one on.
  accepting_.store(generation);
  if (auto begun = session->source->start(std::move(callbacks)); !begun)
    return StartStep{finish_start(fail_start(begun.error().message)), {}, false};

  session_ = std::move(session);
  if (!pending_) pending_ = std::make_shared<PendingStart>();
  pending_->waiting = PendingStart::Waiting::Install;
  pending_->generation = generation;
  pending_->needs_mouse = needs_mouse;
  // Replaces the stale wait's limit, if the start waited for an old source: never from inside it.
  pending_->limit = sequence_.post_delayed(deps_.timings.install_timeout, [this, generation] { on_start_limit(generation); });
  return StartStep{std::nullopt, pending_->done, true};
}

void KeyListener::on_install_report(std::uint64_t generation, const Result<platform::InputInstall>& report) {
  if (!pending_ || pending_->waiting != PendingStart::Waiting::Install || pending_->generation != generation) return;
  if (!report) {
    finish_start(fail_start(report.error().message));
    return;
  }
  set_status("installed", std::nullopt, report->thread_id, report->keyboard || report->mouse);
  if (!report->mouse) {
    log::warn(kLogTarget, "Mouse button watch unavailable; mouse shortcuts unavailable");
    if (pending_->needs_mouse) start_emits_.push_back({"ptt-hook-error", json_string(kMouseHookMissing)});
  }
  start_emits_.push_back({"ptt-hook-installed", "null"});
  finish_start(StartOutcome{ListenerStart::Running, {}});
}

void KeyListener::on_source_ended(std::uint64_t generation, const std::optional<std::string>& crash) {
  if (session_ && session_->generation == generation) session_->ended = true;
  // A source of an earlier start never touches the state of the current one.
  if (generation == generation_) {
    running_ = false;
    if (accepting_.load() == generation) accepting_.store(0);
    if (stopped_) set_status("stopped", std::nullopt, 0, false);
    if (crash) {
      log::error(kLogTarget, "{}: {}", kThreadPanicked, *crash);
      set_status("failed", std::string(kThreadPanicked), 0, false);
    }
  }
  if (!pending_ || pending_->generation != generation) return;
  if (pending_->waiting == PendingStart::Waiting::Install) {
    finish_start(fail_start(std::string(kInstallTimeout)));  // it ended without reporting
    return;
  }
  // The old source this start waited for has ended: the start goes on with a fresh one, in a job of its
  // own (the source's thread waits for this report to be taken, so it cannot be joined from here).
  sequence_.post([this, generation] {
    if (!pending_ || pending_->waiting != PendingStart::Waiting::OldSource || pending_->generation != generation) return;
    drop_ended_session();
    (void)launch_source();
  });
}

void KeyListener::on_start_limit(std::uint64_t generation) {
  if (!pending_ || pending_->generation != generation) return;
  if (pending_->waiting == PendingStart::Waiting::OldSource) {
    finish_start(fail_start(std::string(kStaleSource)));
    return;
  }
  if (session_ && session_->generation == generation && session_->source) session_->source->request_quit();
  finish_start(fail_start(std::string(kInstallTimeout)));
}

StartOutcome KeyListener::fail_start(std::string message) {
  log::error(kLogTarget, "{}", message);
  running_ = false;
  accepting_.store(0);
  set_status("failed", message, 0, false);
  start_emits_.push_back({"ptt-hook-error", json_string(message)});
  return StartOutcome{ListenerStart::Failed, std::move(message)};
}

KeyListener::Settled KeyListener::finish_start(StartOutcome outcome) {
  Settled settled{std::move(outcome), std::exchange(start_emits_, {})};
  auto pending = std::exchange(pending_, nullptr);
  // A stop that arrived meanwhile is applied before the caller hears how the start ended.
  if (std::exchange(stop_pending_, false)) apply_stop();
  if (pending) {
    pending->limit = {};  // from inside the limit's own run, too: no wait
    pending->promise.set_value(settled);
  }
  return settled;
}

// ---- Stop ----

void KeyListener::stop_listener() {
  log::info(kLogTarget, "Stopping push-to-talk listener");
  sequence_.run_and_wait([this] {
    if (pending_) {
      // The start in progress applies it once it ends; this caller does not wait for it.
      stop_pending_ = true;
      return;
    }
    apply_stop();
  });
}

void KeyListener::apply_stop() {
  stopped_ = true;
  accepting_.store(0);
  machine_.stop();
  set_status("stopped", std::nullopt, 0, false);
  if (session_ && session_->source) session_->source->request_quit();
}

}  // namespace zandrel::triggers
