// The model and cloud-mode commands through the dispatcher: the model listing and presence check, the
// engine state, the switch to the cloud and back, the cloud language and provider, and the argument and
// state failures.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio_model_services.hpp"
#include "commands/answer.hpp"
#include "observability/client.hpp"
#include "observability/observability.hpp"
#include "observability/transport.hpp"
#include "support/test_support.hpp"
#include "transcription/cloud_mode.hpp"
#include "transcription/groq.hpp"

namespace zandrel::commands {
namespace {

namespace tr = zandrel::transcription;
using storage::config::Config;
using ModelCommands = testing::AreaCommands;

// Builds the exact `get_models` answer, marking as downloaded the rows whose id stands in
// `downloaded_ids`. Every id must have a space on both sides, as in " tiny.en base.en ", because
// the search includes those spaces. That keeps "large-v3" from being found inside "
// distil-large-v3 ", where a hyphen comes before it.
std::string listing(const std::string& downloaded_ids) {
  struct Row {
    const char* id;
    const char* display;
    int mb;
  };
  // The order of the rows matters: callers compare the whole string, so a reordered catalogue
  // fails just as a changed size does.
  const Row rows[] = {{"tiny.en", "Tiny (English)", 77},          {"base.en", "Base (English)", 147},
                      {"small.en", "Small (English)", 487},       {"medium.en", "Medium (English)", 1533},
                      {"large-v3", "Large v3", 3095},             {"distil-large-v3", "Distil Large v3", 1519},
                      {"parakeet-v3", "Parakeet V3 (Multilingual)", 670}};
  std::string out = "[";
  for (const auto& r : rows) {
    // `out` starts as "[", so a length of one means no row has been written yet and no comma is
    // due.
    if (out.size() > 1) out += ",";
    const bool on_disk = downloaded_ids.find(std::string(" ") + r.id + " ") != std::string::npos;
    // The doubled braces are fmt's escape for literal ones; the four single pairs take the values.
    out += fmt::format(R"({{"name":"{}","display_name":"{}","size_mb":{},"downloaded":{}}})", r.id, r.display, r.mb,
                       on_disk ? "true" : "false");
  }
  return out + "]";
}

// The installed cloud client (kept alive by the holder), or null.
tr::groq::CloudTranscriptionClient* cloud_client(tr::TranscriberState& state) {
  auto backend = tr::lock_transcriber(state).value();
  if (!backend || !backend->is_cloud()) return nullptr;
  // The cast also gives null when the installed client is of another class, so callers must check
  // the result before using it.
  return dynamic_cast<tr::groq::CloudTranscriptionClient*>(backend->cloud_client());
}

TEST_F(ModelCommands, ListingAndPresence) {
  EXPECT_EQ(call("get_models").json, listing(""));
  EXPECT_EQ(call("any_model_downloaded").json, "false");

  // base.en present but with other bytes: listed as downloaded, yet no model passes the full check.
  zandrel::testing::write_file(fakes_.models_dir() / "ggml-base.en.bin", std::string(1000, 'y'));
  EXPECT_EQ(call("get_models").json, listing(" base.en "));
  EXPECT_EQ(call("any_model_downloaded").json, "false");

  // One good file is enough for the presence check. The bad base.en file stays beside it, still
  // listed as downloaded, and does not spoil the answer.
  fakes_.place_tiny_model();
  EXPECT_EQ(call("get_models").json, listing(" tiny.en base.en "));
  EXPECT_EQ(call("any_model_downloaded").json, "true");

  // Already on disk: one progress event at 100 per cent, nothing fetched.
  EXPECT_EQ(call("download_model", R"({"modelName":"tiny.en"})").json, "null");
  const auto progress = events_.named("download-progress");
  // This has to be an ASSERT, since the next check indexes the first element.
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_NE(progress[0].payload.find(R"("percent":100.0)"), std::string::npos) << progress[0].payload;

  // A manager that could not be created: every row not downloaded, and no model.
  *fakes_.models.lock() = std::nullopt;
  // The tiny model's file is still on disk at this point, so these answers come from the absent
  // manager and not from an empty directory.
  EXPECT_EQ(call("get_models").json, listing(""));
  EXPECT_EQ(call("any_model_downloaded").json, "false");
  EXPECT_EQ(call("download_model", R"({"modelName":"tiny.en"})").json,
            R"("Model manager unavailable. Model downloads are disabled for this session.")");
}

// Runs as one session whose state builds up: start local, switch to the cloud, then change
// settings on the live engine. The raw `client` pointer taken after the switch is used through the
// whole table, so the settings commands must update the installed client in place and not put a
// new one in its stead.
TEST_F(ModelCommands, CloudModeAndItsSettings) {
  // With no engine loaded the mode still reads "local", so the two answers have to be read
  // separately.
  EXPECT_EQ(call("is_model_loaded").json, "false");
  EXPECT_EQ(call("get_transcription_mode").json, R"("local")");

  // Everything below needs the cloud engine installed, so a failed switch ends the test here.
  ASSERT_EQ(call("set_transcription_mode", R"({"mode":"cloud","language":"de"})").json, "null");
  EXPECT_EQ(call("is_model_loaded").json, "true");
  EXPECT_EQ(call("get_transcription_mode").json, R"("cloud")");
  // Loading the file again shows that the switch was saved, not just changed in memory.
  const Config after_switch = Config::load_from(dir_.path() / "config.json").value();
  EXPECT_EQ(after_switch.transcription.mode, storage::config::TranscriptionMode::Cloud);
  EXPECT_EQ(after_switch.transcription.language, "de");
  auto* client = cloud_client(fakes_.transcriber);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->endpoint(), "http://127.0.0.1:9/transcription/audio");
  // The language given with the switch has to reach both the saved settings and the new client.
  EXPECT_EQ(client->language(), "de");

