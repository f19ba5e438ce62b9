#pragma once
// What the pieces of the desktop shell (desktop_shell.hpp) share: its two windows, each with its view,
// and what the shell keeps beside them. Main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "observability/page_relay.hpp"
#include "platform/main_loop.hpp"
#include "shell/app_info.hpp"
#include "shell/asset_server.hpp"
#include "shell/gtk/desktop_shell.hpp"
#include "shell/gtk/gtk_look.hpp"

namespace zandrel::shell {

struct WindowLayout {
  std::string_view label;
  int width, height;
  int min_width, min_height;  // 0: none
  bool pill;
};
inline constexpr std::array<WindowLayout, 2> kWindows{{
    {kMainWindow, 220, 50, 0, 0, true},
    {kDashboardWindow, 1024, 700, 800, 600, false},
}};

struct DesktopShell::State {
  using RootPoint = DesktopShell::RootPoint;
  // A press of the primary button in a window's view: where it went down, where it came up when the
  // view saw that, and whether a drag of the window has used it.
  struct Press {
    RootPoint grab;
    std::optional<RootPoint> released;
    bool used = false;
  };

  struct Window {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::uint64_t page = 0;
    State* state = nullptr;
    bool transparent = false;
    bool process_gone = false;  // the view's web process ended; cleared by a rebuild
    bool page_reached = false;  // the loaded page has sent a message to the bridge
    bool reveal_pending = false;  // shown once its page has reached the core
    GCancellable* paint_probe = nullptr;  // the page's paint probe while it waits for frames
    bool first_painted = false;  // the loaded page has painted its first screen (paint_probe.hpp)
    std::function<void()> on_close;  // replaces the plain hide of a close request
    std::optional<Press> press;  // the view's last press of the primary button
    Placement placement;
  };

  State(const AssetBundle& assets, CommandSink& commands, ShellHost& host, BridgeSettings settings,
        std::shared_ptr<updater::UpdaterWorker> updater_worker)
      : server(assets), bridge(commands, host, std::move(settings)), updater(std::move(updater_worker)) {}

  Window* find(std::string_view label) {
    for (auto& w : windows)
      if (w.label == label) return &w;
    return nullptr;
  }

  AssetServer server;
  PageBridge bridge;
  std::shared_ptr<updater::UpdaterWorker> updater;
  std::function<void()> relaunch;
  std::shared_ptr<observability::PageRelay> crash_relay;
  std::string test_page_script;
  std::shared_ptr<platform::MainLoopExecutor> loop;
  WebKitWebContext* context = nullptr;
  // No GPU: the views drawn opaque paint without WebKit's compositor (window_building.cpp).
  bool opaque_views_without_compositor = false;
  std::array<Window, 2> windows;
  platform::MainLoopTimer widget_fallback;
  platform::MainLoopTimer reveal_fallback;
  std::unique_ptr<GtkLook> look;
};

}  // namespace zandrel::shell
