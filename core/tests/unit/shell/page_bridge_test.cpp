/*
 * Feeds a page bridge with JSON messages, as a page would send them, and puts a fake on each side
 * it talks to. Invoke requests arrive at the fake command sink and shell operations at the fake
 * host; both keep the reply callback, so a test chooses when, how and how often a request is
 * answered. Answers and events come back as scripts recorded with the window label and page
 * number. The helpers for building scripts, checking links and reading a request's id are tested
 * alone, without the bridge.
 */
#include "shell/page_bridge.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace zandrel::shell {
namespace {

// Does not answer by itself: a request stays open until the test calls the stored reply. Arguments
// are kept as JSON text so they compare as plain strings.
struct FakeCommands final : CommandSink {
  struct Call {
    std::string name, args, label;
    Reply reply;
  };
  std::vector<Call> calls;
  void invoke(std::string name, json::Value args, std::string window_label, Reply reply) override {
    calls.push_back({std::move(name), json::to_string(args), std::move(window_label), std::move(reply)});
  }
};

// Keeps a separate record for each way the bridge can reach the host, so a test can tell an
// operation that was run from a script, an event or a list of wanted events.
struct FakeHost final : ShellHost {
  struct Script {
    std::string label;
    // Number of the page the script is meant for. Answers carry the number of the page that asked;
    // events are recorded with 0.
    std::uint64_t page;
    std::string script;
  };
  struct Run {
    ShellOperation op;
    std::string label;
    std::string args;
    Reply reply;
  };
  std::vector<Script> scripts;
  std::vector<Run> runs;
  void run(ShellOperation op, const std::string& label, const json::Value& args, Reply reply) override {
    runs.push_back({op, label, json::to_string(args), std::move(reply)});
  }
  void run_script(const std::string& label, std::uint64_t page, std::string script) override {
    scripts.push_back({label, page, std::move(script)});
  }
  // Events count among the scripts, as the shell runs each in its window's page.
  std::vector<std::string> delivered;
  // Delivery names a window but no page, hence the 0 here. The event is recorded twice: by name in
  // delivered, and as a script in sequence with the answers.
  void deliver_event(const std::string& label, std::string event, std::string script) override {
    delivered.push_back(label + " " + event);
    scripts.push_back({label, 0, std::move(script)});
  }
  struct Take {
    std::string label;
    std::uint64_t page;
    std::vector<std::string> events;
  };
  std::vector<Take> takes;
  void take_events(const std::string& label, std::uint64_t page, std::vector<std::string> events) override {
    takes.push_back({label, page, std::move(events)});
  }
};

// The two callers have different page numbers, 3 and 4, so an answer sent to the wrong page is
// noticed.
const Caller kMain{"main", "zandrel-app://localhost/index.html", 3};
// The fragment shows that an address is accepted with more than the bare page path.
const Caller kDashboard{"dashboard", "zandrel-app://localhost/index.html#settings", 4};

// The fakes must be declared before the bridge: members are built in this order and destroyed in
// reverse, so the bridge is built from finished fakes and goes first.
struct BridgeTest : ::testing::Test {
  FakeCommands commands;
  FakeHost host;
  PageBridge bridge{commands, host, BridgeSettings{"deb"}};
};

TEST(BridgeScripts, PassJsonAsStringLiterals) {
  // The result is JSON text wrapped once more as a string, so null is passed as "null" and a JSON
  // string gets a second layer of quotes and backslashes.
  EXPECT_EQ(reply_script(7, true, "null"), R"(window.__ZANDREL_IPC__.reply(7,true,"null"))");
  EXPECT_EQ(reply_script(8, false, "\"No audio recorded\""),
            R"(window.__ZANDREL_IPC__.reply(8,false,"\"No audio recorded\""))");
  // A result that looks like code stays inside the string literal.
  EXPECT_EQ(reply_script(9, true, R"({"a":"\");alert(1);//\n"})"),
            R"(window.__ZANDREL_IPC__.reply(9,true,"{\"a\":\"\\\");alert(1);//\\n\"}"))");
  EXPECT_EQ(event_script("shell://focus-changed", "true"), R"(window.__ZANDREL_IPC__.event("shell://focus-changed","true"))");
  EXPECT_EQ(event_script("x\"y", "{\"k\":\"\x01\"}"), R"(window.__ZANDREL_IPC__.event("x\"y","{\"k\":\"\u0001\"}"))");
}

