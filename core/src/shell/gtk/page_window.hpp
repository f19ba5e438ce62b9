#pragma once
// One of the shell's two windows with the view that shows its page (desktop_shell.hpp describes them):
// the GtkWindow, the view with its content manager, the page metadata and the bridge's script world,
// the state of the page now loaded, the presses of the primary button in the view, its paint probe,
// the rebuild of its view, and what the window commands asked of the window and saw of it (its
// geometry, its map, its keep-above state; window_host.hpp). The page's messages go to the bridge.
// Main thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/main_loop.hpp"
#include "shell/app_info.hpp"
#include "shell/gtk/paint_probe.hpp"
#include "shell/gtk/signal_connection.hpp"
#include "shell/gtk/window_placement.hpp"
#include "shell/view_rebuilds.hpp"
#include "shell/widget_geometry.hpp"

typedef struct _GtkWidget GtkWidget;                                 // NOLINT
typedef struct _GtkWindow GtkWindow;                                 // NOLINT
typedef struct _WebKitWebContext WebKitWebContext;                   // NOLINT
typedef struct _WebKitUserContentManager WebKitUserContentManager;  // NOLINT
typedef struct _cairo_surface cairo_surface_t;                       // NOLINT

namespace zandrel::shell {

class PageBridge;

// The longest a window's last frame covers it while its page loads again.
inline constexpr std::chrono::milliseconds kCoverLimit{5000};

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

// What the shell makes every view with.
struct PageSetup {
  WebKitWebContext* context = nullptr;  // outlives the windows
  PageBridge* bridge = nullptr;         // outlives the windows
  // Test builds: a script put into the top frame of the page once it has loaded; empty: none.
  std::string test_page_script;
  // No GPU: the views drawn opaque paint without WebKit's compositor (see desktop_shell.hpp).
  bool opaque_views_without_compositor = false;
};

// Hides `window` and asks for it to come back where it was when it is shown again: GTK forgets the
// place of a hidden window and would place it anew by its placement policy (for our windows, the
// screen's centre).
void hide_in_place(GtkWindow* window);

class PageWindow {
 public:
  // A press of the primary button in the view: where it went down, where it came up when the view saw
  // that, and whether a drag of the window has used it.
  struct Press {
    RootPoint grab;
    std::optional<RootPoint> released;
    bool used = false;
  };

  // Builds the window by `layout` with a fresh view in it, loading our entry page. `first_paint` is
  // called each time a page of the window has painted its first screen (paint_probe.hpp).
  PageWindow(const WindowLayout& layout, PageSetup setup, std::shared_ptr<platform::MainLoopExecutor> loop,
             std::function<void()> first_paint);
  // Drops the view and destroys the window.
  ~PageWindow();
  PageWindow(const PageWindow&) = delete;
  PageWindow& operator=(const PageWindow&) = delete;

  const std::string& label() const { return label_; }
  GtkWidget* widget() const { return window_; }
  GtkWindow* window() const;
  WebKitWebView* view() const { return view_; }
  // Counts the pages committed in the view: a script for an earlier page is not run in this one.
  std::uint64_t page() const { return page_; }

  // The view's web process has not ended.
  bool view_running() const { return view_ != nullptr && !process_gone_; }
  // The page now loaded has sent the bridge a message (it reached the core).
  bool page_reached() const { return page_reached_; }
  // The page now loaded has still to paint its first screen.
  bool first_screen_pending() const { return view_ != nullptr && !first_painted_; }

  // Shows the window once its page has reached the core, or after `limit` at the latest: mapped at
  // once, it would show GTK's own background and then an empty view until the page paints. A window
  // shown by any other way meanwhile no longer waits.
  void reveal_when_reached(std::chrono::milliseconds limit);

  // Replaces the hide that a close request otherwise gets.
  void set_close_handler(std::function<void()> handler) { on_close_ = std::move(handler); }
  // Closing the window never destroys it: it is hidden, or handed to the close handler. The window
  // manager's close and the page's own close button both end here.
  void close_requested();

  void set_placement(Placement placement) { placement_ = std::move(placement); }
  const Placement& placement() const { return placement_; }
  // The view's last press of the primary button, if any.
  const std::optional<Press>& press() const { return press_; }
  // A drag of the window has used the last press: one press serves one drag.
  void use_press() {
    if (press_) press_->used = true;
  }

