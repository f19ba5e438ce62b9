// The key and dictation commands through the dispatcher: argument decoding and its order against the
// shared-state lookups, the exact answer bytes, and what the instrumented dictation commands report.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../dictation/fake_host.hpp"
#include "fake_hosts.hpp"
#include "../observability/fixture.hpp"
#include "../triggers/trigger_fixture.hpp"
#include "commands/dispatcher.hpp"
#include "commands/key_records.hpp"
#include "storage/config_state.hpp"
#include "support/test_support.hpp"

namespace zandrel::commands {
namespace {

using storage::ConfigState;
using storage::config::Config;

// One command call in a scripted sequence. Both args and answer are JSON text, and the answer is
// compared byte for byte, so key order and spacing count.
struct Step {
  const char* name;
  const char* args;
  const char* answer;  // the JSON text of the result or of the error string
};

// Wires real configuration, a key listener and a dictation pipeline into Services, then sends
// commands through a Dispatcher. State lives in the fixture, so calls within one test build on
// each other while separate tests start afresh.
class KeyDictationCommands : public observability::testing::RecordingClientTest {
 protected:
  void SetUp() override {
    // The base set-up installs the recording client that crumbs() and events() read from, so
    // overriding it without this call would lose the reports.
    RecordingClientTest::SetUp();
    services_.config_state = &config_;
    services_.key_listener = &keys_.make();
    services_.dictation = &dictation_.pipeline;
    services_.app = &app_;
  }

  Reply call(std::string name, std::string args = "{}") {
    return dispatch(Request(std::move(name), std::move(args), "main", [this](Reply r) { answers_.push_back(r); }));
  }
  // Sends a bytes payload instead of JSON, which reaches the decoder's refusal for commands that
  // expect named arguments.
  Reply call_raw(std::string name) {
    return dispatch(Request(std::move(name), RawBytes{{1, 2}}, "main", [this](Reply r) { answers_.push_back(r); }));
  }
  void run(const std::vector<Step>& steps) {
    // EXPECT_EQ carries on after a mismatch. Steps share state, so one wrong step can make later
    // ones fail too; look at the first failure.
    for (const auto& s : steps) EXPECT_EQ(call(s.name, s.args).json, s.answer) << s.name << ' ' << s.args;
  }

  // The breadcrumbs the instrumented commands left ("command" category), as "level message outcome".
  std::vector<std::string> command_crumbs() const {
    std::vector<std::string> out;
    for (const auto& c : crumbs()) {
      if (c.category != "command") continue;
      // Any level other than Info prints as "warning", and the data object follows as JSON.
      out.push_back(std::string(c.level == observability::Level::Info ? "info " : "warning ") + c.message.value_or("") + " " +
                    json::to_string(c.data));
    }
    return out;
  }
  std::vector<std::string> event_messages() const {
    std::vector<std::string> out;
    // An event without a message becomes an empty string, so it still counts when the lists are
    // compared.
    for (const auto& e : events()) out.push_back(e.message.value_or(""));
    return out;
  }

  // Declared before config_, whose initializer takes its file path from this directory; members
  // are built in declaration order.
  zandrel::testing::TempDir dir_;
  ConfigState config_{Config::defaults(), dir_.path() / "config.json"};
  triggers::testing::ListenerFixture keys_;
  dictation::test::PipelineFixture dictation_;
  testing::FakeApp app_;
  // Holds plain pointers to the members above, so it is declared after them and destroyed before
  // them.
  Services services_;
  InlineExecutor pool_;

