#pragma once
// The application as the commands see it (commands::AppHost): events to every window, the quit
// routine through the exit gate, the global activate shortcut, and the parts another area provides
// (relaunch, launch at login), which answer that they are not available until it is plugged in.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/event_sink.hpp"
#include "commands/host.hpp"
#include "main/exit_control.hpp"
#include "platform/autostart.hpp"
#include "platform/global_shortcuts.hpp"
#include "storage/config_state.hpp"

namespace zandrel::main {

inline constexpr std::string_view kRelaunchUnavailable = "Relaunch is not available";
inline constexpr std::string_view kLaunchAtLoginUnavailable = "Launch at login is not available";

struct AppHostParts {
  EventSink& events;
  ExitControl& exit;
  QuitHooks quit;
  storage::ConfigState& config;
  platform::GlobalShortcuts* shortcuts = nullptr;  // null: no shortcut registry on this desktop
  // Shows the widget (the activate shortcut); called on the registry's thread, must not block.
  std::function<void()> surface_widget;
  platform::LaunchAtLogin* launch_at_login = nullptr;  // null: not available on this system
  // Asks the event loop to exit with the code once the relauncher has been started (or has failed).
  std::function<void(int)> relaunch_exit;
  // The pill's page takes trigger events (on the event loop); empty: nothing waits for it.
  std::function<void()> widget_ready_for_triggers;
};

class AppHostImpl final : public commands::AppHost {
 public:
  explicit AppHostImpl(AppHostParts parts) : p_(std::move(parts)) {}

  void emit(std::string_view event, const json::Value& payload) override;
  void quit() override;
  void relaunch() override;
  Status register_global_hotkey(std::string_view chord) override;
  Status hold_back_global_hotkey(bool held, std::string_view chord) override;
  void widget_ready_for_triggers() override;
  Result<bool> launch_at_login_enabled() override;
  Status set_launch_at_login(bool enabled) override;

 private:
  AppHostParts p_;
  Status register_locked(std::string_view chord);

  std::mutex shortcut_mutex_;  // one registration at a time; guards held_back_
  bool held_back_ = false;
};

}  // namespace zandrel::main