  // Replaces the view with a fresh one and loads the page again; the window itself stays, shown if it
  // was. Each view has a web process of its own, so the other window's view is left as it is. A view
  // made after a page of the window has reached the core tells its page so (`resumed` in the page
  // metadata): the page comes back as it was left instead of starting as at a launch.
  //   A view whose web process ends on its own (a crash, a kill, the out-of-memory killer) is rebuilt by
  // the window itself, within the bounds of view_rebuilds.hpp: at once for the pill, whose page drives
  // dictation shown or not, and for a shown dashboard; a hidden dashboard's when the window is shown
  // next. The log says which, and says once when a page that keeps ending is left as it is.
  void rebuild_view();

  // Ends the web process of the view once the window has been hidden for `after` and its page has
  // reached the core and is `idle` (waits for no answer; asked again every few seconds until it is), and
  // makes the view again when the window is shown next. Zero: never (the default). The page's last
  // frame is kept (a picture of the view's size) and drawn over the window from that show until the
  // new page has painted its first screen, kCoverLimit at most: the window shows its page at once.
  void release_when_hidden(std::chrono::milliseconds after, std::function<bool()> idle);

  // In physical pixels: the place and size last asked of the window, each until the window manager
  // reports a change of it (it applied the request, adjusted it, or the user moved the window since),
  // and the place and size it reported last.
  struct Geometry {
    std::optional<widget_geometry::Point> pending_position;
    std::optional<widget_geometry::Size> pending_size;
    std::optional<widget_geometry::Point> seen_position;
    std::optional<widget_geometry::Size> seen_size;
  };
  Geometry& geometry() { return geometry_; }
  // Shown, and not mapped by the window manager since.
  bool map_pending() const { return map_pending_; }
  // Keeps the window above the others, or not; asked again each time the window maps, as a window
  // manager still clearing an unmapped window's states can lose what it was told.
  void set_kept_above(bool above);

 private:
  struct Signals;  // the GTK and WebKit handlers, with access to the state they keep

  void build_view();
  void drop_view();
  void on_page_reached();
  void on_process_ended();
  void on_shown();
  void on_hidden();
  void arm_release();
  void release_process();
  void end_process(cairo_surface_t* frame);
  void cancel_snapshot();
  void uncover();

  std::string label_;
  PageSetup setup_;
  std::shared_ptr<platform::MainLoopExecutor> loop_;
  std::function<void()> first_paint_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  bool transparent_ = false;
  std::uint64_t page_ = 0;
  bool process_gone_ = false;    // the view's web process ended; cleared by a rebuild
  bool page_reached_ = false;    // the loaded page has sent a message to the bridge
  bool reveal_pending_ = false;  // shown once its page has reached the core
  platform::MainLoopTimer reveal_limit_;
  bool first_painted_ = false;   // the loaded page has painted its first screen
  bool ever_reached_ = false;    // a page of this window has reached the core: a new view resumes it
  bool rebuild_hidden_ = false;  // a view whose process ended is made again even while hidden (the pill)
  ViewRebuilds rebuilds_;
  bool rebuilds_spent_ = false;  // said once
  bool rebuild_at_show_ = false;  // the view is made again when the window is shown next
  platform::MainLoopTimer rebuild_soon_;  // a rebuild asked for from within the view's own signal
  std::chrono::milliseconds release_after_{0};
  std::function<bool()> page_idle_;
  platform::MainLoopTimer release_timer_;
  platform::MainLoopTimer trim_timer_;  // the heap's free pages handed back after a release
  bool releasing_ = false;  // the shell ends the web process itself
  GCancellable* snapshot_ = nullptr;  // the last frame asked for before the release
  cairo_surface_t* cover_ = nullptr;  // that frame
  bool covering_ = false;             // drawn over the window until the new page has painted
  bool cover_drawn_ = false;
  platform::MainLoopTimer cover_limit_;
  PaintProbe paint_probe_;
  std::function<void()> on_close_;
  std::optional<Press> press_;
  Placement placement_;
  Geometry geometry_;
  bool map_pending_ = false;
  std::optional<bool> kept_above_;  // as last asked; none: as GTK made the window
  // Last: they go first, before anything their handlers touch.
  std::vector<SignalConnection> window_signals_;
  EmissionHook press_hook_;
};

}  // namespace zandrel::shell
