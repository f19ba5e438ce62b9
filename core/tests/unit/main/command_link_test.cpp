// The link from the shell to the dispatcher: every command is answered exactly once, an unknown one
// with the shell's "not found" text; events reach the plugged-in sink, and a mirror tapped in.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/executor.hpp"
#include "main/command_link.hpp"

namespace zandrel::main {
namespace {

// Sends named commands through a DispatcherSink and events through an EventRelay, then checks what
// comes out. For commands, a wrapper table indexed by find_command backs a Dispatcher with an
// InlineExecutor, and Answers keeps each reply's ok flag and JSON text in order of arrival. For
// events, recording, echoing and slow sinks are plugged or tapped into a relay by pointer, and the
// tests compare what each received. A reply captures its Answers by pointer, so that object must
// outlive any reply still to be called.
struct Answers {
  std::vector<std::pair<bool, std::string>> got;
  shell::CommandSink::Reply reply() {
    return [this](bool ok, std::string json) { got.emplace_back(ok, std::move(json)); };
  }
};

TEST(DispatcherSink, AnswersKnownCommandsThroughTheirWrapperAndUnknownOnesAsNotFound) {
  commands::WrapperTable table{};
  const auto index = commands::find_command("get_window_label");
  ASSERT_TRUE(index.has_value());
  // Echoing the label shows that the window name given to invoke reaches the wrapper's request.
  table[*index] = [](const commands::Services&, commands::Request& r) { r.answer_ok("\"" + r.window_label() + "\""); };
  // A known name whose table slot stays empty: it must be answered as "not available yet", apart
  // from the "not found" of unknown names.
  const auto unwired = commands::find_command("quit_app");
  ASSERT_TRUE(unwired.has_value());

  commands::Services services;
  InlineExecutor tasks;
  commands::Dispatcher dispatcher(services, tasks, table);
  DispatcherSink sink(dispatcher);

  Answers a;
  sink.invoke("get_window_label", json::Value::object(), "dashboard", a.reply());
  // Two near misses, one letter too many and a capital first letter: names must match exactly,
  // case included.
  sink.invoke("get_window_labels", json::Value::object(), "main", a.reply());
  sink.invoke("Get_window_label", json::Value::object(), "main", a.reply());
  sink.invoke("quit_app", json::Value::object(), "main", a.reply());
  // Asserted before the indexing below, which would read past the end if a reply were missing.
  // Four replies to four calls also rules out a double answer.
  ASSERT_EQ(a.got.size(), 4u);
  EXPECT_EQ(a.got[0], std::make_pair(true, std::string("\"dashboard\"")));
  EXPECT_EQ(a.got[1], std::make_pair(false, std::string("\"Command get_window_labels not found\"")));
  EXPECT_EQ(a.got[2], std::make_pair(false, std::string("\"Command Get_window_label not found\"")));
  EXPECT_EQ(a.got[3], std::make_pair(false, std::string("\"Command quit_app is not available yet\"")));
}

TEST(DispatcherSink, MadeBeforeTheDispatcherAnswersNotAvailableUntilItIsAttached) {
  commands::WrapperTable table{};
  const auto index = commands::find_command("get_window_label");
  ASSERT_TRUE(index.has_value());
  table[*index] = [](const commands::Services&, commands::Request& r) { r.answer_ok("\"" + r.window_label() + "\""); };
  commands::Services services;
  InlineExecutor tasks;
  commands::Dispatcher dispatcher(services, tasks, table);

  DispatcherSink sink;
  Answers a;
  // With no dispatcher attached the call is still answered at once, with the text an empty slot
  // gives. It is not kept for later: after attach there are two replies, not three.
  sink.invoke("get_window_label", json::Value::object(), "main", a.reply());
  sink.attach(dispatcher);
  sink.invoke("get_window_label", json::Value::object(), "main", a.reply());
  ASSERT_EQ(a.got.size(), 2u);
  EXPECT_EQ(a.got[0], std::make_pair(false, std::string("\"Command get_window_label is not available yet\"")));
  EXPECT_EQ(a.got[1], std::make_pair(true, std::string("\"main\"")));
}

TEST(EventRelay, ForwardsOnlyWhileASinkIsPlugged) {
  EventRelay relay;
  RecordingEventSink windows;
  relay.emit("before", "1");
  relay.plug(&windows);
  relay.emit("all", "2");
  relay.emit_to("main", "one", "3");
  // A null sink unplugs. Events emitted while nothing is plugged are dropped, not stored, so of
  // the four only "all" and "one" arrive.
  relay.plug(nullptr);
  relay.emit("after", "4");
  const auto events = windows.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "all");
  // An event for all windows is recorded with an empty target; emit_to records the label.
  EXPECT_EQ(events[0].target, "");
  EXPECT_EQ(events[1].name, "one");
  EXPECT_EQ(events[1].target, "main");
  EXPECT_EQ(events[1].payload, "3");
}

TEST(EventRelay, AMirrorGetsEveryEventWhetherOrNotTheWindowsArePlugged) {
  EventRelay relay;
  RecordingEventSink windows;
  RecordingEventSink mirror;
  relay.tap(&mirror);
  relay.emit("early", "1");
  relay.plug(&windows);
  relay.emit("all", "2");
  relay.emit_to("dashboard", "one", "3");
  // Removing the tap leaves the plugged sink in place: the mirror ends with early, all, one and
  // the windows with all, one, untapped.
  relay.tap(nullptr);
  relay.emit("untapped", "4");
  const auto mirrored = mirror.events();
  ASSERT_EQ(mirrored.size(), 3u);
  EXPECT_EQ(mirrored[0].name, "early");
  EXPECT_EQ(mirrored[1].name, "all");
  EXPECT_EQ(mirrored[1].payload, "2");
  EXPECT_EQ(mirrored[2].target, "dashboard");
  EXPECT_EQ(mirrored[2].payload, "3");
  // The windows get their own copy of every payload.
  const auto shown = windows.events();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].payload, "2");
  EXPECT_EQ(shown[1].payload, "3");
  EXPECT_EQ(shown[2].name, "untapped");
}

}  // namespace
// A sink that answers an event by emitting another one through the same relay (as the windows do when a
// page reacts at once): the relay calls it with nothing held, so the second event goes through too.
class EchoingSink final : public EventSink {
 public:
  explicit EchoingSink(EventRelay& relay) : relay_(relay) {}
  void emit(std::string_view event, std::string payload_json) override {
    // Recorded before the echo, so ping precedes its pong in the list. The payload is copied here
    // because the next line may move it away.
    seen.emit(event, payload_json);
    if (event == "ping") relay_.emit("pong", std::move(payload_json));
  }
  void emit_to(std::string_view label, std::string_view event, std::string payload_json) override {
    seen.emit_to(label, event, payload_json);
    if (event == "ping") relay_.emit_to(label, "pong", std::move(payload_json));
    // This unplug runs on the thread that is still inside the relay's call, so it must not wait
    // for that call to end, or it would wait for itself.
    if (event == "leave") relay_.plug(nullptr);  // unplugging itself from inside its own emit
  }
  RecordingEventSink seen;

