#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "base/log.hpp"
#include "fixture.hpp"

namespace zandrel::observability {
namespace {

using testing::RecordingClientTest;
using FacadeTest = RecordingClientTest;

TEST_F(FacadeTest, BreadcrumbKeepsDataOrderAndLaterDuplicate) {
  add_breadcrumb("audio", "", {{"a", 1}, {"b", "x"}, {"a", 2}});
  const auto& b = last_crumb();
  EXPECT_EQ(b.type, "default");
  EXPECT_EQ(b.category, "audio");
  EXPECT_EQ(b.message, "");  // an empty message is still a breadcrumb
  EXPECT_EQ(b.level, Level::Info);
  EXPECT_EQ(json::to_string(b.data), R"({"a":2,"b":"x"})");
  EXPECT_EQ(b.timestamp, clock_.wall_now());
}

TEST_F(FacadeTest, TemporaryScopeDoesNotOutliveItsCapture) {
  capture_message_with_tags("tray.remove_tray_id_missing", "tray", {{"tray_id", "main"}});
  client_->capture_message("later", Level::Info);
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].level, Level::Warning);
  EXPECT_EQ(ev[0].message, "tray.remove_tray_id_missing");
  EXPECT_EQ(ev[0].tag("error.category"), "tray");
  EXPECT_EQ(ev[0].tag("ux.failure_kind"), "tray.remove_tray_id_missing");
  EXPECT_EQ(ev[0].extra.at("tray_id"), "main");
  EXPECT_EQ(ev[0].extra.at("platform.os"), build_platform().os);
  EXPECT_EQ(ev[0].extra.at("platform.arch"), "x86_64");
  EXPECT_EQ(ev[0].extra.at("app.version"), "2.8.4");
  EXPECT_FALSE(ev[1].tag("ux.failure_kind"));
  EXPECT_FALSE(ev[1].extra.contains("platform.os"));
}

TEST_F(FacadeTest, TemporaryScopeIsInvisibleToOtherThreads) {
  Event seen;
  {
    Client::ScopedPush push;
    push.scope().set_tag("only.here", "1");
    std::thread([&] { client_->capture_message("other thread", Level::Info); }).join();
  }
  ASSERT_EQ(events().size(), 1u);
  EXPECT_FALSE(events()[0].tag("only.here"));
}

TEST_F(FacadeTest, CaptureErrorWithDataKeepsJsonTypes) {
  capture_error_with_data("hotkey failed", "hotkey", {{"code", 5}, {"name", "x"}});
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].level, Level::Error);
  EXPECT_EQ(ev[0].tag("error.category"), "hotkey");
  EXPECT_EQ(ev[0].extra.at("code"), 5);
  EXPECT_EQ(ev[0].extra.at("name"), "x");
}

TEST_F(FacadeTest, AuthStateTags) {
  struct Case {
    const char* status;
    bool authed;
    std::optional<std::string> user;
    const char* tag;
    std::optional<std::string> expected_user;
  };
  const Case cases[] = {
      {"authenticated", true, "u1", "authenticated", "u1"},
      {"authenticated", true, std::nullopt, "authenticated", std::nullopt},
      {"idle", false, "u1", "unauthenticated", std::nullopt},
      {"session_expired", false, std::nullopt, "session_expired", std::nullopt},
      {"loading", false, std::nullopt, "loading", std::nullopt},
      {"error", false, std::nullopt, "error", std::nullopt},
      {"Error", false, std::nullopt, "unauthenticated", std::nullopt},
  };
  for (const auto& c : cases) {
    tag_auth_state("authenticated", true, "previous");
    tag_auth_state(c.status, c.authed, c.user);
    Scope s = client_->scope();
    EXPECT_EQ(s.tags["auth.status"], c.tag) << c.status;
    EXPECT_EQ(s.user ? std::optional(s.user->id) : std::nullopt, c.expected_user) << c.status;
  }
}

TEST(PanicPayload, Texts) {
  auto text_of = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return panic_payload_text(std::current_exception());
    }
  };
  EXPECT_EQ(text_of("boom"), "boom");
  EXPECT_EQ(text_of(std::string("owned")), "owned");
  EXPECT_EQ(text_of(std::runtime_error("what")), "what");
  EXPECT_EQ(text_of(42), "non-string panic payload");
  EXPECT_EQ(panic_payload_text(nullptr), "non-string panic payload");
}

