/*
 * Turns the settings record into JSON text and back, and loads and saves it as one file. Reading
 * goes from load through load_from to from_json, which parses the text and fills a record that
 * starts out with the defaults, section by section; the first error ends the read. Writing goes
 * from save through save_to, which builds the full text with to_json and replaces the file in one
 * step. load_from can write too: it creates a missing file, stores the default chord where there
 * is none, and tries to keep a copy of text it cannot parse. No state is held between calls, so
 * load and save each work out the path anew.
 */
#include "storage/config.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <system_error>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "platform/paths.hpp"
#include "storage/io.hpp"
#include "utils/hotkey.hpp"

namespace zandrel::storage::config {
namespace fs = std::filesystem;
using json::Fields;
using json::Value;

namespace {

constexpr std::string_view kTarget = "zandrel_desktop_lib::storage::config";

// Push-to-talk chords earlier releases stored by default. A stored chord naming the same keys as one of
// them (in any spelling or order) is replaced by the current default at load. Only the current default
// is known, so nothing is ever replaced today; the comparison stays so a future default change is one
// line here.
constexpr std::string_view kLegacyPushToTalkDefaults[] = {kDefaultPushToTalk};

// ---- enumerations ------------------------------------------------------------------------------

template <class E, size_t N>
std::optional<E> parse_enum(const std::pair<E, std::string_view> (&table)[N], std::string_view text) {
  // The comparison is exact, so "Local" does not match "local" and gives none; it is the caller
  // that decides whether none is an error.
  for (const auto& [value, name] : table) {
    if (name == text) return value;
  }
  return std::nullopt;
}
// A value without a row in the table is written as the first row's text. A new enumerator
// therefore needs a row of its own, or it would be saved under the first text and come back as a
// different setting after a restart.
template <class E, size_t N>
std::string_view enum_text(const std::pair<E, std::string_view> (&table)[N], E v) {
  for (const auto& [value, name] : table) {
    if (value == v) return name;
  }
  return table[0].second;
}

// Each table serves both directions, writing through enum_text and reading through parse_enum, so
// changing a text here also makes files that hold the old text unreadable.
constexpr std::pair<TranscriptionMode, std::string_view> kModes[] = {
    {TranscriptionMode::Local, "local"}, {TranscriptionMode::Cloud, "cloud"}};
constexpr std::pair<MacosPttOverride, std::string_view> kOverrides[] = {
    {MacosPttOverride::Default, "default"},
    {MacosPttOverride::Function, "function"},
    {MacosPttOverride::ControlOption, "control_option"}};
constexpr std::pair<PillStyle, std::string_view> kPillStyles[] = {
    {PillStyle::LogoAndText, "logo-and-text"},
    {PillStyle::LogoOnly, "logo-only"},
    {PillStyle::LogoOnlyMonochrome, "logo-only-monochrome"}};

// ---- reading -----------------------------------------------------------------------------------

// The file's content may be dictated text or instructions: errors name values by kind and length only.
constexpr auto kStored = json::Origin::StoredFile;

// The kind becomes Parse whatever the inner error carried; only the message is kept, behind the
// section name.
std::unexpected<Error> in_section(std::string_view section, const Error& e) {
  return fail(fmt::format("{}: {}", section, e.message), ErrorKind::Parse);
}

// Adds the key to the end of an error and lets a success through untouched. Together with
// in_section a bad gain reads as "audio: ... at field `input_gain`".
template <class T>
Result<T> at_field(Result<T> r, std::string_view key) {
  if (!r) r.error().message += fmt::format(" at field `{}`", key);
  return r;
}

// A boolean that takes `fallback` when the key is absent; null is refused.
Result<bool> bool_or(const Fields& f, std::string_view key, bool fallback) {
  const Value* v = f.find(key);
  if (!v) return fallback;
  return at_field(json::as_bool(*v, kStored), key);
}

// Only an absent key gives the fallback; a text that `parse` does not know is an error. `expected`
// is used for the message alone and must be kept in step with the enumeration's table by hand.
template <class E>
Result<E> enum_or(const Fields& f, std::string_view key, E fallback, std::optional<E> (*parse)(std::string_view),
                  std::string_view expected) {
  const Value* v = f.find(key);
  if (!v) return fallback;
  ZN_TRY_ASSIGN(std::string text, at_field(json::as_string(*v, kStored), key));
  if (auto e = parse(text)) return *e;
  // The error is wrapped in a Result<E> first because at_field deduces its type from a Result and
  // could not do so from the bare value that fail returns.
  return at_field(Result<E>(fail(json::unknown_variant(text, expected, kStored))), key);
}

// The section `key` when present; null or another kind is an error. nullptr when absent.
Result<const Value*> optional_section(const Fields& top, std::string_view key) {
  const Value* v = top.find(key);
  if (!v) return nullptr;
  if (!v->is_object()) {
    return fail(fmt::format("{}: invalid type: {}, expected a map", key, json::describe(*v, kStored)),
                ErrorKind::Parse);
  }
  return v;
}

// The missing key is tested separately so that its message names the key once, as "missing field
// `ui`"; a section of the wrong kind gets the "ui: " prefix instead.
Result<Fields> required_section(const Fields& top, std::string_view key) {
  if (!top.has(key)) return fail(fmt::format("missing field `{}`", key), ErrorKind::Parse);
  auto v = top.object(key);
  if (!v) return in_section(key, v.error());
  return Fields::of(**v, "a map", kStored);
}

// Fields are read in order and the first failure leaves the function, so the half-filled record is
// never handed on. Here only `mode` has an explicit fallback.
Result<TranscriptionConfig> read_transcription(const Fields& f) {
  TranscriptionConfig t;
  ZN_TRY_ASSIGN(t.model, f.string("model"));
  ZN_TRY_ASSIGN(t.language, f.opt_string("language"));
  ZN_TRY_ASSIGN(t.auto_punctuate, f.boolean("auto_punctuate"));
  ZN_TRY_ASSIGN(t.remove_fillers, f.boolean("remove_fillers"));
  ZN_TRY_ASSIGN(t.mode, enum_or(f, "mode", TranscriptionMode::Local, parse_transcription_mode, "`local` or `cloud`"));
  // A file without a cloud provider reads none (unlike the defaults of a fresh file).
  ZN_TRY_ASSIGN(t.cloud_provider, f.opt_string("cloud_provider"));
  return t;
}

Result<HotkeyConfig> read_hotkeys(const Fields& f) {
  HotkeyConfig h;
  ZN_TRY_ASSIGN(h.activate, f.string("activate"));
  ZN_TRY_ASSIGN(h.cancel, f.string("cancel"));
  // None here; the loader puts the default chord in its place and saves.
  ZN_TRY_ASSIGN(h.push_to_talk, f.opt_string("push_to_talk"));
  ZN_TRY_ASSIGN(h.toggle_recording, f.opt_string("toggle_recording"));
  ZN_TRY_ASSIGN(h.macos_ptt_override, enum_or(f, "macos_ptt_override", MacosPttOverride::Default,
                                              parse_macos_ptt_override,
                                              "`default`, `function` or `control_option`"));
  return h;
}

Result<AudioSettings> read_audio(const Fields& f) {
  // The fallbacks below repeat the initialisers of AudioSettings. They must stay equal: a file
  // without the whole section gets the initialisers, while one that lacks a single key gets the
  // value given here.
  AudioSettings a;
  ZN_TRY_ASSIGN(a.preferred_input_device, f.opt_string("preferred_input_device"));
  ZN_TRY_ASSIGN(a.fallback_input_device, f.opt_string("fallback_input_device"));
  ZN_TRY_ASSIGN(a.mute_system_audio_while_recording, bool_or(f, "mute_system_audio_while_recording", false));
  ZN_TRY_ASSIGN(a.recording_sound_enabled, bool_or(f, "recording_sound_enabled", true));
  // An absent gain leaves the initialiser, 1.0, in place; a present one must convert or the whole
  // file is refused.
  if (const Value* gain = f.find("input_gain")) {
    ZN_TRY_ASSIGN(a.input_gain, at_field(json::as_f32(*gain, kStored), "input_gain"));
  }
  return a;
}

Result<UiConfig> read_ui(const Fields& f) {
  UiConfig u;
  ZN_TRY_ASSIGN(u.theme, f.string("theme"));
  ZN_TRY_ASSIGN(u.show_overlay, f.boolean("show_overlay"));
  ZN_TRY_ASSIGN(u.overlay_position, f.string("overlay_position"));
  ZN_TRY_ASSIGN(u.pill_style, enum_or(f, "pill_style", PillStyle::LogoAndText, parse_pill_style,
                                      "`logo-and-text`, `logo-only` or `logo-only-monochrome`"));
  // No error can come out of this call, so a damaged position costs the user only the remembered
  // place, while a bad value in the other keys of this section fails the load.
  if (const Value* pos = f.find("widget_position")) u.widget_position = deserialize_widget_position(*pos);
  ZN_TRY_ASSIGN(u.auto_hide_overlay_when_idle, bool_or(f, "auto_hide_overlay_when_idle", false));
  ZN_TRY_ASSIGN(u.follow_cursor_to_monitor, bool_or(f, "follow_cursor_to_monitor", true));
  ZN_TRY_ASSIGN(u.lock_position, bool_or(f, "lock_position", false));
  ZN_TRY_ASSIGN(u.dashboard_close_notice_shown, bool_or(f, "dashboard_close_notice_shown", false));
  ZN_TRY_ASSIGN(u.autostart_initialized, bool_or(f, "autostart_initialized", false));
  return u;
}

// Neither key has a fallback and from_json requires the section as well, so a file lacking one of
// them is unreadable as a whole.
Result<CloudConfig> read_cloud(const Fields& f) {
  CloudConfig c;
  ZN_TRY_ASSIGN(c.sync_enabled, f.boolean("sync_enabled"));
  ZN_TRY_ASSIGN(c.auto_polish, f.boolean("auto_polish"));
  return c;
}

// Runs `read` on the section's fields, naming the section in an error.
template <class T, class F>
Result<T> section(std::string_view name, const Fields& f, F read) {
  // `T` has to be named by the caller since it cannot be deduced from `read`, which may be a
  // function or a lambda.
  auto r = read(f);
  if (!r) return in_section(name, r.error());
  return r;
}

// Integers of a widget position: written without a decimal point or exponent and within range.
template <class T>
std::optional<T> exact_integer(const Value& v) {
  // Unsigned values are settled first, and both outcomes return, because a number above the int64
  // range could not be read by the signed branch below. For a 32-bit signed target 2147483647 is
  // accepted and 2147483648 gives none.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    // Negative numbers arrive here. A monitor_x of -1920 fits a signed target, while a
    // monitor_width of -1 must be turned down before the cast, which would otherwise make it a
    // huge positive number.
    if constexpr (std::is_signed_v<T>) {
      if (i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max()) return static_cast<T>(i);
    } else {
      if (i >= 0 && static_cast<std::uint64_t>(i) <= std::numeric_limits<T>::max()) return static_cast<T>(i);
    }
  }
  // Numbers written as 100.0 or 1e2 end here as well: they are not integers to the parser, even
  // though their value is whole.
  return std::nullopt;
}

// An optional member: absent or null is none; anything unusable makes the whole position unusable.
template <class T, class Conv>
bool optional_member(const Value& obj, std::string_view key, std::optional<T>& out, Conv conv) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  out = conv(*it);
  return out.has_value();
}