TEST(BridgeScripts, OpenTargets) {
  const std::pair<const char*, bool> cases[] = {
      {"https://zandrel.app/help", true}, {"http://example.com", true},  {"mailto:someone@example.com", true},
      {"tel:123456", true},               {"https://a", false},          {"file:///etc/passwd", false},
      {"word", false},                    {"javascript:alert(1)", false}, {"https://", false},
      {"https://x.y/\nrm", false},        {" https://x.y", false},        {"HTTPS://x.y", false},
      {"mailto:", false},                 {"ftp://x.y", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(is_allowed_open_target(url), allowed) << url;
}

// The check agrees with the pattern it stands for, read by a backtracking matcher, on short texts
// built from the pieces that matter (prefixes, word and other characters, line terminators).
TEST(BridgeScripts, OpenTargetsAgreeWithThePattern) {
  const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  const std::vector<std::string> heads = {"", "mailto:", "tel:", "http://", "https://", "http:/", "https:", "Tel:", "x"};
  // Besides the line breaks, the list holds the three UTF-8 bytes of U+2028 and a NUL. The NUL
  // needs the counted constructor, as a plain literal would give an empty string.
  const std::vector<std::string> pieces = {"", "a", "_", "9", ".", "@", "\n", "\r", " ", "\t", "\xe2\x80\xa8", std::string(1, '\0')};
  // 9 heads and 12 pieces in three places give 15,552 texts. The empty piece makes the shorter
  // ones, so some texts occur more than once.
  for (const auto& head : heads)
    for (const auto& a : pieces)
      for (const auto& b : pieces)
        for (const auto& c : pieces) {
          const std::string url = head + a + b + c;
          // The printer escapes control bytes, which keeps a failing text readable in the test
          // output.
          EXPECT_EQ(is_allowed_open_target(url), std::regex_match(url, pattern)) << testing::PrintToString(url);
        }
}

// A long address is answered at once (the backtracking matcher overflowed the stack from about 26 KB);
// the bound is the longest address accepted.
TEST(BridgeScripts, LongOpenTargetsAreRefusedWithoutRecursion) {
  const std::string at_bound = "https://a" + std::string(kMaxOpenTargetLength - 9, 'b');
  EXPECT_TRUE(is_allowed_open_target(at_bound));
  EXPECT_FALSE(is_allowed_open_target(at_bound + "c"));
  // 64 << 20 is 67,108,864 characters, far beyond the size at which a matcher that recurses for
  // each character would run out of stack.
  EXPECT_FALSE(is_allowed_open_target("https://a" + std::string(64 << 20, 'b')));
}

TEST_F(BridgeTest, InvokeGoesToTheCommandSinkAndIsAnsweredOnceInTheCallingPage) {
  bridge.on_message(kDashboard, R"({"id":5,"kind":"invoke","name":"get_window_label","args":{"aB":1}})");
  ASSERT_EQ(commands.calls.size(), 1u);
  EXPECT_EQ(commands.calls[0].name, "get_window_label");
  // The key aB arrives as the page wrote it: the bridge does not change argument names.
  EXPECT_EQ(commands.calls[0].args, R"({"aB":1})");
  EXPECT_EQ(commands.calls[0].label, "dashboard");
  // Nothing is sent to the page until the sink replies.
  EXPECT_TRUE(host.scripts.empty());

  commands.calls[0].reply(true, "\"dashboard\"");
  commands.calls[0].reply(false, "\"late\"");  // a second answer is dropped
  ASSERT_EQ(host.scripts.size(), 1u);
  EXPECT_EQ(host.scripts[0].label, "dashboard");
  // The answer goes to page 4, the number the caller had when it sent the request.
  EXPECT_EQ(host.scripts[0].page, 4u);
  EXPECT_EQ(host.scripts[0].script, R"(window.__ZANDREL_IPC__.reply(5,true,"\"dashboard\""))");

  // The bridge does not judge command names. An unknown one reaches the sink too, and the sink's
  // error comes back as a failed reply.
  bridge.on_message(kMain, R"({"id":6,"kind":"invoke","name":"no_such_command","args":{}})");
  commands.calls[1].reply(false, "\"Command no_such_command not found\"");
  EXPECT_EQ(host.scripts[1].script, R"(window.__ZANDREL_IPC__.reply(6,false,"\"Command no_such_command not found\""))");
}

