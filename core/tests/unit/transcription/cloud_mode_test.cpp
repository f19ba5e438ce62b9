// The cloud-mode bodies: normalising the language and provider, the order of client and settings
// changes with its failure cases, and the settings side of the model switch.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/log.hpp"
#include "support/test_support.hpp"
#include "transcription/cloud_mode.hpp"

namespace zandrel::transcription {
namespace {

using namespace std::chrono_literals;
using storage::ConfigState;
using storage::config::Config;

TEST(CloudMode, NormalisingTheLanguageAndTheProvider) {
  // One input with two expected results, since the normalisers differ only in letter case: the
  // language keeps it and the provider is lowered. nullopt means that no choice was made.
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> language;
    std::optional<std::string> provider;
  };
  // White space is trimmed before the comparison with "auto", so "  AuTo " becomes nullopt. Only
  // the whole word counts, which is why "autodetect" stays a value.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" \t\n", std::nullopt, std::nullopt},
      {"\u00a0\u2003", std::nullopt, std::nullopt},  // Unicode white space only
      {"auto", std::nullopt, std::nullopt},
      {"  AuTo ", std::nullopt, std::nullopt},
      {"autodetect", "autodetect", "autodetect"},
      {" en ", "en", "en"},
      {"EN", "EN", "en"},
      {"\u00a0zh-Hant\u3000", "zh-Hant", "zh-hant"},
      {" FIREWORKS-V3-TURBO ", "FIREWORKS-V3-TURBO", "fireworks-v3-turbo"},
      {"Ä", "Ä", "Ä"},  // only ASCII letters are lowered
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_cloud_language(c.in), c.language) << c.in.value_or("<none>");
    EXPECT_EQ(normalize_cloud_provider(c.in), c.provider) << c.in.value_or("<none>");
  }
  // size() counts UTF-8 bytes. The busy message expected further down has 53 characters, but its
  // dash takes three bytes, which gives 55.
  EXPECT_EQ(kCloudSettingBusy.size(), 55u);
}

// dir has to be declared before config, whose initialiser uses its path. Members are also
// destroyed in reverse order, so the folder outlives the settings.
class CloudSettings : public ::testing::Test {
 protected:
  // Puts a cloud backend into the engine slot under the lock. The returned pointer shares
  // ownership of that same client, so a test can see changes made through the transcriber.
  std::shared_ptr<groq::CloudTranscriptionClient> install_cloud() {
    auto client = std::make_shared<groq::CloudTranscriptionClient>(
        "http://127.0.0.1:9", std::nullopt, [] { return Result<std::optional<std::string>>(std::nullopt); },
        [] { return std::string(); });
    (void)transcriber.with_engine(1s, [&](auto& slot) { slot = TranscriptionBackend::cloud(client); });
    return client;
  }
  // Reads the file again and not the state in memory, so it proves that the setting was saved.
  std::optional<std::string> stored_language() {
    return Config::load_from(dir.path() / "config.json").value().transcription.language;
  }

  zandrel::testing::TempDir dir;
  ConfigState config{Config::defaults(), dir.path() / "config.json"};
  TranscriberState transcriber;
};

TEST_F(CloudSettings, TheClientChangesOnlyWhenItIsInstalled) {
  log::Capture logs;
  // No engine is installed yet, and the language is still trimmed, saved and reported as a
  // success.
  ASSERT_TRUE(set_cloud_language(transcriber, config, " de "));
  EXPECT_EQ(stored_language(), "de");
  EXPECT_TRUE(logs.contains(R"(set_cloud_language called: Some("de"))"));

  auto client = install_cloud();
  ASSERT_TRUE(set_cloud_language(transcriber, config, "pt"));
  ASSERT_TRUE(set_cloud_provider(transcriber, config, " Groq-Turbo"));
  EXPECT_EQ(client->language(), "pt");
  EXPECT_EQ(client->provider(), "groq-turbo");
  EXPECT_EQ(config.snapshot().transcription.cloud_provider, "groq-turbo");
  // "auto" normalises to nullopt, so it clears the provider set just before instead of being
  // stored as a name.
  ASSERT_TRUE(set_cloud_provider(transcriber, config, "auto"));
  EXPECT_EQ(client->provider(), std::nullopt);
  EXPECT_TRUE(logs.contains("set_cloud_provider called: None"));
  EXPECT_EQ(get_transcription_mode(transcriber).value(), "cloud");
  EXPECT_TRUE(is_model_loaded(transcriber).value());
}