  struct Case {
    const char* name;
    const char* args;
    // No value means the command must clear the setting.
    std::optional<std::string> stored;
  };
  // Languages are trimmed but keep their case: "  en\t" is stored as "en" and "EN" stays "EN".
  // Providers are trimmed and lowered too, so "Groq" becomes "groq". In both, "auto" in any mix of
  // case clears the setting; for the language, so do white space alone, null and a missing key.
  // The order counts: "EN", "fr" and the turbo provider are stored just before a clearing row, so
  // that row has a value to remove.
  const Case cases[] = {
      {"set_cloud_language", R"({"language":"  en\t"})", "en"},
      {"set_cloud_language", R"({"language":"EN"})", "EN"},
      {"set_cloud_language", R"({"language":" AuTo "})", std::nullopt},
      {"set_cloud_language", R"({"language":"fr"})", "fr"},
      {"set_cloud_language", R"({"language":"\u3000"})", std::nullopt},  // ideographic space is white space
      {"set_cloud_language", R"({"language":null})", std::nullopt},
      {"set_cloud_language", "{}", std::nullopt},
      {"set_cloud_provider", R"({"provider":" FIREWORKS-V3-TURBO "})", "fireworks-v3-turbo"},
      {"set_cloud_provider", R"({"provider":"AUTO"})", std::nullopt},
      {"set_cloud_provider", R"({"provider":"Groq"})", "groq"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(call(c.name, c.args).json, "null") << c.name << ' ' << c.args;
    const Config stored = Config::load_from(dir_.path() / "config.json").value();
    // The command name decides which setting and which client getter the row is compared with. The
    // string_view makes this a comparison of text; two `const char*` would compare addresses.
    const bool language = std::string_view(c.name) == "set_cloud_language";
    EXPECT_EQ(language ? stored.transcription.language : stored.transcription.cloud_provider, c.stored) << c.args;
    // The saved file and the running client must agree after each command, or a change would take
    // effect only after a restart or be lost by one.
    EXPECT_EQ(language ? client->language() : client->provider(), c.stored) << c.args;
  }
  // The provider answer is fixed, whatever is stored.
  EXPECT_EQ(call("get_cloud_provider").json, R"("together-whisper-v3")");
  EXPECT_EQ(call("set_transcription_mode", R"({"mode":"sideways"})").json,
            R"("Unknown transcription mode: 'sideways'")");
}

TEST_F(ModelCommands, CloudSettingsWithALocalEngineOnlyChangeTheSettings) {
  // There is no cloud client to update here, yet the command must succeed and keep the value for a
  // later switch.
  EXPECT_EQ(call("set_cloud_language", R"({"language":"it"})").json, "null");
  EXPECT_EQ(config_.snapshot().transcription.language, "it");
  // Storing a cloud setting must not install an engine.
  EXPECT_EQ(call("is_model_loaded").json, "false");
}

// Takes a local model through its whole life: delete while absent, load, then delete while in use.
// The last step must both unload the engine and remove the file.
TEST_F(ModelCommands, LoadAndDeleteALocalModel) {
  EXPECT_EQ(call("delete_model", R"({"modelName":"tiny.en"})").json, "null");  // nothing on disk: nothing to do
  fakes_.place_tiny_model();
  const Reply loaded = call("load_model", R"({"modelName":"tiny.en"})");
  // Whether the generated model loads depends on the build. Where it does not, the command must
  // answer with a failure, and the rest is skipped because it needs a loaded engine.
  if (!testing::AudioModelServices::tiny_model_loads()) {
    EXPECT_FALSE(loaded.ok) << loaded.json;
    GTEST_SKIP() << "this build cannot load the generated model";
  }
  ASSERT_EQ(loaded.json, "null");
  EXPECT_EQ(call("is_model_loaded").json, "true");
  EXPECT_EQ(call("get_transcription_mode").json, R"("local")");
  const auto phases = events_.named("model-switch-state");
  // The count is fixed at three, but only the last event is compared in full; the ASSERT guards
  // the index.
  ASSERT_EQ(phases.size(), 3u);
  EXPECT_EQ(phases[2].payload, R"({"phase":"ready","model":"tiny.en","detail":null})");

  EXPECT_EQ(call("delete_model", R"({"modelName":"tiny.en"})").json, "null");
  // Deleting the model in use also unloads it, so the engine never outlives its file.
  EXPECT_EQ(call("is_model_loaded").json, "false");
  EXPECT_EQ(call("any_model_downloaded").json, "false");
  EXPECT_FALSE(events_.named("model-uninstalled").empty());
}

// Covers three kinds of failure in turn: bad arguments or names, a busy switch gate, and a service
// that is not there. The texts are compared exactly because the page receives them as they are.
TEST_F(ModelCommands, ArgumentStateAndBodyFailures) {
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
  };
  // Keys are case-sensitive, so "ModelName" counts as missing. A null `modelName` is a type error
  // and not a missing key, unlike the cloud language, where null clears the setting. The name
  // "base" is accepted as base.en, which shows in the file name of its answer.
  const Case cases[] = {
      {"download_model", "{}",
       R"("invalid args `modelName` for command `download_model`: command download_model missing required key )"
       R"(modelName")"},
      {"load_model", R"({"modelName":null})",
       R"("invalid args `modelName` for command `load_model`: invalid type: null, expected a string")"},
      {"delete_model", R"({"ModelName":"tiny.en"})",
       R"("invalid args `modelName` for command `delete_model`: command delete_model missing required key )"
       R"(modelName")"},
      {"download_model", R"({"modelName":"large-v2"})", R"("Unknown model: large-v2")"},
      {"load_model", R"({"modelName":"base"})",
       R"("Model integrity check failed: Model file is missing at \"MODELS/ggml-base.en.bin\": No such file or )"
       R"(directory")"},
      {"set_transcription_mode", R"({"language":"de"})",
       R"("invalid args `mode` for command `set_transcription_mode`: command set_transcription_mode missing )"
       R"(required key mode")"},
      {"set_transcription_mode", R"({"mode":"cloud","language":7})",
       R"("invalid args `language` for command `set_transcription_mode`: invalid type: integer `7`, expected a )"
       R"(string")"},
      {"set_cloud_language", R"({"language":5})",
       R"("invalid args `language` for command `set_cloud_language`: invalid type: integer `5`, expected a string")"},
      {"set_cloud_provider", R"({"provider":false})",
       R"("invalid args `provider` for command `set_cloud_provider`: invalid type: boolean `false`, expected a )"
       R"(string")"},
  };
  const std::string models = fakes_.models_dir().string();
  for (const auto& c : cases) {
    std::string answer = c.answer;
    // MODELS stands for the models directory, known only at run time; 6 is the length of that
    // word. Rows without it pass through unchanged.
    if (const auto at = answer.find("MODELS"); at != std::string::npos) answer.replace(at, 6, models);
    EXPECT_EQ(call(c.name, c.args).json, answer) << c.name << ' ' << c.args;
  }

  // The switch gate is tried, never waited for.
  {
    // The permit is held until the block closes, so a command that waited for the gate would hang
    // the test instead of answering.
    auto permit = fakes_.gate.try_acquire();
    for (const char* name : {"load_model", "delete_model"})
      EXPECT_EQ(call(name, R"({"modelName":"tiny.en"})").json, json_text(tr::kGateBusy)) << name;
    EXPECT_EQ(call("set_transcription_mode", R"({"mode":"cloud"})").json, json_text(tr::kGateBusy));
  }

  struct Missing {
    const char* field;
    const char* name;
    const char* args;
  };
  // Switching to the cloud needs both the auth service and the base URL, so each is removed in its
  // own row. `get_cloud_provider` needs the config state even though its answer is fixed.
  const Missing missing[] = {
      {"transcriber", "is_model_loaded", "{}"},
      {"modelManager", "get_models", "{}"},
      {"switchGate", "load_model", R"({"modelName":"tiny.en"})"},
      {"authService", "set_transcription_mode", R"({"mode":"cloud"})"},
      {"apiBaseUrl", "set_transcription_mode", R"({"mode":"cloud"})"},
      {"configState", "get_cloud_provider", "{}"},
      {"configState", "delete_model", R"({"modelName":"tiny.en"})"},
  };
  for (const auto& m : missing) {
    // The copy is put back at the end of the round, so exactly one service is missing in each row.
    Services saved = services_;
    const std::string_view field = m.field;
    if (field == "transcriber") services_.transcriber = nullptr;
    if (field == "modelManager") services_.model_manager = nullptr;
    if (field == "switchGate") services_.switch_gate = nullptr;
    if (field == "authService") services_.auth_service = nullptr;
    if (field == "apiBaseUrl") services_.api_base_url = nullptr;
    if (field == "configState") services_.config_state = nullptr;
    const Reply reply = call(m.name, m.args);
    // Only the start of the message is compared, up to the command name; the wording after it is
    // free to change.
    EXPECT_TRUE(reply.json.starts_with(fmt::format(R"("state not managed for field `{}` on command `{}`)", m.field,
                                                   m.name)))
        << reply.json;
    services_ = saved;
  }
}