// ---- writing -----------------------------------------------------------------------------------

template <class T>
void opt_int(json::Writer& w, const std::optional<T>& v) {
  // The writer call is picked at compile time by signedness; an unsigned 64-bit value such as
  // saved_at_ms may exceed what i64 can hold.
  if (!v) {
    w.null();
  } else if constexpr (std::is_signed_v<T>) {
    w.i64(*v);
  } else {
    w.u64(*v);
  }
}

// The key names must match those looked up in deserialize_widget_position. A member written here
// but not read there would vanish at the next load without an error, since unknown keys in a
// position go unnoticed.
void write_widget_position(json::Writer& w, const std::optional<WidgetPosition>& pos) {
  if (!pos) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("center_x").i64(pos->center_x);
  w.key("center_y").i64(pos->center_y);
  w.key("monitor_x");
  opt_int(w, pos->monitor_x);
  w.key("monitor_y");
  opt_int(w, pos->monitor_y);
  w.key("monitor_width");
  opt_int(w, pos->monitor_width);
  w.key("monitor_height");
  opt_int(w, pos->monitor_height);
  w.key("monitor_name").opt_string(pos->monitor_name);
  // The reader takes null for this member as none, so the rest of the position survives the round
  // trip.
  w.key("scale_factor").opt_f64(pos->scale_factor);  // non-finite: null
  w.key("saved_at_ms");
  opt_int(w, pos->saved_at_ms);
  w.end_object();
}

