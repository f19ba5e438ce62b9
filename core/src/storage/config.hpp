#pragma once
// The user's settings: `config.json` in the application's settings folder (platform::paths::
// app_config_dir) and, in memory, one `Config` record with one record per section of the file.
//
// The file is one UTF-8 JSON object with eight sections, always written in the same order with every
// key present (absent optional values as null), pretty-printed with two spaces and no line break after
// the closing brace. Reading is strict: a duplicate key, a wrong kind of value, a missing required key
// or an unknown enumeration text makes the whole file unreadable; keys the format does not know are
// skipped (and dropped at the next save); four sections and most keys have reading defaults. A saved
// widget position that cannot be used reads as absent without making the file unreadable.
//
// `Config::load` runs once at start-up; afterwards the file is only written, by `Config::save`, from
// `storage::config_state::ConfigState::update`. All writes go through storage::io::write_atomic.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace zandrel::storage::config {

enum class TranscriptionMode { Local, Cloud };
enum class MacosPttOverride { Default, Function, ControlOption };
enum class PillStyle { LogoAndText, LogoOnly, LogoOnlyMonochrome };

// Texts of the enumerations ("local", "cloud"; "default", "function", "control_option";
// "logo-and-text", "logo-only", "logo-only-monochrome"); parsing accepts exactly these, case included.
std::string_view to_str(TranscriptionMode v);
std::string_view to_str(MacosPttOverride v);
std::string_view to_str(PillStyle v);
std::optional<TranscriptionMode> parse_transcription_mode(std::string_view text);
std::optional<MacosPttOverride> parse_macos_ptt_override(std::string_view text);
std::optional<PillStyle> parse_pill_style(std::string_view text);

// The chord stored when none is set, and the chord the loader puts in place of a missing one.
inline constexpr std::string_view kDefaultPushToTalk = "Control+Meta";

struct TranscriptionConfig {
  std::string model = "large-v3";
  std::optional<std::string> language;
  bool auto_punctuate = true;
  bool remove_fillers = true;
  TranscriptionMode mode = TranscriptionMode::Local;
  std::optional<std::string> cloud_provider = std::string("together-whisper-v3");
  bool operator==(const TranscriptionConfig&) const = default;
};

struct HotkeyConfig {
  std::string activate = "Ctrl+Shift+Space";
  std::string cancel = "Escape";
  std::optional<std::string> push_to_talk = std::string(kDefaultPushToTalk);
  std::optional<std::string> toggle_recording;
  MacosPttOverride macos_ptt_override = MacosPttOverride::Default;
  bool operator==(const HotkeyConfig&) const = default;
};

struct AudioSettings {
  std::optional<std::string> preferred_input_device;
  std::optional<std::string> fallback_input_device;
  bool mute_system_audio_while_recording = false;
  bool recording_sound_enabled = true;
  float input_gain = 1.0f;
  bool operator==(const AudioSettings&) const = default;
};

// The widget's remembered place, in physical pixels of the virtual screen.
struct WidgetPosition {
  std::int32_t center_x = 0;
  std::int32_t center_y = 0;
  std::optional<std::int32_t> monitor_x;
  std::optional<std::int32_t> monitor_y;
  std::optional<std::uint32_t> monitor_width;
  std::optional<std::uint32_t> monitor_height;
  std::optional<std::string> monitor_name;
  std::optional<double> scale_factor;
  std::optional<std::uint64_t> saved_at_ms;
  bool operator==(const WidgetPosition&) const = default;
};

// A saved position whose centre lies further than this from the origin on either axis is discarded.
inline constexpr std::int64_t kMaxWidgetCenter = 1'000'000;

struct UiConfig {
  std::string theme = "system";
  bool show_overlay = true;
  std::string overlay_position = "bottom-center";
  PillStyle pill_style = PillStyle::LogoAndText;
  std::optional<WidgetPosition> widget_position;
  bool auto_hide_overlay_when_idle = false;
  bool follow_cursor_to_monitor = true;
  bool lock_position = false;
  bool dashboard_close_notice_shown = false;
  bool autostart_initialized = false;
  bool operator==(const UiConfig&) const = default;
};

struct CloudConfig {
  bool sync_enabled = false;
  bool auto_polish = false;
  bool operator==(const CloudConfig&) const = default;
};

struct DictionaryConfig {
  bool enabled = true;
  bool operator==(const DictionaryConfig&) const = default;
};

struct InstructionsConfig {
  std::string custom_instructions;
  bool operator==(const InstructionsConfig&) const = default;
};

struct OutputConfig {
  bool copy_to_clipboard = false;
  bool auto_enhance_prompt = false;
  bool operator==(const OutputConfig&) const = default;
};

struct Config {
  TranscriptionConfig transcription;
  HotkeyConfig hotkeys;
  AudioSettings audio;
  UiConfig ui;
  CloudConfig cloud;
  DictionaryConfig dictionary;
  InstructionsConfig instructions;
  OutputConfig output;
  bool operator==(const Config&) const = default;

  // The default settings (what a first start writes).
  static Config defaults();

  // The exact text of the file. Never fails. A non-finite input gain is written as 1.0 (the file has no
  // form for it), a non-finite scale factor as null.
  static std::string to_json(const Config& config);
  // Reads the text of the file (strictly; see above). Errors name the first problem found.
  static Result<Config> from_json(std::string_view text);

  // The path of config.json; "Could not find config directory" when no settings folder can be found.
  // Nothing is cached.
  static Result<std::filesystem::path> path();

  // Reads the settings at start-up. A missing file (only "not found") is created with the defaults. A
  // file that cannot be read or parsed is an error, and a copy of it is kept beside it as
  // "config.corrupt-{UTC timestamp}.json" (with a warning) before anything may overwrite it. A stored
  // push-to-talk chord of null is replaced by "Control+Meta" and saved.
  static Result<Config> load();
  static Result<Config> load_from(const std::filesystem::path& file);

  // Writes the whole file atomically; error texts of the atomic writer are passed on unchanged.
  static Status save(const Config& config);
  static Status save_to(const std::filesystem::path& file, const Config& config);
};

// The reader of `ui.widget_position`: absent for null and for any value that is not a usable position
// (never an error).
std::optional<WidgetPosition> deserialize_widget_position(const json::Value& value);

}  // namespace zandrel::storage::config

namespace zandrel::storage {
using config::Config;
}  // namespace zandrel::storage
