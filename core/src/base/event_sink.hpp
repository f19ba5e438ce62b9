#pragma once
// Events for the windows ("audio-levels", "download-progress", …). Emitting never blocks and never
// fails the caller: the shell queues the event for the pages; tests record it.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is the event's payload as JSON text ("null" for none).
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Sends to one window only ("main" or "dashboard"). Default: to every window.
  virtual void emit_to(std::string_view window_label, std::string_view event, std::string payload_json) {
    (void)window_label;
    emit(event, std::move(payload_json));
  }
};

// Drops every event.
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

// Keeps every event, for tests.
class RecordingEventSink final : public EventSink {
 public:
  struct Event {
    std::string target;  // "" for all windows
    std::string name;
    std::string payload;
  };
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({"", std::string(event), std::move(payload_json)});
  }
  void emit_to(std::string_view label, std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(label), std::string(event), std::move(payload_json)});
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace zandrel
