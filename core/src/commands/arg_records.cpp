/*
 * Decodes JSON values into the four argument records and writes settings back as JSON or log text.
 * Each record has a constexpr `Shape`, a table of keys and rules, and a setter that stores field
 * i; the single `decode` template drives both for the keyed and the positional form. The position
 * of a key in its table is therefore also the setter's case number and the element index of the
 * positional form, and the three must change together.
 */
#include "commands/arg_records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "base/debug_text.hpp"
#include "commands/args.hpp"

namespace zandrel::commands {
namespace {

// Null becomes a successful empty optional, so a setter can tell "none" from a value of the wrong
// type, which still fails in `to_text`.
Result<std::optional<std::string>> to_opt_text(const json::Value& v) {
  if (v.is_null()) return std::optional<std::string>();
  ZN_TRY_ASSIGN(auto t, to_text(v));
  return std::optional<std::string>(std::move(t));
}

template <class T>
using Setter = Status (*)(T&, std::size_t field, const json::Value&);

// The shape of one record: its keys in table order, which of them are required, how many elements
// the positional form needs at least, and how to store field i.
template <class T, std::size_t N>
struct Shape {
  std::string_view name;  // "AppSettings"
  std::array<std::string_view, N> keys;
  // Consulted for the keyed form only; the positional form goes by `min_elements`.
  std::array<bool, N> required;
  // Can exceed the number of required keys: `kUpsert` needs 3 elements though `category` is
  // optional by key, so ["a", "b"] fails while ["a", "b", null] passes.
  std::size_t min_elements;
  Setter<T> set;
};

template <class T, std::size_t N>
Result<T> decode(const json::Value& v, const Shape<T, N>& shape) {
  // Value-initialised, so fields that the input leaves out keep the record's defaults.
  T out{};
  if (v.is_object()) {
    std::vector<std::pair<std::string_view, const json::Value*>> members;
    members.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), &it.value());
    // Sorting makes the reported error independent of the order in which the members are stored:
    // with both `model` and `hotkey` of the wrong type, the failure is the one for `hotkey`.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::array<bool, N> present{};
    for (const auto& [key, value] : members) {
      const auto field = std::find(shape.keys.begin(), shape.keys.end(), key);
      if (field == shape.keys.end()) continue;
      const auto i = static_cast<std::size_t>(field - shape.keys.begin());
      ZN_TRY(shape.set(out, i, *value));
      // Reached only after the setter succeeded. A bad value thus fails before the missing-field
      // check below can run.
      present[i] = true;
    }
    for (std::size_t i = 0; i < N; ++i)
      if (shape.required[i] && !present[i]) return fail(fmt::format("missing field `{}`", shape.keys[i]));
    return out;
  }
  if (v.is_array()) {
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= n) {
        // With 5 elements for AppSettings, fields 0 to 4 are stored, then i = 5 is below the
        // minimum of 6 and the call fails. With 6 elements the loop stops here quietly and the
        // last five fields keep their defaults.
        if (i < shape.min_elements)
          return fail(fmt::format("invalid length {}, expected struct {} with {} elements", n, shape.name, N));
        break;
      }
      ZN_TRY(shape.set(out, i, v[i]));
    }
    // Checked after the fields are stored, so a bad value among the first N elements is reported
    // in preference to the excess length.
    if (n > N) return fail(fmt::format("invalid length {}, expected fewer elements in array", n));
    return out;
  }
  return fail(invalid_type(v, fmt::format("struct {}", shape.name)));
}

// Converts before it assigns: when `convert` fails, the target keeps its old value and the error
// goes up through the setter to `decode`.
template <class V, class F>
Status assign(V& target, const json::Value& v, F&& convert) {
  ZN_TRY_ASSIGN(auto r, convert(v));
  target = std::move(r);
  return ok();
}

// `decode` passes only indexes below the table size, so `default` stands for the last field, here
// 10. A field added at the end needs its own case, or it would overwrite that one.
Status set_app_settings(AppSettings& s, std::size_t i, const json::Value& v) {
  switch (i) {
    case 0: return assign(s.model, v, to_text);
    case 1: return assign(s.language, v, to_text);
    case 2: return assign(s.hotkey, v, to_text);
    case 3: return assign(s.auto_punctuation, v, to_bool);
    case 4: return assign(s.push_to_talk_key, v, to_opt_text);
    case 5: return assign(s.toggle_recording_key, v, to_opt_text);
    case 6: return assign(s.preferred_input_device, v, to_opt_text);
    case 7: return assign(s.fallback_input_device, v, to_opt_text);
    case 8: return assign(s.transcription_mode, v, to_text);
    case 9: return assign(s.show_overlay, v, to_bool);
    default: return assign(s.auto_hide_overlay_when_idle, v, to_bool);
  }
}