 private:
  EventRelay& relay_;
};

TEST(EventRelay, ASinkMayEmitAndUnplugFromInsideItsOwnEmit) {
  EventRelay relay;
  EchoingSink windows(relay);
  RecordingEventSink mirror;
  relay.plug(&windows);
  relay.tap(&mirror);
  relay.emit("ping", "1");
  relay.emit_to("main", "ping", "2");
  relay.emit_to("main", "leave", "3");
  relay.emit("after", "4");
  const auto seen = windows.seen.events();
  // ping, pong, ping, pong, leave: "after" comes once the sink has unplugged itself.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].name, "ping");
  EXPECT_EQ(seen[1].name, "pong");
  EXPECT_EQ(seen[1].payload, "1");
  EXPECT_EQ(seen[3].name, "pong");
  EXPECT_EQ(seen[3].target, "main");
  EXPECT_EQ(seen[4].name, "leave");
  EXPECT_EQ(mirror.events().size(), 6u) << "the mirror sees the echoes as well";
}

// Unplugging waits for an event already on its way to the sink, so the sink can go right after.
TEST(EventRelay, UnpluggingWaitsForAnEventOnItsWay) {
  class SlowSink final : public EventSink {
   public:
    void emit(std::string_view, std::string) override {
      // A promise can be set once, so this sink stands a single emit; a second would throw.
      entered.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished.store(true);
    }
    std::promise<void> entered;
    std::atomic<bool> finished{false};
  };
  EventRelay relay;
  SlowSink sink;
  relay.plug(&sink);
  auto in_emit = sink.entered.get_future();
  std::thread emitter([&] { relay.emit("slow", "null"); });
  // Makes sure the emitter is already inside the sink. Otherwise the unplug could come first, the
  // event would never arrive and finished would stay false.
  in_emit.wait();
  relay.plug(nullptr);
  // Checked before the join, so a true value comes from the unplug having waited out the sleep,
  // not from the thread's end.
  EXPECT_TRUE(sink.finished.load());
  emitter.join();
}

}  // namespace zandrel::main
