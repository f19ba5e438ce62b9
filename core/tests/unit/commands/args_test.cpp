// Argument decoding: the plain kinds and the four argument records, with the exact failure texts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "commands/arg_records.hpp"
#include "commands/args.hpp"

namespace zandrel::commands {
namespace {

// Stands in for a call from the "main" window: a command name and its arguments as JSON text.
Request call(std::string name, std::string args) { return Request(std::move(name), std::move(args), "main", nullptr); }

template <class T>
std::string error_of(const Result<T>& r) {
  // A success turns into a text too, so a case that should fail but does not shows up as a plain
  // mismatch instead of reading an error that is not there.
  return r ? std::string("<ok>") : r.error().text();
}

TEST(Args, FailuresNameKeyCommandAndReason) {
  struct Case {
    const char* args;
    const char* expected;
  };
  // Keys match by exact case, so "Enabled" counts as missing. Nothing is converted: 1 and "true"
  // are no booleans. A null is a value of the wrong type here, not an absent key, while an array
  // has no keys at all and so reads as a missing one.
  const Case cases[] = {
      {"{}", "invalid args `enabled` for command `set_auto_enhance_prompt`: command set_auto_enhance_prompt missing "
             "required key enabled"},
      {R"({"Enabled":true})", "invalid args `enabled` for command `set_auto_enhance_prompt`: command "
                              "set_auto_enhance_prompt missing required key enabled"},
      {R"({"enabled":1})", "invalid args `enabled` for command `set_auto_enhance_prompt`: invalid type: integer `1`, "
                           "expected a boolean"},
      {R"({"enabled":"true"})", "invalid args `enabled` for command `set_auto_enhance_prompt`: invalid type: string "
                                "\"true\", expected a boolean"},
      {R"({"enabled":null})", "invalid args `enabled` for command `set_auto_enhance_prompt`: invalid type: null, "
                              "expected a boolean"},
      {"[true]", "invalid args `enabled` for command `set_auto_enhance_prompt`: command set_auto_enhance_prompt "
                 "missing required key enabled"},
  };
  for (const auto& c : cases) {
    auto r = call("set_auto_enhance_prompt", c.args);
    EXPECT_EQ(error_of(Args(r).boolean("enabled")), c.expected) << c.args;
  }
  // Keys the command does not ask for are ignored.
  auto ok = call("set_auto_enhance_prompt", R"({"enabled":true,"extra":5})");
  EXPECT_EQ(Args(ok).boolean("enabled").value(), true);

  // A bytes payload has no keys to look up. Even the optional reader fails on it rather than
  // reporting an absent value.
  Request raw("set_push_to_talk_key", RawBytes{{1, 2}}, "main", nullptr);
  EXPECT_EQ(error_of(Args(raw).opt_text("key")),
            "invalid args `key` for command `set_push_to_talk_key`: command set_push_to_talk_key expected a value for "
            "key key but the IPC call used a bytes payload");
}

TEST(Args, OptionalTextTreatsNullAndAbsenceAlike) {
  // The array has no keys and "Key" differs in case, so both count as absence. The outer check is
  // for success, the inner one for an empty optional.
  for (const char* args : {"{}", R"({"key":null})", "[1]", R"({"Key":"A"})"}) {
    auto r = call("set_push_to_talk_key", args);
    auto key = Args(r).opt_text("key");
    ASSERT_TRUE(key) << args;
    EXPECT_FALSE(*key) << args;
  }
  // Optional covers only null and absence; a value of another type still fails.
  auto r = call("set_push_to_talk_key", R"({"key":5})");
  EXPECT_EQ(error_of(Args(r).opt_text("key")),
            "invalid args `key` for command `set_push_to_talk_key`: invalid type: integer `5`, expected a string");
}

TEST(Args, Numbers) {
  // The text is pasted in as raw JSON, so a caller that wants a string has to pass its quotes as
  // well.
  auto gain = [](const char* v) {
    auto r = call("set_input_gain", std::string(R"({"gain":)") + v + "}");
    return Args(r).f32("gain");
  };
  EXPECT_EQ(gain("0.5").value(), 0.5f);
  EXPECT_EQ(gain("30").value(), 30.0f);
  // The largest f32 is about 3.4e38. A number beyond it becomes infinity instead of an error, so
  // the caller has to expect that.
  EXPECT_TRUE(std::isinf(gain("1e39").value()));
  EXPECT_EQ(error_of(gain("\"1\"")),
            "invalid args `gain` for command `set_input_gain`: invalid type: string \"1\", expected f32");

  auto resize = call("resize_widget_to_content", R"({"width":200,"height":40})");
  Args a(resize);
  // An integer in the JSON is accepted where a floating point number is expected.
  EXPECT_EQ(a.f64("width").value(), 200.0);
  EXPECT_FALSE(a.opt_f64("bottomInset").value());
  auto bad = call("resize_widget_to_content", R"({"width":"200"})");
  EXPECT_EQ(error_of(Args(bad).f64("width")),
            "invalid args `width` for command `resize_widget_to_content`: invalid type: string \"200\", expected f64");

  struct Case {
    const char* value;
    const char* reason;  // empty: accepted
  };
  // A negative integer has the right type but a value out of range, hence "invalid value"; a
  // fraction or a string is already an "invalid type". Null is accepted, as for optional text.
  const Case limits[] = {
      {"0", ""}, {"null", ""}, {"-1", "invalid value: integer `-1`, expected usize"},
      {"2.5", "invalid type: floating point `2.5`, expected usize"}, {"\"5\"", "invalid type: string \"5\", expected usize"}};
  for (const auto& c : limits) {
    auto r = call("get_history", std::string(R"({"limit":)") + c.value + "}");
    auto limit = Args(r).opt_count("limit");
    if (*c.reason == 0)
      EXPECT_TRUE(limit) << c.value;
    else
      EXPECT_EQ(error_of(limit), std::string("invalid args `limit` for command `get_history`: ") + c.reason);
  }
  auto dur = call("record_transcription", R"({"durationSeconds":-1})");
  EXPECT_EQ(error_of(Args(dur).u64("durationSeconds")),
            "invalid args `durationSeconds` for command `record_transcription`: invalid value: integer `-1`, expected u64");

  auto bytes = [](const char* v) {
    auto r = call("save_stats_image", std::string(R"({"bytes":)") + v + "}");
    return Args(r).bytes("bytes");
  };
  // 0 and 255 are the ends of the range for one byte; 256 below is the first number past it.
  EXPECT_EQ(bytes("[0,255]").value(), (std::vector<std::uint8_t>{0, 255}));
  EXPECT_EQ(error_of(bytes("[256]")),
            "invalid args `bytes` for command `save_stats_image`: invalid value: integer `256`, expected u8");
  EXPECT_EQ(error_of(bytes("{}")), "invalid args `bytes` for command `save_stats_image`: invalid type: map, expected a sequence");
}

// For texts known to be valid JSON: the result is taken without a check.
json::Value parse(const char* text) { return json::parse(text).value(); }

TEST(ArgRecords, AppSettings) {
  // These four keys are enough for an object. The others fall back when absent: optional texts
  // stay empty, the mode is "local", and the overlay is shown but not hidden when idle.
  const auto minimal = decode_app_settings(parse(R"({"model":"m","language":"en","hotkey":"h","auto_punctuation":true})"));
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->push_to_talk_key);
  EXPECT_EQ(minimal->transcription_mode, "local");
  EXPECT_TRUE(minimal->show_overlay);
  EXPECT_FALSE(minimal->auto_hide_overlay_when_idle);