 private:
  Reply dispatch(Request request) {
    // Drops the previous call's reply so that the count below covers this call alone.
    answers_.clear();
    // A new dispatcher for each call means nothing can carry over in it; only the services keep
    // state.
    Dispatcher dispatcher(services_, pool_);
    EXPECT_TRUE(dispatcher.invoke(std::move(request)));
    // Checked as soon as invoke returns, so work given to pool_ must be finished by then. Two
    // replies fail just as none does.
    EXPECT_EQ(answers_.size(), 1u);
    // The placeholder avoids calling front() on an empty vector and gives the caller's comparison
    // something readable to fail on.
    return answers_.empty() ? Reply{false, "<no answer>"} : answers_.front();
  }
  std::vector<Reply> answers_;
};

TEST_F(KeyDictationCommands, ChordsThroughTheDispatcher) {
  // The order matters. " Cmd + Option " is stored as Meta+Alt, and only because of that does
  // Meta+Alt+KeyR conflict in a later step. The accepted toggle call also passes "Key":7, which is
  // ignored because argument names are matched by case.
  run({
      {"get_push_to_talk_key", "{}", R"("Control+Meta")"},
      {"is_push_to_talk_ready", "{}", "true"},
      {"is_push_to_talk_running", "{}", "false"},
      {"start_push_to_talk_listener", "{}", "true"},
      {"is_push_to_talk_running", "{}", "true"},
      // Decoding: no coercion, the first bad argument wins.
      {"set_push_to_talk_key", R"({"key":5})",
       R"("invalid args `key` for command `set_push_to_talk_key`: invalid type: integer `5`, expected a string")"},
      {"set_push_to_talk_key", R"({"key":true})",
       R"("invalid args `key` for command `set_push_to_talk_key`: invalid type: boolean `true`, expected a string")"},
      {"set_push_to_talk_key", R"({"key":" Cmd + Option "})", R"("Meta+Alt")"},
      {"get_push_to_talk_key", "{}", R"("Meta+Alt")"},
      // Body errors pass through unchanged and store nothing.
      {"set_toggle_recording_key", R"({"key":"Meta+Alt+KeyR"})", R"("Toggle recording conflicts with push-to-talk.")"},
      {"set_toggle_recording_key", R"({"key":"Control+Shift"})",
       R"("Toggle recording must include a non-modifier key.")"},
      {"get_toggle_recording_key", "{}", "null"},
      {"get_toggle_recording_display", "{}", R"("Not configured")"},
      {"set_toggle_recording_key", R"({"key":"Control+Shift+KeyR","Key":7})", R"("Control+Shift+KeyR")"},
      {"get_toggle_recording_key", "{}", R"("Control+Shift+KeyR")"},
      {"reset_toggle_recording_key", "{}", "null"},
      {"get_toggle_recording_key", "{}", "null"},
      // The fixed chords.
      {"fallback_macos_ptt_to_control_option", "{}", R"("Control+Option")"},
      {"retry_macos_ptt_fn", "{}", R"("Control+Meta")"},
      {"set_push_to_talk_key", R"({"key":"Alt"})", R"("Alt")"},
      {"reset_push_to_talk_key", "{}", R"("Control+Meta")"},
      // A null key, a missing key and an argument array all mean "no key".
      {"set_push_to_talk_key", R"({"key":null})", "null"},
      {"set_push_to_talk_key", "[\"Alt\"]", "null"},
      {"get_push_to_talk_key", "{}", "null"},
      {"is_push_to_talk_ready", "{}", "false"},
      {"is_push_to_talk_configured", "{}", "false"},
      {"get_push_to_talk_display", "{}", R"("Not configured")"},
      {"start_push_to_talk_listener", "{}", "false"},
  });
  // A bytes payload is an error, unlike the argument array above, which counts as no key. The
  // adjacent literals join into one JSON string.
  EXPECT_EQ(call_raw("set_push_to_talk_key").json,
            R"("invalid args `key` for command `set_push_to_talk_key`: command set_push_to_talk_key expected a value )"
            R"(for key key but the IPC call used a bytes payload")");
  // Reads the stored configuration directly: the last accepted step cleared the chord, and the
  // refused call did not bring one back.
  EXPECT_FALSE(config_.snapshot().hotkeys.push_to_talk);
}

TEST_F(KeyDictationCommands, PauseResumeAndStatus) {
  run({
      {"set_push_to_talk_key", R"({"key":"Control+Alt"})", R"("Control+Alt")"},
      {"get_push_to_talk_display", "{}", R"("Ctrl + Alt")"},
      {"pause_hotkey_listener", "{}", "null"},
      {"is_push_to_talk_running", "{}", "false"},
  });
  // Only the start and end are compared. The thread id and the fields between it and
  // push_to_talk_key are left unchecked.
  const std::string paused = call("get_ptt_listener_status").json;
  EXPECT_TRUE(paused.starts_with(R"({"state":"installed","last_error":null,"hook_thread_id":)")) << paused;
  EXPECT_TRUE(paused.ends_with(R"(,"push_to_talk_key":"Control+Alt","toggle_recording_key":null,"paused":true,)"
                               R"("hook_callback_panics":0})"))
      << paused;
  EXPECT_EQ(call("resume_hotkey_listener").json, "null");
  // Resuming is enough to report running again; this test never calls start_push_to_talk_listener.
  EXPECT_EQ(call("is_push_to_talk_running").json, "true");
  EXPECT_NE(call("get_ptt_listener_status").json.find(R"("paused":false)"), std::string::npos);
  // The activate shortcut's grab lets go of its keys while the page records a chord, and takes the
  // stored chord up again after.
  EXPECT_EQ(app_.calls, (std::vector<std::string>{"hold back hotkey", "let go hotkey Ctrl+Shift+Space"}));
}

// Checks the serializer alone, without dispatcher or listener, once with defaults and once with
// each field given a value that differs from its default.
TEST(ListenerStatusJson, EveryKeyInOrder) {
  triggers::ListenerStatus full;
  full.state = "failed";
  // The inner quotes must come out escaped as \" in the JSON.
  full.last_error = "Keyboard \"hook\" failed";
  // The largest 32-bit unsigned value, which would print as -1 if it passed through a signed
  // 32-bit type.
  full.hook_thread_id = 4294967295u;
  full.hook_handle_present = true;
  full.last_key_event_ms = 1741944413123u;
  full.hotkey_backend = "xinput2";
  full.hotkey_supported = false;
  full.hotkey_detail = "detail";
  full.display_server = "x11";
  full.desktop_session = "openbox";
  full.push_to_talk_key = "Control+Meta";
  full.toggle_recording_key = "Control+Shift+KeyR";
  full.paused = true;
  // The largest 64-bit unsigned value, 2^64 - 1. Passing it through a double would round it to
  // 2^64 and change the last digits.
  full.hook_callback_panics = 18446744073709551615u;
  // In the default case, absent values appear as null rather than being left out, so a reader
  // always finds the same keys.
  const std::pair<triggers::ListenerStatus, std::string> cases[] = {
      {triggers::ListenerStatus{},
       R"({"state":"idle","last_error":null,"hook_thread_id":0,"hook_handle_present":false,"last_key_event_ms":null,)"
       R"("hotkey_backend":null,"hotkey_supported":true,"hotkey_detail":null,"display_server":null,)"
       R"("desktop_session":null,"push_to_talk_key":null,"toggle_recording_key":null,"paused":false,)"
       R"("hook_callback_panics":0})"},
      {full,
       R"({"state":"failed","last_error":"Keyboard \"hook\" failed","hook_thread_id":4294967295,)"
       R"("hook_handle_present":true,"last_key_event_ms":1741944413123,"hotkey_backend":"xinput2",)"
       R"("hotkey_supported":false,"hotkey_detail":"detail","display_server":"x11","desktop_session":"openbox",)"
       R"("push_to_talk_key":"Control+Meta","toggle_recording_key":"Control+Shift+KeyR","paused":true,)"
       R"("hook_callback_panics":18446744073709551615})"},
  };
  for (const auto& [status, bytes] : cases) EXPECT_EQ(listener_status_json(status), bytes);
}

