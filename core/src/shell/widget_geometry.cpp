/*
 * Computes in whole pixels where the widget and its notice go, and how large the widget is for its
 * content. The functions keep no state: monitors, sizes and positions come in, and a point, size
 * or error goes out. Sums are done in 64 bits, a window is then held inside its monitor by
 * `clamp_into`, and `point` narrows the result by saturating, so extreme input ends at a limit
 * instead of wrapping. `centre_to_save` and `place_pill` are counterparts and must keep the same
 * halving and the same centre limit.
 */
#include "shell/widget_geometry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "shell/app_info.hpp"

namespace zandrel::shell::widget_geometry {
namespace {

constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// An empty size counts as one pixel, so that the room left for a window is worked out from real
// lengths.
std::int64_t max1(std::int64_t v) { return v > 0 ? v : 1; }
std::int64_t half(std::int64_t v) { return v / 2; }  // truncates toward zero

Point point(std::int64_t x, std::int64_t y) { return {saturate32(x), saturate32(y)}; }

// Centres a window of size `window` on `m`'s centre (step 5 of placing the pill).
Point centred_on(const Monitor& m, Size window) {
  const std::int64_t w = max1(window.width), h = max1(window.height);
  const std::int64_t cx = std::min<std::int64_t>(m.x + half(m.width), kI32Max);
  const std::int64_t cy = std::min<std::int64_t>(m.y + half(m.height), kI32Max);
  // On a monitor 1920 wide at x 0, a window of 300 gets 960 - 150 = 810, within the room of 1620.
  return point(clamp_into(cx - half(w), m.x, max1(m.width) - w), clamp_into(cy - half(h), m.y, max1(m.height) - h));
}

// A placement that lacks one of the four values matches no monitor.
bool same_rectangle(const Monitor& m, const SavedPlacement& s) {
  return s.monitor_x && s.monitor_y && s.monitor_width && s.monitor_height && m.x == *s.monitor_x &&
         m.y == *s.monitor_y && m.width == *s.monitor_width && m.height == *s.monitor_height;
}

// `lo` lifts a length that rounds to nothing: 0.3 at scale 1 rounds to 0 and becomes 1 for a
// width, but stays 0 for an inset.
std::uint32_t physical_length(double logical, double scale, std::int64_t lo) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(round_half_away(logical * scale), lo, kU32Max));
}

}  // namespace

