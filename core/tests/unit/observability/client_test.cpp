#include "observability/client.hpp"
#include "observability/startup.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "fixture.hpp"
#include "support/test_support.hpp"

namespace zandrel::observability {
namespace {

TEST(Dsn, ParsesAndBuildsTheEnvelopeAddress) {
  auto d = parse_dsn("https://0123456789abcdef0123456789abcdef@o1.ingest.example.io/4505");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->public_key, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(d->envelope_url(), "https://o1.ingest.example.io/api/4505/envelope/");
  auto local = parse_dsn("http://key:secret@127.0.0.1:9000/sub/path/7/");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->envelope_url(), "http://127.0.0.1:9000/sub/path/api/7/envelope/");
  EXPECT_NE(local->auth_header().find("sentry_key=key"), std::string::npos);
  EXPECT_EQ(local->auth_header().find("secret"), std::string::npos);

  for (const char* bad : {"", "not a dsn", "ftp://k@h/1", "https://h/1", "https://k@/1", "https://k@h",
                          "https://k@h:99999/1", "https://k@h/", "https://k@h/1?x=y"}) {
    auto r = parse_dsn(bad);
    EXPECT_FALSE(r) << bad;
  }
  // The key never shows in an error text.
  auto r = parse_dsn("https://supersecretkey@h:bad/1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().find("supersecretkey"), std::string::npos);
}

TEST(Dsn, ResolveFromEnvironmentThenBuiltIn) {
  struct Case {
    std::optional<std::string> env;
    std::string expected;
  } cases[] = {
      {"https://k@h/1", "https://k@h/1"},
      {"", "builtin"},
      {std::nullopt, "builtin"},
      {"https://k@h/\xff" "1", "builtin"},       // not valid UTF-8: as if unset
      {"https://k\xc3\x28@h/1", "builtin"},  // a broken two-byte sequence
      {"https://k@h\xc3\xa9/1", "https://k@h\xc3\xa9/1"},  // valid UTF-8 is taken (and fails to parse later)
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_sentry_dsn(c.env, "builtin"), c.expected) << c.env.value_or("<unset>");
  {
    zandrel::testing::ScopedEnv env("SENTRY_DSN", "https://k@h/2");
    EXPECT_EQ(resolve_sentry_dsn(), "https://k@h/2");
  }
  zandrel::testing::ScopedEnv env("SENTRY_DSN", "https://k@h/\x80");
  EXPECT_EQ(resolve_sentry_dsn(), builtin_sentry_dsn());
}

TEST(Dsn, StartupLinesNeverShowTheKey) {
  log::Capture logs(log::Level::Info);
  log_reporting_status("https://abcdefabcdefabcdef@reports.example/77");
  log_reporting_status("https://abcdefabcdefabcdef@/77");
  EXPECT_TRUE(logs.contains(log::Level::Info, "Sentry error reporting enabled (release: zandrel@2.8.4)"));
  EXPECT_TRUE(logs.contains(log::Level::Info, "Sentry transport target: https://reports.example/77"));
  EXPECT_TRUE(logs.contains(log::Level::Error, "Sentry DSN failed to parse ("));
  for (const auto& l : logs.lines()) EXPECT_EQ(l.message.find("abcdefabcdef"), std::string::npos) << l.message;
}

TEST(Envelope, EventRoundTrip) {
  Event e;
  e.event_id = new_event_id();
  EXPECT_EQ(e.event_id.size(), 32u);
  e.level = Level::Warning;
  e.message = "hello\nworld";
  e.tags["a"] = "b";
  e.extra["n"] = 1;
  e.user = User{"u"};
  e.fingerprint = {"x", "y"};
  e.dist = "d";
  Breadcrumb b;
  b.category = "c";
  b.data["k"] = "v";
  e.breadcrumbs.push_back(b);
  std::string env = make_envelope(e.event_id, "event", json::to_string(event_to_json(e)));
  auto parsed = parse_envelope(env);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->header["event_id"], e.event_id);
  ASSERT_EQ(parsed->items.size(), 1u);
  auto back = event_from_json(json::Value::parse(parsed->items[0].payload));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->message, e.message);
  EXPECT_EQ(back->level, Level::Warning);
  EXPECT_EQ(back->tags, e.tags);
  EXPECT_EQ(back->user->id, "u");
  EXPECT_EQ(back->fingerprint, e.fingerprint);
  EXPECT_EQ(back->breadcrumbs.at(0).data, b.data);
  EXPECT_FALSE(parse_envelope("not json\n"));
}