TEST_F(CloudSettings, ABusyEngineChangesNothing) {
  auto client = install_cloud();
  std::promise<void> holding;
  std::promise<void> let_go;
  // This thread keeps the engine lock until let_go is set. holding tells the test that the lock is
  // taken; without that signal the calls below could get the lock first and succeed.
  std::thread holder([&] {
    (void)transcriber.with_engine(1s, [&](auto&) {
      holding.set_value();
      let_go.get_future().wait();
    });
  });
  holding.get_future().wait();
  const auto busy = set_cloud_language(transcriber, config, "fr", 1ms);
  const auto busy_mode = get_transcription_mode(transcriber, 1ms);
  // Release and join before the first ASSERT. A failing ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the process.
  let_go.set_value();
  holder.join();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text(), "Transcription engine is busy — try again in a moment.");
  ASSERT_FALSE(busy_mode);
  EXPECT_EQ(busy_mode.error().text(), kEngineBusy);
  // The lock comes before both changes, so a timeout leaves the client and the settings as they
  // were.
  EXPECT_EQ(client->language(), std::nullopt);
  EXPECT_EQ(config.snapshot().transcription.language, std::nullopt);
}

TEST_F(CloudSettings, AFailedSaveLeavesTheClientAheadOfTheSettings) {
  zandrel::testing::write_file(dir.path() / "blocker", "a file where a folder should be");
  // The parent of this path is a regular file, so nothing can be created below it and the save
  // fails.
  ConfigState unsaveable(Config::defaults(), dir.path() / "blocker" / "config.json");
  auto client = install_cloud();
  const auto st = set_cloud_language(transcriber, unsaveable, "nl");
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().text().empty());
  // The client is changed first and is not rolled back when the save fails, while the settings in
  // memory keep their old value.
  EXPECT_EQ(client->language(), "nl");
  EXPECT_EQ(unsaveable.snapshot().transcription.language, std::nullopt);
}

TEST_F(CloudSettings, SettingsOfTheModelSwitch) {
  config.update([](Config& c) { c.transcription.model = "large-v3"; }).value();
  ConfigTranscriptionSettings settings(config);
  EXPECT_EQ(settings.snapshot().mode, "local");
  ASSERT_TRUE(settings.set_cloud_mode("de"));
  EXPECT_EQ(settings.snapshot().mode, "cloud");
  EXPECT_EQ(stored_language(), "de");

  log::Capture logs;
  // The stored model is still "large-v3", so this call changes it and logs the fallback.
  ASSERT_TRUE(settings.set_local_mode("tiny.en"));
  const auto s = settings.snapshot();
  EXPECT_EQ(s.mode, "local");
  EXPECT_EQ(s.model, "tiny.en");
  EXPECT_TRUE(logs.contains("Configured local model 'large-v3' unavailable; falling back to 'tiny.en'"));
  ASSERT_TRUE(settings.set_model("base.en"));
  EXPECT_EQ(Config::load_from(dir.path() / "config.json").value().transcription.model, "base.en");

  // The factory's clients read the custom instructions at each transcription and take the language given.
  auto make = cloud_client_factory("http://127.0.0.1:9", [] { return Result<std::optional<std::string>>(std::nullopt); },
                                   config);
  // The factory returns a more general pointer. The cast gives null for another type of client,
  // which the ASSERT catches before it is used.
  auto made = std::dynamic_pointer_cast<groq::CloudTranscriptionClient>(make("es"));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->language(), "es");
  EXPECT_EQ(made->endpoint(), "http://127.0.0.1:9/transcription/audio");
}

}  // namespace
}  // namespace zandrel::transcription
