#pragma once
// The tray icon on Linux: our built-in 128 × 128 icon with the menu "Open Dashboard" / "Quit Zandrel".
// It is a StatusNotifier item on the session bus (status_notifier_item.hpp) with its menu exported over
// dbusmenu (dbus_menu.hpp), so a panel's StatusNotifier host draws it; while no host shows the item
// (no watcher on the bus, none at all, or no host behind the watcher) it is an XEmbed status icon
// instead, which any system tray (a panel's notification area, `trayer`) embeds. It moves between
// the two as hosts come and go, and is never shown by both.
//
// Either way a left click opens the dashboard (the host's Activate, the status icon's activate) and a
// right click opens the menu; a middle click does nothing. Clicks and menu items go to the
// `TrayController` (tray_menu.hpp), which calls the application's `TrayActions`, on the main thread.
//
// The StatusNotifier item and its menu answer the bus on a thread of their own (bus_thread.hpp), so
// no bus client, however much it asks, holds up the windows' main loop: what reaches the main loop is
// only what a click does, and each kind of click (each menu item a kind) waits there at most once.
//
// Create, `setup` and destroy on the GTK main thread, after gtk_init. `remove` may be called from any
// thread and any number of times: only its first call acts, and the icon is taken down on the main
// thread (posted through the main loop's executor from any other). The destructor takes the icon down
// if `remove` never ran, or its posted teardown has not. The icon image is also written to
// a private folder (0700, removed again by the destructor), since hosts load an item's icon by file.

#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "platform/main_loop.hpp"
#include "shell/tray_menu.hpp"

namespace zandrel::shell {

class Tray final {
 public:
  // `loop` is the GTK main loop's executor; it outlives the tray.
  Tray(TrayActions& actions, platform::MainLoopExecutor& loop);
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