TEST(ServiceRateLimits, HeadersAndRetryAfter) {
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  RateLimits limits;
  limits.update(200, std::string("60:error;transaction:organization, 5::organization"), std::nullopt, t0);
  EXPECT_TRUE(limits.is_limited("error", t0 + std::chrono::seconds(59)));
  EXPECT_TRUE(limits.is_limited("session", t0 + std::chrono::seconds(4)));
  EXPECT_FALSE(limits.is_limited("session", t0 + std::chrono::seconds(5)));
  EXPECT_FALSE(limits.is_limited("error", t0 + std::chrono::seconds(60)));

  RateLimits retry;
  retry.update(429, std::nullopt, std::string("2.5"), t0);
  EXPECT_TRUE(retry.is_limited("session", t0 + std::chrono::seconds(2)));
  EXPECT_FALSE(retry.is_limited("session", t0 + std::chrono::seconds(3)));
  RateLimits bare;
  bare.update(429, std::nullopt, std::nullopt, t0);
  EXPECT_TRUE(bare.is_limited("error", t0 + std::chrono::seconds(59)));
  RateLimits ok;
  ok.update(200, std::nullopt, std::string("100"), t0);
  EXPECT_FALSE(ok.is_limited("error", t0));
}

using ClientTest = testing::RecordingClientTest;

TEST_F(ClientTest, TrailKeepsTheLastTwoHundred) {
  for (int i = 0; i < 250; ++i) add_breadcrumb("c", std::to_string(i));
  auto c = crumbs();
  ASSERT_EQ(c.size(), 200u);
  EXPECT_EQ(c.front().message, "50");
  EXPECT_EQ(c.back().message, "249");
}

TEST_F(ClientTest, EventsCarryReleaseEnvironmentAndScope) {
  client_->configure_scope([](Scope& s) { s.set_tag("os", "linux"); });
  client_->capture_message("m", Level::Error);
  auto e = events().at(0);
  EXPECT_EQ(e.release, "zandrel@2.8.4");
  EXPECT_EQ(e.environment, "production");
  EXPECT_EQ(e.tag("os"), "linux");
  EXPECT_EQ(e.contexts["os"]["name"], build_platform().os);
}

TEST_F(ClientTest, SamplingAndBeforeSend) {
  ClientOptions none;
  none.sample_rate = 0.0;
  install(std::move(none));
  EXPECT_TRUE(client_->capture_message("x", Level::Error).empty());
  EXPECT_TRUE(events().empty());

  ClientOptions drop;
  drop.before_send = [](Event e) -> std::optional<Event> {
    if (e.message == "drop me") return std::nullopt;
    return e;
  };
  install(std::move(drop));
  client_->capture_message("drop me", Level::Error);
  client_->capture_message("keep me", Level::Error);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].message, "keep me");
}