TEST_F(FacadeTest, UxFailureIsRateLimitedPerKind) {
  report_ux_failure("transcribe_and_inject.mic_no_samples", "audio", {{"device", "mic"}}, {{"samples", 0}});
  report_ux_failure("transcribe_and_inject.mic_no_samples", "audio", {{"device", "mic"}}, {{"samples", 0}});
  report_ux_failure("storage.no_space", "storage");
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].message, "transcribe_and_inject.mic_no_samples");
  EXPECT_EQ(ev[0].level, Level::Warning);
  EXPECT_EQ(ev[0].tag("device"), "mic");
  EXPECT_EQ(ev[0].extra.at("samples"), 0);
  // Empty lists: only the category, the kind and the platform extras.
  EXPECT_EQ(ev[1].tags.size(), 2u);
  EXPECT_EQ(ev[1].extra.size(), 3u);

  auto c = crumbs();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].category, "ux");
  EXPECT_EQ(c[0].level, Level::Warning);
  EXPECT_EQ(c[0].message, "transcribe_and_inject.mic_no_samples (rate-limited)");
  EXPECT_EQ(json::to_string(c[0].data),
            R"({"ux.failure_kind":"transcribe_and_inject.mic_no_samples","error.category":"audio","device":"mic","samples":0})");
  EXPECT_FALSE(HTTP_FAILURE_REPORTED);

  clock_.advance(std::chrono::seconds(600));
  report_ux_failure("transcribe_and_inject.mic_no_samples", "audio");
  EXPECT_EQ(events().size(), 3u);
}

TEST_F(FacadeTest, MicEnumerationBreadcrumb) {
  mic_enumeration_failed("enum_empty", 0, 0, 0);
  const auto& b = last_crumb();
  EXPECT_EQ(b.message, "mic.enumeration_failed (enum_empty) — enumerated=0, probe_no_config=0, probe_error=0");
  EXPECT_EQ(b.category, "audio");
  EXPECT_EQ(b.level, Level::Warning);
  EXPECT_EQ(json::to_string(b.data),
            std::string(R"({"failure_mode":"enum_empty","enumerated":0,"probe_no_config":0,"probe_error":0,"platform.os":")") +
                std::string(build_platform().os) + R"(","platform.arch":"x86_64"})");
}

TEST(BenignErrors, Phrases) {
  struct Case {
    const char* text;
    bool benign;
  };
  const Case cases[] = {
      {"Failed: NO AUDIO RECORDED (len 0)", true},
      {"No audio", false},
      {"You must be signed in to use this API.", true},
      {"Model 'base' is not downloaded", true},
      {"No valid access token available", true},
      {"disk full", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_benign_command_error(c.text), c.benign) << c.text;
}

TEST_F(FacadeTest, InstrumentedCommandReportsEachFailureOnce) {
  using R = Result<int>;
  // Benign: breadcrumb, even when an HTTP failure was reported, and the flag is cleared.
  auto r1 = instrument_command("transcribe", [] {
    HTTP_FAILURE_REPORTED = true;
    return R(fail(std::string("No audio recorded")));
  });
  EXPECT_EQ(r1.error().text(), "No audio recorded");
  EXPECT_FALSE(HTTP_FAILURE_REPORTED);
  EXPECT_EQ(json::to_string(last_crumb().data), R"({"command":"transcribe","outcome":"benign_err"})");
  EXPECT_EQ(last_crumb().category, "command");
  EXPECT_EQ(last_crumb().message, "transcribe: No audio recorded");

  // Already reported as HTTP: breadcrumb only.
  auto r2 = instrument_command("refresh_tokens", [] {
    report_http_failure("POST", "https://api.example/auth/desktop/refresh", 503, 5, std::nullopt);
    return R(fail(std::string("Token refresh failed")));
  });
  EXPECT_EQ(r2.error().text(), "Token refresh failed");
  EXPECT_EQ(json::to_string(last_crumb().data), R"({"command":"refresh_tokens","outcome":"http_already_captured"})");
  EXPECT_EQ(last_crumb().level, Level::Warning);
  EXPECT_EQ(last_crumb().message, "refresh_tokens: Token refresh failed");
  ASSERT_EQ(events().size(), 1u);  // only the HTTP event

  // Anything else: one capture.
  auto r3 = instrument_command("load_model", [] { return R(fail(std::string("disk exploded"))); });
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(events()[1].message, "load_model: disk exploded");
  EXPECT_EQ(events()[1].level, Level::Error);
  EXPECT_EQ(events()[1].tag("command"), "load_model");
  EXPECT_EQ(events()[1].tag("error.category"), "command");

  // Success: nothing, and an HTTP failure reported on the way no longer counts for the next command.
  auto r4 = instrument_command("load_model", [] {
    HTTP_FAILURE_REPORTED = true;
    return R(7);
  });
  EXPECT_EQ(*r4, 7);
  EXPECT_FALSE(HTTP_FAILURE_REPORTED);
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(FacadeTest, CrashInCommandBecomesErrorText) {
  log::Capture logs(log::Level::Info);
  auto r = instrument_command("check_session", []() -> Result<int> { throw "boom"; });
  EXPECT_EQ(r.error().text(), "check_session: panicked: boom");
  auto r2 = instrument_command("check_session", []() -> Result<int> { throw 3; });
  EXPECT_EQ(r2.error().text(), "check_session: panicked: non-string panic payload");
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].message, "check_session: panicked: boom");
  EXPECT_EQ(ev[0].tag("command.panic"), "caught");
  EXPECT_EQ(ev[0].level, Level::Error);
  EXPECT_TRUE(logs.contains(log::Level::Info, "Command 'check_session' panicked; converted to Err for the renderer"));
  EXPECT_FALSE(HTTP_FAILURE_REPORTED);
}

