// Widget geometry over scripted monitor layouts: placement, the remembered centre and its bounds,
// content requests (their checks, rounding and the one-pixel dead band) and where the window goes
// after a content resize.

#include "shell/widget_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zandrel::shell::widget_geometry {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The three monitors stand side by side: x runs from -1920 to -1, from 0 to 2559 and from 2560 to
// 6399. The left one gives negative coordinates; the right one has scale 2 and starts 200 pixels
// above the others.
const Monitor kLeft{-1920, 0, 1920, 1080, 1.0, "left"};
const Monitor kPrimary{0, 0, 2560, 1440, 1.0, "primary"};
const Monitor kHiDpi{2560, -200, 3840, 2160, 2.0, "hidpi"};
const std::vector<Monitor> kDesk{kLeft, kPrimary, kHiDpi};

// The margin is 12 pixels times the scale, but not below 12 for a valid scale. On the scale-2
// monitor an 80 pixel high window lands at -200 + 2160 - 24 - 80 = 1856. For odd heights half the
// height, rounded down, is taken off twice: 41 costs 20 + 20, which leaves the window one pixel
// lower.
TEST(WidgetGeometry, BottomCentre) {
  struct Case {
    const char* what;
    Monitor monitor;
    Size window;
    Point expected;
  } cases[] = {
      {"centred, 12 px above the bottom", kPrimary, {220, 40}, {1170, 1440 - 12 - 40}},
      {"odd height sits one pixel lower", kPrimary, {220, 41}, {1170, 1440 - 12 - 20 - 20}},
      {"margin scales with the monitor", kHiDpi, {440, 80}, {2560 + 1920 - 220, -200 + 2160 - 24 - 80}},
      {"negative origin", kLeft, {220, 40}, {-1920 + 960 - 110, 1080 - 12 - 40}},
      {"scale below 1 keeps 12 px", {0, 0, 800, 600, 0.5, {}}, {220, 40}, {290, 548}},
      {"not-a-number scale: no margin", {0, 0, 800, 600, kNaN, {}}, {220, 40}, {290, 560}},
      {"window wider than the monitor: left edge", {0, 0, 100, 100, 1.0, {}}, {220, 40}, {0, 48}},
      {"empty window counts as one pixel", kPrimary, {0, 0}, {1280, 1440 - 12}},
  };
  for (const auto& c : cases) EXPECT_EQ(bottom_centre(c.monitor, c.window), c.expected) << c.what;
}

// The setup window counts as 480 by 580, so the primary monitor gives (1040, 430). Nothing is
// clamped: a width of 401 gives -79 / 2 = -39, which puts the corner left of the monitor.
TEST(WidgetGeometry, SetupModeCentresOnThePrimaryMonitor) {
  EXPECT_EQ(setup_mode_position(kPrimary), (Point{(2560 - 480) / 2, (1440 - 580) / 2}));
  // A monitor smaller than the setup size: the division truncates toward zero.
  EXPECT_EQ(setup_mode_position({10, 10, 401, 501, 1.0, {}}), (Point{10 - 39, 10 - 39}));
}

