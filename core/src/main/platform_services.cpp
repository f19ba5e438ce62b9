/*
 * Builds the platform services in one go and hands them over as one owned set. Nine factories
 * return their service directly; the three that can fail return a Result, which `take` turns into
 * either the service or a logged null, so one missing service does not stop the others from being
 * created.
 */
#include "main/platform_services.hpp"

#include <string_view>

#include "base/log.hpp"

namespace zandrel::main {

namespace {

constexpr std::string_view kLogTarget = "zandrel";

// On failure the error text goes to the log and no further; the set only shows a null pointer.
template <class T>
std::unique_ptr<T> take(Result<std::unique_ptr<T>> r, std::string_view what) {
  if (r) return std::move(*r);
  log::warn(kLogTarget, "{} is not available: {}", what, r.error().text());
  return nullptr;
}

}  // namespace

std::unique_ptr<PlatformServices> PlatformServices::create_system(platform::MainLoopExecutor& loop) {
  auto s = std::make_unique<PlatformServices>();
  s->audio_host = platform::create_system_audio_host();
  s->consent = platform::create_system_consent_source();
  s->output_mute = platform::create_system_output_mute();
  s->secrets = platform::create_system_secret_store();
  s->shortcuts = platform::create_system_global_shortcuts();
  s->launch_at_login = platform::create_xdg_launch_at_login();
  s->injection_check = platform::create_system_injection_check();
  s->message_box = platform::create_gtk_message_box(loop);
  s->window_system = take(platform::create_system_window_system(), "The window system");
  s->input_injector = take(platform::create_system_input_injector(), "Key injection");
  s->clipboard = take(platform::create_system_clipboard(), "The clipboard");
  s->physical_keys = platform::create_system_physical_key_state();
  return s;
}

}  // namespace zandrel::main
