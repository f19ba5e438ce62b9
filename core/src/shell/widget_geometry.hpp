#pragma once
// Where the pill goes and how big it is, as pure functions over a monitor list. Every position, size
// and monitor is in physical pixels of the virtual screen (origins may be negative); only the content
// size the pill page sends is in logical pixels. Arithmetic is done in signed 64 bits and a final
// coordinate saturates to the signed 32-bit range, so no monitor layout or page value can wrap.
//
// To clamp c into [lo, lo + room]: lo when room is negative; otherwise lo when c is below lo, else the
// smaller of c and lo + room.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/monitors.hpp"

namespace zandrel::shell::widget_geometry {

using platform::Monitor;
using Point = platform::ScreenPoint;

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// The pill's size when the window's size cannot be read, and in widget mode.
inline constexpr Size kFallbackPillSize{220, 40};
inline constexpr Size kWidgetModeSize{220, 40};
inline constexpr Size kSetupModeSize{480, 580};
// A pill centre further than this from the origin on either axis is neither saved nor restored.
inline constexpr std::int64_t kMaxCentre = 1'000'000;
// Content width and height, and the bottom inset, the page may ask for (logical pixels, bounds
// included; width and height from 1).
inline constexpr double kMaxContent = 1200.0;

// v brought to the nearest integer, halves away from zero; saturating; not-a-number gives 0.
std::int64_t round_half_away(double v);
std::int32_t saturate32(std::int64_t v);
std::int64_t clamp_into(std::int64_t c, std::int64_t lo, std::int64_t room);

// True when (x, y) lies in the monitor: x <= px < x + width and y <= py < y + height.
bool contains(const Monitor& m, std::int64_t px, std::int64_t py);
// The first monitor, in list order, that contains the point; null when none does.
const Monitor* monitor_at(const std::vector<Monitor>& monitors, std::int64_t px, std::int64_t py);

// The pill centred on `m` with its bottom edge rnd(max(scale, 1) x 12) pixels above the monitor's
// bottom edge (one pixel lower when the height is odd), kept inside the monitor's full rectangle.
Point bottom_centre(const Monitor& m, Size window);

// Setup mode: the setup size centred on the primary monitor.
Point setup_mode_position(const Monitor& primary);

// The remembered place of the pill: its centre, and the rectangle of the monitor it was on.
struct SavedPlacement {
  std::int32_t center_x = 0;
  std::int32_t center_y = 0;
  std::optional<std::int32_t> monitor_x;
  std::optional<std::int32_t> monitor_y;
  std::optional<std::uint32_t> monitor_width;
  std::optional<std::uint32_t> monitor_height;
};

// Where the pill of size `window` goes at start-up or when it is re-anchored. `lock` (the value of
// `ui.lock_position`) asks for the primary monitor's bottom centre. With no saved place the pill takes
// that same bottom centre (of the primary monitor, or the first one). Otherwise a saved centre within
// the bounds is kept, clamped into the monitor that contains it (or into the monitor whose rectangle
// equals the saved one); without either, the pill is centred on the primary monitor, or the first one.
// Fails with "No monitor available for widget positioning" when no monitor is known at all.
Result<Point> place_pill(Size window, const std::optional<SavedPlacement>& saved, bool lock,
                         const std::optional<Monitor>& primary, const std::vector<Monitor>& monitors);

// The centre to save for a pill at `position` of size `size`; fails with "Widget position is outside
// the supported desktop bounds" when it lies beyond kMaxCentre on either axis.
Result<Point> centre_to_save(Point position, Size size);

// The checks of a content-size request before anything is read from the window: the caller must be
// the widget window ("resize_widget_to_content can only be called from the widget window"), the
// values finite ("Widget content size must be finite") and inside the bounds ("Widget content size
// {}x{} (bottom inset {}) is outside the supported bounds", shortest decimal forms). An absent inset
// counts as 0.
Status check_content_request(std::string_view caller_label, double width, double height,
                             std::optional<double> bottom_inset);

// A checked content request in physical pixels at `scale`.
struct ContentFit {
  Size size;
  std::uint64_t inset = 0;
};
ContentFit content_fit(double width, double height, std::optional<double> bottom_inset, double scale);

// True when neither the size nor the inset moved by more than one physical pixel, so the window is
// left alone (a page measuring itself at a fractional scale cannot start a resize loop).
bool fit_unchanged(Size current, std::uint64_t last_inset, const ContentFit& fit);

// What a content resize keeps in place besides the horizontal centre: the bottom edge of the visible
// part (window bottom less inset), or the window's centre.
enum class FitAnchor { VisibleBottom, Centre };

// The window position after a content resize: the horizontal centre and what `anchor` names stay
// where they were, kept on `monitor` when it is known; the inset may hang below the monitor's bottom
// edge.
Point fitted_position(Point position, Size current, std::uint64_t last_inset, const ContentFit& fit,
                      const std::optional<Monitor>& monitor, FitAnchor anchor = FitAnchor::VisibleBottom);

// A rectangle inside a window, in physical pixels from the window's top-left corner.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Rect&) const = default;
};

// Where a notice of size `notice` opens for the window at `near` (screen, physical pixels): its top
// right corner 16 px in from the window's right edge and 48 px below its top (under a 32 px title
// bar's close button), both times the monitor's scale, and kept on `monitor` when it is known.
Point notice_position(const Rect& near, Size notice, const std::optional<Monitor>& monitor);

// A rectangle the page reports (left, top, width, height in logical pixels) in physical pixels at
// `scale`, grown outward to whole pixels so that nothing of it is lost; none when a value is not finite
// or the rectangle is empty.
std::optional<Rect> page_rect(double x, double y, double width, double height, double scale);

}  // namespace zandrel::shell::widget_geometry