// Keeps a copy of an unreadable settings file before a later save can replace it.
void keep_unreadable_copy(const fs::path& file, const std::string& content, const Error& why) {
  // The search also finds nothing in a zero-length text, so an empty file and one holding only
  // blanks or line breaks both leave here without a copy.
  if (content.find_first_not_of(" \t\r\n") == std::string::npos) {
    // Nothing worth keeping in an empty file.
    log::warn(kTarget, "Settings file {} is empty; defaults are used until the next settings change replaces it.",
              file.string());
    return;
  }
  const fs::path copy = io::corrupt_backup_path(file, SystemClock::instance().wall_now());
  // The copy is written from the text already in memory, not read from the file again. A failure
  // is only logged, as the caller goes on to report the parse error in either case.
  if (auto r = io::write_atomic(copy, content); !r) {
    log::warn(kTarget, "Settings file {} is unreadable ({}) and no copy could be kept: {}", file.string(),
              why.message, r.error().message);
    return;
  }
  // The parse error's message ends up in the log, so messages built by the readers must go on
  // leaving out the stored text itself.
  log::warn(kTarget, "Settings file {} is unreadable ({}); kept a copy as {}. Defaults are used until the next "
            "settings change replaces it.", file.string(), why.message, copy.string());
}

}  // namespace