TEST(WidgetGeometry, PlacingThePill) {
  const Size pill{220, 40};
  // A saved centre with no record of the monitor it was on.
  const auto at = [](std::int32_t x, std::int32_t y) { return SavedPlacement{x, y, {}, {}, {}, {}}; };
  // The centre (5000, 5000) lies on none of the three monitors, but the rectangle saved with it is
  // that of `kLeft`. The pill is therefore clamped into that monitor's bottom-right corner, at (0
  // - 220, 1080 - 40).
  SavedPlacement gone_monitor = at(5000, 5000);
  gone_monitor.monitor_x = -1920;
  gone_monitor.monitor_y = 0;
  gone_monitor.monitor_width = 1920;
  gone_monitor.monitor_height = 1080;
  // A width of 1280 matches no monitor on the desk, so the saved rectangle is of no help either.
  SavedPlacement unknown_monitor = gone_monitor;
  unknown_monitor.monitor_width = 1280;
  const Point centred_on_primary{1280 - 110, 720 - 20};

  // The rows follow the order of choice. The lock wins if there is a primary, then comes a usable
  // saved centre, then its remembered monitor. With nothing saved the pill goes to the bottom
  // centre, but with an unusable saved centre it goes to the middle of the primary, or of the
  // first monitor if there is no primary.
  struct Case {
    const char* what;
    std::optional<SavedPlacement> saved;
    bool lock;
    std::optional<Monitor> primary;
    std::vector<Monitor> monitors;
    Point expected;
  } cases[] = {
      {"no saved position: the primary's bottom centre", {}, false, kPrimary, kDesk, bottom_centre(kPrimary, pill)},
      {"saved centre kept", at(600, 500), false, kPrimary, kDesk, {490, 480}},
      {"saved centre on a negative monitor", at(-100, 1070), false, kPrimary, kDesk, {-220, 1040}},
      {"saved centre near an edge is clamped in", at(2559, 5), false, kPrimary, kDesk, {2340, 0}},
      {"lock wins over the saved centre", at(600, 500), true, kPrimary, kDesk, bottom_centre(kPrimary, pill)},
      {"centre off every monitor, its monitor still there", gone_monitor, false, kPrimary, kDesk, {-220, 1040}},
      {"centre off every monitor, its monitor gone", unknown_monitor, false, kPrimary, kDesk, centred_on_primary},
      {"centre at 1,000,000 is still read", at(1'000'000, 500), false, kPrimary, {kPrimary, {999'000, 0, 2000, 1000, 1.0, {}}}, {999'890, 480}},
      {"centre at 1,000,001 is ignored", at(1'000'001, 500), false, kPrimary, {kPrimary, {999'000, 0, 2000, 1000, 1.0, {}}}, centred_on_primary},
      {"centre at -1,000,001 is ignored", at(-1'000'001, 500), false, kPrimary, {kPrimary, {-1'001'000, 0, 2000, 1000, 1.0, {}}}, centred_on_primary},
      {"no primary: the first monitor's bottom centre", {}, false, {}, kDesk, bottom_centre(kDesk.front(), pill)},
      {"lock without a primary falls through", {}, true, {}, kDesk, bottom_centre(kDesk.front(), pill)},
      {"no primary, a saved centre on no monitor: the first monitor's centre", unknown_monitor, false, {}, kDesk, {-960 - 110, 540 - 20}},
  };
  for (const auto& c : cases) {
    const auto placed = place_pill(pill, c.saved, c.lock, c.primary, c.monitors);
    ASSERT_TRUE(placed) << c.what << ": " << placed.error().text();
    EXPECT_EQ(*placed, c.expected) << c.what;
  }

  // Without monitors there is nowhere to clamp to, so even a saved centre gives an error.
  const auto none = place_pill(pill, at(0, 0), false, std::nullopt, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "No monitor available for widget positioning");
}

// The centre is the position plus half the size, and both coordinates may reach 1,000,000 either
// way, the same limit `place_pill` applies when it reads one back. In the last row the sum is
// 4,147,483,647, more than a signed 32-bit number holds, and it must still count as out of bounds.
TEST(WidgetGeometry, CentreToSave) {
  struct Case {
    Point position;
    Size size;
    std::optional<Point> expected;  // none: out of bounds
  } cases[] = {
      {{100, 200}, {220, 40}, Point{210, 220}},
      {{1'000'000 - 110, 0}, {220, 40}, Point{1'000'000, 20}},
      {{1'000'001 - 110, 0}, {220, 40}, std::nullopt},
      {{-1'000'001 - 110, 0}, {220, 40}, std::nullopt},
      {{0, -1'000'000 - 20}, {220, 40}, Point{110, -1'000'000}},
      {{0, -1'000'001 - 20}, {220, 40}, std::nullopt},
      {{std::numeric_limits<std::int32_t>::max(), 0}, {4'000'000'000U, 40}, std::nullopt},  // no wrap-around
  };
  for (const auto& c : cases) {
    const auto centre = centre_to_save(c.position, c.size);
    if (c.expected) {
      ASSERT_TRUE(centre) << c.position.x;
      EXPECT_EQ(*centre, *c.expected);
    } else {
      ASSERT_FALSE(centre) << c.position.x;
      EXPECT_EQ(centre.error().text(), "Widget position is outside the supported desktop bounds");
    }
  }
}

// The order of the checks shows in the messages: the caller first, then finite numbers, then the
// bounds. A NaN width from the dashboard is thus reported as a wrong caller. Width and height may
// run from 1 to 1200, both included, and the inset may be 0; a missing inset reads as 0 in the
// message.
TEST(WidgetGeometry, ContentRequestChecks) {
  const std::string finite = "Widget content size must be finite";
  struct Case {
    std::string_view caller;
    double width, height;
    std::optional<double> inset;
    std::string expected;  // empty: accepted
  } cases[] = {
      {"main", 232, 94, std::nullopt, ""},
      {"main", 1200, 1200, 1200.0, ""},
      {"main", 1, 1, 0.0, ""},
      {"main", 1200.5, 40, 0.0, "Widget content size 1200.5x40 (bottom inset 0) is outside the supported bounds"},
      {"main", 0.5, 40, std::nullopt, "Widget content size 0.5x40 (bottom inset 0) is outside the supported bounds"},
      {"main", 200, 40, -1.0, "Widget content size 200x40 (bottom inset -1) is outside the supported bounds"},
      {"main", 200, 1201, 0.0, "Widget content size 200x1201 (bottom inset 0) is outside the supported bounds"},
      {"main", kNaN, 40, 0.0, finite},
      {"main", 200, kInf, 0.0, finite},
      {"main", 200, 40, kNaN, finite},
      {"main", 200, 40, -kInf, finite},
      {"dashboard", 232, 94, std::nullopt, "resize_widget_to_content can only be called from the widget window"},
      {"dashboard", kNaN, 94, std::nullopt, "resize_widget_to_content can only be called from the widget window"},
      {"", 232, 94, std::nullopt, "resize_widget_to_content can only be called from the widget window"},
  };
  for (const auto& c : cases) {
    const Status checked = check_content_request(c.caller, c.width, c.height, c.inset);
    // An accepted request has no error to read, so it is compared as an empty text.
    EXPECT_EQ(checked ? std::string() : checked.error().text(), c.expected) << c.caller << " " << c.width;
  }
}

// Sizes are scaled first and rounded afterwards: 100.5 becomes 101 and 40.25 becomes 40. The size
// is then raised to at least one pixel, while the inset may stay 0. That is why a NaN scale, which
// rounds to 0, gives a 1 by 1 window without an inset.
TEST(WidgetGeometry, ContentFitRoundsHalvesAwayFromZero) {
  struct Case {
    double width, height;
    std::optional<double> inset;
    double scale;
    ContentFit expected;
  } cases[] = {
      {232, 94, std::nullopt, 1.0, {{232, 94}, 0}},
      {232, 94, 20.0, 2.0, {{464, 188}, 40}},
      {100.5, 40.25, 0.5, 1.0, {{101, 40}, 1}},
      {1, 1, 0.0, 0.25, {{1, 1}, 0}},                  // never below one pixel
      {1200, 1200, 1200.0, 1e10, {{4294967295U, 4294967295U}, 4294967295U}},  // saturates
      {200, 40, 10.0, kNaN, {{1, 1}, 0}},              // an unusable scale cannot wrap
  };
  for (const auto& c : cases) {
    const ContentFit fit = content_fit(c.width, c.height, c.inset, c.scale);
    EXPECT_EQ(fit.size, c.expected.size) << c.width << "x" << c.height << " @" << c.scale;
    EXPECT_EQ(fit.inset, c.expected.inset) << c.width << "x" << c.height << " @" << c.scale;
  }
}

// A fit counts as unchanged when width, height and inset each differ by at most one pixel, in
// either direction. The last row has the inset falling from 10 to 9, where a plain unsigned
// subtraction would wrap to a huge difference.
TEST(WidgetGeometry, OnePixelDeadBand) {
  const Size current{220, 50};
  struct Case {
    ContentFit fit;
    std::uint64_t last_inset;
    bool unchanged;
  } cases[] = {
      {{{220, 50}, 0}, 0, true},
      {{{221, 49}, 1}, 0, true},   // one pixel on every axis
      {{{222, 50}, 0}, 0, false},  // two pixels wide
      {{{220, 48}, 0}, 0, false},
      {{{220, 50}, 2}, 0, false},  // the inset moved by two
      {{{220, 50}, 9}, 10, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fit_unchanged(current, c.last_inset, c.fit), c.unchanged)
        << c.fit.size.width << "x" << c.fit.size.height << " inset " << c.fit.inset;
}

// The window keeps its horizontal centre and the bottom of its visible part. For 232 by 94, x is
// 1000 + 110 - 116 = 994 and y is 1350 - 94 = 1256. A new inset moves the window down by its size,
// and the last one is first taken off the old bottom: 1350 - 10 - 50 = 1290.
TEST(WidgetGeometry, FittedPositionKeepsCentreAndVisibleBottom) {
  const Point at{1000, 1300};
  const Size current{220, 50};
  struct Case {
    const char* what;
    ContentFit fit;
    std::uint64_t last_inset;
    std::optional<Monitor> monitor;
    Point expected;
  } cases[] = {
      {"grows up and out", {{232, 94}, 0}, 0, kPrimary, {994, 1256}},
      {"inset hangs below the visible bottom", {{252, 144}, 50}, 0, kPrimary, {984, 1256}},
      {"the old inset is taken back", {{220, 50}, 0}, 10, kPrimary, {1000, 1290}},
      {"no monitor: unclamped", {{232, 94}, 0}, 0, std::nullopt, {994, 1256}},
      {"kept inside the monitor's left edge", {{400, 94}, 0}, 0, Monitor{1000, 0, 1000, 1440, 1.0, {}}, {1000, 1256}},
      {"inset may pass the bottom edge", {{232, 94}, 60}, 0, Monitor{0, 0, 2560, 1320, 1.0, {}}, {994, 1286}},
      {"but the visible part may not", {{232, 94}, 0}, 0, Monitor{0, 0, 2560, 1320, 1.0, {}}, {994, 1226}},
  };
  // Clamping counts only the part above the inset. With a height of 94, an inset of 60 and a
  // monitor ending at 1320, 34 pixels have to fit, so y stops at 1320 - 34 = 1286.
  for (const auto& c : cases) EXPECT_EQ(fitted_position(at, current, c.last_inset, c.fit, c.monitor), c.expected) << c.what;
  // Kept by its centre, the window grows around it, inset or not, and stays on the monitor.
  EXPECT_EQ(fitted_position(at, current, 0, {{232, 94}, 30}, kPrimary, FitAnchor::Centre), (Point{994, 1278}));
  // The centre of the old window is at y 1325, which would give 1325 - 47 = 1278. On this shorter
  // monitor the 64 visible pixels have to end by 1320, so y becomes 1256.
  EXPECT_EQ(fitted_position(at, current, 0, {{232, 94}, 30}, Monitor{0, 0, 2560, 1320, 1.0, {}}, FitAnchor::Centre),
            (Point{994, 1256}));

  // Far-off coordinates saturate instead of wrapping.
  const Point far{std::numeric_limits<std::int32_t>::max() - 5, std::numeric_limits<std::int32_t>::min() + 5};
  // x adds half of a four-billion width to a value near the upper limit, and y takes a
  // four-billion inset off one near the lower limit. Both must stop at the limit, since a wrapped
  // value would land on the opposite side.
  const Point moved = fitted_position(far, {4'000'000'000U, 10}, 4'000'000'000ULL, {{1, 1}, 0}, std::nullopt);
  EXPECT_EQ(moved.x, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(moved.y, std::numeric_limits<std::int32_t>::min());
}

// The notice keeps 16 pixels from the window's right edge and 48 from its top, both times the
// monitor's scale. For the dashboard x is 1124 - 16 - 400 = 708. The third row asks for 3008 on a
// monitor that ends at 2560, so it is pulled back to 2160.
TEST(WidgetGeometry, ANoticeOpensUnderTheWindowsCloseButton) {
  const Rect dashboard{100, 100, 1024, 700};
  const Size notice{400, 150};
  struct Case {
    const char* what;
    Rect near;
    std::optional<Monitor> monitor;
    Point expected;
  } cases[] = {
      {"inside the top-right corner", dashboard, kPrimary, {100 + 1024 - 16 - 400, 100 + 48}},
      {"margins at the monitor's scale", {3000, 0, 2048, 1400}, kHiDpi, {3000 + 2048 - 32 - 400, 96}},
      {"a window off the right edge: kept on the monitor", {2400, 100, 1024, 700}, kPrimary, {2560 - 400, 148}},
      {"no monitor: as asked", {2400, 100, 1024, 700}, std::nullopt, {2400 + 1024 - 16 - 400, 148}},
  };
  for (const auto& c : cases) EXPECT_EQ(notice_position(c.near, notice, c.monitor), c.expected) << c.what;
}

// The left and top edges round down, the right and bottom edges round up, and the size is their
// difference. A span from 15.5 to 111.75 becomes 15 to 112, so the width is 97, where rounding the
// width alone would lose a pixel. Empty, negative and non-finite rectangles give nothing, and
// sizes too large for 32 signed bits stop at the limit.
TEST(WidgetGeometry, PageRectanglesGrowOutwardToWholePixels) {
  struct Case {
    const char* what;
    double x, y, width, height, scale;
    std::optional<Rect> expected;
  } cases[] = {
      {"whole pixels stay", 16, 16, 96, 28, 1.0, Rect{16, 16, 96, 28}},
      {"fractions take the pixels they touch", 15.5, 16.25, 96.25, 27.5, 1.0, Rect{15, 16, 97, 28}},
      {"scaled", 16.5, 8, 10, 4, 2.0, Rect{33, 16, 20, 8}},
      {"left of the window", -8.5, -8, 20, 20, 1.0, Rect{-9, -8, 21, 20}},
      {"no width", 10, 10, 0, 5, 1.0, std::nullopt},
      {"negative height", 10, 10, 5, -5, 1.0, std::nullopt},
      {"not finite", kNaN, 0, 10, 10, 1.0, std::nullopt},
      {"infinite size", 0, 0, kInf, 10, 1.0, std::nullopt},
      {"beyond 32 bits", 0, 0, 1e12, 10, 1.0, Rect{0, 0, 2'147'483'647U, 10}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page_rect(c.x, c.y, c.width, c.height, c.scale), c.expected) << c.what;
}

// Out-of-range input must give a defined integer, because converting such a double directly is
// undefined in C++: NaN becomes 0 and huge values stop at the 64-bit limits.
TEST(WidgetGeometry, Rounding) {
  EXPECT_EQ(round_half_away(2.5), 3);
  EXPECT_EQ(round_half_away(-2.5), -3);
  EXPECT_EQ(round_half_away(2.4999), 2);
  EXPECT_EQ(round_half_away(kNaN), 0);
  EXPECT_EQ(round_half_away(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(round_half_away(-1e300), std::numeric_limits<std::int64_t>::min());
  // The arguments are the value, the lowest result and the span above it, so (20, 10, 3) gives 13.
  // A negative span, as when a window is larger than its monitor, gives the low end.
  EXPECT_EQ(clamp_into(5, 10, -1), 10);
  EXPECT_EQ(clamp_into(5, 10, 3), 10);
  EXPECT_EQ(clamp_into(20, 10, 3), 13);
  EXPECT_EQ(clamp_into(12, 10, 3), 12);
}

}  // namespace
}  // namespace zandrel::shell::widget_geometry