// A recording error-reporting client installed for one test.
class ReportingClient {
 public:
  ReportingClient() {
    observability::ClientOptions options;
    options.dsn = "https://0123456789abcdef0123456789abcdef@reports.invalid/42";
    // `transport` already exists here, because default member initializers run before the
    // constructor's body.
    options.transport = transport;
    options.auto_session = false;
    client = observability::Client::create(std::move(options)).value();
    observability::set_client(client);
  }
  // The client is set globally, so it is taken out again here; otherwise later tests would report
  // into this one's transport.
  ~ReportingClient() { observability::set_client(nullptr); }
  // A copy would clear the global client when destroyed, while the original was still in use.
  ReportingClient(const ReportingClient&) = delete;
  ReportingClient& operator=(const ReportingClient&) = delete;

  std::shared_ptr<observability::RecordingTransport> transport = std::make_shared<observability::RecordingTransport>();
  std::shared_ptr<observability::Client> client;
};

// The engine tags of the error reports follow each switch: cloud reads "cloud" as its model, never the
// last local model.
TEST_F(ModelCommands, EachSwitchRetagsTheEngine) {
  ReportingClient reporting;
  // Reads the scope anew on each call, so every check sees the tags left by the latest switch.
  const auto tags = [&] {
    auto scope = reporting.client->scope();
    return std::make_pair(scope.tags["transcription.mode"], scope.tags["whisper.model"]);
  };
  observability::tag_transcription_setup("local", "base.en");  // as setup leaves them
  ASSERT_EQ(call("set_transcription_mode", R"({"mode":"cloud"})").json, "null");
  // The model tag held "base.en" before, so this fails if a switch updates the mode alone.
  EXPECT_EQ(tags(), std::make_pair(std::string("cloud"), std::string("cloud")));

  fakes_.place_tiny_model();
  if (!testing::AudioModelServices::tiny_model_loads()) GTEST_SKIP() << "this build cannot load the generated model";
  // No model is named in the request; the tag shows that the switch took the tiny model on disk.
  ASSERT_EQ(call("set_transcription_mode", R"({"mode":"local"})").json, "null");
  EXPECT_EQ(tags(), std::make_pair(std::string("local"), std::string("tiny.en")));
  ASSERT_EQ(call("set_transcription_mode", R"({"mode":"cloud"})").json, "null");
  EXPECT_EQ(tags(), std::make_pair(std::string("cloud"), std::string("cloud")));
}

