/*
 * Checks the way from a log record to the reporting client. classify_log_record() decides from
 * level, target and message whether a record becomes an event, a breadcrumb or nothing;
 * before_send() then drops harmless events, groups known failures, shortens long texts and fills
 * in the dist; traces_sampler() picks the sampling rate by name. The last test joins the parts,
 * with the hook installed on the real log and the fixture's transport recording what comes out.
 */
#include "observability/log_bridge.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "fixture.hpp"

namespace zandrel::observability {
namespace {

using log::Level;
using D = LogDisposition;

// An error becomes an event only from the program's own targets; "whisperx" and "http_client" stay
// breadcrumbs. Warnings are raised to events for the auth, audio::capture and injection targets,
// but audio::cue is not among them. The accessibility message lowers an injection warning to a
// breadcrumb, yet leaves an error an event.
TEST(ClassifyLogRecord, ByLevelTargetAndMessage) {
  struct Case {
    Level level;
    const char* target;
    const char* message;
    D expected;
  };
  const Case cases[] = {
      {Level::Error, "zandrel_desktop_lib::commands::settings", "x", D::Event},
      {Level::Warn, "zandrel_desktop_lib::commands::settings", "x", D::Breadcrumb},
      {Level::Error, "zandrel", "x", D::Event},
      {Level::Error, "http_client", "x", D::Breadcrumb},
      {Level::Error, "whisperx", "x", D::Breadcrumb},
      {Level::Warn, "zandrel_desktop_lib::auth::service", "x", D::Event},
      {Level::Warn, "zandrel_desktop_lib::audio::capture", "x", D::Event},
      {Level::Warn, "zandrel_desktop_lib::audio::cue", "x", D::Breadcrumb},
      {Level::Warn, "zandrel_desktop_lib::injection::windows", "Accessibility permissions not granted: x",
       D::Breadcrumb},
      {Level::Warn, "zandrel_desktop_lib::injection::windows", "other", D::Event},
      {Level::Error, "zandrel_desktop_lib::injection::windows", "Accessibility permissions not granted", D::Event},
      {Level::Info, "zandrel_desktop_lib::auth", "x", D::Breadcrumb},
      {Level::Info, "gtk", "x", D::Breadcrumb},
      {Level::Debug, "zandrel_desktop_lib::auth", "x", D::Ignore},
      {Level::Trace, "zandrel", "x", D::Ignore},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_log_record(c.level, c.target, c.message), c.expected)
        << log::level_name(c.level) << " " << c.target << " " << c.message;
}

// An empty result means the body can stay as it is, which holds up to and including 1024 bytes.
// One byte more cuts it to 300 characters plus the suffix. An HTML doctype, in whatever letter
// case, earns the suffix even on a short body that loses no text.
TEST(SanitizeBody, Lengths) {
  const std::string suffix = " [truncated html/long body]";
  EXPECT_EQ(sanitize_body(std::string(1024, 'a')), std::nullopt);
  EXPECT_EQ(sanitize_body(std::string(1025, 'a')), std::string(300, 'a') + suffix);
  const std::string html = "error page <!DocType html> nothing more";
  EXPECT_EQ(sanitize_body(html), html + suffix);
  std::string two_byte;
  // The limit counts bytes but the cut counts characters: 1000 two-byte characters are 2000 bytes,
  // over 1024, and the 300 kept take 600 bytes, so no character is split.
  for (int i = 0; i < 1000; ++i) two_byte += "\xC3\xA9";
  EXPECT_EQ(sanitize_body(two_byte), two_byte.substr(0, 600) + suffix);
}

TEST(BeforeSend, DropGroupCleanAndDist) {
  auto windows = platform_strings(TargetOs::Windows, "x86_64");
  {
    Event e;
    e.message = "harmless";
    // The harmless text is looked for in the exception values too, since the message alone would
    // let this event pass; the next event carries its text in the logentry.
    e.exceptions.push_back({"Error", "polish_last_transcription: Nothing to polish yet", nullptr, nullptr});
    EXPECT_FALSE(before_send(e, windows));
    Event t;
    t.logentry_message = "remove_tray called but no tray";
    EXPECT_FALSE(before_send(t, windows));
  }
  struct Case {
    std::optional<std::string> message;
    std::map<std::string, std::string> tags;
    std::vector<std::string> fingerprint;
  };
  // The rows fix the precedence. The missing-microphone group wins over the HTTP tags, a transport
  // failure wins over the status class, and an endpoint without either leaves the event's own
  // fingerprint alone.
  const Case cases[] = {
      {"x mic_no_samples", {{"http.endpoint", "polish"}, {"http.failure", "transport"}}, {"mic_no_samples"}},
      {"No audio reached Zandrel", {}, {"mic_no_samples"}},
      {"k", {{"ux.failure_kind", "transcribe_and_inject.mic_no_samples"}}, {"mic_no_samples"}},
      {"k", {{"http.endpoint", "auth.me"}, {"http.failure", "transport"}, {"http.status_class", "4xx"}},
       {"http", "auth.me", "transport"}},
      {"k", {{"http.endpoint", "auth.me"}, {"http.status_class", "4xx"}}, {"http", "auth.me", "4xx"}},
      {"k", {{"http.endpoint", "auth.me"}}, {"kept"}},
      {std::nullopt, {}, {"kept"}},
  };
  for (const auto& c : cases) {
    Event e;
    e.message = c.message;
    e.tags = c.tags;
    e.fingerprint = {"kept"};
    auto out = before_send(e, windows);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->fingerprint, c.fingerprint) << c.message.value_or("<none>");
    EXPECT_EQ(out->dist, "x86_64-windows");
  }
  Event e;
  e.message = std::string(2000, 'm');
  e.logentry_message = "short";
  e.exceptions.push_back({"E", std::string(1500, 'v'), nullptr, nullptr});
  e.dist = "custom";
  auto out = before_send(e, platform_strings(TargetOs::Linux, "x86_64"));
  // 300 characters are kept and the suffix adds 27, giving 327; the exception value below is cut
  // the same way, while the short logentry stays whole.
  EXPECT_EQ(out->message->size(), 300u + 27u);
  EXPECT_EQ(out->logentry_message, "short");
  EXPECT_EQ(out->exceptions[0].value->size(), 327u);
  // The platform's dist is a default, so one already set on the event is kept.
  EXPECT_EQ(out->dist, "custom");
  Event no_dist;
  EXPECT_EQ(before_send(no_dist, platform_strings(TargetOs::Linux, "x86_64"))->dist, "x86_64-linux");
}

// Names are compared exactly: a capital letter or a trailing space is enough to fall from the
// listed rate of 0.5 to the default of 0.1.
TEST(TracesSampler, ListedNamesExactly) {
  EXPECT_FLOAT_EQ(traces_sampler({"model.load", ""}), 0.5f);
  EXPECT_FLOAT_EQ(traces_sampler({"audio.capture.stream_init", ""}), 0.5f);
  EXPECT_FLOAT_EQ(traces_sampler({"Model.load", ""}), 0.1f);
  EXPECT_FLOAT_EQ(traces_sampler({"model.load ", ""}), 0.1f);
}

using LogBridgeTest = testing::RecordingClientTest;

TEST_F(LogBridgeTest, RecordsReachTheClientByClassification) {
  ClientOptions options;
  // The real before_send() is put into the client so that the dist checked below proves the event
  // passed through it.
  options.before_send = [](Event e) { return before_send(std::move(e)); };
  install(std::move(options));
  int hook = install_log_bridge();
  log::error("zandrel_desktop_lib::commands::settings", "save failed: {}", "disk");
  log::warn("zandrel_desktop_lib::commands::settings", "slow save");
  log::info("zandrel_desktop_lib::audio::capture", "started");
  log::debug("zandrel_desktop_lib::audio::capture", "detail");  // below the filter
  log::error("http_client", "request failed");
  // The hook sits on the process-wide log, so it is removed before the checks and does not pick up
  // records from later tests.
  log::remove_hook(hook);

  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].message, "save failed: disk");
  EXPECT_EQ(ev[0].logger, "zandrel_desktop_lib::commands::settings");
  EXPECT_EQ(ev[0].level, observability::Level::Error);
  EXPECT_EQ(ev[0].dist, build_platform().default_dist());
  auto c = crumbs();
  // Five records give one event and three breadcrumbs: the error that became an event leaves no
  // breadcrumb of its own, and the debug line leaves nothing.
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].message, "slow save");
  EXPECT_EQ(c[0].level, observability::Level::Warning);
  EXPECT_EQ(c[1].category, "zandrel_desktop_lib::audio::capture");
  EXPECT_EQ(c[2].category, "http_client");
  // The trail travels with the next event.
  client_->capture_message("next", observability::Level::Error);
  EXPECT_EQ(events().back().breadcrumbs.size(), 3u);
}

}  // namespace
}  // namespace zandrel::observability