std::int64_t round_half_away(double v) {
  // Converting NaN to an integer is undefined, so it is answered before the cast.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // Beyond these the double cannot be converted; both are exact powers of two.
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  // The test is strict because -2^63 itself fits in 64 bits, while +2^63 does not.
  if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::int32_t saturate32(std::int64_t v) { return static_cast<std::int32_t>(std::clamp(v, kI32Min, kI32Max)); }

// `room` is the span left once the window is subtracted. With `lo` 0 and `room` 1620, a wish of
// 1800 gives 1620 and -50 gives 0. A negative room means that the window is larger than the
// monitor; it is then aligned to the left or top edge.
std::int64_t clamp_into(std::int64_t c, std::int64_t lo, std::int64_t room) {
  if (room < 0 || c < lo) return lo;
  return std::min(c, lo + room);
}

// The far edges are excluded, so with two monitors side by side, x 1920 belongs only to the one
// that starts there.
bool contains(const Monitor& m, std::int64_t px, std::int64_t py) {
  return m.x <= px && px < std::int64_t{m.x} + m.width && m.y <= py && py < std::int64_t{m.y} + m.height;
}

// Where monitors overlap, the first in the list wins. The pointer refers into `monitors` and lasts
// only as long as that list is unchanged.
const Monitor* monitor_at(const std::vector<Monitor>& monitors, std::int64_t px, std::int64_t py) {
  for (const auto& m : monitors)
    if (contains(m, px, py)) return &m;
  return nullptr;
}

Point bottom_centre(const Monitor& m, Size window) {
  const double scale = std::max(m.scale_factor, 1.0);
  // `std::max` returns its first argument when the comparison is false, so a NaN scale gets
  // through it and is given no margin here.
  const std::int64_t margin = std::isnan(scale) ? 0 : saturate32(round_half_away(scale * 12.0));
  const std::int64_t w = max1(window.width), h = window.height;
  const std::int64_t x = std::int64_t{m.x} + half(m.width) - half(w);
  // On a monitor 1080 high at scale 1, a window of 60 gets 1080 - 12 - 30 - 30 = 1008, so its
  // lower edge is 12 pixels above the bottom.
  const std::int64_t y = std::int64_t{m.y} + m.height - margin - half(h) - half(max1(h));
  return point(clamp_into(x, m.x, max1(m.width) - w), clamp_into(y, m.y, max1(m.height) - max1(h)));
}

Point setup_mode_position(const Monitor& primary) {
  // Nothing is clamped here: on a monitor smaller than the window the difference turns negative
  // and the window overhangs both sides about equally.
  return point(std::int64_t{primary.x} + (std::int64_t{primary.width} - kSetupModeSize.width) / 2,
               std::int64_t{primary.y} + (std::int64_t{primary.height} - kSetupModeSize.height) / 2);
}

Result<Point> place_pill(Size window, const std::optional<SavedPlacement>& saved, bool lock,
                         const std::optional<Monitor>& primary, const std::vector<Monitor>& monitors) {
  // The lock overrides a saved place, but only with a primary monitor; without one the saved place
  // is still tried.
  if (lock && primary) return bottom_centre(*primary, window);
  const Monitor* fallback = primary ? &*primary : monitors.empty() ? nullptr : &monitors.front();
  if (fallback == nullptr) return fail("No monitor available for widget positioning");
  // A first start has no place of its own yet. The screen's middle is where the dashboard opens its
  // headline and its sign-in button, which the pill would cover; the lock's place is clear of both.
  if (!saved) return bottom_centre(*fallback, window);

  // Widened before `abs`, since the lowest 32-bit value has no positive counterpart in 32 bits. A
  // centre beyond the limit is ignored, and the window goes to the middle of the fallback monitor.
  if (saved && std::abs(std::int64_t{saved->center_x}) <= kMaxCentre &&
      std::abs(std::int64_t{saved->center_y}) <= kMaxCentre) {
    // The monitor that holds the centre now comes first. If none does, one with the remembered
    // rectangle is taken, and the clamping brings the window back onto it.
    const Monitor* target = monitor_at(monitors, saved->center_x, saved->center_y);
    if (target == nullptr)
      for (const auto& m : monitors)
        if (same_rectangle(m, *saved)) {
          target = &m;
          break;
        }
    if (target != nullptr) {
      const std::int64_t w = max1(window.width), h = max1(window.height);
      return point(clamp_into(std::int64_t{saved->center_x} - half(w), target->x, max1(target->width) - w),
                   clamp_into(std::int64_t{saved->center_y} - half(h), target->y, max1(target->height) - h));
    }
  }
  return centred_on(*fallback, window);
}

Result<Point> centre_to_save(Point position, Size size) {
  // Adds the half that `place_pill` subtracts: position 100 with width 301 saves 250, and 250 -
  // 150 gives 100 again.
  const std::int64_t cx = std::min<std::int64_t>(std::int64_t{position.x} + half(size.width), kI32Max);
  const std::int64_t cy = std::min<std::int64_t>(std::int64_t{position.y} + half(size.height), kI32Max);
  if (std::abs(cx) > kMaxCentre || std::abs(cy) > kMaxCentre)
    return fail("Widget position is outside the supported desktop bounds");
  return Point{static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy)};
}

Status check_content_request(std::string_view caller_label, double width, double height,
                             std::optional<double> bottom_inset) {
  if (caller_label != kMainWindow)
    return fail("resize_widget_to_content can only be called from the widget window");
  const double inset = bottom_inset.value_or(0.0);
  if (!std::isfinite(width) || !std::isfinite(height) || !std::isfinite(inset))
    return fail("Widget content size must be finite");
  // Both bounds are inclusive. Width and height start at 1, while an inset of 0 is valid.
  const auto inside = [](double v, double lo) { return v >= lo && v <= kMaxContent; };
  if (!inside(width, 1.0) || !inside(height, 1.0) || !inside(inset, 0.0))
    return fail(fmt::format("Widget content size {}x{} (bottom inset {}) is outside the supported bounds", width,
                            height, inset));
  return ok();
}

// At scale 1.5, content of 301x80 becomes 452x120, as 451.5 rounds away from zero.
ContentFit content_fit(double width, double height, std::optional<double> bottom_inset, double scale) {
  return {{physical_length(width, scale, 1), physical_length(height, scale, 1)},
          physical_length(bottom_inset.value_or(0.0), scale, 0)};
}

