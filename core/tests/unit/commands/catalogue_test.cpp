// The whole catalogue through the dispatcher, against fakes; and the settings commands end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "commands/answer.hpp"
#include "commands/dispatcher.hpp"
#include "fake_hosts.hpp"
#include "audio_model_services.hpp"
#include "../dictation/fake_host.hpp"
#include "../triggers/trigger_fixture.hpp"
#include "audio/capture.hpp"
#include "auth/service.hpp"
#include "auth/session_commands.hpp"
#include "base/clock.hpp"
#include "base/event_sink.hpp"
#include "base/scheduler.hpp"
#include "usage/usage_data.hpp"
#include "platform/fake/fake_audio_host.hpp"
#include "platform/fake/fake_injection_check.hpp"
#include "platform/fake/save_dialog_fake.hpp"
#include "platform/fake/secret_store_fake.hpp"
#include "storage/config_state.hpp"
#include "unit/auth_service/mock_maker_service.hpp"

namespace zandrel::commands {
namespace {

using storage::ConfigState;
using storage::config::Config;

// Commands whose bodies are not wired into the table yet. Each appears as SKIPPED below, never as passed.
const std::set<std::string, std::less<>> kMissing = {
};

// A well-formed argument object for the commands that take required arguments.
const std::map<std::string, std::string, std::less<>> kWellFormed = {
    {"set_overlay_visible", R"({"visible":true})"},
    {"resize_widget_to_content", R"({"width":200,"height":40})"},
    {"set_lock_position", R"({"enabled":true})"},
    {"set_cursor_follow_enabled", R"({"enabled":false})"},
    {"set_widget_dragging", R"({"dragging":false})"},
    {"set_widget_cursor_zones", R"({"zones":[]})"},
    {"set_pill_style", R"({"style":"logo-only"})"},
    {"set_auto_hide_overlay_when_idle", R"({"enabled":true})"},
    {"set_launch_at_login", R"({"enabled":true})"},
    {"set_recording_sound_enabled", R"({"enabled":true})"},
    {"set_mute_system_audio_while_recording", R"({"enabled":true})"},
    {"set_input_gain", R"({"gain":2})"},
    {"set_copy_to_clipboard", R"({"enabled":true})"},
    {"set_auto_enhance_prompt", R"({"enabled":true})"},
    {"set_custom_instructions", R"({"instructions":"Be brief"})"},
    {"play_recording_cue", R"({"phase":"start"})"},
    {"download_model", R"({"modelName":"tiny.en"})"},
    {"load_model", R"({"modelName":"tiny.en"})"},
    {"delete_model", R"({"modelName":"tiny.en"})"},
    {"set_transcription_mode", R"({"mode":"cloud"})"},
    {"polish_last_transcription", R"({"mode":"standard"})"},
    {"record_transcription", R"({"text":"hello there world","durationSeconds":3})"},
    {"delete_history_record", R"({"id":"nope"})"},
    {"save_stats_image", R"({"bytes":[137,80,78,71,13,10,26,10]})"},
    {"vocabulary_remove", R"({"id":"nope"})"},
    {"set_dictionary_enabled", R"({"enabled":false})"},
    {"vocabulary_upsert", R"({"input":{"original":"get hub","replacement":"GitHub"}})"},
    {"vocabulary_dismiss_suggestion", R"({"id":"nope"})"},
    {"vocabulary_accept_suggestion", R"({"id":"nope","replacement":"x"})"},
    {"update_settings",
     R"({"settings":{"model":"tiny.en","language":"en","hotkey":"Ctrl+Shift+Space","auto_punctuation":true}})"},
    {"start_web_login", R"({"redirectUri":"zandrel://auth/callback"})"},
    {"handle_auth_callback", R"({"state":"already-signed-in"})"},
    {"api_request", R"({"request":{"method":"GET","endpoint":"/auth/me"}})"},
};

// Well-formed calls that name something the empty stores do not hold answer the body's own failure.
const std::map<std::string, std::string, std::less<>> kNotFound = {
    {"vocabulary_remove", R"("Vocabulary entry not found: nope")"},
    {"vocabulary_dismiss_suggestion", R"("Suggestion not found: nope")"},
    {"vocabulary_accept_suggestion", R"("Suggestion not found: nope")"},
};

// One full set of state for a dispatcher: stores under a temporary folder, fake windows and
// devices, and a signed-in account. Members are built in the order of their declaration, and that
// order matters: dir_ comes before the stores that take their paths from it, and clock_ before
// usage_ and timers_, which are built on it.
class Harness {
 public:
  // The process id keeps test processes that run side by side apart. Within one process the folder
  // name is the same each time, so two of these objects must not be alive together.
  Harness() : dir_(std::filesystem::temp_directory_path() / ("zn-commands-" + std::to_string(::getpid()))),
              config_(Config::defaults(), dir_ / "config.json") {
    std::filesystem::create_directories(dir_);
    services_.config_state = &config_;
    // 2025-03-14T09:26:53+00:00
    clock_.set_wall(std::chrono::system_clock::time_point{} + std::chrono::seconds(1741944413));
    services_.usage_data = &usage_;
    services_.events = &events_;
    services_.save_dialog = &dialog_;
    services_.windows = &windows_;
    services_.app = &app_;
    services_.blocking_pool = &inline_;
    // This also registers the signed-out account service and its base URL. sign_in replaces both,
    // so it has to run later.
    audio_models_.register_in(services_);
    // Puts tiny.en on disk, so that load_model and delete_model have a file to work on.
    audio_models_.place_tiny_model();
    services_.key_listener = &keys_.make();
    // polish_last_transcription needs a previous text and a polisher that succeeds; both are fixed
    // here, so the result does not depend on a language model.
    dictation_.host.last_text = std::optional<std::string>("hello there");
    dictation_.host.polish = [](std::string_view, std::string_view) { return Result<std::string>("Hello there."); };
    services_.dictation = &dictation_.pipeline;
    services_.scheduler = &timers_;
    services_.injection_check = &injection_;
    sign_in();
  }
  // The callback servers stop first, while the members are still alive, and only then does the
  // folder go with what the test wrote.
  ~Harness() {
    auth_->service.stop_callback_servers();
    std::filesystem::remove_all(dir_);
  }

  // A signed-in account against the mock service: credentials stored, the session restored.
  void sign_in() {
    // The ASSERT macros below return from the function they stand in, which a constructor does not
    // allow; a void method of its own makes them usable. If one fails, the signed-out service
    // registered earlier stays in place.
    auth::service::AuthServiceOptions options;
    // A fixed id makes the account service independent of the machine that runs the test.
    options.machine_id = []() -> Result<std::string> { return std::string("machine-1"); };
    options.callback.idle_pause = std::chrono::milliseconds(5);
    auth_ = auth::service::make_shared_auth_service(mock_.origin(), "https://web.example.com", options);
    auth_app_.events = &events_;
    // The lambda owns a copy of the path and does not refer back to this object.
    auth_app_.app_data = [dir = dir_ / "auth"]() -> Result<std::filesystem::path> { return dir; };
    auth_app_.secrets = &secrets_;
    ASSERT_TRUE(auth::commands::init_auth(auth_app_, auth_));
    auth::service::StoredCredentials c;
    c.access_token = mock_.issue_access_token();
    c.encrypted_refresh_token = mock_.issue_refresh_token();
    c.device_fingerprint = std::string(64, 'a');
    // One hour ahead, 3600 * 1000 = 3,600,000 ms, so the token does not run out during a test and
    // no refresh is due.
    c.token_expiry_ms = auth::service::now_ms() + 3600 * 1000;
    c.user = {"user-1", "ada@example.com", true, {"pro"}};
    ASSERT_TRUE(auth_->service.persist_session(c));
    ASSERT_TRUE(auth::commands::check_session(auth_app_, auth_));
    api_base_url_ = mock_.origin();
    services_.auth_service = &auth_;
    services_.auth_app = &auth_app_;
    services_.api_base_url = &api_base_url_;
  }

  // Dispatches and returns the one answer (tasks run inline).
  Reply call(std::string name, std::string args = "{}", std::string window = "main") {
    // This text is not valid JSON and equals no expected answer, so a command that stays silent
    // cannot pass by accident.
    Reply reply{false, "<no answer>"};
    int answers = 0;
    Dispatcher dispatcher(services_, inline_);
    // Inline tasks finish inside invoke, so the callback may hold references to these locals.
    // Counting the answers also catches a command that replies twice, which the last reply alone
    // would hide.
    const bool known = dispatcher.invoke(Request(std::move(name), std::move(args), std::move(window), [&](Reply r) {
      ++answers;
      reply = std::move(r);
    }));
    EXPECT_TRUE(known);
    EXPECT_EQ(answers, 1);
    return reply;
  }

  // Holds pointers to other members of this object. Tests set one to null to play state that was
  // never registered.
  Services services_;
  testing::FakeWindows windows_;
  testing::FakeApp app_;
  InlineExecutor inline_;
  std::filesystem::path dir_;
  ConfigState config_;
  FakeClock clock_;
  usage::UsageData usage_{dir_ / "data", clock_};
  RecordingEventSink events_;
  platform::fake::FakeSaveDialog dialog_;
  testing::AudioModelServices audio_models_{dir_};
  triggers::testing::ListenerFixture keys_;
  dictation::test::PipelineFixture dictation_;
  ManualScheduler timers_{clock_};
  platform::FakeInjectionCheck injection_;
  zandrel::testing::MockMakerService mock_;
  platform::FakeSecretStore secrets_;
  auth::service::AuthApp auth_app_;
  std::string api_base_url_;
  auth::service::SharedAuthService auth_;
};

// The parameter is an index into kCommands and, in step with it, into wrappers(), so the two
// tables must keep the same order.
class Catalogue : public ::testing::TestWithParam<std::size_t> {};

// Calls one command per index with arguments it can decode and expects success, or the failure
// listed in kNotFound. A command that is new to kCommands is picked up without a change here.
TEST_P(Catalogue, EveryCommandReachesItsWrapper) {
  const auto& info = kCommands[GetParam()];
  const bool missing = kMissing.contains(info.name);
  // Checks both directions: a command without a wrapper must be listed in kMissing, and a listed
  // one must not have a wrapper. Wiring a body without removing its name fails here.
  EXPECT_EQ(wrappers()[GetParam()] == nullptr, missing) << info.name;
  if (missing) GTEST_SKIP() << info.name << ": missing (its body is not wired yet)";
  // The filler file has the size and digest the catalogue lists, but it is not a model, so loading
  // can only be tried when the build brings a real one.
  if (info.name == "load_model" && !testing::AudioModelServices::tiny_model_loads())
    GTEST_SKIP() << "this build cannot load the generated model";
  // A new set of state for each command keeps one from seeing what another did, such as
  // delete_model taking away the file that load_model needs.
  Harness h;
  // A command without an entry is called with an empty object. One that gains a required argument
  // therefore needs a row in kWellFormed, or it fails here with the missing-key text.
  const auto args = kWellFormed.find(info.name);
  const Reply reply = h.call(std::string(info.name), args == kWellFormed.end() ? "{}" : args->second);
  // A failure from the body still proves that the call got there: the text repeats the id that was
  // sent, so decoding and state lookup had passed.
  if (const auto failure = kNotFound.find(info.name); failure != kNotFound.end()) {
    EXPECT_FALSE(reply.ok) << info.name;
    EXPECT_EQ(reply.json, failure->second) << info.name;
    return;
  }
  EXPECT_TRUE(reply.ok) << info.name << ": " << reply.json;
}

// Names each instance after its command, so a failure or a skip is listed by name and not by
// index. GoogleTest requires these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AllCommands, Catalogue, ::testing::Range<std::size_t>(0, kCommandCount),
                         [](const auto& p) { return std::string(kCommands[p.param].name); });

// Names must match exactly: another capital letter, a trailing space or an empty name is unknown.
// invoke then returns false and the reply callback is not called.
TEST(Dispatcher, UnknownNamesAreReleasedUnanswered) {
  Harness h;
  InlineExecutor pool;
  Dispatcher dispatcher(h.services_, pool);
  for (const char* name : {"", "quit", "Get_settings", "get_settings ", "no_such_command"}) {
    bool answered = false;
    EXPECT_FALSE(dispatcher.invoke(Request(name, "{}", "main", [&](Reply) { answered = true; })));
    EXPECT_FALSE(answered);
  }
}

// The manual executor holds its tasks until drain. No answers before it and two after it show that
// both requests went through the pool and neither ran inside invoke.
TEST(Dispatcher, AsyncCommandsRunOnTheTaskPool) {
  Harness h;
  ManualExecutor pool;
  Dispatcher dispatcher(h.services_, pool);
  int answers = 0;
  EXPECT_TRUE(dispatcher.invoke(Request("vocabulary_list", "{}", "main", [&](Reply) { ++answers; })));
  EXPECT_TRUE(dispatcher.invoke(Request("vocabulary_list", "{}", "main", [&](Reply) { ++answers; })));
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(pool.drain(), 2u);
  EXPECT_EQ(answers, 2);
}

// Pairs two failures over the same gap in the state: a command without arguments names the missing
// configState, and one whose argument is absent complains about that argument instead.
TEST(Dispatcher, MissingStateIsNamed) {
  Harness h;
  h.services_.config_state = nullptr;
  const Reply reply = h.call("get_lock_position");
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.json.starts_with(R"("state not managed for field `configState` on command `get_lock_position`)"))
      << reply.json;
  // An earlier failing argument wins over the state.
  EXPECT_EQ(h.call("set_copy_to_clipboard").json,
            R"("invalid args `enabled` for command `set_copy_to_clipboard`: command set_copy_to_clipboard missing )"
            R"(required key enabled")");
}

// The rows share one set of state and run from top to bottom, so a getter reads what the setter
// above it stored. Moving a row changes what it checks.
TEST(SettingsCommands, GettersSettersAndFixedAnswers) {
  Harness h;
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
  };
  // Pill styles are matched with their case, so "Logo-only" is refused. A gain of 0.5 is raised to
  // 1.0 and one of 30 is cut to 12.0. 1e39 is more than a float can hold, about 3.4e38, and reads
  // back as 1.0, not as 12.0. 2.5 lies between and is kept.
  const Case cases[] = {
      {"get_window_label", "{}", R"("main")"},
      {"get_managed_push_to_talk_key", "{}", R"("Control+Meta")"},
      {"get_recommended_single_key_push_to_talk", "{}", R"("Alt")"},
      {"ensure_fn_key_do_nothing", "{}", "false"},
      {"request_input_monitoring_access", "{}", "true"},
      {"restore_fn_key_setting", "{}", "null"},
      {"get_pill_style", "{}", R"("logo-and-text")"},
      {"set_pill_style", R"({"style":"Logo-only"})", R"("Invalid pill style: Logo-only")"},
      {"set_pill_style", R"({"style":"logo-only"})", R"("logo-only")"},
      {"get_pill_style", "{}", R"("logo-only")"},
      {"set_input_gain", R"({"gain":0.5})", "null"},
      {"get_input_gain", "{}", "1.0"},
      {"set_input_gain", R"({"gain":30})", "null"},
      {"get_input_gain", "{}", "12.0"},
      {"set_input_gain", R"({"gain":1e39})", "null"},
      {"get_input_gain", "{}", "1.0"},
      {"set_input_gain", R"({"gain":2.5})", "null"},
      {"get_input_gain", "{}", "2.5"},
      {"set_copy_to_clipboard", R"({"enabled":true})", "null"},
      {"get_copy_to_clipboard", "{}", "true"},
      {"set_custom_instructions", R"({"instructions":" a\"b "})", "null"},
      {"get_custom_instructions", "{}", R"(" a\"b ")"},
      {"get_launch_at_login", "{}", "false"},
      {"set_launch_at_login", R"({"enabled":true})", "null"},
      {"get_launch_at_login", "{}", "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.call(c.name, c.args).json, c.answer) << c.name << ' ' << c.args;
  // The label is that of the window that sent the request, so the same command answers differently
  // for another window.
  EXPECT_EQ(h.call("get_window_label", "{}", "dashboard").json, R"("dashboard")");
  // Stored through the file, not only in memory.
  EXPECT_EQ(Config::load_from(h.dir_ / "config.json")->audio.input_gain, 2.5f);
}

// Saves settings through update_settings and follows what reaches the store, the windows and the
// app. The fakes append each effect to calls, so back() is the latest one.
TEST(SettingsCommands, LanguageRoundTripAndWidgetEffects) {
  Harness h;
  const std::string shown = h.call("get_settings").json;
  EXPECT_NE(shown.find(R"("language":"en")"), std::string::npos) << shown;
  // Feeds the getter's own answer back as the new settings, which is what a settings page does
  // when it saves without a change.
  ASSERT_TRUE(h.call("update_settings", R"({"settings":)" + shown + "}").ok);
  // The "en" shown above stands for a language that is not set, so saving it back must leave the
  // field without a value.
  EXPECT_FALSE(h.config_.snapshot().transcription.language);
  EXPECT_EQ(h.windows_.calls.back(), "show main");
  EXPECT_EQ(h.app_.calls.back(), "hotkey Ctrl+Shift+Space");

  // The app now reports an error for the hotkey. The command must still succeed and store the
  // other values.
  h.app_.hotkey_error = "taken";
  ASSERT_TRUE(h.call("update_settings", R"({"settings":{"model":"m","language":"","hotkey":"h",)"
                                        R"("auto_punctuation":false,"transcription_mode":"CLOUD",)"
                                        R"("show_overlay":true,"auto_hide_overlay_when_idle":true,)"
                                        R"("push_to_talk_key":"Alt"}})")
                  .ok);
  const Config c = h.config_.snapshot();
  EXPECT_EQ(c.transcription.language, std::optional<std::string>(""));
  // The mode was sent as "CLOUD", so its case does not matter.
  EXPECT_EQ(c.transcription.mode, storage::config::TranscriptionMode::Cloud);
  // The request asked for "Alt", but the push-to-talk key stays at its default: this command does
  // not take it over.
  EXPECT_EQ(c.hotkeys.push_to_talk, Config::defaults().hotkeys.push_to_talk);
  // The overlay is enabled and also set to hide when idle. Nothing is being recorded, so the
  // window ends up hidden.
  EXPECT_EQ(h.windows_.calls.back(), "hide main");

  // Same value again: the event goes out, the window is left alone.
  h.windows_.calls.clear();
  EXPECT_EQ(h.call("set_auto_hide_overlay_when_idle", R"({"enabled":true})").json, "null");
  EXPECT_TRUE(h.windows_.calls.empty());
  EXPECT_EQ(h.app_.calls.back(), "emit auto-hide-overlay-when-idle-changed true");
  // This time the value does change, from true to false, and the window comes back.
  EXPECT_EQ(h.call("set_auto_hide_overlay_when_idle", R"({"enabled":false})").json, "null");
  EXPECT_EQ(h.windows_.calls.back(), "show main");
}

TEST(SettingsCommands, WidgetValuesAndWindowArguments) {
  Harness h;
  EXPECT_EQ(h.call("set_widget_dragging", R"({"dragging":true})").json, "null");
  EXPECT_EQ(h.call("set_widget_dragging", R"({"dragging":false})").json, "null");
  EXPECT_EQ(h.call("set_widget_dragging", "{}").json,
            R"("invalid args `dragging` for command `set_widget_dragging`: command set_widget_dragging missing required key dragging")");
  // The zones reach the windows whole, with the window that sent them; a bad list reaches nothing.
  h.windows_.calls.clear();
  // A zone may be an array in the order x, y, width, height or an object with those names. Both
  // end up as the same four numbers: the object here is recorded as 0.5,0,9,2.
  EXPECT_EQ(h.call("set_widget_cursor_zones", R"({"zones":[[1,2,3,4],{"x":0.5,"y":0,"width":9,"height":2}]})").json,
            "null");
  EXPECT_EQ(h.call("set_widget_cursor_zones", R"({"zones":[{"x":1,"y":2,"width":3}]})").json,
            R"("invalid args `zones` for command `set_widget_cursor_zones`: missing field `height`")");
  EXPECT_EQ(h.call("set_widget_cursor_zones", R"({"zones":[]})").json, "null");
  // Three calls left two entries. The list with the missing height was refused as a whole, while
  // the empty list was passed on, since it is how a window withdraws its zones.
  EXPECT_EQ(h.windows_.calls, (std::vector<std::string>{"zones main 1,2,3,4 0.5,0,9,2", "zones main"}));

  EXPECT_EQ(h.call("resize_widget_to_content", R"({"width":200,"height":40})", "dashboard").json, "null");
  // The resize goes to the window that sent the request and not to a fixed one.
  EXPECT_EQ(h.windows_.calls.back(), "resize dashboard 200 40 none");

  // With the overlay turned off in the settings, the reveal still answers null but must not touch
  // a window. The list is cleared first so that earlier effects do not count.
  h.config_.update([](Config& c) { c.ui.show_overlay = false; }).value();
  h.windows_.calls.clear();
  EXPECT_EQ(h.call("reveal_widget_for_notification").json, "null");
  EXPECT_TRUE(h.windows_.calls.empty());
}

// Follows two stored records through totals, listing, deletion, export and clearing. The steps
// depend on each other: the export counts one record because the other was deleted before it.
TEST(StatisticsCommands, HistoryAndTotalsThroughTheDispatcher) {
  Harness h;
  ASSERT_EQ(h.call("record_transcription", R"({"text":"one two three","rawText":null,"durationSeconds":4,)"
                                           R"("transcriptionMs":120,"model":"tiny"})")
                .json,
            "null");
  ASSERT_EQ(h.call("record_transcription", R"({"text":"four","durationSeconds":1})").json, "null");
  EXPECT_EQ(h.call("record_transcription", R"({"text":"x","durationSeconds":2.5})").json,
            R"("invalid args `durationSeconds` for command `record_transcription`: invalid type: floating point )"
            R"(`2.5`, expected u64")");
  // The words are 3 + 1 = 4 and the seconds 4 + 1 = 5, over two sessions. The call with 2.5
  // seconds failed while its arguments were decoded and added nothing. The fake clock stands
  // still, so both times are equal.
  EXPECT_EQ(h.call("get_statistics").json,
            R"({"total_words":4,"total_seconds":5,"total_sessions":2,"first_used":"2025-03-14T09:26:53+00:00",)"
            R"("last_used":"2025-03-14T09:26:53+00:00"})");

