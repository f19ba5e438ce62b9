/*
 * Carries out what the commands ask of the application by passing the calls on to the parts handed
 * in at construction. A missing part gives an error, a log line or no action, depending on the
 * call. Only the hotkey has state here: registering and holding back run under one mutex and meet
 * in register_locked, so a chord changed during a hold is not grabbed.
 */
#include "main/app_host.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "shell/relaunch.hpp"
#include "triggers/global_hotkey.hpp"

namespace zandrel::main {

namespace {
constexpr std::string_view kLogTarget = "zandrel";
constexpr std::string_view kAppLogTarget = "zandrel_desktop_lib::commands::app";
}  // namespace

void AppHostImpl::emit(std::string_view event, const json::Value& payload) {
  p_.events.emit(event, json::to_string(payload));
}

void AppHostImpl::quit() { quit_app_impl(p_.exit, p_.quit); }

void AppHostImpl::widget_ready_for_triggers() {
  if (p_.widget_ready_for_triggers) p_.widget_ready_for_triggers();
}

void AppHostImpl::relaunch() {
  if (!p_.relaunch_exit) {
    log::error(kAppLogTarget, "{}", kRelaunchUnavailable);
    return;
  }
  shell::relaunch_app(p_.relaunch_exit);
}

Status AppHostImpl::register_global_hotkey(std::string_view chord) {
  if (p_.shortcuts == nullptr) return fail(std::string("Global shortcuts are not available on this desktop"));
  std::lock_guard lock(shortcut_mutex_);
  // Success here does not mean the chord is active. It is not stored either, so the call that ends
  // the hold has to bring the chord to register.
  if (held_back_) {
    log::info(triggers::kHotkeyLogTarget, "Global hotkey held back while a shortcut is being recorded");
    return ok();
  }
  return register_locked(chord);
}

Status AppHostImpl::hold_back_global_hotkey(bool held, std::string_view chord) {
  if (p_.shortcuts == nullptr) return ok();
  std::lock_guard lock(shortcut_mutex_);
  // A repeated call with the same state stops here, so a second release does not register its
  // chord.
  if (held == held_back_) return ok();
  held_back_ = held;
  // The flag is already cleared, so if this registration fails, a later register_global_hotkey
  // still reaches the registry.
  if (!held) return register_locked(chord);
  // The registry's grab would take the chord's last key before the page could see it.
  p_.shortcuts->unregister_all();
  log::info(triggers::kHotkeyLogTarget, "Global hotkey held back while a shortcut is being recorded");
  return ok();
}

// The caller holds shortcut_mutex_; a std::mutex must not be locked twice by one thread.
Status AppHostImpl::register_locked(std::string_view chord) {
  return triggers::register_global_hotkey(chord, *p_.shortcuts, [this](bool pressed) {
    if (!pressed) return;
    log::debug(kLogTarget, "Global shortcut triggered: {}", p_.config.snapshot().hotkeys.activate);
    if (p_.surface_widget) p_.surface_widget();
  });
}

Result<bool> AppHostImpl::launch_at_login_enabled() {
  if (p_.launch_at_login == nullptr) return fail(std::string(kLaunchAtLoginUnavailable));
  return p_.launch_at_login->is_enabled();
}

Status AppHostImpl::set_launch_at_login(bool enabled) {
  if (p_.launch_at_login == nullptr) return fail(std::string(kLaunchAtLoginUnavailable));
  return p_.launch_at_login->set_enabled(enabled);
}

}  // namespace zandrel::main
