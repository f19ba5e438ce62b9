#pragma once
// The tray icon on Linux: an application indicator (StatusNotifier over D-Bus) showing our built-in
// 128 × 128 icon and the menu "Open Dashboard" / "Quit Zandrel". Where no StatusNotifier host runs, the
// indicator library falls back to an XEmbed status icon, which any system tray (a panel's notification
// area, `trayer`) embeds.
//
// Indicators have no click events of their own: a left or right click opens the menu, and a middle
// click activates "Open Dashboard". The menu items go to the `TrayController` (tray_menu.hpp), which
// calls the application's `TrayActions`.
//
// Create, `setup` and destroy on the GTK main thread, after gtk_init. `remove` may be called from any
// thread and any number of times: only its first call acts, and the icon is taken down on the main
// thread. The destructor takes the icon down if `remove` never ran. The icon image is written to a
// private folder (0700, removed again by the destructor), since indicators load icons by file.

#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "shell/tray_menu.hpp"

namespace zandrel::shell {

class Tray final {
 public:
  explicit Tray(TrayActions& actions);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Builds the icon and its menu. The error text when it could not be made; the application then
  // runs without a tray (the icon is never built again).
  Status setup();
  // Takes the icon off the notification area; only the first call of all acts.
  void remove();

  [[nodiscard]] TrayController& controller();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zandrel::shell
