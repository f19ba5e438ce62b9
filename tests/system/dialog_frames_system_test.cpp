// A confirm dialog in the real dashboard, as the screen shows it: signed in against the loopback
// stand-in of the maker's service, with history to clear, the History page's "Clear History" is clicked
// (XTest) 150 ms after the pointer reached it, as a quick hand does, while the dashboard's X window is
// read back every few milliseconds. No frame between the
// click and the dialog may be blank (the page emptied while it is drawn again), and the dialog must
// come. The time to the dialog is reported, not judged: speed goals are the benchmarks' business.
//
// The private desktop has no GPU, so this is the painting a machine without one gets.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.hpp"
#include "cloud_sign_in.hpp"
#include "mock_maker_service.hpp"
#include "page_script.hpp"

// After the rest: Xlib's macros (None, Bool, Status) would rename what gtest and the harness declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Json = AutomationClient::Json;

// Where the dashboard's page puts things at its start size (1024 x 700).
constexpr int kHistoryEntryX = 70, kHistoryEntryY = 92;     // the sidebar's second entry
constexpr int kClearHistoryX = 942, kClearHistoryY = 67;    // the History page's header button
constexpr int kConfirmLeft = 650, kConfirmTop = 388;        // inside the dialog's red "Clear All"
constexpr int kConfirmWidth = 60, kConfirmHeight = 20;
// The band read back: the dialog's middle and the history rows beside it. A blank frame lasts one or
// two frames (about 20 ms), so the band is kept small enough to be read every few milliseconds.
constexpr int kBandTop = 300, kBandHeight = 160;
// The band's grey-level spread: about 0.11 with the rows drawn, 0.09 with the dialog, under 0.02 empty.
constexpr double kBlankSpread = 0.06;

struct Frame {
  double ms = 0;        // after the click
  double spread = 0;    // standard deviation of the grey level, 0..1: a blank page is nearly flat
  bool dialog = false;  // the dialog's confirm button is drawn
  unsigned long hash = 0;  // of the band's pixels: equal hashes, the same picture
};

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

double grey(XImage* image, int x, int y) {
  const unsigned long p = XGetPixel(image, x, y);
  const double r = static_cast<double>((p >> 16) & 0xFF), g = static_cast<double>((p >> 8) & 0xFF),
               b = static_cast<double>(p & 0xFF);
  return (0.299 * r + 0.587 * g + 0.114 * b) / 255.0;
}

unsigned long hash_of(XImage* image) {
  unsigned long hash = 1469598103934665603UL;
  for (int y = 0; y < image->height; y += 2)
    for (int x = 0; x < image->width; x += 3) hash = (hash ^ XGetPixel(image, x, y)) * 1099511628211UL;
  return hash;
}

// `image` is the band.
Frame measure(XImage* image, double ms) {
  Frame f{ms, 0, false, hash_of(image)};
  double sum = 0, sum2 = 0;
  int n = 0;
  for (int y = 0; y < image->height; y += 2) {
    for (int x = 0; x < image->width; x += 2) {
      const double v = grey(image, x, y);
      sum += v;
      sum2 += v * v;
      ++n;
    }
  }
  const double mean = sum / n;
  f.spread = std::sqrt(std::max(0.0, sum2 / n - mean * mean));
  int red = 0, all = 0;
  for (int y = kConfirmTop - kBandTop; y < kConfirmTop - kBandTop + kConfirmHeight && y < image->height; ++y) {
    for (int x = kConfirmLeft; x < kConfirmLeft + kConfirmWidth && x < image->width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      red += ((p >> 16) & 0xFF) > 190 && ((p >> 8) & 0xFF) < 115 ? 1 : 0;
      ++all;
    }
  }
  f.dialog = all > 0 && red * 2 > all;
  return f;
}

XImage* read_band(Display* display, Window window, int width) {
  return XGetImage(display, window, 0, kBandTop, static_cast<unsigned>(width), kBandHeight, AllPlanes, ZPixmap);
}

// The window as it is now.
Frame still_frame(Display* display, Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  XImage* image = read_band(display, window, attributes.width);
  if (image == nullptr) return {};
  const Frame f = measure(image, 0);
  XDestroyImage(image);
  return f;
}