TEST_F(ClientTest, SessionPerRun) {
  ClientOptions options;
  install(std::move(options));
  client_->start_session();
  client_->capture_message("boom", Level::Error);
  client_->close(std::chrono::milliseconds(100));
  auto sessions = transport_->items("session");
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0]["init"], true);
  EXPECT_EQ(sessions[0]["status"], "ok");
  EXPECT_EQ(sessions[1]["status"], "exited");
  EXPECT_EQ(sessions[1]["errors"], 1);
  EXPECT_EQ(sessions[0]["sid"], sessions[1]["sid"]);
  EXPECT_EQ(sessions[0]["attrs"]["release"], "zandrel@2.8.4");
  client_->capture_message("after close", Level::Error);
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(ClientTest, ForwardedPageReportsGoToOurAddressOnly) {
  std::string page_event = R"({"event_id":"abc","message":"from page","tags":{"window.label":"dashboard"}})";
  std::string env = std::string(R"({"event_id":"abc","dsn":"https://other@elsewhere/1","trace":{"public_key":"0"}})") +
                    "\n" + R"({"type":"event"})" + "\n" + page_event + "\n";
  std::vector<std::string> outcomes;
  const auto note = [&](Status s) { outcomes.push_back(s ? "sent" : s.error().text()); };
  client_->forward_envelope(env, note);
  client_->forward_envelope("garbage", note);
  client_->forward_envelope(std::string(2 << 20, 'x'), note);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"sent", "The report is not an envelope; it was not sent",
                                                "The report is larger than 1048576 bytes; it was not sent"}));
  auto sent = transport_->envelopes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].category, "error");
  EXPECT_EQ(sent[0].body.find("elsewhere"), std::string::npos);
  auto parsed = parse_envelope(sent[0].body);
  ASSERT_TRUE(parsed);
  // The header our own reports carry: the event id and when it was sent, nothing of the page's client.
  EXPECT_EQ(parsed->header["event_id"], "abc");
  EXPECT_TRUE(parsed->header.contains("sent_at"));
  EXPECT_FALSE(parsed->header.contains("dsn"));
  EXPECT_FALSE(parsed->header.contains("trace"));
  const auto event = json::Value::parse(parsed->items.at(0).payload);
  EXPECT_EQ(parsed->items.at(0).header["length"], parsed->items.at(0).payload.size());
  EXPECT_EQ(event["event_id"], "abc");
  EXPECT_EQ(event["message"], "from page");
  EXPECT_EQ(event["tags"]["window.label"], "dashboard");

  EXPECT_TRUE(client_->add_breadcrumb_json(json::Value{{"category", "ui"}, {"message", "clicked"}, {"level", "warning"}}));
  EXPECT_FALSE(client_->add_breadcrumb_json(json::Value("not an object")));
  ASSERT_EQ(crumbs().size(), 1u);
  EXPECT_EQ(crumbs()[0].level, Level::Warning);
}

// A page's event and feedback get what the process-wide scope gives our own events where the page left
// it out; the page's own values win. Replay recordings (binary) pass unchanged.
TEST_F(ClientTest, ForwardedEventsCarryOurScopeAndTrail) {
  client_->configure_scope([](Scope& s) {
    s.set_tag("platform.os", "linux");
    s.set_tag("window.label", "native");
    s.user = User{"user-7"};
  });
  ASSERT_TRUE(client_->add_breadcrumb_json(json::Value{{"category", "ui.click"}, {"message", "feedback.dialog_opened"}}));
  const std::string recording = std::string("\x78\x9c\x00" "binary\n", 10);
  std::string env = std::string(R"({"event_id":"f1"})") + "\n" + R"({"type":"feedback"})" + "\n" +
                    R"({"contexts":{"feedback":{"message":"It broke"}},"tags":{"window.label":"dashboard"}})" + "\n" +
                    R"({"type":"replay_recording","length":10})" + "\n" + recording + "\n";
  client_->forward_envelope(env);
  const auto sent = transport_->envelopes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].category, "feedback");
  const auto parsed = parse_envelope(sent[0].body);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->items.size(), 2u);
  const auto feedback = json::Value::parse(parsed->items[0].payload);
  EXPECT_EQ(feedback["contexts"]["feedback"]["message"], "It broke");
  EXPECT_EQ(feedback["release"], "zandrel@2.8.4");
  EXPECT_EQ(feedback["environment"], "production");
  EXPECT_EQ(feedback["tags"]["window.label"], "dashboard");
  EXPECT_EQ(feedback["tags"]["platform.os"], "linux");
  EXPECT_EQ(feedback["user"]["id"], "user-7");
  EXPECT_TRUE(feedback["contexts"].contains("os"));
  ASSERT_EQ(feedback["breadcrumbs"]["values"].size(), 1u);
  EXPECT_EQ(feedback["breadcrumbs"]["values"][0]["message"], "feedback.dialog_opened");
  EXPECT_EQ(parsed->items[1].payload, recording);
}

