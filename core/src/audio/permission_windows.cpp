/*
 * Decides whether the microphone can be used and picks the message for when it cannot.
 * check_microphone_access first gathers three facts (an open stream, a denial in the consent
 * store, a listed device) and only then ranks them in that order. The scope string from
 * consent_store_denied selects between the machine-wide and the per-user text. Reporting a denial
 * and opening the privacy settings are separate calls that the check does not make itself.
 */
#include "audio/permission_windows.hpp"

#include "audio/capture.hpp"
#include "base/log.hpp"
#include "observability/observability.hpp"

namespace zandrel::audio::permission_windows {

namespace {

bool is_denial(const std::optional<std::string>& value) {
  // The length test comes first, so the loop can index four bytes; 'Deny' matches, 'denied' does
  // not.
  if (!value || value->size() != 4) return false;
  static constexpr std::string_view kDeny = "deny";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = (*value)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kDeny[i]) return false;
  }
  return true;
}

constexpr std::string_view kMachineDenied =
    "Microphone access is disabled machine-wide by Windows (administrator policy). Enable it under Settings → "
    "Privacy & security → Microphone, or contact your administrator.";
constexpr std::string_view kUserDenied =
    "Windows privacy settings are blocking microphone access for desktop apps. Turn on 'Microphone access' and "
    "'Let desktop apps access your microphone' in Settings → Privacy & security → Microphone.";
constexpr std::string_view kNoMicrophone =
    "No microphone was detected. Connect one, or enable it in Windows Sound settings, then try again.";

}  // namespace

std::optional<std::string> consent_store_denied(platform::ConsentSource* consent) {
  if (!consent) return std::nullopt;
  // The user's value is read first, so when both scopes deny, the answer is HKCU and the user text
  // is shown.
  if (is_denial(consent->read_consent_value(platform::ConsentScope::CurrentUser))) return "HKCU";
  if (is_denial(consent->read_consent_value(platform::ConsentScope::Machine))) return "HKLM";
  return std::nullopt;
}

void report_permission_denied(std::string_view scope) {
  observability::add_breadcrumb_owned(
      "audio", fmt::format("mic.permission_denied — scope={} (Windows ConsentStore)", scope),
      {{"failure_mode", json::Value("permission_denied")},
       {"scope", json::Value(std::string(scope))},
       {"platform.os", json::Value("linux")}});
}

MicrophoneAccess check_microphone_access(capture::AudioCaptureState& state) {
  bool stream_open = false;
  // The guard lives only for this statement, so the lock is free again before the consent store
  // and the devices are read.
  if (auto guard = state.try_lock(); guard && !state.is_poisoned()) stream_open = (*guard)->capture != nullptr;
  const auto denied = consent_store_denied(state.env().consent);
  auto devices = capture::list_input_devices(*state.env().host);
  const bool any_device = devices && !devices->empty();

  if (stream_open) return {};
  // A denial outranks a listed device: with 'deny' stored and two microphones listed, the result
  // still carries a detail and privacy_denied is true.
  if (denied) return {std::string(*denied == "HKLM" ? kMachineDenied : kUserDenied), true};
  if (any_device) return {};
  return {std::string(kNoMicrophone), false};
}

void open_microphone_privacy_settings(platform::ConsentSource& consent) {
  if (auto opened = consent.open_privacy_settings(); !opened)
    log::warn(kLogTarget, "Failed to open Windows microphone privacy settings: {}", opened.error().text());
}

}  // namespace zandrel::audio::permission_windows