  const std::string history = h.call("get_history").json;
  const auto records = json::parse(history);
  ASSERT_TRUE(records && records->is_array()) << history;
  ASSERT_EQ(records->size(), 2u);
  // The newest record comes first, so this is the id of "four", which is deleted further down.
  const std::string id = (*records)[0]["id"].get<std::string>();
  // The ids are not known in advance, so the comparison starts behind the first one, at the text.
  // The search from position 2 skips the first record's opening, which sits at index 1 after the
  // bracket, and finds the second record. Its bytes are copied from the answer itself, so what is
  // checked is the first record and the way the two are joined.
  EXPECT_EQ(history.substr(history.find(R"(,"text":"four")")),
            R"(,"text":"four","raw_text":null,"word_count":1,"duration_seconds":1,"transcription_ms":null,)"
            R"("model":null,"timestamp":"2025-03-14T09:26:53+00:00"},)" +
                history.substr(history.find(R"({"id")", 2)));
  EXPECT_EQ(json::parse(h.call("get_history", R"({"limit":1})").json)->size(), 1u);

  EXPECT_EQ(h.call("delete_history_record", R"({"id":")" + id + R"("})").json, "null");
  EXPECT_EQ(json::parse(h.call("get_history").json)->size(), 1u);

  const auto csv = h.dir_ / "out.csv";
  // A chosen path serves one dialog only, so the second export below finds none and answers as
  // cancelled, with an empty path and a count of 0.
  h.dialog_.choose_path(csv);
  EXPECT_EQ(h.call("export_history").json, R"({"path":)" + json_text(csv.string()) + R"(,"record_count":1})");
  EXPECT_TRUE(std::filesystem::exists(csv));
  EXPECT_EQ(h.call("export_history").json, R"({"path":"","record_count":0})");  // cancelled