// A page's report is read with the bounded reader wherever it is read: a header line or a JSON item
// nested 128 levels or more is refused with its own text (400,000 levels, 800 KB, ran the thread out of
// stack), 127 levels still go, and an item the client does not read passes whatever it holds.
TEST_F(ClientTest, ForwardedReportsNestedPastTheBoundAreRefused) {
  const auto nested = [](std::size_t levels) {  // an object holding levels - 1 arrays: `levels` in all
    return R"({"a":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  const std::string head = R"({"event_id":"d1"})";
  const std::string event = R"({"type":"event"})";
  const struct {
    std::string envelope;
    std::string outcome;
  } cases[] = {
      {head + "\n" + event + "\n" + nested(400000) + "\n", std::string(kReportTooDeep)},
      {head + "\n" + R"({"type":"transaction"})" + "\n" + nested(128) + "\n", std::string(kReportTooDeep)},
      {nested(400000) + "\n" + event + "\n{}\n", std::string(kReportTooDeep)},
      {head + "\n" + R"({"type":"event","x":)" + nested(400000) + "}\n{}\n", std::string(kReportTooDeep)},
      {head + "\n" + event + "\n" + nested(127) + "\n", "sent"},
      {head + "\n" + R"({"type":"attachment"})" + "\n" + nested(400000) + "\n", "sent"},
  };
  for (const auto& c : cases) {
    std::optional<std::string> outcome;
    client_->forward_envelope(c.envelope, [&](Status s) { outcome = s ? "sent" : s.error().text(); });
    EXPECT_EQ(outcome.value_or("never answered"), c.outcome) << c.envelope.substr(0, 60);
  }
  const auto sent = transport_->envelopes();
  ASSERT_EQ(sent.size(), 2u);
  const auto parsed = parse_envelope(sent[0].body);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(json::parse(parsed->items.at(0).payload).value()["release"], "zandrel@2.8.4");
  EXPECT_NE(sent[1].body.find(nested(400000)), std::string::npos);
}

TEST(ClientOff, ForwardedEnvelopesAreAnsweredThatNothingWasSent) {
  auto client = *Client::create(ClientOptions{});
  ASSERT_FALSE(client->is_active());
  std::optional<Status> outcome;
  client->forward_envelope("{}\n{\"type\":\"event\"}\n{}\n", [&](Status s) { outcome = std::move(s); });
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().text(), kReportingOff);
  EXPECT_TRUE(client->add_breadcrumb_json(json::Value{{"message", "kept nowhere"}}));
  EXPECT_TRUE(client->breadcrumbs().empty());
}

TEST_F(ClientTest, SelfTestOnlyForExactlyOne) {
  client_->start_session();
  for (const char* v : {"true", "01", ""}) {
    zandrel::testing::ScopedEnv env("ZANDREL_SENTRY_SELFTEST", v);
    EXPECT_FALSE(run_selftest_if_requested(*client_));
  }
  EXPECT_TRUE(events().empty());
  zandrel::testing::ScopedEnv env("ZANDREL_SENTRY_SELFTEST", "1");
  EXPECT_TRUE(run_selftest_if_requested(*client_));
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].message, "zandrel sentry selftest");
  EXPECT_EQ(events()[0].level, Level::Info);
  EXPECT_EQ(transport_->items("session").back()["status"], "exited");
}

}  // namespace
}  // namespace zandrel::observability

namespace zandrel::observability {
namespace {

TEST(StartErrorReporting, FromTheEnvironment) {
  zandrel::testing::ScopedEnv dsn("SENTRY_DSN", "https://0123456789abcdef0123456789abcdef@reports.invalid/9");
  zandrel::testing::ScopedEnv selftest("ZANDREL_SENTRY_SELFTEST", "1");
  auto transport = std::make_shared<RecordingTransport>();
  log::Capture logs(log::Level::Info);
  auto client = start_error_reporting({{}, std::string(R"(C:\Program Files\Zandrel\zandrel.exe)"), transport});
  ASSERT_TRUE(client->is_active());
  EXPECT_EQ(current_client(), client);
  auto events = transport->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "zandrel sentry selftest");
  EXPECT_EQ(events[0].tag("app.installer"), "nsis");
  EXPECT_EQ(events[0].dist, build_platform().default_dist());  // through before_send
  EXPECT_TRUE(logs.contains(log::Level::Info, "Sentry transport target: https://reports.invalid/9"));
  EXPECT_TRUE(logs.contains(log::Level::Info, "ZANDREL_SENTRY_SELFTEST=1 — emitting test event"));
  set_client(nullptr);
}

TEST(StartErrorReporting, BadDsnLeavesReportingOff) {
  zandrel::testing::ScopedEnv dsn("SENTRY_DSN", "not-a-dsn");
  log::Capture logs(log::Level::Error);
  auto transport = std::make_shared<RecordingTransport>();
  auto client = start_error_reporting({{}, std::nullopt, transport});
  EXPECT_FALSE(client->is_active());
  EXPECT_TRUE(logs.contains(log::Level::Error, "Sentry DSN failed to parse ("));
  EXPECT_TRUE(transport->envelopes().empty());
  set_client(nullptr);
}

}  // namespace
}  // namespace zandrel::observability
