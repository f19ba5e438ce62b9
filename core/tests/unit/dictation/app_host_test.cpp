/*
 * Runs AppDictationHost over the application's own state objects instead of a scripted host. Each
 * test builds a new AppHostFixture, changes the capture, config or usage state behind the host,
 * and then asks the host what it sees. Several answers have two layers, a Result around a pointer
 * or an optional, so that a failure stays apart from "nothing there". The fixture has no widget
 * window and no loaded engine, so those calls are checked in their empty form.
 */
#include <gtest/gtest.h>

#include "dictation/app/app_host.hpp"
#include "support/test_support.hpp"
#include "transcription/backend.hpp"
#include "usage/usage_data.hpp"

namespace zandrel::dictation {
namespace {

// Declaration order matters here: members are built from top to bottom, usage and config need the
// path of dir, and host takes its parts from everything above it. It comes last so that it is also
// destroyed first.
struct AppHostFixture {
  testing::TempDir dir;
  audio::capture::AudioCaptureState capture{audio::capture::CaptureEnvironment{}};
  transcription::TranscriberState transcriber;
  usage::UsageData usage{dir.path()};
  storage::ConfigState config{storage::Config::defaults(), dir.path() / "config.json"};
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  InlineExecutor blocking;
  AppDictationHost host{AppParts{capture, transcriber, usage.vocabulary(), usage.history(), nullptr,
                                 "https://api.example.invalid", config, sink, WidgetControls{}, blocking}};
};

TEST(AppDictationHost, CaptureStatesAsTheBodiesSeeThem) {
  AppHostFixture f;
  auto take = f.host.take_recording();
  EXPECT_EQ(take.kind, CaptureTake::Kind::NoStream);
  EXPECT_EQ(take.error, "");
  f.capture.lock()->last_open_error = "No usable microphone available";
  take = f.host.take_recording();
  EXPECT_EQ(take.kind, CaptureTake::Kind::NoStream);
  EXPECT_EQ(take.error, "No usable microphone available");
  EXPECT_FALSE(f.host.capture_diagnostics().has_value());
  EXPECT_FALSE(f.host.stream_activity().has_stream);
  EXPECT_FALSE(f.host.callback_fired());
  // Once the lock is poisoned, the take reports that by its own kind and text, not the open error
  // stored above, while capture_ready still answers and simply shows no stream.
  f.capture.lock().poison();
  take = f.host.take_recording();
  EXPECT_EQ(take.kind, CaptureTake::Kind::Poisoned);
  EXPECT_EQ(take.error, "poisoned lock: another task failed inside");
  EXPECT_FALSE(f.host.capture_ready().has_stream);
}

TEST(AppDictationHost, SettingsEngineHistoryAndWidget) {
  AppHostFixture f;
  // The update comes after the host was built, so the reads below show that settings() follows the
  // current config and not a copy taken at construction.
  ASSERT_TRUE(f.config.update([](storage::Config& c) {
    c.audio.input_gain = 3.5F;
    c.dictionary.enabled = false;
    c.transcription.cloud_provider = "groq";
    c.transcription.model = "base.en";
    c.output.auto_enhance_prompt = true;
    c.output.copy_to_clipboard = true;
    c.ui.show_overlay = false;
    c.ui.auto_hide_overlay_when_idle = true;
  }).has_value());
  const auto s = f.host.settings();
  EXPECT_EQ(s.input_gain, 3.5F);
  EXPECT_FALSE(s.dictionary_enabled);
  EXPECT_EQ(s.cloud_provider, "groq");
  EXPECT_EQ(s.model, "base.en");
  EXPECT_TRUE(s.auto_enhance_prompt);
  EXPECT_TRUE(s.copy_to_clipboard);
  EXPECT_FALSE(s.show_overlay);
  EXPECT_TRUE(s.auto_hide_overlay_when_idle);

  // The outer Result tells whether the lock was gained, the inner pointer whether an engine is
  // loaded. Callers have to test both before using it.
  auto engine = f.host.lock_transcriber();
  ASSERT_TRUE(engine.has_value());
  EXPECT_EQ(*engine, nullptr) << "no engine loaded";

  // An empty history is a success without a text, not an error.
  auto last = f.host.last_transcription_text();
  ASSERT_TRUE(last.has_value());
  EXPECT_FALSE(last->has_value());
  ASSERT_TRUE(f.host.add_history_record("polished words", "Polish").has_value());
  last = f.host.last_transcription_text();
  ASSERT_TRUE(last.has_value() && last->has_value());
  EXPECT_EQ(**last, "polished words");
  EXPECT_EQ(f.sink->named("transcription-recorded").size(), 1u);

  // A delivered text's record is awaited from the windows; a blank one, which the pill does not record,
  // is not.
  using Claim = usage::statistics::AwaitedRecords::Claim;
  auto& awaited = f.usage.history().awaited();
  f.host.await_history_record({"raw", "  \n ", 10, "m"}, 1);
  EXPECT_EQ(awaited.claim({"  \n ", "raw", 1, 10, "m"}), Claim::Unknown);
  // The claim lists the final text before the raw one, the reverse of the result passed here, and
  // it matches although its third field is 3 where 1 was registered.
  f.host.await_history_record({"raw", "Words.", 10, "m"}, 1);
  EXPECT_EQ(awaited.claim({"Words.", "raw", 3, 10, "m"}), Claim::Awaited);

  EXPECT_EQ(f.host.apply_vocabulary("no rules here", true), "no rules here");
  EXPECT_FALSE(f.host.hide_widget()) << "no widget window";
  f.host.surface_widget();
  f.host.show_widget();
}

}  // namespace
}  // namespace zandrel::dictation