bool fit_unchanged(Size current, std::uint64_t last_inset, const ContentFit& fit) {
  // One pixel of difference is tolerated, so rounding alone does not count as a change: 451
  // against 452 is unchanged, 450 is not.
  const auto near = [](std::int64_t a, std::int64_t b) { return std::abs(a - b) <= 1; };
  return near(current.width, fit.size.width) && near(current.height, fit.size.height) &&
         near(static_cast<std::int64_t>(std::min<std::uint64_t>(last_inset, kU32Max)), static_cast<std::int64_t>(fit.inset));
}

Point fitted_position(Point position, Size current, std::uint64_t last_inset, const ContentFit& fit,
                      const std::optional<Monitor>& monitor, FitAnchor anchor) {
  const std::int64_t W = fit.size.width, H = fit.size.height;
  const std::int64_t I = static_cast<std::int64_t>(fit.inset);
  // Capped before the cast, because a huge unsigned value would turn negative.
  const std::int64_t prev = static_cast<std::int64_t>(std::min<std::uint64_t>(last_inset, kU32Max));
  const std::int64_t nx = position.x + (std::int64_t{current.width} - W) / 2;
  // The bottom anchor keeps the lower edge of the content, without the inset, in place. With y
  // 900, height 60 and no earlier inset that edge is 960; a new height of 200 with inset 20 gives
  // 960 - 200 + 20 = 780, and 780 + 200 - 20 is 960 again.
  const std::int64_t ny = anchor == FitAnchor::Centre
                              ? std::int64_t{position.y} + half(current.height) - half(H)
                              : std::int64_t{position.y} + current.height - prev - H + I;
  if (!monitor) return point(nx, ny);
  const Monitor& m = *monitor;
  const std::int64_t x = clamp_into(std::int64_t{saturate32(nx + half(W))} - half(W), m.x, max1(m.width) - W);
  // The inset may hang below the monitor while the content stays on it. For height 1080, window
  // 200 and inset 20, y may reach 900: the window ends at 1100, its content at 1080.
  const std::int64_t room_height = max1(std::min<std::int64_t>(std::int64_t{m.height} + I, kU32Max));
  const std::int64_t y = clamp_into(std::int64_t{saturate32(ny + half(H))} - half(H), m.y, room_height - H);
  return point(x, y);
}

Point notice_position(const Rect& near, Size notice, const std::optional<Monitor>& monitor) {
  const double scale = monitor ? std::max(monitor->scale_factor, 1.0) : 1.0;
  const std::int64_t right_margin = round_half_away(16.0 * scale), top_margin = round_half_away(48.0 * scale);
  const std::int64_t w = max1(notice.width), h = max1(notice.height);
  // Puts the notice inside the upper right corner of `near`: for x 0, width 1280, scale 1 and a
  // notice of 300, x is 1280 - 16 - 300 = 964.
  const std::int64_t x = std::int64_t{near.x} + near.width - right_margin - w;
  const std::int64_t y = std::int64_t{near.y} + top_margin;
  if (!monitor) return point(x, y);
  return point(clamp_into(x, monitor->x, max1(monitor->width) - w), clamp_into(y, monitor->y, max1(monitor->height) - h));
}

std::optional<Rect> page_rect(double x, double y, double width, double height, double scale) {
  const double left = x * scale, top = y * scale, right = (x + width) * scale, bottom = (y + height) * scale;
  for (const double v : {left, top, right, bottom})
    if (!std::isfinite(v)) return std::nullopt;
  // Clamped in floating point first: a value beyond the 32-bit range has no whole-pixel form to take.
  const auto edge = [](double v) { return std::clamp(v, static_cast<double>(kI32Min), static_cast<double>(kI32Max)); };
  // Edges are rounded outwards so that the result covers the whole area: 10.3 to 30.5 becomes 10
  // to 31.
  const auto x0 = static_cast<std::int64_t>(std::floor(edge(left))), y0 = static_cast<std::int64_t>(std::floor(edge(top)));
  const auto x1 = static_cast<std::int64_t>(std::ceil(edge(right))), y1 = static_cast<std::int64_t>(std::ceil(edge(bottom)));
  // The lengths are tested as well as the edges, because a width of 0 at x 10.5 would round out to
  // one pixel, 10 to 11. Equal edges arise when the area lies wholly beyond the 32-bit range.
  if (x1 <= x0 || y1 <= y0 || width <= 0 || height <= 0) return std::nullopt;
  return Rect{saturate32(x0), saturate32(y0), static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};
}

}  // namespace zandrel::shell::widget_geometry
