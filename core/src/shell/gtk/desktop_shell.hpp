#pragma once
// The desktop shell's windows on GTK3 + WebKitGTK: the pill `main` and the `dashboard`, both showing
// our pages served from the embedded assets through the custom scheme of app_info.hpp, and talking to
// the core through the page bridge. The shell holds the web context, the asset server, the bridge, the
// two windows (page_window.hpp) and GTK's look (gtk_look.hpp).
//
// `main` is transparent where the screen is composited (a plain dark pill otherwise), undecorated,
// not resizable, kept above other windows, out of the taskbar and pager, and never takes the focus,
// so showing or clicking it leaves the focus in the window the user types into. It starts hidden; its
// page shows it, or the shell half a second after `start_widget_fallback` when the page has not.
// Each window's view has a web process of its own, so the two pages never take turns on one process's
// main thread at start; both start loading at once. Closing `dashboard` only hides it. A dashboard
// that starts visible is shown once its page runs (its first message to the bridge), or four seconds
// after start-up at the latest, and its window is painted in the pages' background colour until the
// view's first frame, so no white or empty window flashes at start. HTML responses carry our
// content-security policy; navigations away from our origin are refused. A page's request for a new
// window (a link with target "_blank", `window.open`) opens its address in the user's browser when the
// opener accepts it (page_bridge.hpp), and is refused otherwise; no second view is ever made. The
// opener hands an address to `xdg-open` as one argument, without a shell. A page's move of its window
// keeps the point where the primary button went down under the pointer, however fast the pointer goes
// (window_drag.hpp).
//
// Only the top frame of our page reaches the bridge: the message handler lives in a script world of
// its own, whose one script is put into the top frame only and hands on what the page dispatches as a
// "zandrel-request" event on its document (docs/page-bridge.md). A frame, should one ever load, has no
// way to it. Each view paints the pages' background colour until its page has painted, and the pages
// get the user's locale as their preferred language. Scrollbars are classic ones (the process's
// GTK setting is changed for it), so the gutter the pages reserve for them is honoured. What GTK
// draws for the pages itself (a select's open list, menus, message boxes) follows the pages' theme
// once the pages have painted their first screens (gtk_look.hpp).
//
// The painting is on the CPU (`prefer_cpu_painting`). Where the machine has a GPU (`gpu_available`),
// WebKit's compositor puts the painted layers together on it. Without one, the opaque views (the
// dashboard, and the pill where the screen is not composited) draw without that compositor, which
// would run on a software renderer; the see-through pill keeps it, since drawn without it each change
// is laid over what the view drew before. A WEBKIT_DISABLE_COMPOSITING_MODE the user set is WebKit's
// own switch, for every view.
//
// The web views keep their data (storage, caches) under `DesktopShellOptions::data_dir` when one is
// given, so a suspect folder can be moved aside before the shell starts (launch_recovery.hpp). When a
// view's web process ends (crash, kill, out of memory) the view counts as not running until it is
// rebuilt, which follows on its own: at once for the pill and a shown dashboard, at the next show for a
// hidden one, and not again for a page that keeps ending right after its load (page_window.hpp);
// rebuilding makes a fresh view in the same window. A dashboard hidden for
// `hidden_dashboard_release` gives its web process back the same way, and comes back on the page it
// showed when it is shown next, its last frame drawn over it until the page is in. The events a page must show that come while it cannot take them are
// kept for it (event_hold.hpp).
//
// Everything here runs on the GTK main thread, except `run_script` and the bridge's event methods,
// which may be called from any thread and post to it through the main loop's executor, as do answers
// that arrive on other threads. Create after gtk_init; destroy before the main loop's last run.
// Scripts and answers queued for a shell that is gone are dropped.

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.hpp"
#include "base/result.hpp"
#include "platform/main_loop.hpp"
#include "shell/asset_server.hpp"
#include "shell/command_sink.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/event_hold.hpp"
#include "shell/page_bridge.hpp"
#include "shell/gtk/window_placement.hpp"
#include "shell/updater/updater_worker.hpp"

typedef struct _GtkWindow GtkWindow;          // NOLINT
typedef struct _WebKitWebView WebKitWebView;  // NOLINT
typedef struct _WebKitWebContext WebKitWebContext;  // NOLINT

namespace zandrel::observability {
class PageRelay;
}