  struct Case {
    const char* json;
    const char* error;
  };
  // A default applies only to an absent key: null for show_overlay is refused. Errors come in the
  // record's field order, not the text's: with both language and hotkey missing, language is
  // named, and with two wrong types hotkey is reported although transcription_mode stands first.
  // An array gives the fields by position, at most 11 of them.
  const Case cases[] = {
      {R"({"model":"m","language":"en","hotkey":"h","auto_punctuation":true,"show_overlay":null})",
       "invalid type: null, expected a boolean"},
      {R"({"model":"m","auto_punctuation":true})", "missing field `language`"},
      {R"({"model":"m","language":"en","auto_punctuation":true,"transcription_mode":1,"hotkey":2})",
       "invalid type: integer `2`, expected a string"},
      {R"(["m","en","h",true,null])", "invalid length 5, expected struct AppSettings with 11 elements"},
      {R"(["m","en","h",true,null,null,null,null,"local",true,false,1])",
       "invalid length 12, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct AppSettings"},
      {R"({"model":"m","language":"en","hotkey":"h","autoPunctuation":true})", "missing field `auto_punctuation`"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(decode_app_settings(parse(c.json))), c.error) << c.json;
  // Six elements are enough, while five failed above: the optional texts in places five and six
  // may be null but must be there, and the remaining five places may be left off.
  EXPECT_TRUE(decode_app_settings(parse(R"(["m","en","h",true,null,null])")));
}

TEST(ArgRecords, CursorZonesUpsertAndApiRequest) {
  // A zone may be an object or an array of x, y, width and height, and one list may mix the two.
  // The decoder does not check the sign, so a width of -3 comes through.
  const auto zones = decode_cursor_zones(parse(R"([{"x":1,"y":2.5,"width":-3,"height":4e1},[0,0,10,10]])"));
  ASSERT_TRUE(zones);
  EXPECT_EQ((*zones)[0], (CursorZone{1.0, 2.5, -3.0, 40.0}));
  EXPECT_EQ((*zones)[1], (CursorZone{0, 0, 10, 10}));
  EXPECT_TRUE(decode_cursor_zones(parse("[]"))->empty());

  struct Case {
    const char* json;
    const char* error;
  };
  // In the array form all four numbers are needed; three are refused by length, whereas an object
  // is told which field is missing.
  const Case zone_cases[] = {
      {R"([{"x":"1","y":0,"width":0,"height":0}])", "invalid type: string \"1\", expected f64"},
      {"[[0,0,10]]", "invalid length 3, expected struct CursorZone with 4 elements"},
      {R"([{"x":0,"y":0,"width":0}])", "missing field `height`"},
      {R"({})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : zone_cases) EXPECT_EQ(error_of(decode_cursor_zones(parse(c.json))), c.error) << c.json;

  // As an object the category may be left out. As an array its place has to be filled, if only
  // with null, which is why two elements fail and three pass.
  EXPECT_FALSE(decode_upsert_vocabulary_input(parse(R"({"original":"a","replacement":"b"})"))->category);
  EXPECT_EQ(error_of(decode_upsert_vocabulary_input(parse(R"(["a","b"])"))),
            "invalid length 2, expected struct UpsertVocabularyInput with 3 elements");
  EXPECT_TRUE(decode_upsert_vocabulary_input(parse(R"(["a","b",null])")));

  const auto request = decode_api_proxy_request(parse(R"({"method":"GET","endpoint":"/x","body":null})"));
  ASSERT_TRUE(request);
  // A null body reads as no body; any other JSON, such as the array below, is kept as it is.
  EXPECT_FALSE(request->body);
  EXPECT_FALSE(request->skip_auth);
  EXPECT_EQ(decode_api_proxy_request(parse(R"({"method":"GET","endpoint":"/x","body":[1]})"))->body, parse("[1]"));
  // An absent skipAuth means false, but an explicit null is an error. The key is in camel case,
  // unlike the field it fills.
  EXPECT_EQ(error_of(decode_api_proxy_request(parse(R"({"method":"GET","endpoint":"/x","skipAuth":null})"))),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(error_of(decode_api_proxy_request(parse(R"("GET")"))),
            "invalid type: string \"GET\", expected struct ApiProxyRequest");
  // An unknown key is skipped together with the nested value it holds.
  EXPECT_EQ(error_of(decode_api_proxy_request(parse(R"({"id":{"deep":1},"method":"GET","endpoint":"/x"})"))), "<ok>");
}

TEST(ArgRecords, AppSettingsWriterKeepsKeyOrderAndNulls) {
  // The values go in by position, so this line depends on the order of the struct's fields; the
  // three nullopt entries are the push-to-talk key and the two input devices.
  AppSettings s{"tiny.en", "en", "Ctrl+Shift+Space", true, std::nullopt, "Alt", std::nullopt, std::nullopt,
                "cloud", true, false};
  // The whole text is compared, so the order of the keys counts, and an empty optional has to be
  // written as null rather than left out.
  EXPECT_EQ(app_settings_json(s),
            R"({"model":"tiny.en","language":"en","hotkey":"Ctrl+Shift+Space","auto_punctuation":true,)"
            R"("push_to_talk_key":null,"toggle_recording_key":"Alt","preferred_input_device":null,)"
            R"("fallback_input_device":null,"transcription_mode":"cloud","show_overlay":true,)"
            R"("auto_hide_overlay_when_idle":false})");
}

}  // namespace
}  // namespace zandrel::commands
