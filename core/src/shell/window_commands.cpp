/*
 * Carries out window requests by reading the live window and monitor state, handing the arithmetic
 * to widget_geometry and applying the result through NativeWindows. Settings are read as snapshots
 * and changed through ConfigState::update. Placement and content fitting are tied together by two
 * values: position_widget_pill leaves a mark saying whether the next fit keeps the pill's centre
 * or its visible bottom, and resize_widget_to_content combines that mark with the inset of the
 * previous fit, then renews both. Failures a command depends on are returned to the caller; the
 * surfacing path logs its failures or drops them.
 */
#include "shell/window_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/log.hpp"
#include "observability/platform_info.hpp"
#include "shell/app_info.hpp"
#include "storage/config_state.hpp"

namespace zandrel::shell {
namespace {

namespace geo = widget_geometry;
using storage::config::Config;
using storage::config::WidgetPosition;

constexpr std::string_view kLog = "zandrel_desktop_lib::commands::window";
constexpr std::string_view kMain = kMainWindow;
constexpr std::string_view kDashboard = kDashboardWindow;

// The monitor's name, the scale factor and the save time are left behind: placement recognises a
// monitor by its rectangle alone.
std::optional<geo::SavedPlacement> placement_of(const std::optional<WidgetPosition>& saved) {
  if (!saved) return std::nullopt;
  return geo::SavedPlacement{saved->center_x,     saved->center_y,      saved->monitor_x,
                             saved->monitor_y,    saved->monitor_width, saved->monitor_height};
}

// Turns a failed read into "unknown" so that the caller can go on with a fallback; the error text
// is lost here.
template <class T>
std::optional<T> value_or_none(Result<T> r) {
  if (!r) return std::nullopt;
  return std::move(*r);
}

// Flattens a result that may itself be empty: a failed read and a successful "none" both come out
// as nullopt. Being the more specialised overload, it is chosen over the one above, which would
// nest one optional in another.
template <class T>
std::optional<T> value_or_none(Result<std::optional<T>> r) {
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace

Notice close_to_tray_notice(observability::TargetOs os) {
  // The notice names the setting as the Settings page of that build labels it.
  const std::string_view setting = os == observability::TargetOs::Windows ? "Show floating pill" : "Show widget";
  return {"Zandrel is still running",
          fmt::format("Closing this window keeps Zandrel running in the system tray, so your dictation shortcut and "
                      "the floating pill stay available.\n\nTo exit fully, use the tray icon's Quit. To hide the "
                      "pill, turn off \"{}\" in Settings.",
                      setting),
          "Quit Zandrel", "Keep running"};
}

// The windows, monitors, events and clock are kept by reference and the settings by pointer, so
// none of them is owned. Any hook may be empty; each is tested before it is called.
WindowCommands::WindowCommands(NativeWindows& windows, platform::Monitors& monitors, EventSink& events, Clock& clock,
                               ConfigState* config, WindowCommandHooks hooks)
    : windows_(windows), monitors_(monitors), events_(events), clock_(clock), config_(config), hooks_(std::move(hooks)) {}

// The result says whether the window exists, not whether it was shown: a failure of the show
// itself is dropped. hide_window answers the same way.
bool WindowCommands::show_window(std::string_view label) {
  if (!windows_.exists(label)) return false;
  (void)windows_.show(label);
  return true;
}

bool WindowCommands::hide_window(std::string_view label) {
  if (!windows_.exists(label)) return false;
  (void)windows_.hide(label);
  return true;
}

// ---- dashboard ----

Status WindowCommands::show_dashboard() {
  if (windows_.exists(kDashboard)) {
    ZN_TRY(windows_.show(kDashboard));
    ZN_TRY(windows_.focus(kDashboard));
    log::info(kLog, "Dashboard window shown");
    return ok();
  }
  // No show call follows the creation as it does for an existing window, so create_dashboard has
  // to leave the window on screen by itself.
  ZN_TRY(windows_.create_dashboard());
  ZN_TRY(windows_.focus(kDashboard));
  log::info(kLog, "Dashboard window created and shown");
  return ok();
}

Status WindowCommands::hide_dashboard() {
  // A dashboard that was never created counts as hidden already, so this is a success.
  if (!windows_.exists(kDashboard)) return ok();
  ZN_TRY(windows_.hide(kDashboard));
  log::info(kLog, "Dashboard window hidden");
  return ok();
}

Status WindowCommands::toggle_dashboard() {
  if (!windows_.exists(kDashboard)) return show_dashboard();
  // Visibility that cannot be read counts as hidden, so the toggle then brings the dashboard up
  // instead of hiding it.
  if (windows_.is_visible(kDashboard).value_or(false)) return hide_dashboard();
  ZN_TRY(windows_.show(kDashboard));
  ZN_TRY(windows_.focus(kDashboard));
  log::info(kLog, "Dashboard window shown");
  return ok();
}

void WindowCommands::on_dashboard_close_requested() {
  // Where the dashboard was, read before it goes: the notice opens by the close button just pressed.
  std::optional<geo::Rect> was;
  const auto position = windows_.outer_position(kDashboard);
  const auto size = windows_.outer_size(kDashboard);
  // Both reads must succeed to give a rectangle; otherwise the notice gets no place to open by.
  if (position && size) was = geo::Rect{position->x, position->y, size->width, size->height};
  (void)windows_.hide(kDashboard);
  log::info(kLog, "Dashboard window hidden (close intercepted)");
  if (hooks_.listener_paused && hooks_.listener_paused()) {
    log::info(kLog, "Dashboard hidden while hotkey listener paused (abandoned shortcut capture) \u2014 resuming");
    if (hooks_.resume_listener) hooks_.resume_listener();
  }
  show_close_to_tray_notice(was);
}

void WindowCommands::show_close_to_tray_notice(std::optional<geo::Rect> near) {
  // Without settings there is nowhere to remember that the notice was shown, and it would come
  // back at each close.
  if (config_ == nullptr) return;
  if (config_->snapshot().ui.dashboard_close_notice_shown) return;
  // Stored before the notice shows; when storing fails the notice still shows and comes again next time.
  if (auto stored = config_->update([](Config& c) { c.ui.dashboard_close_notice_shown = true; }); !stored)
    log::warn(kLog, "Failed to persist dashboard-close notice flag: {}", stored.error().text());
  Notice notice = close_to_tray_notice();
  notice.near = near;
  // The callback copies the quit hook instead of capturing this object, so it does not depend on
  // this object still being there when the user answers. Declining does nothing.
  windows_.show_notice(notice, [quit = hooks_.quit](bool accepted) {
    if (!accepted) return;
    log::info(kLog, "User chose Quit from the close-to-tray notice");
    if (quit) quit();
  });
}

// ---- widget modes and visibility ----

Status WindowCommands::set_setup_mode() {
  if (!windows_.exists(kMain)) return fail("Window not found");
  // With no known primary monitor the window still takes the setup size and flags, but stays where
  // it is.
  const auto primary = value_or_none(monitors_.primary());
  ZN_TRY(windows_.set_size(kMain, geo::kSetupModeSize));
  if (primary) ZN_TRY(windows_.set_position(kMain, geo::setup_mode_position(*primary)));
  ZN_TRY(windows_.set_always_on_top(kMain, false));
  ZN_TRY(windows_.set_skip_taskbar(kMain, false));
  log::info(kLog, "Window set to setup mode");
  return ok();
}

// Undoes the on-top and taskbar flags of setup mode and sets the size, but does not move the
// window; placing it is left to position_widget_pill.
Status WindowCommands::set_widget_mode() {
  if (!windows_.exists(kMain)) return fail("Window not found");
  ZN_TRY(windows_.set_size(kMain, geo::kWidgetModeSize));
  ZN_TRY(windows_.set_always_on_top(kMain, true));
  ZN_TRY(windows_.set_skip_taskbar(kMain, true));
  log::info(kLog, "Window set to widget mode");
  return ok();
}

Status WindowCommands::show_widget_window(ConfigState& config) {
  // One snapshot serves both tests, so they see the same state of the settings. A skipped show is
  // still a success for the caller.
  const Config settings = config.snapshot();
  if (!settings.ui.show_overlay) {
    log::info(kLog, "show_widget_window skipped (show_overlay is false)");
  } else if (settings.ui.auto_hide_overlay_when_idle) {
    log::info(kLog, "show_widget_window skipped (auto_hide_overlay_when_idle is true)");
  } else {
    log::info(kLog, "Widget window show requested by frontend");
    surface_widget_window();
  }
  return ok();
}

Status WindowCommands::hide_widget_window() {
  if (!windows_.exists(kMain)) return ok();
  ZN_TRY(windows_.hide(kMain));
  log::info(kLog, "Widget window hidden");
  return ok();
}

Status WindowCommands::set_overlay_visible(bool visible, ConfigState& config) {
  // The change is stored before the window is touched, so a failed store leaves the pill as it
  // was. The auto-hide flag is read inside the same update and therefore belongs to the settings
  // just stored.
  ZN_TRY_ASSIGN(const bool auto_hide, config.update([&](Config& c) -> Result<bool> {
    c.ui.show_overlay = visible;
    return c.ui.auto_hide_overlay_when_idle;
  }));
  // Only overlay on with auto-hide off surfaces the pill. Overlay on with auto-hide on takes the
  // hiding path below, just as overlay off does.
  if (visible && !auto_hide) {
    surface_widget_window();
    return ok();
  }
  if (!windows_.exists(kMain)) return ok();
  return windows_.hide(kMain);
}

// The settings are not consulted, unlike in show_widget_window: a notification surfaces the pill
// even when show_overlay is off.
void WindowCommands::reveal_widget_for_notification(ConfigState&) { reveal_widget(); }

void WindowCommands::reveal_widget() {
  if (!windows_.exists(kMain)) return;
  // A pill already on screen is left alone, since surfacing could hide it and show it again.
  if (windows_.is_visible(kMain).value_or(false)) return;
  surface_widget_window();
}

void WindowCommands::surface_widget_window() {
  if (!windows_.exists(kMain)) {
    log::warn(kLog, "surface_widget_window: 'main' window not found");
    return;
  }
  // Hidden and shown again, the pill comes back above everything. Not while the window manager is
  // still taking on the pill's last show (the shell's own at start, a surfacing a moment ago): hidden
  // then, the window was dropped unmapped, without its frame, while GTK took it as shown.
  if (!windows_.map_pending(kMain).value_or(false)) (void)windows_.hide(kMain);
  // A failed show ends the routine, as there is nothing on screen to raise or re-anchor; the
  // failures after this point are logged and passed over.
  if (auto shown = windows_.show(kMain); !shown) {
    log::error(kLog, "surface_widget_window: show failed: {}", shown.error().text());
    return;
  }
  // Setup mode clears the on-top flag, so it is set again at each surfacing.
  if (auto above = windows_.set_always_on_top(kMain, true); !above)
    log::warn(kLog, "surface_widget_window: set_always_on_top failed: {}", above.error().text());

  // A pill whose centre lies on no monitor (a monitor was unplugged) is put back on one.
  auto position = windows_.outer_position(kMain);
  auto size = windows_.outer_size(kMain);
  if (position && size) {
    // Widened to 64 bits before adding, so a position near the 32-bit limit cannot overflow. For
    // example, x = -300 with width 220 gives a centre of -190, which is valid on a monitor left of
    // the origin.
    const std::int64_t cx = std::int64_t{position->x} + size->width / 2;
    const std::int64_t cy = std::int64_t{position->y} + size->height / 2;
    const auto monitors = value_or_none(monitors_.list()).value_or(std::vector<platform::Monitor>{});
    // An unreadable monitor list is treated as an empty one, so the centre then counts as off
    // every monitor and the re-anchor is tried. Without settings there is no saved place or lock
    // flag to work from, and the pill stays put.
    if (geo::monitor_at(monitors, cx, cy) == nullptr && config_ != nullptr) {
      const Config settings = config_->snapshot();
      if (auto placed = position_widget_pill(settings.ui.widget_position, settings.ui.lock_position))
        log::warn(kLog, "surface_widget_window: pill center ({}, {}) was off every monitor; re-anchored to ({}, {})", cx,
                  cy, placed->x, placed->y);
      else
        log::error(kLog, "surface_widget_window: off-screen re-anchor failed: {}", placed.error().text());
    }
  }

  // Everything is read again for the log line, because the re-anchor may have moved the pill since
  // the first read.
  const bool visible = windows_.is_visible(kMain).value_or(false);
  position = windows_.outer_position(kMain);
  size = windows_.outer_size(kMain);
  if (position && size)
    log::info(kLog, "{}: pill visible={} pos=({}, {}) size={}x{}", "surface_widget_window", visible, position->x,
              position->y, size->width, size->height);
  else
    log::info(kLog, "{}: pill visible={} (geometry unavailable)", "surface_widget_window", visible);
}

// ---- placement ----

Result<WindowCommands::Point> WindowCommands::position_widget_pill(const std::optional<WidgetPosition>& saved,
                                                                    bool lock) {
  // This is the size at the moment of placing, which may be from before the page's first fit; the
  // mark stored below tells that fit what to keep.
  const auto size = windows_.outer_size(kMain).value_or(geo::kFallbackPillSize);
  const auto primary = value_or_none(monitors_.primary());
  const auto monitors = value_or_none(monitors_.list()).value_or(std::vector<platform::Monitor>{});
  ZN_TRY_ASSIGN(const Point position, geo::place_pill(size, placement_of(saved), lock, primary, monitors));
  // The mark below is stored only once the window has moved. A saved place sets it, unless the
  // lock and a known primary monitor sent the pill to the bottom centre; with no saved place it is
  // cleared.
  ZN_TRY(windows_.set_position(kMain, position));
  // Only the bottom-centre placement (the lock's, a first start's) is meant by its bottom edge.
  centre_fit_pending_.store(saved.has_value() && !(lock && primary));
  return position;
}

Status WindowCommands::set_lock_position(bool enabled, ConfigState& config) {
  // Stored before the event goes out, so listeners do not hear of a lock state that failed to
  // save.
  ZN_TRY(config.update([&](Config& c) { c.ui.lock_position = enabled; }));
  events_.emit("lock-position-changed", enabled ? "true" : "false");
  if (!windows_.exists(kMain)) return ok();
  if (enabled) {
    // Locking uses the monitor the pill is on now, whereas position_widget_pill under the lock
    // uses the primary one. When the current monitor is unknown, neither the pill nor the mark
    // changes.
    if (const auto monitor = value_or_none(windows_.current_monitor(kMain))) {
      const auto size = windows_.outer_size(kMain).value_or(geo::kFallbackPillSize);
      (void)windows_.set_position(kMain, geo::bottom_centre(*monitor, size));
      centre_fit_pending_.store(false);
    }
  } else {
    // Unlocked, the pill goes back from the bottom centre to its own place: the one saved by its last
    // drag (the lock never overwrote it), else where it starts.
    (void)position_widget_pill(config.snapshot().ui.widget_position, false);
  }
  // A failed move is not reported: by now the setting is stored and announced, and that is what
  // the caller asked for.
  return ok();
}

void WindowCommands::set_widget_cursor_zones(std::string_view caller_label,
                                             const std::vector<commands::CursorZone>& zones) {
  if (caller_label != kMain || !windows_.exists(kMain)) return;
  // An unreadable scale counts as 1. At 1.5, a zone at x = 10 of width 21 spans 15 to 46.5 and
  // grows outward to 47, giving a width of 32.
  const double scale = value_or_none(windows_.scale_factor(kMain)).value_or(1.0);
  std::vector<geo::Rect> area;
  for (const auto& z : zones)
    if (const auto rect = geo::page_rect(z.x, z.y, z.width, z.height, scale)) area.push_back(*rect);
  // Zones that are empty or not finite were dropped above. If none is left, the empty area stands
  // for the whole window, as the log line below words it.
  if (auto set = windows_.set_input_area(kMain, area); !set) {
    log::warn(kLog, "the pill's input area could not be set: {}", set.error().text());
    return;
  }
  std::string where = area.empty() ? "the whole window" : "";
  for (const auto& r : area) where += fmt::format("{}{},{} {}x{}", where.empty() ? "" : "; ", r.x, r.y, r.width, r.height);
  log::debug(kLog, "the pill takes the pointer in: {}", where);
}

Status WindowCommands::save_widget_position(std::string_view caller_label, ConfigState& config) {
  if (caller_label != kMain) return fail("save_widget_position can only be called from the widget window");
  ZN_TRY_ASSIGN(const Point position, windows_.outer_position(kMain));
  ZN_TRY_ASSIGN(const geo::Size size, windows_.outer_size(kMain));
  // The position, the size and this bounds check must all succeed before anything changes, so a
  // refused save keeps both the stored place and the pending mark.
  ZN_TRY_ASSIGN(const Point centre, geo::centre_to_save(position, size));
  centre_fit_pending_.store(false);  // the drag put it where it is
  const auto monitor = value_or_none(windows_.current_monitor(kMain));
  // The scale comes from the monitor when it is known, else from the window; if both are unknown
  // the place is saved without one.
  const std::optional<double> scale =
      monitor ? std::optional<double>(monitor->scale_factor) : value_or_none(windows_.scale_factor(kMain));
  return config.update([&](Config& c) {
    WidgetPosition saved;
    saved.center_x = centre.x;
    saved.center_y = centre.y;
    // The monitor fields are filled together or left empty together, so a saved rectangle is never
    // partial.
    if (monitor) {
      saved.monitor_x = monitor->x;
      saved.monitor_y = monitor->y;
      saved.monitor_width = monitor->width;
      saved.monitor_height = monitor->height;
      saved.monitor_name = monitor->name;
    }
    saved.scale_factor = scale;
    // A clock before 1970 is raised to 0 first; cast directly, a negative time would become a huge
    // unsigned one.
    saved.saved_at_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(clock_.unix_millis(), 0));
    // Replaces the whole record, so monitor fields from an earlier save cannot linger beside the
    // new centre.
    c.ui.widget_position = std::move(saved);
  });
}

Status WindowCommands::reset_widget_position(ConfigState& config) {
  // Forgets the stored place only; the pill stays where it is until it is next placed.
  return config.update([](Config& c) { c.ui.widget_position.reset(); });
}

Status WindowCommands::resize_widget_to_content(std::string_view caller_label, double width, double height,
                                                std::optional<double> bottom_inset) {
  // Runs before any window read, so a wrong caller or a bad value is refused without touching the
  // window.
  ZN_TRY(geo::check_content_request(caller_label, width, height, bottom_inset));
  ZN_TRY_ASSIGN(const double scale, windows_.scale_factor(kMain));
  const geo::ContentFit fit = geo::content_fit(width, height, bottom_inset, scale);
  ZN_TRY_ASSIGN(const geo::Size current, windows_.outer_size(kMain));
  ZN_TRY_ASSIGN(const Point position, windows_.outer_position(kMain));
  const std::uint64_t previous = last_inset_.load();
  // Leaves the inset and the mark alone too, so a pending centre fit waits for the first real
  // change. From 220x40 with inset 0, a fit of 221x40 with inset 1 stops here; a width of 222 goes
  // on.
  if (geo::fit_unchanged(current, previous, fit)) return ok();
  const auto monitor = value_or_none(windows_.current_monitor(kMain));
  const bool by_centre = centre_fit_pending_.load();
  // Take a window at y = 900, 40 high with inset 0, and a fit 100 high with inset 20. Keeping the
  // visible bottom at 940 gives y = 860; keeping the centre at 920 gives y = 870. The monitor's
  // edges may still shift either one.
  const Point target = geo::fitted_position(position, current, previous, fit, monitor,
                                            by_centre ? geo::FitAnchor::Centre : geo::FitAnchor::VisibleBottom);
  ZN_TRY(windows_.set_size(kMain, fit.size));
  ZN_TRY(windows_.set_position(kMain, target));
  // Both values change only after the size and the position were accepted; after a failure the
  // next fit still starts from the previous inset and anchor.
  last_inset_.exchange(fit.inset);
  // Later fits keep the visible bottom, until position_widget_pill sets the mark again.
  centre_fit_pending_.store(false);
  return ok();
}

}  // namespace zandrel::shell