namespace zandrel::shell {

// Has the web process paint our pages on the CPU (Skia's raster painter) and keep only the
// compositing on the GPU. Our two small, mostly still pages gain nothing from GPU painting, and where
// the GPU is emulated in software (no graphics device, a virtual machine) GPU painting cost the web
// process over 100 MB more. A value the user set in the environment is left alone. It changes the
// environment the web processes inherit: call it before any thread exists.
void prefer_cpu_painting();
// Whether the machine has a GPU the web views' compositor can use: a DRM render node exists.
bool gpu_available();

enum class DashboardStart { Visible, Hidden };

// A dashboard hidden this long gives its web process back; its next show makes it again.
inline constexpr std::chrono::milliseconds kHiddenDashboardRelease{60'000};

struct DesktopShellOptions {
  DashboardStart dashboard = DashboardStart::Visible;
  BridgeSettings bridge;
  // Answers `updater.check` and `updater.download_and_install`; none: both answer that the updater is
  // not available. The shell stops it when it is destroyed.
  std::shared_ptr<updater::UpdaterWorker> updater;
  // The web views' data folder (WebKit keeps its storage there and its caches in `cache/` below it);
  // empty: WebKit's default folders.
  std::filesystem::path data_dir;
  // Answers `process.relaunch`: the relaunch routine of the relaunch command (it starts this program
  // again and asks the event loop to exit). Called on the main thread after the page was answered.
  // None: the operation answers that relaunch is not available.
  std::function<void()> relaunch;
  // Takes `crash.envelope` and `crash.breadcrumb` to the native crash reporter; none: a relay with the
  // default bounds over the process's client.
  std::shared_ptr<observability::PageRelay> crash_relay;
  // Test builds: a script put into the top frame of both pages once each has loaded; empty: none.
  std::string test_page_script;
  // How long the dashboard stays hidden before its web process is ended (page_window.hpp's
  // `release_when_hidden`); zero: never.
  std::chrono::milliseconds hidden_dashboard_release = kHiddenDashboardRelease;
};

class GtkLook;
class PageWindow;

class DesktopShell final : public ShellHost {
 public:
  // `main_loop` is the GTK main loop's executor (platform/main_loop.hpp); the shell shares it, since an
  // answer may still arrive after the shell is gone.
  static Result<std::unique_ptr<DesktopShell>> create(const AssetBundle& assets, CommandSink& commands,
                                                      std::shared_ptr<platform::MainLoopExecutor> main_loop,
                                                      DesktopShellOptions options = {});
  ~DesktopShell() override;
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  // The bridge, also the shell's event sink for the core.
  PageBridge& bridge();

  using RootPoint = shell::RootPoint;
  using Placement = shell::Placement;  // window_placement.hpp
  // Sets the placement of window `label`; empty (the default): the place the X server reports, and a
  // plain move. Main thread.
  void set_placement(std::string_view label, Placement placement);

  // Replaces the hide that a close request of window `label` otherwise gets, the window manager's
  // (Alt+F4) and the page's own close button (`window.close`) alike; the window is never destroyed by a
  // close either way. Called on the main thread.
  void set_close_handler(std::string_view label, std::function<void()> handler);

  // Shows the pill half a second from now unless its page has shown it by then. Main thread.
  void start_widget_fallback();

  // The window and view labelled `label`, or null. Owned by the shell.
  GtkWindow* window(std::string_view label) const;
  WebKitWebView* view(std::string_view label) const;
  PageWindow* page_window(std::string_view label) const;

  // The window labelled `label` exists with a view whose web process has not ended. Main thread.
  bool view_running(std::string_view label) const;
  // The page now loaded in window `label` has sent the bridge a message (it reached the core). Main
  // thread.
  bool page_reached(std::string_view label) const;
  // Replaces the view of window `label` with a fresh one built from the window's configuration and
  // loads its page again; the window itself stays. Each view has a web process of its own, so the other
  // window's view is left as it is. Fails with kind NotFound for a label the shell has no configuration
  // for. Main thread.
  Status rebuild_view(std::string_view label);

  void run(ShellOperation operation, const std::string& label, const json::Value& args, Reply reply) override;
  void run_script(const std::string& label, std::uint64_t page, std::string script) override;
  void deliver_event(const std::string& label, std::string event, std::string script) override;
  void take_events(const std::string& label, std::uint64_t page, std::vector<std::string> events) override;

 private:
  DesktopShell(const AssetBundle& assets, CommandSink& commands, std::shared_ptr<platform::MainLoopExecutor> main_loop,
               DesktopShellOptions options);
  std::shared_ptr<PageWindow> find(std::string_view label) const;
  void run_script_now(const std::string& label, std::uint64_t page, const std::string& script);
  void deliver_event_now(const std::string& label, std::string_view event, std::string script);
  Reply on_main_loop(Reply reply);

  std::shared_ptr<platform::MainLoopExecutor> loop_;
  AssetServer server_;
  PageBridge bridge_;
  std::shared_ptr<updater::UpdaterWorker> updater_;
  std::function<void()> relaunch_;
  std::shared_ptr<observability::PageRelay> crash_relay_;
  WebKitWebContext* context_ = nullptr;
  EventHold held_events_;  // main thread
  // Shared, so a window's drag can end quietly when the window goes first.
  std::array<std::shared_ptr<PageWindow>, 2> windows_;
  std::unique_ptr<GtkLook> look_;
  platform::MainLoopTimer widget_fallback_;
  // What jobs posted to the main loop hold to reach the shell: there, where the shell also ends, a
  // live one means a live shell.
  std::shared_ptr<DesktopShell*> self_;
};

}  // namespace zandrel::shell
