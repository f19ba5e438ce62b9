// Wrappers of the permission commands. `check_permissions` and `request_permissions` are asynchronous
// and answer the same status: `request_permissions` prompts for nothing. They wait on the task pool for
// the two probes (at most about two seconds) and never fail once their state is found.
// `open_microphone_privacy_settings` is synchronous and never fails.

#include "audio/capture.hpp"
#include "audio/permission_windows.hpp"
#include "base/log.hpp"
#include "commands/answer.hpp"
#include "commands/permission_status.hpp"
#include "commands/wrappers_by_area.hpp"
#include "storage/config_state.hpp"

namespace zandrel::commands {
namespace {

namespace perm = permissions;

template <const std::string_view& Line>
void permission_status(const Services& s, Request& r) {
  // appHandle is taken from the call and not passed on; configState is looked up as the body's copy
  // of the settings holder, which the status does not read.
  ZN_ARG(r, [[maybe_unused]] storage::ConfigState * config, lookup(s.config_state, "configState", r.name()));
  ZN_ARG(r, audio::capture::AudioCaptureState * capture, lookup(s.audio_capture, "audioCapture", r.name()));
  ZN_ARG(r, Executor * blocking, lookup(s.blocking_pool, "blockingPool", r.name()));
  ZN_ARG(r, Scheduler * timers, lookup(s.scheduler, "scheduler", r.name()));
  log::info(perm::kLogTarget, "{}", Line);
  const perm::PermissionSources sources{capture, s.injection_check, s.key_listener};
  r.answer_ok(perm::to_json(perm::collect_permission_status(sources, ProbeRuntime{blocking, timers})));
}

constexpr std::string_view kChecking = "Checking permissions";
constexpr std::string_view kRequesting = "Requesting permissions";

void open_microphone_privacy_settings(const Services& s, Request& r) {
  platform::ConsentSource* consent = s.audio_capture ? s.audio_capture->env().consent : nullptr;
  if (consent)
    audio::permission_windows::open_microphone_privacy_settings(*consent);
  else
    log::warn(audio::permission_windows::kLogTarget, "Failed to open Windows microphone privacy settings: {}",
              "no microphone privacy settings on this system");
  r.answer_ok("null");
}

}  // namespace

void add_permission_wrappers(WrapperTable& t) {
  t[index_of("check_permissions")] = permission_status<kChecking>;
  t[index_of("request_permissions")] = permission_status<kRequesting>;
  t[index_of("open_microphone_privacy_settings")] = open_microphone_privacy_settings;
}

}  // namespace zandrel::commands