  EXPECT_EQ(h.call("save_stats_image", R"({"bytes":[1,2,3]})").json, R"("Image bytes are not a valid PNG")");
  const auto png = h.dir_ / "card.png";
  h.dialog_.choose_path(png);
  // The eight bytes of the PNG signature and one more are enough: the content behind the signature
  // is not examined. The file size of 9 then shows that the extra byte was written too.
  EXPECT_EQ(h.call("save_stats_image", R"({"bytes":[137,80,78,71,13,10,26,10,0]})").json, json_text(png.string()));
  EXPECT_EQ(std::filesystem::file_size(png), 9u);

  EXPECT_EQ(h.call("clear_history").json, "null");
  EXPECT_EQ(h.call("get_history").json, "[]");
}

// On empty stores the lists answer [], the bulk removals answer a count of 0 and dismissing all
// suggestions answers null, so having nothing to do is not a failure. One entry is then added and
// read back.
TEST(VocabularyCommands, EmptyStoresThroughTheDispatcher) {
  Harness h;
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
  };
  const Case cases[] = {
      {"vocabulary_list", "{}", "[]"},
      {"vocabulary_auto_detected_entries", "{}", "[]"},
      {"vocabulary_remove_auto_detected_entries", "{}", "0"},
      {"vocabulary_suspicious_entries", "{}", "[]"},
      {"vocabulary_suspicious_summary", "{}", "[]"},
      {"vocabulary_remove_suspicious_entries", R"({"risk":null})", "0"},
      {"vocabulary_mark_suspicious_entries_reviewed", "{}", "0"},
      {"vocabulary_suggestions", "{}", "[]"},
      {"vocabulary_dismiss_all_suggestions", "{}", "null"},
      {"vocabulary_remove", R"({"id":7})",
       R"("invalid args `id` for command `vocabulary_remove`: invalid type: integer `7`, expected a string")"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.call(c.name, c.args).json, c.answer) << c.name << ' ' << c.args;
  // Only the failure is checked here; its exact text is in kNotFound.
  EXPECT_FALSE(h.call("vocabulary_accept_suggestion", R"({"id":"nope","replacement":"x"})").ok);

  // A term made of a single space counts as absent, so this call is refused.
  EXPECT_EQ(h.call("vocabulary_upsert", R"({"input":{"original":" ","replacement":"x"}})").json,
            R"("Original and replacement terms are required.")");
  const std::string entry =
      h.call("vocabulary_upsert", R"({"input":{"original":"get hub","replacement":"GitHub"}})").json;
  EXPECT_NE(entry.find(R"("original":"get hub","replacement":"GitHub")"), std::string::npos) << entry;
  // The upsert answers the entry in the form the list uses, so the list must be that same text in
  // brackets. This also shows that the refused call before it stored nothing.
  EXPECT_EQ(h.call("vocabulary_list").json, "[" + entry + "]");

  EXPECT_EQ(h.call("set_dictionary_enabled", R"({"enabled":false})").json, "null");
  EXPECT_FALSE(h.config_.snapshot().dictionary.enabled);
}

}  // namespace
}  // namespace zandrel::commands