std::string_view to_str(TranscriptionMode v) { return enum_text(kModes, v); }
std::string_view to_str(MacosPttOverride v) { return enum_text(kOverrides, v); }
std::string_view to_str(PillStyle v) { return enum_text(kPillStyles, v); }
std::optional<TranscriptionMode> parse_transcription_mode(std::string_view t) { return parse_enum(kModes, t); }
std::optional<MacosPttOverride> parse_macos_ptt_override(std::string_view t) { return parse_enum(kOverrides, t); }
std::optional<PillStyle> parse_pill_style(std::string_view t) { return parse_enum(kPillStyles, t); }

// All or nothing: the position is returned only when the centre is present and in range and every
// other member is absent, null or usable.
std::optional<WidgetPosition> deserialize_widget_position(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  WidgetPosition p;
  auto cx = v.find("center_x");
  auto cy = v.find("center_y");
  // The two centre coordinates are the only members that must exist. A null one passes this test
  // but is then refused by exact_integer.
  if (cx == v.end() || cy == v.end()) return std::nullopt;
  auto x = exact_integer<std::int32_t>(*cx);
  auto y = exact_integer<std::int32_t>(*cy);
  if (!x || !y) return std::nullopt;
  p.center_x = *x;
  p.center_y = *y;
  auto text = [](const Value& m) -> std::optional<std::string> {
    if (!m.is_string()) return std::nullopt;
    return m.get<std::string>();
  };
  // Unlike the coordinates, the scale may be written with or without a decimal point: both 1 and
  // 1.25 are accepted.
  auto number = [](const Value& m) -> std::optional<double> {
    if (!m.is_number()) return std::nullopt;
    return m.get<double>();
  };
  // The chain stops at the first unusable member and drops the position, valid centre included. A
  // monitor_name of null is fine, for instance, while a monitor_name of 5 loses everything.
  if (!optional_member(v, "monitor_x", p.monitor_x, exact_integer<std::int32_t>) ||
      !optional_member(v, "monitor_y", p.monitor_y, exact_integer<std::int32_t>) ||
      !optional_member(v, "monitor_width", p.monitor_width, exact_integer<std::uint32_t>) ||
      !optional_member(v, "monitor_height", p.monitor_height, exact_integer<std::uint32_t>) ||
      !optional_member(v, "monitor_name", p.monitor_name, text) ||
      !optional_member(v, "scale_factor", p.scale_factor, number) ||
      !optional_member(v, "saved_at_ms", p.saved_at_ms, exact_integer<std::uint64_t>)) {
    return std::nullopt;
  }
  // Widening comes before std::abs because the lowest 32-bit value has no positive counterpart in
  // 32 bits. The limit itself is allowed: 1000000 is kept, 1000001 and -1000001 are discarded.
  if (std::abs(static_cast<std::int64_t>(p.center_x)) > kMaxWidgetCenter ||
      std::abs(static_cast<std::int64_t>(p.center_y)) > kMaxWidgetCenter) {
    return std::nullopt;
  }
  return p;
}