constexpr Shape<AppSettings, 11> kAppSettings{
    "AppSettings",
    {"model", "language", "hotkey", "auto_punctuation", "push_to_talk_key", "toggle_recording_key",
     "preferred_input_device", "fallback_input_device", "transcription_mode", "show_overlay",
     "auto_hide_overlay_when_idle"},
    {true, true, true, true, false, false, false, false, false, false, false},
    6,
    set_app_settings};

Status set_cursor_zone(CursorZone& z, std::size_t i, const json::Value& v) {
  // The order of these pointers must follow the keys of `kCursorZone`; the index is not checked
  // here.
  double* fields[] = {&z.x, &z.y, &z.width, &z.height};
  return assign(*fields[i], v, to_f64);
}

constexpr Shape<CursorZone, 4> kCursorZone{
    "CursorZone", {"x", "y", "width", "height"}, {true, true, true, true}, 4, set_cursor_zone};

Status set_upsert(UpsertVocabularyInput& in, std::size_t i, const json::Value& v) {
  switch (i) {
    case 0: return assign(in.original, v, to_text);
    case 1: return assign(in.replacement, v, to_text);
    default: return assign(in.category, v, to_opt_text);
  }
}

constexpr Shape<UpsertVocabularyInput, 3> kUpsert{
    "UpsertVocabularyInput", {"original", "replacement", "category"}, {true, true, false}, 3, set_upsert};

Status set_api_request(ApiProxyRequest& r, std::size_t i, const json::Value& v) {
  switch (i) {
    case 0: return assign(r.method, v, to_text);
    case 1: return assign(r.endpoint, v, to_text);
    // The body may be JSON of any type and is kept as it is, without conversion. An explicit null
    // clears it, which makes it the same as an absent body.
    case 2:
      if (v.is_null())
        r.body.reset();
      else
        r.body = v;
      return ok();
    default: return assign(r.skip_auth, v, to_bool);
  }
}

// Keys are compared exactly, so only the spelling `skipAuth` is recognised. The minimum of 2 lets
// the positional form stop after the endpoint.
constexpr Shape<ApiProxyRequest, 4> kApiRequest{
    "ApiProxyRequest", {"method", "endpoint", "body", "skipAuth"}, {true, true, false, false}, 2, set_api_request};

}  // namespace

Result<AppSettings> decode_app_settings(const json::Value& v) { return decode(v, kAppSettings); }
Result<CursorZone> decode_cursor_zone(const json::Value& v) { return decode(v, kCursorZone); }
Result<UpsertVocabularyInput> decode_upsert_vocabulary_input(const json::Value& v) { return decode(v, kUpsert); }
Result<ApiProxyRequest> decode_api_proxy_request(const json::Value& v) { return decode(v, kApiRequest); }

Result<std::vector<CursorZone>> decode_cursor_zones(const json::Value& v) {
  // Unlike a single record, the list has no keyed form, so an object is refused here.
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<CursorZone> zones;
  zones.reserve(v.size());
  for (const auto& e : v) {
    ZN_TRY_ASSIGN(auto zone, decode_cursor_zone(e));
    zones.push_back(zone);
  }
  return zones;
}

// Uses the same keys in the same order as `kAppSettings`, so that `decode_app_settings` can read
// the result back; a null written for an absent text decodes to none again.
void write_app_settings(json::Writer& w, const AppSettings& s) {
  w.begin_object()
      .key("model").string(s.model)
      .key("language").string(s.language)
      .key("hotkey").string(s.hotkey)
      .key("auto_punctuation").boolean(s.auto_punctuation)
      .key("push_to_talk_key").opt_string(s.push_to_talk_key)
      .key("toggle_recording_key").opt_string(s.toggle_recording_key)
      .key("preferred_input_device").opt_string(s.preferred_input_device)
      .key("fallback_input_device").opt_string(s.fallback_input_device)
      .key("transcription_mode").string(s.transcription_mode)
      .key("show_overlay").boolean(s.show_overlay)
      .key("auto_hide_overlay_when_idle").boolean(s.auto_hide_overlay_when_idle)
      .end_object();
}

std::string app_settings_json(const AppSettings& s) {
  json::Writer w;
  write_app_settings(w, s);
  return std::move(w).str();
}

std::string debug_form(const AppSettings& s) {
  // Doubled braces are fmt's escape for literal ones. The arguments are matched by position, so
  // they must stay in the order of the labels.
  return fmt::format(
      "AppSettings {{ model: {}, language: {}, hotkey: {}, auto_punctuation: {}, push_to_talk_key: {}, "
      "toggle_recording_key: {}, preferred_input_device: {}, fallback_input_device: {}, transcription_mode: {}, "
      "show_overlay: {}, auto_hide_overlay_when_idle: {} }}",
      debug::quoted(s.model), debug::quoted(s.language), debug::quoted(s.hotkey), s.auto_punctuation,
      debug::option(s.push_to_talk_key), debug::option(s.toggle_recording_key), debug::option(s.preferred_input_device),
      debug::option(s.fallback_input_device), debug::quoted(s.transcription_mode), s.show_overlay,
      s.auto_hide_overlay_when_idle);
}

}  // namespace zandrel::commands
