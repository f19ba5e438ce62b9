/*
 * Carries commands to the dispatcher, and events to up to two sinks, a target and a mirror. A
 * command is answered through the dispatcher, or with an error at once when the dispatcher is not
 * set or does not accept it. Forwarding an event copies both sink pointers under the mutex and
 * calls the sinks without it; a count of events under way lets a sink swap wait until other
 * threads are done with the old one.
 */
#include "main/command_link.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "shell/page_bridge.hpp"

namespace zandrel::main {

namespace {
constexpr std::string_view kLogTarget = "zandrel::commands";
}  // namespace

void DispatcherSink::invoke(std::string name, json::Value args, std::string window_label, Reply reply) {
  // Copies for the log and the error texts, because the originals are moved into the request.
  // `reply` is copied too, since the refusals below still call it.
  std::string logged_name = name;
  std::string logged_window = window_label;
  commands::Request request(std::move(name), commands::ParsedArgs{std::move(args)}, std::move(window_label),
                            [reply, logged_name, logged_window](commands::Reply answer) {
                              log::debug(kLogTarget, "Command {} from {} answered {}", logged_name, logged_window,
                                         answer.ok ? "ok" : "with an error");
                              reply(answer.ok, std::move(answer.json));
                            });
  if (dispatcher_ == nullptr) {
    log::warn(kLogTarget, "Command {} from {} arrived before the commands were ready", logged_name, logged_window);
    reply(false, shell::json_text("Command " + logged_name + " is not available yet"));
    return;
  }
  if (dispatcher_->invoke(std::move(request))) return;
  log::debug(kLogTarget, "Command {} from {} not found", logged_name, logged_window);
  reply(false, shell::json_text("Command " + logged_name + " not found"));
}

namespace {
// Events this thread is forwarding through a relay right now: a sink that plugs or taps from inside its
// own emit must not wait for itself.
thread_local int forwarding_here = 0;
}  // namespace

// Counts one event in while it is forwarded, and out again on every path.
class EventRelay::Forwarding {
 public:
  explicit Forwarding(EventRelay& relay) : relay_(relay) {
    std::lock_guard lock(relay_.mutex_);
    sinks_ = Sinks{relay_.target_, relay_.mirror_};
    ++relay_.forwarding_;
    ++forwarding_here;
  }
  ~Forwarding() {
    --forwarding_here;
    std::lock_guard lock(relay_.mutex_);
    --relay_.forwarding_;
    relay_.idle_.notify_all();
  }
  Forwarding(const Forwarding&) = delete;
  Forwarding& operator=(const Forwarding&) = delete;
  [[nodiscard]] const Sinks& sinks() const { return sinks_; }

 private:
  EventRelay& relay_;
  Sinks sinks_{};
};

void EventRelay::wait_for_forwarding(std::unique_lock<std::mutex>& lock) {
  const int own = forwarding_here;
  // `forwarding_` includes this thread's own events, which cannot finish while it waits here: with
  // 3 under way and 1 of them its own, it waits until 1 is left. Waiting releases the mutex, which
  // finishing events need.
  idle_.wait(lock, [&] { return forwarding_ <= own; });
}

void EventRelay::plug(EventSink* target) {
  std::unique_lock lock(mutex_);
  // Set before the wait, so later events already use the new sink; once this returns, no other
  // thread is still calling the old one through this relay.
  target_ = target;
  wait_for_forwarding(lock);
}

void EventRelay::tap(EventSink* mirror) {
  std::unique_lock lock(mutex_);
  mirror_ = mirror;
  wait_for_forwarding(lock);
}

void EventRelay::emit(std::string_view event, std::string payload_json) {
  const Forwarding forwarding(*this);
  const Sinks& s = forwarding.sinks();
  // The mirror goes first; the payload is copied for it only if the target needs it afterwards,
  // and moved otherwise.
  if (s.mirror != nullptr) s.mirror->emit(event, s.target != nullptr ? payload_json : std::move(payload_json));
  if (s.target != nullptr) s.target->emit(event, std::move(payload_json));
}

void EventRelay::emit_to(std::string_view window_label, std::string_view event, std::string payload_json) {
  const Forwarding forwarding(*this);
  const Sinks& s = forwarding.sinks();
  if (s.mirror != nullptr)
    s.mirror->emit_to(window_label, event, s.target != nullptr ? payload_json : std::move(payload_json));
  if (s.target != nullptr) s.target->emit_to(window_label, event, std::move(payload_json));
}

}  // namespace zandrel::main
