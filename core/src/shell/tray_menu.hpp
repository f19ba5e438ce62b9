#pragma once
// The tray icon's behaviour, apart from the toolkit that draws it: the menu it shows, which icon events
// open the dashboard, what each menu item does, and the one-time removal of the icon.
//
// `TrayController` is made once per process by whoever owns the tray. Setting up goes through a
// `TrayIconHost` (the toolkit side: builds the icon with the menu, and takes it away again); the icon
// and menu handlers call the `TrayActions` the application provides (open the dashboard, the quit
// routine) and report failures through the `TrayReporter`. The set-up flag and the removal flag are
// atomic: `remove` may be called from any thread, any number of times, and only its first call acts.
// Icon and menu events arrive on the main thread. Nothing is called back with a lock held.

#include <array>
#include <atomic>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace zandrel::shell {

inline constexpr std::string_view kTrayLogTarget = "zandrel_desktop_lib::utils::tray";
// The key under which the icon host keeps our one icon.
inline constexpr std::string_view kTrayId = "zandrel-main-tray";

struct TrayMenuItem {
  std::string_view id;
  std::string_view label;
  bool enabled;
};

inline constexpr std::string_view kOpenDashboardItem = "open_dashboard";
inline constexpr std::string_view kQuitItem = "quit";

// The menu, in order. No accelerators.
inline constexpr std::array<TrayMenuItem, 2> kTrayMenu{{
    {kOpenDashboardItem, "Open Dashboard", true},
    {kQuitItem, "Quit Zandrel", true},
}};

enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class TrayMouseButton { Left, Right, Middle };
enum class TrayButtonState { Up, Down };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::Click;
  TrayMouseButton button = TrayMouseButton::Left;
  TrayButtonState state = TrayButtonState::Up;
};

// True only for a click with the left button, on its release.
bool opens_dashboard(const TrayIconEvent& event);

class TrayActions {
 public:
  virtual ~TrayActions() = default;
  // Shows the dashboard window (creating it when needed); the error text on failure.
  virtual Status show_dashboard() = 0;
  // The application's quit routine; never fails.
  virtual void quit() = 0;
};

class TrayReporter {
 public:
  virtual ~TrayReporter() = default;
  // A breadcrumb of `category` with one data pair `trigger`.
  virtual void breadcrumb(std::string_view category, std::string message, std::string_view trigger) = 0;
  // A message event with the given category and extra tags.
  virtual void message_event(std::string_view message, std::string_view category,
                             std::vector<std::pair<std::string, std::string>> tags) = 0;
};

class TrayIconHost {
 public:
  virtual ~TrayIconHost() = default;
  // Builds the icon `id` with `menu`, the menu opening on a right click only. The error text when the
  // menu or the icon cannot be made; no icon is left behind then.
  virtual Status create(std::string_view id, std::span<const TrayMenuItem> menu) = 0;
  // Takes icon `id` off the notification area and drops it. True when the host held it. Callable from
  // any thread; never blocks on the main loop.
  virtual bool remove(std::string_view id) = 0;
};

class TrayController {
 public:
  TrayController(TrayActions& actions, TrayReporter& reporter) : actions_(actions), reporter_(reporter) {}

  // Builds the icon through `host` and marks the tray set up. The host's error on failure (the caller
  // logs it and runs on without a tray).
  Status setup(TrayIconHost& host);

  // Removes the icon from `host`; only the first call of the process acts.
  void remove(TrayIconHost& host);

  void on_icon_event(const TrayIconEvent& event);
  void on_menu_event(std::string_view item_id);

  [[nodiscard]] bool is_set_up() const { return set_up_.load(); }
  [[nodiscard]] bool is_removed() const { return removal_done_.load(); }

 private:
  TrayActions& actions_;
  TrayReporter& reporter_;
  std::atomic<bool> set_up_{false};
  std::atomic<bool> removal_done_{false};
};

}  // namespace zandrel::shell