// Follows the three ways a failure can go: undecodable arguments are only answered, a failing body
// is also sent as an event, and an expected failure leaves just a breadcrumb. The event counts run
// on through the test, from 0 to 2 to 3.
TEST_F(ModelCommands, InstrumentedCommandsReportTheirFailuresButNotTheirDecoding) {
  ReportingClient reporting;
  // A decoding failure is answered and reported nowhere.
  EXPECT_FALSE(call("download_model", "{}").ok);
  EXPECT_FALSE(call("set_transcription_mode", "[]").ok);
  EXPECT_TRUE(reporting.transport->events().empty());

  // A body failure: the page gets the body's text, the report carries the command name in front.
  EXPECT_EQ(call("download_model", R"({"modelName":"large-v2"})").json, R"("Unknown model: large-v2")");
  EXPECT_EQ(call("set_transcription_mode", R"({"mode":"sideways"})").json,
            R"("Unknown transcription mode: 'sideways'")");
  const auto events = reporting.transport->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "download_model: Unknown model: large-v2");
  EXPECT_EQ(events[0].tag("command"), "download_model");
  EXPECT_EQ(events[1].message, "set_transcription_mode: Unknown transcription mode: 'sideways'");

  // An expected failure leaves a breadcrumb instead ("Model file is missing").
  EXPECT_FALSE(call("load_model", R"({"modelName":"base.en"})").ok);
  // Still two: the missing model file added no event.
  EXPECT_EQ(reporting.transport->events().size(), 2u);
  const auto crumbs = reporting.client->breadcrumbs();
  ASSERT_FALSE(crumbs.empty());
  EXPECT_EQ(json::to_string(crumbs.back().data), R"({"command":"load_model","outcome":"benign_err"})");

  // A busy gate is no expected failure: delete_model reports it.
  auto permit = fakes_.gate.try_acquire();
  EXPECT_EQ(call("delete_model", R"({"modelName":"tiny.en"})").json, json_text(tr::kGateBusy));
  EXPECT_EQ(reporting.transport->events().size(), 3u);
  EXPECT_EQ(reporting.transport->events()[2].tag("command"), "delete_model");
}

}  // namespace
}  // namespace zandrel::commands