TEST_F(FacadeTest, ProcessTags) {
  set_release_tags("unknown");
  tag_transcription_setup("local", "base");
  tag_audio_device("USB Mic", std::optional<std::string>("Headset"));
  Scope s = client_->scope();
  EXPECT_EQ(s.tags["os"], build_platform().os);
  EXPECT_EQ(s.tags["arch"], "x86_64");
  EXPECT_EQ(s.tags["app.distribution"], "release");
  EXPECT_EQ(s.tags["app.installer"], "unknown");
  EXPECT_EQ(s.tags["app.version"], "2.8.4");
  EXPECT_EQ(s.tags["whisper.model"], "base");
  EXPECT_EQ(s.tags["audio.using_fallback"], "true");

  tag_cloud_transcription();
  tag_audio_device("USB Mic", std::nullopt);
  s = client_->scope();
  EXPECT_EQ(s.tags["transcription.mode"], "cloud");
  EXPECT_EQ(s.tags["whisper.model"], "cloud");
  EXPECT_EQ(s.tags["audio.using_fallback"], "false");

  tag_audio_device("USB Mic", std::optional<std::string>("USB Mic"));
  EXPECT_EQ(client_->scope().tags["audio.using_fallback"], "false");
  tag_local_transcription("small");
  tag_whisper_model("tiny");
  s = client_->scope();
  EXPECT_EQ(s.tags["transcription.mode"], "local");
  EXPECT_EQ(s.tags["whisper.model"], "tiny");

  // Process-wide: a capture on another thread carries them.
  std::thread([] { capture_error_with_data("x", "audio"); }).join();
  EXPECT_EQ(events().at(0).tag("whisper.model"), "tiny");
}

TEST_F(FacadeTest, ReleaseTagsOfTheWindowsBuild) {
  set_release_tags("nsis", platform_strings(TargetOs::Windows));
  Scope s = client_->scope();
  EXPECT_EQ(s.tags["os"], "windows");
  EXPECT_EQ(s.tags["arch"], "x86_64");
  EXPECT_EQ(s.tags["app.installer"], "nsis");
}

TEST_F(FacadeTest, AudioUnavailableLeavesFallbackUnset) {
  tag_audio_unavailable();
  Scope s = client_->scope();
  EXPECT_EQ(s.tags["audio.device"], "unavailable");
  EXPECT_FALSE(s.tags.contains("audio.using_fallback"));
}

TEST(InstallerKind, Paths) {
  struct Case {
    std::optional<std::string> path;
    const char* kind;
  };
  const Case cases[] = {
      {R"(C:\Program Files\Zandrel\zandrel.exe)", "nsis"},
      {R"(C:\PROGRAM FILES (X86)\Zandrel\zandrel.exe)", "nsis"},
      {R"(C:\Users\a\AppData\Local\Zandrel\zandrel.exe)", "nsis-user"},
      {R"(C:\MyProgram Files\zandrel.exe)", "unknown"},
      {R"(C:\Program Filesx\zandrel.exe)", "unknown"},
      {"/usr/bin/zandrel", "unknown"},
      {std::nullopt, "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(installer_kind(c.path), c.kind) << c.path.value_or("<none>");
}

TEST(InactiveClient, NothingHappensAndNothingFails) {
  set_client(nullptr);
  add_breadcrumb("audio", "x");
  capture_message_with_tags("k", "tray");
  capture_error_with_data("m", "auth");
  report_ux_failure("k", "c");
  set_release_tags("unknown");
  tag_auth_state("idle", false, std::nullopt);
  mic_enumeration_failed("enum_empty", 0, 0, 0);
  EXPECT_EQ(command_panic_to_error("c", nullptr), "c: panicked: non-string panic payload");

  // A client built without a DSN is inactive as well.
  auto transport = std::make_shared<RecordingTransport>();
  ClientOptions options;
  options.transport = transport;
  auto client = *Client::create(options);
  EXPECT_FALSE(client->is_active());
  set_client(client);
  add_breadcrumb("audio", "x");
  capture_error_with_data("m", "auth");
  EXPECT_TRUE(client->breadcrumbs().empty());
  EXPECT_TRUE(transport->envelopes().empty());
  set_client(nullptr);
}

}  // namespace
}  // namespace zandrel::observability