TEST_F(BridgeTest, ShellOperations) {
  struct Case {
    const char* message;
    std::optional<ShellOperation> runs;  // reaches the host
    const char* reply;                   // answered by the bridge itself; "" when the host answers
  };
  // The rows show who settles a request. The app's name, version and bundle type are answered by
  // the bridge, and granted operations go to the host once their arguments pass. An operation that
  // is not granted in a known group is "not allowed by ACL", while an unknown group or a name
  // without one is "not found". Leaving args out is accepted, as for window.close, but a list is
  // refused. A theme that is not text counts as missing; a wrong text gets its own error.
  const Case cases[] = {
      {R"({"id":1,"kind":"shell","name":"app.name","args":{}})", {}, R"(reply(1,true,"\"Zandrel\""))"},
      {R"({"id":2,"kind":"shell","name":"app.version","args":{}})", {}, R"(reply(2,true,"\"2.8.4\""))"},
      {R"({"id":3,"kind":"shell","name":"app.bundle_type","args":{}})", {}, R"(reply(3,true,"\"deb\""))"},
      {R"({"id":4,"kind":"shell","name":"window.start_dragging","args":{}})", ShellOperation::WindowStartDragging, ""},
      {R"({"id":5,"kind":"shell","name":"window.is_maximized","args":{}})", ShellOperation::WindowIsMaximized, ""},
      {R"({"id":6,"kind":"shell","name":"window.close"})", ShellOperation::WindowClose, ""},
      {R"({"id":7,"kind":"shell","name":"crash.breadcrumb","args":{"breadcrumb":{}}})", ShellOperation::CrashBreadcrumb, ""},
      {R"({"id":8,"kind":"shell","name":"opener.open_url","args":{"url":"https://zandrel.app"}})",
       ShellOperation::OpenerOpenUrl, ""},
      {R"({"id":9,"kind":"shell","name":"opener.open_url","args":{"url":"file:///etc/passwd"}})", {},
       R"(reply(9,false,"\"Not allowed to open this url\""))"},
      {R"({"id":10,"kind":"shell","name":"opener.open_url","args":{}})", {}, R"(reply(10,false,"\"missing field `url`\""))"},
      {R"({"id":11,"kind":"shell","name":"window.set_size","args":{}})", {},
       R"(reply(11,false,"\"Command window.set_size not allowed by ACL\""))"},
      {R"({"id":12,"kind":"shell","name":"autostart.enable","args":{}})", {},
       R"(reply(12,false,"\"Command autostart.enable not allowed by ACL\""))"},
      {R"({"id":13,"kind":"shell","name":"dialog.open","args":{}})", {},
       R"(reply(13,false,"\"Command dialog.open not allowed by ACL\""))"},
      {R"({"id":14,"kind":"shell","name":"crash.event","args":{}})", {},
       R"(reply(14,false,"\"Command crash.event not allowed by ACL\""))"},
      {R"({"id":15,"kind":"shell","name":"frobnicate","args":{}})", {}, R"(reply(15,false,"\"Command frobnicate not found\""))"},
      {R"({"id":16,"kind":"shell","name":"nowhere.thing","args":{}})", {},
       R"(reply(16,false,"\"Command nowhere.thing not found\""))"},
      {R"({"id":17,"kind":"shell","name":"window.show","args":[]})", {},
       R"(reply(17,false,"\"invalid request: `args` must be an object\""))"},
      {R"({"id":18,"kind":"shell","name":"app.set_theme","args":{"theme":"dark"}})", ShellOperation::AppSetTheme, ""},
      {R"({"id":19,"kind":"shell","name":"app.set_theme","args":{"theme":"light"}})", ShellOperation::AppSetTheme, ""},
      {R"({"id":20,"kind":"shell","name":"app.set_theme","args":{"theme":"black"}})", {},
       R"(reply(20,false,"\"`theme` must be \\\"dark\\\" or \\\"light\\\"\""))"},
      {R"({"id":21,"kind":"shell","name":"app.set_theme","args":{"theme":true}})", {},
       R"(reply(21,false,"\"missing field `theme`\""))"},
      {R"({"id":22,"kind":"shell","name":"app.set_theme","args":{}})", {}, R"(reply(22,false,"\"missing field `theme`\""))"},
  };
  for (const auto& c : cases) {
    host.scripts.clear();
    host.runs.clear();
    bridge.on_message(kMain, c.message);
    // Checks the count first, as the lines below index the first run.
    ASSERT_EQ(host.runs.size(), c.runs ? 1u : 0u) << c.message;
    if (c.runs) {
      EXPECT_EQ(host.runs[0].op, *c.runs) << c.message;
      EXPECT_TRUE(host.scripts.empty()) << c.message;
      // The host answers only when told to, so the reply is made here. Every row then ends with
      // exactly one script, whoever answered.
      host.runs[0].reply(true, "null");
    }
    ASSERT_EQ(host.scripts.size(), 1u) << c.message;
    // An empty reply text starts with the terminating zero, so this skips the rows the host
    // answered.
    if (*c.reply) {
      EXPECT_EQ(host.scripts[0].script, std::string("window.__ZANDREL_IPC__.") + c.reply) << c.message;
    }
  }
  // None of these messages, refused or run, may end up at the command sink.
  EXPECT_TRUE(commands.calls.empty());
}