// The values come from the member initialisers in the header. Changing one there alters what a
// first start writes and also how existing files without an optional section are read.
Config Config::defaults() { return Config{}; }

// A new setting has to be added in three places: here, in the code that reads its section, and in
// kKnownKeys. Left out here it is lost at the next save; left out of the reader it is lost at the
// next load.
std::string Config::to_json(const Config& c) {
  json::Writer w(json::Style::Pretty);
  w.begin_object();

  w.key("transcription").begin_object();
  w.key("model").string(c.transcription.model);
  w.key("language").opt_string(c.transcription.language);
  w.key("auto_punctuate").boolean(c.transcription.auto_punctuate);
  w.key("remove_fillers").boolean(c.transcription.remove_fillers);
  w.key("mode").string(to_str(c.transcription.mode));
  w.key("cloud_provider").opt_string(c.transcription.cloud_provider);
  w.end_object();

  w.key("hotkeys").begin_object();
  w.key("activate").string(c.hotkeys.activate);
  w.key("cancel").string(c.hotkeys.cancel);
  // A null written here lasts only until the next load, when load_from puts the default chord in
  // its place.
  w.key("push_to_talk").opt_string(c.hotkeys.push_to_talk);
  w.key("toggle_recording").opt_string(c.hotkeys.toggle_recording);
  w.key("macos_ptt_override").string(to_str(c.hotkeys.macos_ptt_override));
  w.end_object();

  w.key("audio").begin_object();
  w.key("preferred_input_device").opt_string(c.audio.preferred_input_device);
  w.key("fallback_input_device").opt_string(c.audio.fallback_input_device);
  w.key("mute_system_audio_while_recording").boolean(c.audio.mute_system_audio_while_recording);
  w.key("recording_sound_enabled").boolean(c.audio.recording_sound_enabled);
  // The reader refuses null here, so a non-finite gain would make the whole file unreadable: write the
  // neutral gain instead.
  w.key("input_gain").f32(std::isfinite(c.audio.input_gain) ? c.audio.input_gain : 1.0f);
  w.end_object();

  w.key("ui").begin_object();
  w.key("theme").string(c.ui.theme);
  w.key("show_overlay").boolean(c.ui.show_overlay);
  w.key("overlay_position").string(c.ui.overlay_position);
  w.key("pill_style").string(to_str(c.ui.pill_style));
  w.key("widget_position");
  write_widget_position(w, c.ui.widget_position);
  w.key("auto_hide_overlay_when_idle").boolean(c.ui.auto_hide_overlay_when_idle);
  w.key("follow_cursor_to_monitor").boolean(c.ui.follow_cursor_to_monitor);
  w.key("lock_position").boolean(c.ui.lock_position);
  w.key("dashboard_close_notice_shown").boolean(c.ui.dashboard_close_notice_shown);
  w.key("autostart_initialized").boolean(c.ui.autostart_initialized);
  w.end_object();

  w.key("cloud").begin_object();
  w.key("sync_enabled").boolean(c.cloud.sync_enabled);
  w.key("auto_polish").boolean(c.cloud.auto_polish);
  w.end_object();

  w.key("dictionary").begin_object();
  w.key("enabled").boolean(c.dictionary.enabled);
  w.end_object();

  w.key("instructions").begin_object();
  w.key("custom_instructions").string(c.instructions.custom_instructions);
  w.end_object();

  w.key("output").begin_object();
  w.key("copy_to_clipboard").boolean(c.output.copy_to_clipboard);
  w.key("auto_enhance_prompt").boolean(c.output.auto_enhance_prompt);
  w.end_object();

  w.end_object();
  return std::move(w).str();
}

