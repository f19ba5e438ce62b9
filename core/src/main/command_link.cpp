#include "main/command_link.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "shell/page_bridge.hpp"

namespace zandrel::main {

namespace {
constexpr std::string_view kLogTarget = "zandrel::commands";
}  // namespace

void DispatcherSink::invoke(std::string name, std::string args_json, std::string window_label, Reply reply) {
  std::string logged_name = name;
  std::string logged_window = window_label;
  commands::Request request(std::move(name), std::move(args_json), std::move(window_label),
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

void EventRelay::plug(EventSink* target) {
  std::lock_guard lock(mutex_);
  target_ = target;
}

void EventRelay::tap(EventSink* mirror) {
  std::lock_guard lock(mutex_);
  mirror_ = mirror;
}

void EventRelay::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  if (mirror_ != nullptr) mirror_->emit(event, target_ != nullptr ? payload_json : std::move(payload_json));
  if (target_ != nullptr) target_->emit(event, std::move(payload_json));
}

void EventRelay::emit_to(std::string_view window_label, std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  if (mirror_ != nullptr)
    mirror_->emit_to(window_label, event, target_ != nullptr ? payload_json : std::move(payload_json));
  if (target_ != nullptr) target_->emit_to(window_label, event, std::move(payload_json));
}

}  // namespace zandrel::main