TEST_F(BridgeTest, CallersOutsideOurPagesAreRefusedBeforeAnythingRuns) {
  // The address must match in full: a longer host name, localhost used as the user part before @,
  // an added port, about:blank and an empty address are all refused. The last row has the right
  // address but an unknown window label, which is refused as well.
  const Caller callers[] = {
      {"main", "https://evil.example/index.html", 1},
      {"dashboard", "zandrel-app://localhost.evil.example/", 1},
      {"main", "zandrel-app://localhost@evil.example/", 1},
      {"main", "zandrel-app://localhost:8080/", 1},
      {"main", "about:blank", 1},
      {"main", "", 1},
      {"popup", "zandrel-app://localhost/index.html", 1},
  };
  for (const auto& caller : callers) {
    host.scripts.clear();
    bridge.on_message(caller, R"({"id":3,"kind":"invoke","name":"get_window_label","args":{}})");
    bridge.on_message(caller, R"({"id":4,"kind":"shell","name":"window.show","args":{}})");
    bridge.on_message(caller, R"({"id":5,"kind":"emit","name":"x","payload":1})");
    // Each refused request still gets its answer. An emit that went through would add a script for
    // each window, so a count of three also rules that out.
    ASSERT_EQ(host.scripts.size(), 3u) << caller.page_uri;
    EXPECT_EQ(host.scripts[0].script, R"(window.__ZANDREL_IPC__.reply(3,false,"\"Command get_window_label not allowed by ACL\""))");
    EXPECT_EQ(host.scripts[1].script, R"(window.__ZANDREL_IPC__.reply(4,false,"\"Command window.show not allowed by ACL\""))");
    EXPECT_EQ(host.scripts[2].label, caller.label);  // no event went out to the other windows
  }
  EXPECT_TRUE(commands.calls.empty());
  EXPECT_TRUE(host.runs.empty());
}