// Clicks at the pointer's place and reads the window back until the dialog shows or `limit` has
// passed; one entry per frame that differs from the one before.
std::vector<Frame> click_and_watch(Display* display, Window window, std::chrono::milliseconds limit) {
  std::vector<Frame> frames;
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  const auto t0 = std::chrono::steady_clock::now();
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  unsigned long last = 0;
  while (std::chrono::steady_clock::now() - t0 < limit && (frames.empty() || !frames.back().dialog)) {
    XImage* image = read_band(display, window, attributes.width);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (image == nullptr) continue;
    const unsigned long hash = hash_of(image);
    if (hash != last) frames.push_back(measure(image, ms));
    last = hash;
    XDestroyImage(image);
    std::this_thread::sleep_for(2ms);
  }
  return frames;
}

std::string describe(const std::vector<Frame>& frames) {
  std::string out;
  for (const auto& f : frames) {
    char line[96];
    std::snprintf(line, sizeof line, "  %7.1f ms  spread %.3f%s\n", f.ms, f.spread, f.dialog ? "  dialog" : "");
    out += line;
  }
  return out;
}

// Onboarding, which shows once its part of the page has loaded, is skipped as soon as it shows.
constexpr const char* kPastOnboarding = R"js(
    await until(() => byTestId("sidebar"), 120000);
    const skip = await until(() => button("Skip for now"), 15000);
    if (skip) { skip.click(); await until(() => !byTestId("onboarding"), 10000); }
    report("past-onboarding");
)js";

TEST(DialogFrames, AConfirmDialogComesWithNoBlankFrameBeforeIt) {
  testing::MockMakerService service;
  PageScript page(kPastOnboarding);
  AppHarness app({.environment = with_service(page.environment(), service), .automation = true});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  CloudSignIn session;
  ASSERT_TRUE(sign_in(app.automation(), service, session, app.log()));
  const std::string id = AppHarness::dashboard_window();
  ASSERT_FALSE(id.empty()) << app.log();
  ASSERT_TRUE(app.wait_log("Command get_push_to_talk_key from dashboard answered ok", 30s)) << app.log();
  const auto click = [&](int x, int y) {
    return AppHarness::xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"});
  };
  ASSERT_TRUE(page.wait_report("past-onboarding", 150s)) << page.reports() << app.log();
  for (int i = 1; i <= 14; ++i) {
    auto recorded = app.automation().call(
        "main", "record_transcription",
        Json{{"text", "Dictated line number " + std::to_string(i) + " with a few words in it to fill the page"},
             {"durationSeconds", 3}});
    ASSERT_TRUE(recorded && recorded->ok) << app.log();
  }
  ASSERT_EQ(click(kHistoryEntryX, kHistoryEntryY), 0);
  std::this_thread::sleep_for(2s);  // the page's entrance settles; painting has no signal to wait for

  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  ASSERT_TRUE(display);
  const Window window = std::stoul(id);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // The page as a user sees it before the click: its rows drawn and holding still for half a second
    // (a slow start may still be loading and fading them in), and the dialog of the attempt before gone.
    Frame before = still_frame(display.get(), window);
    ASSERT_TRUE(wait_until(
        [&] {
          const Frame now = still_frame(display.get(), window);
          const bool settled = now.hash == before.hash && !now.dialog && now.spread > kBlankSpread;
          before = now;
          return settled;
        },
        30s, 500ms))
        << "the History page did not settle with its rows shown (attempt " << attempt << ")";
    ASSERT_EQ(AppHarness::xdotool({"mousemove", "--window", id, "600", "600"}), 0);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(AppHarness::xdotool({"mousemove", "--window", id, std::to_string(kClearHistoryX),
                                   std::to_string(kClearHistoryY)}),
              0);
    std::this_thread::sleep_for(150ms);  // as a quick hand clicks: the button's hover is still changing
    const auto frames = click_and_watch(display.get(), window, 10s);
    const Frame* shown = nullptr;
    for (const auto& f : frames) {
      if (f.dialog) {
        shown = &f;
        break;
      }
      EXPECT_GT(f.spread, kBlankSpread) << "a blank frame " << f.ms << " ms after the click (attempt " << attempt << "):\n"
                                << describe(frames);
    }
    ASSERT_NE(shown, nullptr) << "no dialog within 10 s (attempt " << attempt << "):\n" << describe(frames);
    std::printf("attempt %d: the dialog showed %.0f ms after the click\n", attempt, shown->ms);
    ASSERT_EQ(AppHarness::xdotool({"windowactivate", "--sync", id, "key", "Escape"}), 0);
  }
}

}  // namespace
}  // namespace zandrel::system_test