namespace {

// The keys this format defines, per section ("" is the top-level object).
struct KnownKeys {
  // An initializer_list refers to its elements without owning them. That works for the
  // namespace-scope table below, whose arrays live as long as it does, but a KnownKeys built
  // inside a function must not be returned from it.
  std::string_view section;
  std::initializer_list<std::string_view> keys;
};
// The table is consulted only for repeated keys. A key missing from it is still read normally, but
// a second occurrence would then be tolerated instead of refused.
const KnownKeys kKnownKeys[] = {
    {"", {"transcription", "hotkeys", "audio", "ui", "cloud", "dictionary", "instructions", "output"}},
    {"transcription", {"model", "language", "auto_punctuate", "remove_fillers", "mode", "cloud_provider"}},
    {"hotkeys", {"activate", "cancel", "push_to_talk", "toggle_recording", "macos_ptt_override"}},
    {"audio",
     {"preferred_input_device", "fallback_input_device", "mute_system_audio_while_recording",
      "recording_sound_enabled", "input_gain"}},
    {"ui",
     {"theme", "show_overlay", "overlay_position", "pill_style", "widget_position", "auto_hide_overlay_when_idle",
      "follow_cursor_to_monitor", "lock_position", "dashboard_close_notice_shown", "autostart_initialized"}},
    {"cloud", {"sync_enabled", "auto_polish"}},
    {"dictionary", {"enabled"}},
    {"instructions", {"custom_instructions"}},
    {"output", {"copy_to_clipboard", "auto_enhance_prompt"}},
};

// A key the format does not define may occur any number of times at the top and in every section; a
// saved widget position may repeat any key (the last counts). Every other repeat is an error.
bool repeat_allowed(std::span<const std::string> path, std::string_view key) {
  // `path` holds the names of the enclosing objects. The size must be exactly two, so an object
  // nested inside the position falls through to the strict rule on the next line.
  if (path.size() == 2 && path[0] == "ui" && path[1] == "widget_position") return true;
  if (path.size() > 1) return false;
  const std::string_view section = path.empty() ? std::string_view() : std::string_view(path[0]);
  // The empty path selects the "" row. With `path` at "audio", a second "input_gain" is in that
  // row and is refused, while a second "foo" is not and is allowed; a second "audio" at the top is
  // refused too.
  for (const auto& known : kKnownKeys) {
    if (known.section == section) return std::ranges::find(known.keys, key) == known.keys.end();
  }
  return false;  // inside a section the format does not define: skipped, but still strict JSON
}

}  // namespace

Result<Config> Config::from_json(std::string_view text) {
  // Repeated keys are judged during parsing, before a section is looked at, so such an error is
  // reported ahead of a missing or wrong field.
  ZN_TRY_ASSIGN(Value root, json::parse_with_repeat_rule(text, repeat_allowed));
  ZN_TRY_ASSIGN(Fields top, Fields::of(root, "struct Config", kStored));
  // Starting from the defaults is what gives an absent optional section its values. A section that
  // is present replaces its record as a whole, so nothing is merged key by key with the defaults.
  Config c;

  ZN_TRY_ASSIGN(Fields transcription, required_section(top, "transcription"));
  ZN_TRY_ASSIGN(c.transcription, section<TranscriptionConfig>("transcription", transcription, read_transcription));
  ZN_TRY_ASSIGN(Fields hotkeys, required_section(top, "hotkeys"));
  ZN_TRY_ASSIGN(c.hotkeys, section<HotkeyConfig>("hotkeys", hotkeys, read_hotkeys));

  // An empty `audio` object and an absent one give the same result, since each of its keys may be
  // left out.
  ZN_TRY_ASSIGN(const Value* audio, optional_section(top, "audio"));
  if (audio) {
    ZN_TRY_ASSIGN(Fields f, Fields::of(*audio, "a map", kStored));
    ZN_TRY_ASSIGN(c.audio, section<AudioSettings>("audio", f, read_audio));
  }

  ZN_TRY_ASSIGN(Fields ui, required_section(top, "ui"));
  ZN_TRY_ASSIGN(c.ui, section<UiConfig>("ui", ui, read_ui));
  ZN_TRY_ASSIGN(Fields cloud, required_section(top, "cloud"));
  ZN_TRY_ASSIGN(c.cloud, section<CloudConfig>("cloud", cloud, read_cloud));

  ZN_TRY_ASSIGN(const Value* dictionary, optional_section(top, "dictionary"));
  if (dictionary) {
    ZN_TRY_ASSIGN(Fields f, Fields::of(*dictionary, "a map", kStored));
    // Once this section is present its key is required: an empty object makes the file unreadable,
    // whereas leaving the section out means enabled. The same holds for `instructions` below,
    // whose default is an empty text.
    auto enabled = f.boolean("enabled");
    if (!enabled) return in_section("dictionary", enabled.error());
    c.dictionary.enabled = *enabled;
  }
  ZN_TRY_ASSIGN(const Value* instructions, optional_section(top, "instructions"));
  if (instructions) {
    ZN_TRY_ASSIGN(Fields f, Fields::of(*instructions, "a map", kStored));
    auto custom = f.string("custom_instructions");
    if (!custom) return in_section("instructions", custom.error());
    c.instructions.custom_instructions = std::move(*custom);
  }
  ZN_TRY_ASSIGN(const Value* output, optional_section(top, "output"));
  if (output) {
    ZN_TRY_ASSIGN(Fields f, Fields::of(*output, "a map", kStored));
    // The return type is spelled out so that both the finished record and an early error from the
    // macros convert to it.
    auto read = [](const Fields& o) -> Result<OutputConfig> {
      OutputConfig out;
      ZN_TRY_ASSIGN(out.copy_to_clipboard, bool_or(o, "copy_to_clipboard", false));
      ZN_TRY_ASSIGN(out.auto_enhance_prompt, bool_or(o, "auto_enhance_prompt", false));
      return out;
    };
    ZN_TRY_ASSIGN(c.output, section<OutputConfig>("output", f, read));
  }
  return c;
}