TEST_F(BridgeTest, EmitReachesEveryWindowAndIsAnsweredWithNull) {
  bridge.on_message(kDashboard, R"({"id":9,"kind":"emit","name":"settings-changed","payload":{"a":[1,2]}})");
  // Two events and one answer, in that order. The window that sent the event receives it as well.
  ASSERT_EQ(host.scripts.size(), 3u);
  const std::string event = R"(window.__ZANDREL_IPC__.event("settings-changed","{\"a\":[1,2]}"))";
  EXPECT_EQ(host.scripts[0].label, "main");
  EXPECT_EQ(host.scripts[0].page, 0u);
  EXPECT_EQ(host.scripts[0].script, event);
  EXPECT_EQ(host.scripts[1].label, "dashboard");
  EXPECT_EQ(host.scripts[1].script, event);
  EXPECT_EQ(host.scripts[2].script, R"(window.__ZANDREL_IPC__.reply(9,true,"null"))");
  // Only the answer is tied to the sending page; the two events carry the fake's 0.
  EXPECT_EQ(host.scripts[2].page, 4u);

  host.scripts.clear();
  // An event raised by the program has no request behind it, so the one script is the event and no
  // answer follows.
  bridge.emit_to("main", "lock-position-changed", "true");
  ASSERT_EQ(host.scripts.size(), 1u);
  EXPECT_EQ(host.scripts[0].label, "main");
}

// A page names the events it listens to; the host learns them with the page's number, and anything
// but a list of names is refused. Every event goes out through the host's delivery, by name.
TEST_F(BridgeTest, APageSaysWhichEventsItListensTo) {
  bridge.on_message(kDashboard,
                    R"({"id":3,"kind":"shell","name":"event.listen","args":{"events":["injection-notice","model-loading"]}})");
  // Listening does not go through run: the host receives the list by its own call, and the bridge
  // answers null itself.
  ASSERT_EQ(host.takes.size(), 1u);
  EXPECT_EQ(host.takes[0].label, "dashboard");
  EXPECT_EQ(host.takes[0].page, 4u);
  EXPECT_EQ(host.takes[0].events, (std::vector<std::string>{"injection-notice", "model-loading"}));
  ASSERT_EQ(host.scripts.size(), 1u);
  EXPECT_EQ(host.scripts[0].script, R"(window.__ZANDREL_IPC__.reply(3,true,"null"))");

  const std::string too_many = [] {
    std::string list;
    // The loop includes the bound, so the list has one name too many. A comma goes before each
    // name but the first, giving "e0","e1" and so on.
    for (std::size_t i = 0; i <= kMaxListenedEvents; ++i) list += (i ? ",\"e" : "\"e") + std::to_string(i) + "\"";
    return list;
  }();
  for (const std::string& events : {std::string(R"("x")"), std::string("[1]"), std::string(R"([""])"),
                                   "[\"" + std::string(kMaxEventNameBytes + 1, 'e') + "\"]", "[" + too_many + "]"}) {
    // The lists are, in turn, a bare text, a number, an empty name, a name one byte too long and
    // one name too many. All get the same error.
    host.scripts.clear();
    bridge.on_message(kMain, R"({"id":5,"kind":"shell","name":"event.listen","args":{"events":)" + events + "}}");
    ASSERT_EQ(host.scripts.size(), 1u) << events;
    EXPECT_EQ(host.scripts[0].script,
              R"(window.__ZANDREL_IPC__.reply(5,false,"\"invalid request: `events` must be a list of event names\""))")
        << events;
  }
  bridge.on_message(kMain, R"({"id":6,"kind":"shell","name":"event.listen","args":{}})");
  // Still the single take from the start: neither the five bad lists nor the request without a
  // list reached the host.
  EXPECT_EQ(host.takes.size(), 1u);
  // Other operations of the event namespace stay refused.
  host.scripts.clear();
  bridge.on_message(kMain, R"({"id":7,"kind":"shell","name":"event.emit","args":{}})");
  EXPECT_EQ(host.scripts.at(0).script, R"(window.__ZANDREL_IPC__.reply(7,false,"\"Command event.emit not allowed by ACL\""))");

  // The window main has not registered any events, yet its delivery is still handed to the host.
  // The bridge does not filter by what a page listens to.
  bridge.emit("dictionary-suggestions-updated", "1");
  bridge.emit_to("main", "injection-notice", "{}");
  EXPECT_EQ(host.delivered, (std::vector<std::string>{"main dictionary-suggestions-updated",
                                                   "dashboard dictionary-suggestions-updated", "main injection-notice"}));
}