TEST_F(KeyDictationCommands, MissingStateIsNamedAfterEarlierArguments) {
  // Undoes part of what SetUp wired, so each command below stops at the first state it looks up.
  services_.config_state = nullptr;
  services_.key_listener = nullptr;
  services_.dictation = nullptr;
  const std::string not_managed = R"("state not managed for field `{}` on command `{}`. Register this state during )"
                                  R"(setup before the command can be used")";
  // Fills the two placeholders from left to right: the first find hits the field, and once that is
  // replaced the second find hits the command.
  auto expect = [&](std::string field, std::string command) {
    std::string out = not_managed;
    out.replace(out.find("{}"), 2, field);
    out.replace(out.find("{}"), 2, command);
    return out;
  };
  EXPECT_EQ(call("get_push_to_talk_key").json, expect("configState", "get_push_to_talk_key"));
  EXPECT_EQ(call("get_ptt_listener_status").json, expect("keyListener", "get_ptt_listener_status"));
  // Configuration and listener are both missing here, and the answer names configState, so that
  // one is looked up first.
  EXPECT_EQ(call("set_push_to_talk_key", R"({"key":"Alt"})").json, expect("configState", "set_push_to_talk_key"));
  // The same null dictation pointer is reported under different field names: audioCapture for the
  // two transcribe commands, authService for polishing.
  EXPECT_EQ(call("transcribe").json, expect("audioCapture", "transcribe"));
  EXPECT_EQ(call("transcribe_and_inject").json, expect("audioCapture", "transcribe_and_inject"));
  EXPECT_EQ(call("polish_last_transcription", R"({"mode":"prompt"})").json,
            expect("authService", "polish_last_transcription"));
  // Without `mode` the argument error wins over the missing state, so the argument is decoded
  // first. The call just above supplied it and got as far as the state.
  EXPECT_EQ(call("polish_last_transcription").json,
            R"("invalid args `mode` for command `polish_last_transcription`: command polish_last_transcription )"
            R"(missing required key mode")");
  // With configuration restored, the command passes its first lookup and stops at the listener.
  services_.config_state = &config_;
  EXPECT_EQ(call("reset_push_to_talk_key").json, expect("keyListener", "reset_push_to_talk_key"));
  // Missing state is answered to the caller but not captured as an event.
  EXPECT_TRUE(event_messages().empty());
}

