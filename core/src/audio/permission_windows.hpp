#pragma once
// Whether the microphone can be used and, when it cannot, why, in words that point the user to the right
// setting. Three sources, all read every time: a running capture stream proves access; otherwise a denial
// in the OS consent store (per user, then machine-wide); otherwise at least one listed input device.
// On Linux the consent store does not exist (its source never reports a value).
//
// Log target: zandrel_desktop_lib::audio::permission_windows.

#include <optional>
#include <string>
#include <string_view>

#include "platform/consent.hpp"

namespace zandrel::audio::capture {
class AudioCaptureState;
}

namespace zandrel::audio::permission_windows {

inline constexpr std::string_view kLogTarget = "zandrel_desktop_lib::audio::permission_windows";

struct MicrophoneAccess {
  std::optional<std::string> detail;  // none when usable
  bool privacy_denied = false;
  [[nodiscard]] bool granted() const { return !detail.has_value(); }
};

// "HKCU" when the user's value is a denial, else "HKLM" when the machine's is, else none. A denial is a
// value of exactly four bytes equal to "deny" ignoring ASCII case. A null source never denies.
std::optional<std::string> consent_store_denied(platform::ConsentSource* consent);

// Breadcrumb "mic.permission_denied — scope={} (Windows ConsentStore)" with failure_mode, scope, platform.os.
void report_permission_denied(std::string_view scope);

// Never fails; only tries the capture lock (a busy or poisoned lock counts as no open stream).
MicrophoneAccess check_microphone_access(capture::AudioCaptureState& state);

// Opens the microphone privacy settings; a failure is only logged.
void open_microphone_privacy_settings(platform::ConsentSource& consent);

}  // namespace zandrel::audio::permission_windows