// A request handed on counts as awaited by its window's page until it is answered.
TEST_F(BridgeTest, ARequestHandedOnIsAwaitedUntilItsAnswer) {
  EXPECT_FALSE(bridge.awaiting_answer("dashboard"));
  bridge.on_message(kDashboard, R"({"id":1,"kind":"invoke","name":"download_model","args":{}})");
  bridge.on_message(kDashboard, R"({"id":2,"kind":"shell","name":"updater.check","args":{}})");
  // Both kinds of request count, whether they went to the command sink or to the host.
  EXPECT_TRUE(bridge.awaiting_answer("dashboard"));
  EXPECT_FALSE(bridge.awaiting_answer("main"));
  commands.calls.at(0).reply(true, "null");
  // One of two requests is still open, so the bridge has to keep track of each one; a plain flag
  // cleared by the first answer would fail here.
  EXPECT_TRUE(bridge.awaiting_answer("dashboard"));
  // A failed answer ends the wait just as a successful one does.
  host.runs.at(0).reply(false, "\"no\"");
  EXPECT_FALSE(bridge.awaiting_answer("dashboard"));
  // Answered by the bridge itself: never awaited.
  bridge.on_message(kDashboard, R"({"id":3,"kind":"shell","name":"app.name","args":{}})");
  EXPECT_FALSE(bridge.awaiting_answer("dashboard"));
}

TEST_F(BridgeTest, MalformedMessages) {
  // Without a usable id nothing can be answered: the message is dropped.
  for (const char* message : {"", "not json", "[]", R"({"kind":"invoke"})", R"({"id":0,"kind":"invoke"})",
                              R"({"id":-1,"kind":"invoke"})", R"({"id":"1","kind":"invoke"})", R"({"id":1.5})",
                              R"({"kind":"invoke","id":2,"name":"a","args":[}})"}) {
    // An id is usable only as a whole number above zero. The last text holds a valid id, but it
    // cannot be parsed and does not begin with the id, so it is dropped too.
    bridge.on_message(kMain, message);
    EXPECT_TRUE(host.scripts.empty()) << message;
  }
  // With an id, the request is answered with an error.
  const std::pair<const char*, const char*> answered[] = {
      {R"({"id":1,"kind":"invoke"})", "invalid request: `kind` and `name` must be texts"},
      {R"({"id":2,"kind":"poke","name":"x"})", "invalid request: unknown kind poke"},
      {R"({"id":3,"kind":"invoke","name":"x","args":"y"})", "invalid request: `args` must be an object"},
      // Unreadable as a whole, but it begins with its id, as our pages' requests do: the page waits for it.
      {R"({"id":4,"id":2,"kind":"invoke","name":"a","args":{}})", "invalid request: duplicate field `id` at line 1"},
      {R"({"id":5,"kind":"invoke","name":"a","args":{"t":"\ud800"}})", "invalid request: unexpected end of hex escape"},
  };
  for (const auto& [message, error] : answered) {
    host.scripts.clear();
    bridge.on_message(kMain, message);
    ASSERT_EQ(host.scripts.size(), 1u) << message;
    // Position 1 skips the opening quote. The 20 characters cover "invalid request: " with its 17
    // and the first three of the detail, so the rest of the wording is not compared.
    EXPECT_NE(host.scripts[0].script.find(json_text(error).substr(1, 20)), std::string::npos) << host.scripts[0].script;
  }
  EXPECT_TRUE(commands.calls.empty());
}

