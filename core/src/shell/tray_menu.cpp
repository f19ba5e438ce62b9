/*
 * Turns tray icon and menu events into application actions and takes the icon away once. The
 * handlers do nothing with events they don't know, and a dashboard that fails to open is logged
 * and left as a breadcrumb, with nothing returned to the toolkit. The set-up flag written by
 * `setup` is read by `remove` to judge whether a missing icon is worth reporting.
 */
#include "shell/tray_menu.hpp"

#include <fmt/format.h>

#include "base/log.hpp"

namespace zandrel::shell {

bool opens_dashboard(const TrayIconEvent& event) {
  return event.kind == TrayIconEventKind::Click && event.button == TrayMouseButton::Left &&
         event.state == TrayButtonState::Up;
}

Status TrayController::setup(TrayIconHost& host) {
  log::info(kTrayLogTarget, "Setting up system tray");
  ZN_TRY(host.create(kTrayId, kTrayMenu));
  // Reached only when the host made the icon, since ZN_TRY returns its error first; a failed setup
  // therefore leaves the flag false.
  set_up_.store(true);
  log::info(kTrayLogTarget, "System tray setup complete");
  return ok();
}

void TrayController::remove(TrayIconHost& host) {
  // Exchange tests and sets in one step, so of two threads arriving together just one goes on. The
  // flag is spent even if the host turns out to hold no icon.
  if (removal_done_.exchange(true)) return;
  if (host.remove(kTrayId)) {
    log::info(kTrayLogTarget, "Tray icon removed");
  } else if (set_up_.load()) {
    log::warn(kTrayLogTarget, "remove_tray: tray '{}' was set up but is already gone", kTrayId);
    reporter_.message_event("tray.remove_tray_id_missing", "tray", {{"tray.id", std::string(kTrayId)}});
  } else {
    log::debug(kTrayLogTarget, "remove_tray: no tray to remove (setup never succeeded)");
  }
}

void TrayController::on_icon_event(const TrayIconEvent& event) {
  if (!opens_dashboard(event)) return;
  log::info(kTrayLogTarget, "Tray icon: left-click \u2192 opening dashboard");
  auto shown = actions_.show_dashboard();
  if (shown) return;
  log::error(kTrayLogTarget, "Failed to open dashboard from tray click: {}", shown.error().text());
  reporter_.breadcrumb("tray", fmt::format("show_dashboard from tray click failed: {}", shown.error().text()),
                       "tray.left_click");
}

void TrayController::on_menu_event(std::string_view item_id) {
  if (item_id == kQuitItem) {
    log::info(kTrayLogTarget, "Tray menu: Quit clicked");
    actions_.quit();
    return;
  }
  if (item_id != kOpenDashboardItem) return;
  log::info(kTrayLogTarget, "Tray menu: Open Dashboard clicked");
  auto shown = actions_.show_dashboard();
  if (shown) return;
  log::error(kTrayLogTarget, "Failed to open dashboard: {}", shown.error().text());
  reporter_.breadcrumb("tray", fmt::format("show_dashboard from tray menu failed: {}", shown.error().text()),
                       "tray.menu.open_dashboard");
}

}  // namespace zandrel::shell
