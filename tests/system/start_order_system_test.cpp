// The real application's start (app_harness.hpp) when its steps come in the orders a busy machine
// gives them.
//   1. The pill: the shell shows the pill's window half a second into the start when its page has not
//      shown it yet (a busy machine), and the page's own request to show it comes right after. The page
//      here holds its request until the shell's show has made it visible, and the test sends the same
//      request at once as well, while the window manager is still taking the window on. The pill's
//      window is mapped in the end, on every start.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app_harness.hpp"
#include "app_windows.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;

// A file of the test, removed with it.
struct ScratchFile {
  std::filesystem::path path;
  ScratchFile(const std::string& name, const std::string& text)
      : path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    std::ofstream(path) << text;
  }
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

// In the pill's page: its request to show its window waits until the page is visible (the shell has
// shown the window), then goes on.
constexpr const char* kPillShowAfterTheShells = R"js(
(() => {
  if (!window.__ZANDREL_SHELL__ || window.__ZANDREL_SHELL__.label !== "main") return;
  const released = new WeakSet();
  document.addEventListener("zandrel-request", (e) => {
    if (released.has(e)) return;
    let name = null;
    try { name = JSON.parse(e.detail).name; } catch { return; }
    if (name !== "show_widget_window") return;
    e.stopImmediatePropagation();
    const release = () => {
      if (document.visibilityState !== "visible") return setTimeout(release, 1);
      const again = new CustomEvent("zandrel-request", { detail: e.detail });
      released.add(again);
      document.dispatchEvent(again);
    };
    release();
  }, true);
})();
)js";

// The pill's X window, mapped or not: the "Zandrel" window of the pill's size (small windows of
// GTK's own carry the name too).
std::string pill_id() {
  std::istringstream ids(capture("xdotool search --name '^Zandrel$'"));
  for (std::string id; ids >> id;) {
    const auto g = geometry_of(id);
    if (g && g->width >= 100 && g->width < 800) return id;
  }
  return {};
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(StartOrder, ThePillIsShownWhenItsPageAsksRightAfterTheShellsOwnShow) {
  const ScratchFile script("zn-pill-show-order.js", kPillShowAfterTheShells);
  AppHarness app({.environment = {{"ZANDREL_TEST_PAGE_SCRIPT", script.path.string()}}, .automation = true});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  constexpr int kStarts = 6;
  for (int start = 1; start <= kStarts; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    app.stop_app();
    ASSERT_TRUE(app.restart_app(false)) << app.failure() << "\n" << app.log();
    // Read often: the requests must reach the application while the window manager takes the window on.
    ASSERT_TRUE(wait_until([&] { return app.log().find("the widget window was not shown by its page") != std::string::npos; },
                           60s, 1ms))
        << app.log();
    for (int i = 0; i < 3; ++i) {
      const auto shown = app.automation().call("main", "show_widget_window");
      ASSERT_TRUE(shown && shown->ok) << app.log();
    }
    std::string pill;
    const auto pill_mapped = [&] { return !(pill = pill_id()).empty() && mapped(pill); };
    ASSERT_TRUE(wait_until(pill_mapped, 10s, 50ms)) << capture("xwininfo -id " + pill + "; xprop -id " + pill) << app.log();
    // The page's own request too (it waits for the page to be visible), and the pill still shows after it.
    ASSERT_TRUE(wait_until([&] { return count(app.log(), "Widget window show requested by frontend") == 4; }, 60s, 50ms))
        << app.log();
    EXPECT_TRUE(wait_until(pill_mapped, 10s, 50ms)) << capture("xwininfo -id " + pill + "; xprop -id " + pill) << app.log();
  }
}

}  // namespace
}  // namespace zandrel::system_test
