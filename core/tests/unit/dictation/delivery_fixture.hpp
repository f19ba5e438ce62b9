#pragma once
// A desktop of fakes for the delivery tests: a window system, a keyboard, a clipboard, a fake clock and
// a hand-off writer that records what it was given (or fails with a scripted error).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "dictation/injection.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_input_injector.hpp"
#include "platform/fake/fake_window_system.hpp"

namespace zandrel::dictation::test {

constexpr WindowId kEditor = 0x100;
constexpr WindowId kOther = 0x200;
constexpr WindowId kOurs = 0x300;
constexpr WindowId kPellum = 0x400;
constexpr WindowId kXterm = 0x500;

struct DeliveryFixture {
  platform::FakeWindowSystem windows;
  platform::FakeInputInjector keys;
  platform::FakeClipboard clipboard;
  FakeClock clock;
  ForegroundTarget target;
  WorkLatch captures;  // foreground captures in flight
  std::vector<std::string> handed_off;
  std::optional<std::string> handoff_error;
  Delivery delivery{windows, keys, clipboard, clock, target, captures,
                    [this](std::string_view text) -> Result<std::filesystem::path> {
                      if (handoff_error) return fail(*handoff_error);
                      handed_off.emplace_back(text);
                      return std::filesystem::path("/run/user/1000/zandrel-inject.json");
                    }};

  DeliveryFixture() {
    windows.set_own_pid(10);
    windows.add(kEditor, {.pid = 20, .path = "/usr/bin/gedit", .title = "notes.txt", .window_class = platform::WindowClass{"gedit", "Gedit"}});
    windows.add(kOther, {.pid = 30, .path = "/usr/lib/firefox/firefox", .title = "Pellum - the sibling app - Firefox"});
    windows.add(kOurs, {.pid = 10, .path = "/usr/bin/zandrel", .title = "Zandrel"});
    windows.add(kPellum, {.pid = 40, .path = "/opt/Pellum/Pellum", .title = "Pellum"});
    windows.add(kXterm, {.pid = 50, .path = "/usr/bin/xterm", .title = "xterm", .window_class = platform::WindowClass{"xterm", "XTerm"}});
  }
};

}  // namespace zandrel::dictation::test
