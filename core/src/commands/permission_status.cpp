/*
 * Runs the microphone and injection checks as a pair of probes, adds what the key listener already
 * knows, and writes the result as JSON. `collect_permission_status` drives the sequence, and both
 * probes share one set of reporting hooks, so deadlines and warn lines are the same for each. A
 * check that is late or crashes contributes its fallback value, so a status is still produced.
 */
#include "commands/permission_status.hpp"

#include "audio/capture.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "observability/observability.hpp"
#include "platform/injection_check.hpp"

namespace zandrel::commands::permissions {

namespace {

void log_timed_out(std::string_view label) {
  log::warn(kLogTarget, "{} probe timed out after {}ms", label, kProbeTimeout.count());
}

void log_crashed(std::string_view label, std::string_view text) {
  log::warn(kLogTarget, "{} probe panicked or was cancelled: {}", label, text);
}

std::string crash_text(const std::exception_ptr& crash) { return observability::panic_payload_text(crash); }

}  // namespace

const ProbeReporting& probe_reporting() {
  // Built once on first use and kept until the program ends, so the reference stays valid for a
  // probe that finishes after its caller has gone.
  static const ProbeReporting reporting{kProbeTimeout, log_timed_out, log_crashed, crash_text};
  return reporting;
}

using audio::permission_windows::MicrophoneAccess;

std::string to_json(const PermissionStatus& s) {
  json::Writer w;
  w.begin_object()
      .key("microphone").boolean(s.microphone)
      .key("microphone_detail").opt_string(s.microphone_detail)
      .key("microphone_privacy_denied").boolean(s.microphone_privacy_denied)
      .key("accessibility").boolean(s.accessibility)
      .key("injection_available").boolean(s.injection_available)
      .key("display_server").opt_string(s.display_server)
      .key("hotkey_backend").opt_string(s.hotkey_backend)
      .key("hotkey_supported").boolean(s.hotkey_supported)
      .key("hotkey_detail").opt_string(s.hotkey_detail)
      .key("desktop_session").opt_string(s.desktop_session)
      .end_object();
  return std::move(w).str();
}

Probe<MicrophoneAccess> probe_microphone(audio::capture::AudioCaptureState& capture) {
  // The fallback explains that the check did not finish and does not claim a privacy denial.
  MicrophoneAccess fallback{std::string(kMicrophoneFallbackDetail), false};
  return Probe<MicrophoneAccess>(
      kMicrophoneLabel, std::move(fallback),
      [&capture] { return audio::permission_windows::check_microphone_access(capture); }, probe_reporting());
}

Probe<bool> probe_injection(platform::InjectionCheck* injection) {
  // The pointer is captured by value, so a late check does not depend on this function's
  // parameter, though the object itself must still exist.
  return Probe<bool>(
      kInjectionLabel, false, [injection] { return injection && injection->injection_available(); }, probe_reporting());
}

PermissionStatus collect_permission_status(const PermissionSources& sources, const ProbeRuntime& runtime) {
  // The capture state is dereferenced without a test and must not be null, unlike the injection
  // check and the listener.
  auto microphone = probe_microphone(*sources.capture);
  auto injection = probe_injection(sources.injection);
  // Both probes go into one call so that their waits overlap; run one after the other, two
  // timeouts would take 4,000 ms instead of about 2,000.
  auto [access, injectable] = run_probe_pair(microphone, injection, runtime);

  const triggers::HotkeyPlatformInfo hotkeys =
      sources.listener ? sources.listener->hotkey_platform_info() : triggers::HotkeyPlatformInfo{};

  PermissionStatus status;
  // Keep this before the next line, which moves the detail text out of `access`.
  status.microphone = access.granted();
  status.microphone_detail = std::move(access.detail);
  status.microphone_privacy_denied = access.privacy_denied;
  // Set to a constant: no probe stands behind this value.
  status.accessibility = true;
  status.injection_available = injectable;
  // What the key listener found at start: "x11", "wayland", or none without a display. The windows read
  // it to explain a Wayland session (toggle through a system shortcut) instead of a generic failure.
  status.display_server = hotkeys.display_server;
  status.hotkey_backend = hotkeys.hotkey_backend;
  status.hotkey_supported = hotkeys.hotkey_supported;
  status.hotkey_detail = hotkeys.hotkey_detail;
  status.desktop_session = hotkeys.desktop_session;
  return status;
}

}  // namespace zandrel::commands::permissions
