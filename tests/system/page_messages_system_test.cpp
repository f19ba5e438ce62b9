// Messages a page may send that no page of ours composes, in the real application on a private desktop:
// a request far longer than the bridge reads, a request nested far past the reader's bound, a crash
// report whose event nests 400,000 arrays (800 KB, under the relay's bound; read whole, it ran the main
// thread out of stack), and one whose item's type is a number. Each is answered with its
// error (the page's promise settles), and the application lives on and answers. A script of the test in
// the dashboard's page (browser_stand_in.hpp) sends them, catches their answers and tells what it got.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app_harness.hpp"
#include "browser_stand_in.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;

// Each case's answer as "result.invalid/<case>?ok=<true|false|none>&ms=<from sending to answer>&json=<as
// answered>".
constexpr const char* kPageScript = R"js(
  const post = (text) => document.dispatchEvent(new CustomEvent("zandrel-request", { detail: text }));
  const nested = "[".repeat(400000) + "]".repeat(400000);
  const cases = [
    ["too-long", () => '{"id":800001,"kind":"invoke","name":"get_window_label","args":{"a":"' + "x".repeat(64 << 20) + '"}}'],
    ["too-deep", () => '{"id":800002,"kind":"invoke","name":"get_window_label","args":{"a":' + nested + "}}"],
    ["deep-report", () => JSON.stringify({ id: 800003, kind: "shell", name: "crash.envelope",
        args: { envelope: btoa('{"event_id":"d1"}\n{"type":"event"}\n{"a":' + nested + "}\n") } })],
    ["type-not-text", () => JSON.stringify({ id: 800004, kind: "shell", name: "crash.envelope",
        args: { envelope: btoa('{}\n{"type":3}\n{}\n') } })],
  ];
  (async () => {
    if (!(await until(() => window.__ZANDREL_IPC__, 60000))) return report("no-bridge");
    const answers = new Map();
    const ipc = window.__ZANDREL_IPC__;
    const reply = ipc.reply;
    ipc.reply = (id, ok, json) => {
      if (id >= 800000 && id < 900000) answers.set(id, { ok, json, at: performance.now() });
      else reply(id, ok, json);
    };
    for (const [index, [name, make]] of cases.entries()) {
      const id = 800001 + index;
      const text = make();
      const start = performance.now();
      post(text);
      const got = await until(() => answers.get(id), 30000, 20);
      report(name + "?ok=" + (got ? got.ok : "none") + "&ms=" + (got ? Math.round(got.at - start) : -1) +
             "&json=" + encodeURIComponent(got ? got.json : ""));
    }
  })();
)js";

TEST(PageMessages, TooLongTooDeepAndDeeplyNestedReportsAreAnsweredWithTheirErrors) {
  BrowserStandIn browser("page-messages");
  // Reporting on, so the crash report reaches the native client (which refuses it before any send).
  AppHarness app({.environment = {{"PATH", browser.path()},
                                  {"SENTRY_DSN", "http://0123456789abcdef0123456789abcdef@127.0.0.1:9/42"},
                                  {"ZANDREL_TEST_PAGE_SCRIPT", browser.write_page_script(kPageScript).string()}},
                  .automation = true});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();

  const auto result = [&](const std::string& name) {
    std::string line;
    wait_until([&] { return !(line = browser.report(name + "?")).empty(); }, 120s, 100ms);
    return line;
  };
  // What each was answered: whether it succeeded, and how its error begins.
  const struct {
    const char* name;
    std::string error;
  } cases[] = {
      {"too-long", "\"invalid request: the message is larger than 16777216 bytes\""},
      {"too-deep", "\"invalid request: recursion limit exceeded at line 1 column "},
      {"deep-report", "\"The report is nested too deeply; it was not sent\""},
      {"type-not-text", "\"The report is not an envelope; it was not sent\""},
  };
  for (const auto& c : cases) {
    const std::string got = result(c.name);
    if (got.empty()) {
      // Reaped here, so an application that crashed is not taken for one still running.
      const auto status = app.wait_app_exit(100ms);
      FAIL() << c.name << " was never answered; the application "
             << (status ? "had ended with status " + std::to_string(*status) : std::string("still ran")) << "\n"
             << app.log();
    }
    std::printf("%s\n", got.c_str());  // with the time each answer took, for the record
    EXPECT_NE(got.find("?ok=false&"), std::string::npos) << got;
    const auto json = got.find("&json=");
    ASSERT_NE(json, std::string::npos) << got;
    EXPECT_TRUE(got.substr(json + 6).starts_with(c.error)) << got;
  }

  // The application is alive and its loop answers.
  auto& automation = app.automation();
  const auto id = automation.send("main", "get_window_label");
  ASSERT_TRUE(id);
  const auto reply = automation.wait_reply(*id, 30s);
  ASSERT_TRUE(reply) << app.log();
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(app.log().find("panicked"), std::string::npos) << app.log();
  app.stop_app();
}

}  // namespace
}  // namespace zandrel::system_test
