#pragma once
// Mutes the system's sound output for the length of a recording when the user asks for it, and puts back
// exactly what the user had, also after a crash. The mute state found before muting is written to the
// restore marker `audio_mute_state.json` (beside config.json) and kept in memory; the restore sets the
// output back from the marker, or from memory when the marker could not be written, and deletes the
// marker; at the next start a marker left behind by a crash undoes the mute.
//
// The mute and the restore run with the `audioCapture` lock held, so they never interleave; the stop cue
// only reads the marker. Log target: zandrel_desktop_lib::audio::system_mute.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "platform/output_mute.hpp"

namespace zandrel::audio::system_mute {

inline constexpr std::string_view kLogTarget = "zandrel_desktop_lib::audio::system_mute";
inline constexpr std::string_view kMarkerFileName = "audio_mute_state.json";

struct RestoreMarker {
  bool prior_muted = false;
  std::string applied_at;  // written as RFC 3339 UTC, "+00:00"; a record only, never read back as a time
};

// Compact JSON, `prior_muted` then `applied_at`, no trailing line break.
std::string marker_to_json(const RestoreMarker& marker);
// Keys in any order (unknown keys ignored) or a two-element array; both required; nullopt otherwise.
// `applied_at` must be a text but is not read as a time: any text is kept as it is.
std::optional<RestoreMarker> marker_from_json(std::string_view text);

class SystemMute {
 public:
  // `config_dir`: the folder of config.json (nullopt when it cannot be found).
  SystemMute(platform::OutputMute& output, std::optional<std::filesystem::path> config_dir,
             Clock& clock = SystemClock::instance());

  [[nodiscard]] std::optional<std::filesystem::path> marker_path() const;
  // nullopt when there is no path or the file cannot be read or parsed.
  [[nodiscard]] std::optional<RestoreMarker> read_marker() const;
  Result<bool> get_output_mute();
  Status set_output_mute(bool mute);

  // Snapshots the prior state (unless an earlier mute was not restored yet), then mutes.
  Status mute_with_snapshot();
  // Sets the output back to the prior state and deletes the marker; success without a snapshot.
  Status restore();
  // Restores a mute left behind by a crashed run; called once at start-up, before the microphone opens.
  void recover_after_crash();

 private:
  platform::OutputMute* output_;
  std::optional<std::filesystem::path> config_dir_;
  Clock* clock_;
  std::mutex mutex_;               // guards prior_in_memory_
  std::optional<bool> prior_in_memory_;
};

}  // namespace zandrel::audio::system_mute
