#pragma once
// The permission status the windows show their setup notices from (`check_permissions`,
// `request_permissions`): may the microphone be used, can text be delivered into other applications,
// and what the key listener knows of the desktop.
//
// `collect_permission_status` never fails and answers within about two seconds whatever the system
// does: the microphone check and the injection check each run as a probe (base/probe.hpp) on the
// blocking pool with a 2,000 ms deadline, and a late or crashed check gives its fallback and one warn
// line under "zandrel_desktop_lib::commands::permissions":
//   "{label} probe timed out after 2000ms"
//   "{label} probe panicked or was cancelled: {text}"
// It prompts for nothing and changes
// nothing. Call it from a task-pool thread: it waits for both probes. The display server ("x11",
// "wayland", none without a display) and the hotkey facts are the key listener's.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "audio/permission_windows.hpp"
#include "base/probe.hpp"
#include "triggers/listener.hpp"

namespace zandrel::audio::capture {
class AudioCaptureState;
}
namespace zandrel::platform {
class InjectionCheck;
}

namespace zandrel::commands::permissions {

inline constexpr std::string_view kLogTarget = "zandrel_desktop_lib::commands::permissions";
inline constexpr std::chrono::milliseconds kProbeTimeout{2000};

// The permission probes' deadline and warn lines.
const ProbeReporting& probe_reporting();

inline constexpr std::string_view kMicrophoneLabel = "permissions.microphone";
inline constexpr std::string_view kInjectionLabel = "permissions.injection";
inline constexpr std::string_view kMicrophoneFallbackDetail =
    "Zandrel could not finish checking microphone access quickly enough. Open audio settings and try again "
    "if recording fails.";

struct PermissionStatus {
  bool microphone = false;
  std::optional<std::string> microphone_detail;
  bool microphone_privacy_denied = false;
  bool accessibility = true;
  bool injection_available = false;
  std::optional<std::string> display_server;
  std::optional<std::string> hotkey_backend;
  bool hotkey_supported = true;
  std::optional<std::string> hotkey_detail;
  std::optional<std::string> desktop_session;
  bool operator==(const PermissionStatus&) const = default;
};

// The ten keys in declared order, null for what is absent.
std::string to_json(const PermissionStatus& status);

// What the two checks and the hotkey facts are read from. The capture state must outlive every check
// started on it (a late check keeps using it until it ends); a null injection check answers false; a
// null listener gives the facts of a listener whose status cannot be read (null texts, supported).
struct PermissionSources {
  audio::capture::AudioCaptureState* capture = nullptr;
  platform::InjectionCheck* injection = nullptr;
  const triggers::KeyListener* listener = nullptr;
};

// The probes of one permission command, made afresh per call.
Probe<audio::permission_windows::MicrophoneAccess> probe_microphone(audio::capture::AudioCaptureState& capture);
Probe<bool> probe_injection(platform::InjectionCheck* injection);

PermissionStatus collect_permission_status(const PermissionSources& sources, const ProbeRuntime& runtime);

}  // namespace zandrel::commands::permissions
