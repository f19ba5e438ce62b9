#pragma once
// GTK's own look for what it draws for the pages: a select's open list above all (WebKitGTK draws it
// as a GTK popup in GTK's theme, which no CSS of the page reaches), and menus and message boxes. The
// pages tell their theme's mode (`app.set_theme`) and GTK's dark preference follows it for the process.
//
// A change has GTK load its theme anew, which held the main thread for 40 to 60 ms on a busy machine,
// and has WebKit restyle both pages. Asked for at start (the pages tell their theme as they mount), it
// landed between the pages' first commands and delayed their first screens. So a change waits until
// every window's page has painted its first screen (paint_probe.hpp), or kLookWait at most (a
// dashboard started hidden paints nothing until it is shown); only the last one asked is applied, and
// one equal to the look in use changes nothing. Main thread.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/main_loop.hpp"

namespace zandrel::shell {

inline constexpr std::chrono::milliseconds kLookWait{4000};

// The look that waits and its time limit; dropping it drops both (the shell is going away).
class GtkLook {
 public:
  // `first_screens_pending`: whether some window's page has still to paint its first screen.
  GtkLook(std::shared_ptr<platform::MainLoopExecutor> loop, std::function<bool()> first_screens_pending);

  // Applies the dark or light look now, or once the pages have painted their first screens.
  void set(bool dark);
  // A page has painted its first screen: a look that waits is applied once none waits any longer.
  void first_screen_painted();

 private:
  void apply();

  std::shared_ptr<platform::MainLoopExecutor> loop_;
  std::function<bool()> first_screens_pending_;
  std::optional<bool> waiting_;
  platform::MainLoopTimer wait_;
};

}  // namespace zandrel::shell