// A message nested past the reader's bound or longer than the bridge reads is answered with the error,
// so the page's promise settles; nothing of it reaches a command.
TEST_F(BridgeTest, TooDeepAndTooLongMessagesAreAnsweredWithTheError) {
  // The id stands in front of the 65000 nested lists, so it can be read although the message as a
  // whole cannot.
  const std::string deep =
      R"({"id":6,"kind":"invoke","name":"get_window_label","args":{"a":)" + std::string(65000, '[') + std::string(65000, ']') + "}}";
  bridge.on_message(kMain, deep);
  std::string padded = R"({"id":7,"kind":"invoke","name":"get_window_label","args":{"a":")";
  // The 3 leaves room for the closing quote and two braces. With them the message has exactly the
  // permitted size, and one more x goes over it.
  padded += std::string(kMaxPageMessageBytes - padded.size() - 3, 'x');
  bridge.on_message(kMain, padded + "x\"}}");  // one byte over the bound
  // Only the head of the message is passed on here, and that is enough because the id is at its
  // start.
  bridge.on_oversized_message(kDashboard, padded.substr(0, kPageMessageHeadBytes));  // the shell's early refusal
  bridge.on_oversized_message(kDashboard, std::string(kPageMessageHeadBytes, '['));  // no id to answer
  // Four messages but three answers: the head made only of brackets has no id, so there is nothing
  // to reply to.
  ASSERT_EQ(host.scripts.size(), 3u);
  // The comparison stops before the column number, which depends on where the reader gives up.
  EXPECT_TRUE(host.scripts[0].script.starts_with(
      R"(window.__ZANDREL_IPC__.reply(6,false,"\"invalid request: recursion limit exceeded at line 1 column )"))
      << host.scripts[0].script;
  // 16777216 is 16 times 1024 times 1024, the bound as it appears in the error text.
  const std::string too_long = "invalid request: the message is larger than 16777216 bytes";
  EXPECT_EQ(host.scripts[1].script, reply_script(7, false, json_text(too_long)));
  EXPECT_EQ(host.scripts[2].script, reply_script(7, false, json_text(too_long)));
  EXPECT_EQ(host.scripts[2].label, "dashboard");
  EXPECT_TRUE(commands.calls.empty());

  // Our own pages only: a foreign page learns no more than the grant's refusal.
  host.scripts.clear();
  bridge.on_message({"main", "https://evil.example/", 1}, deep);
  ASSERT_EQ(host.scripts.size(), 1u);
  // The two spaces are expected: the message could not be read, so the command name in the refusal
  // is empty.
  EXPECT_EQ(host.scripts[0].script, reply_script(6, false, json_text("Command  not allowed by ACL")));

  // The bound itself is read: one byte less is read as a request.
  host.scripts.clear();
  bridge.on_message(kMain, padded + "\"}}");
  // The first command to arrive in this test. It is not answered, so no script follows.
  EXPECT_EQ(commands.calls.size(), 1u);
  EXPECT_TRUE(host.scripts.empty());
}

TEST(BridgeScripts, LeadingRequestId) {
  // Only the start of the text is read, so it may be cut or broken later on. The id has to be the
  // first member, and spaces around it are allowed. 18446744073709551615 is the largest 64-bit
  // value and still passes; one more does not. Zero, a leading zero, a sign, a fraction, an
  // exponent and quotes are refused. A text ending right after the 7 gives nothing, since the
  // number might have gone on as 70.
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {R"({"id":7,"kind":"invoke")", 7},
      {" {\n \"id\" :\t12 }", 12},
      {R"({"id":18446744073709551615,)", 18446744073709551615ULL},
      {R"({"id":18446744073709551616,)", std::nullopt},  // beyond 64 bits
      {R"({"id":0,)", std::nullopt},
      {R"({"id":07,)", std::nullopt},
      {R"({"id":-7,)", std::nullopt},
      {R"({"id":7.5,)", std::nullopt},
      {R"({"id":7e2,)", std::nullopt},
      {R"({"id":"7",)", std::nullopt},
      {R"({"id":7)", std::nullopt},  // cut before the number is known to end
      {R"({"kind":"invoke","id":7})", std::nullopt},
      {R"([{"id":7}])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(leading_request_id(text), id) << text;
}

}  // namespace
}  // namespace zandrel::shell