Result<fs::path> Config::path() {
  auto dir = platform::paths::app_config_dir();
  if (!dir) return fail("Could not find config directory", ErrorKind::NotFound);
  return *dir / "config.json";
}

Result<Config> Config::load() {
  ZN_TRY_ASSIGN(fs::path file, path());
  return load_from(file);
}

Result<Config> Config::load_from(const fs::path& file) {
  // Only a file that does not exist is a first start; any other failure to look at it is an error,
  // so a file we merely cannot see right now is never replaced by defaults.
  ZN_TRY_ASSIGN(bool present, io::path_exists(file));
  // The defaults go to disk before they are returned, so a folder that cannot be written makes the
  // first start fail with the save's error.
  if (!present) {
    Config c = defaults();
    ZN_TRY(save_to(file, c));
    return c;
  }

  auto text = io::read_file(file);
  // There is no text to keep a copy of on this path, and the file is left as it is.
  if (!text) {
    log::warn(kTarget, "Settings file {} could not be read: {}", file.string(), text.error().message);
    return fail(std::move(text.error()));
  }
  auto parsed = from_json(*text);
  if (!parsed) {
    // The copy has to be made before returning: the caller may carry on with defaults, and its
    // next save would replace the only remaining text. Nothing here overwrites the file itself.
    keep_unreadable_copy(file, *text, parsed.error());
    return fail(std::move(parsed.error()));
  }

  Config c = std::move(*parsed);
  const auto& ptt = c.hotkeys.push_to_talk;
  bool replace = !ptt.has_value();
  // A chord that already names the default keys in another spelling skips the loop, so it stays as
  // the user wrote it and causes no write. For other chords a match with one legacy entry is
  // enough.
  if (ptt && !utils::hotkey::hotkeys_equivalent(*ptt, kDefaultPushToTalk)) {
    for (std::string_view legacy : kLegacyPushToTalkDefaults) {
      if (utils::hotkey::hotkeys_equivalent(*ptt, legacy)) replace = true;
    }
  }
  // The chord is saved at once, and a failed save fails the load although the file was parsed. The
  // file is rewritten in full, so keys the format does not know disappear here as well.
  if (replace) {
    c.hotkeys.push_to_talk = std::string(kDefaultPushToTalk);
    ZN_TRY(save_to(file, c));
  }
  return c;
}

Status Config::save(const Config& config) {
  ZN_TRY_ASSIGN(fs::path file, path());
  return save_to(file, config);
}

Status Config::save_to(const fs::path& file, const Config& config) {
  const fs::path folder = file.parent_path();
  // A bare file name such as "config.json" has an empty parent and is refused before the disk is
  // touched.
  if (folder.empty()) return fail("Invalid config path: no parent directory", ErrorKind::Other);
  std::error_code ec;
  // The error code is checked and not the return value, because create_directories also returns
  // false when the folder already exists, which is the usual case.
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error(ec));
  return io::write_atomic(file, to_json(config));
}

}  // namespace zandrel::storage::config
