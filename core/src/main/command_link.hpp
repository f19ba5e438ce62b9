#pragma once
// The link between the shell and the core: the pages' application commands go to the dispatcher, and
// the core's events go to the pages through a relay that the shell's bridge is plugged into once the
// windows exist (events emitted before that, or after the windows are gone, are dropped).

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/event_sink.hpp"
#include "commands/dispatcher.hpp"
#include "shell/command_sink.hpp"

namespace zandrel::main {

// Hands every command to the dispatcher; a name the dispatcher does not know is answered
// "Command {} not found". Each answer is logged at debug with the command, its window and the outcome.
// The windows are made before the commands' shared state exists, so the dispatcher may be attached
// later; the pages' messages reach the sink only once the main loop runs, after the setup attached it,
// and a command arriving before that is answered "Command {} is not available yet".
class DispatcherSink final : public shell::CommandSink {
 public:
  DispatcherSink() = default;
  explicit DispatcherSink(commands::Dispatcher& dispatcher) : dispatcher_(&dispatcher) {}
  // Main thread, before the main loop runs.
  void attach(commands::Dispatcher& dispatcher) { dispatcher_ = &dispatcher; }
  void invoke(std::string name, json::Value args, std::string window_label, Reply reply) override;

 private:
  commands::Dispatcher* dispatcher_ = nullptr;
};

// Forwards events to the sink plugged in, or drops them. Any thread. A mirror tapped in (the
// automation socket of development builds) gets a copy of every event as well, plugged or not.
//
// The sinks are called with no lock held (the relay takes them out under its lock, then calls), so a
// sink may emit again from inside its own `emit`. `plug` and `tap` return once no event is on its way
// to the sink they replace (events the calling thread itself is forwarding aside), so a sink unplugged
// can be destroyed right after.
class EventRelay final : public EventSink {
 public:
  void plug(EventSink* target);
  void tap(EventSink* mirror);
  void emit(std::string_view event, std::string payload_json) override;
  void emit_to(std::string_view window_label, std::string_view event, std::string payload_json) override;

 private:
  struct Sinks {
    EventSink* target;
    EventSink* mirror;
  };
  class Forwarding;
  void wait_for_forwarding(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable idle_;  // signalled when an event has been forwarded
  int forwarding_ = 0;            // events on their way to the sinks, on every thread
  EventSink* target_ = nullptr;
  EventSink* mirror_ = nullptr;
};

}  // namespace zandrel::main