TEST_F(KeyDictationCommands, DictationAnswers) {
  dictation_.host.last_text = std::optional<std::string>("hello there");
  // The spaces around the text are deliberate: the answer below is "Hello there.", so the result
  // must be trimmed.
  dictation_.host.polish = [](std::string_view, std::string_view) { return Result<std::string>(" Hello there. "); };
  dictation_.windows.set_foreground(dictation::test::kEditor);
  run({
      {"transcribe", "{}", R"("hello world")"},
      {"transcribe_and_inject", "{}",
       R"({"rawText":"hello world","finalText":"hello world","transcriptionMs":0,"model":"tiny.en"})"},
      {"polish_last_transcription", R"({"mode":"standard","extra":1})",
       R"({"text":"Hello there.","delivered":"injected"})"},
  });
  // Successful commands leave neither a breadcrumb nor an event.
  EXPECT_TRUE(command_crumbs().empty());
  EXPECT_TRUE(event_messages().empty());
}

// Each failing call leaves exactly one report; the window gets the body's text without the prefix.
TEST_F(KeyDictationCommands, DictationFailuresAreReportedOnce) {
  auto& host = dictation_.host;
  // A null script keeps the loop's defaults. Both lists are compared whole, so an empty one means
  // that nothing of that kind may be reported.
  struct Case {
    const char* what;
    std::function<void()> script;
    Step step;
    std::vector<std::string> crumbs;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"a decoding failure reports nothing", nullptr,
       {"polish_last_transcription", R"({"mode":1})",
        R"("invalid args `mode` for command `polish_last_transcription`: invalid type: integer `1`, expected a )"
        R"(string")"},
       {}, {}},
      {"an expected failure leaves the info breadcrumb, also after an HTTP failure",
       [&] {
         // With no samples and no callback seen, the command answers "No audio recorded". The flag
         // is set as well, to show that an expected failure is still classed as benign_err and not
         // as http_already_captured.
         host.take.samples.clear();
         host.take.callback_seen = false;
         observability::HTTP_FAILURE_REPORTED = true;
       },
       {"transcribe", "{}", R"("No audio recorded")"},
       {R"(info transcribe: No audio recorded {"command":"transcribe","outcome":"benign_err"})"}, {}},
      {"a failure after a reported HTTP exchange leaves the warning breadcrumb",
       [&] {
         host.engine_run = [](std::vector<float>) -> Result<dictation::EngineRun> {
           // Set while the engine runs, so the failure returned next counts as already reported: a
           // warning breadcrumb and no second event.
           observability::HTTP_FAILURE_REPORTED = true;
           return fail("Upstream answered 502");
         };
       },
       {"transcribe_and_inject", "{}", R"("Upstream answered 502")"},
       {R"(warning transcribe_and_inject: Upstream answered 502 )"
        R"({"command":"transcribe_and_inject","outcome":"http_already_captured"})"},
       {}},
      {"any other failure is captured", nullptr,
       {"polish_last_transcription", R"({"mode":"Standard"})", R"("Unknown polish mode: Standard")"}, {},
       {"polish_last_transcription: Unknown polish mode: Standard"}},
      {"a crash becomes the error text",
       [&] {
         // The exception must not escape the dispatcher. Its text comes back with "transcribe:
         // panicked: " in front, and the event carries that same text without a second prefix.
         host.engine_run = [](std::vector<float>) -> Result<dictation::EngineRun> {
           throw std::runtime_error("engine blew up");
         };
       },
       {"transcribe", "{}", R"("transcribe: panicked: engine blew up")"}, {},
       {"transcribe: panicked: engine blew up"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Calls the base version only, so the services and the listener wired by this fixture's own
    // SetUp stay in place.
    RecordingClientTest::SetUp();  // a fresh client, no breadcrumbs, the flag cleared
    // These defaults undo whatever the previous case's script changed: two seconds of tone, a
    // working engine and a text to polish. Without them an earlier failure would leak into the
    // next case.
    host.take.samples = dictation::test::tone(2.0);
    host.take.callback_seen = true;
    host.engine_run = [](std::vector<float>) { return Result<dictation::EngineRun>(dictation::EngineRun{"hi", {}, {}}); };
    host.last_text = std::optional<std::string>("t");
    // Runs after the defaults so that its changes win.
    if (c.script) c.script();
    run({c.step});
    EXPECT_EQ(command_crumbs(), c.crumbs);
    EXPECT_EQ(event_messages(), c.events);
    // The flag must be down after each case, including those that raised it, or a later unrelated
    // failure would be taken for one already reported.
    EXPECT_FALSE(observability::HTTP_FAILURE_REPORTED);
  }
}

}  // namespace
}  // namespace zandrel::commands
