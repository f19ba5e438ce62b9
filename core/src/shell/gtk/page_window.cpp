#include "shell/gtk/page_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "base/c_callback.hpp"
#include "base/free_memory.hpp"
#include "base/log.hpp"
#include "shell/gtk/navigation_policy.hpp"
#include "shell/page_bridge.hpp"

namespace zandrel::shell {
namespace {

constexpr std::string_view kLogTarget = "zandrel_desktop_lib::shell";
constexpr const char* kHandlerName = "zandrel";
// The script world the bridge's message handler lives in. Page content never runs in it; our one
// script there is put into the top frame only and hands the page's requests on.
constexpr const char* kBridgeWorld = "zandrel-bridge";
// A text longer than the bridge reads stays in the page's process: only its beginning crosses, as
// {oversized: head}, for the bridge to answer the request id it begins with. The length is counted in
// UTF-16 units there, so a text just under the bound may still be up to three times as long in UTF-8:
// the bridge counts again.
std::string bridge_world_script() {
  return fmt::format(
      "document.addEventListener('zandrel-request', (e) => {{"
      " const d = e.detail; if (typeof d !== 'string') return;"
      " window.webkit.messageHandlers.zandrel.postMessage(d.length > {} ? {{ oversized: d.slice(0, {}) }} : d); }});",
      kMaxPageMessageBytes, kPageMessageHeadBytes);
}
// The pages' background (the UI theme's --background), painted until the page has painted.
constexpr GdkRGBA kPageBackground{11.0 / 255, 14.0 / 255, 19.0 / 255, 1.0};
// The same colour for what GTK paints in the dashboard window before the view's first frame.
constexpr const char* kWindowBackgroundCss = "window { background-color: #0b0e13; }";
constexpr GdkRGBA kClear{0, 0, 0, 0};

std::string metadata_script(std::string_view label, bool resumed) {
  std::string out = "window.__ZANDREL_SHELL__ = { \"label\": ";
  json::append_escaped(out, label);
  return out + ", \"platform\": \"linux\"" + (resumed ? ", \"resumed\": true" : "") + " };";
}

// The page's name in the log, as the check after launch names it.
std::string_view page_name(std::string_view label) { return label == kMainWindow ? "widget" : label; }

// How soon a hidden window whose page still waits for an answer is looked at again for its release.
constexpr std::chrono::milliseconds kReleaseRetry{5000};
// How long after a release the heap is trimmed: the view's objects go with the process's connection,
// a moment after the view is dropped.
constexpr std::chrono::milliseconds kTrimAfterRelease{2000};

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended by the application";
  }
  return "ended";
}

RootPoint root_point(const GdkEventButton* event) {
  return {static_cast<int>(std::lround(event->x_root)), static_cast<int>(std::lround(event->y_root))};
}

std::int32_t physical(int application_pixels, int scale) {
  return widget_geometry::saturate32(std::int64_t{application_pixels} * scale);
}

}  // namespace

struct PageWindow::Signals {
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) noexcept {
    guard_c_callback("page message", [&] {
      auto* window = static_cast<PageWindow*>(data);
      JSCValue* value = webkit_javascript_result_get_js_value(result);
      // Our world's script posts a page's text, or the beginning of one too long to read.
      JSCValue* head = jsc_value_is_object(value) ? jsc_value_object_get_property(value, "oversized") : nullptr;
      const bool oversized = head != nullptr && jsc_value_is_string(head);
      if (!oversized && !jsc_value_is_string(value)) {
        if (head != nullptr) g_object_unref(head);
        log::warn(kLogTarget, "dropped a page message that is not a text (window {})", window->label_);
        return;
      }
      if (!window->page_reached_) window->on_page_reached();
      gchar* text = jsc_value_to_string(oversized ? head : value);
      if (head != nullptr) g_object_unref(head);
      const char* uri = webkit_web_view_get_uri(window->view_);
      const Caller caller{window->label_, uri ? uri : "", window->page_};
      const std::string message(text);
      g_free(text);
      if (oversized)
        window->setup_.bridge->on_oversized_message(caller, message);
      else
        window->setup_.bridge->on_message(caller, message);
    });
  }

  static gboolean on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) noexcept {
    guard_c_callback("focus change", [&] {
      auto* window = static_cast<PageWindow*>(data);
      window->setup_.bridge->emit_to(window->label_, "shell://focus-changed", event->in ? "true" : "false");
    });
    return FALSE;
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) noexcept {
    guard_c_callback("window configure", [&] {
      Geometry& g = static_cast<PageWindow*>(data)->geometry_;
      const int scale = std::max(gtk_widget_get_scale_factor(widget), 1);
      const widget_geometry::Point position{physical(event->x, scale), physical(event->y, scale)};
      const widget_geometry::Size size{static_cast<std::uint32_t>(std::max(event->width, 0) * scale),
                                       static_cast<std::uint32_t>(std::max(event->height, 0) * scale)};
      // A reported change ends what was asked before: the window manager applied it, adjusted it, or
      // the user moved the window since.
      if (g.seen_position != position) g.pending_position.reset();
      if (g.seen_size != size) g.pending_size.reset();
      g.seen_position = position;
      g.seen_size = size;
    });
    return FALSE;
  }

  // A window hidden and shown again at once (surfacing does that) can reach the window manager while it
  // still clears the states of the unmapped window, losing them; they are sent again once it is mapped.
  static gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer data) noexcept {
    guard_c_callback("window map", [&] {
      auto* window = static_cast<PageWindow*>(data);
      window->map_pending_ = false;
      GdkWindow* gdk_window = gtk_widget_get_window(widget);
      if (gdk_window == nullptr) return;
      gdk_window_set_skip_taskbar_hint(gdk_window, gtk_window_get_skip_taskbar_hint(GTK_WINDOW(widget)));
      gdk_window_set_skip_pager_hint(gdk_window, gtk_window_get_skip_pager_hint(GTK_WINDOW(widget)));
      if (window->kept_above_) gdk_window_set_keep_above(gdk_window, *window->kept_above_ ? TRUE : FALSE);
    });
    return FALSE;
  }

  static void on_show(GtkWidget*, gpointer data) noexcept {
    guard_c_callback("window show", [&] { static_cast<PageWindow*>(data)->on_shown(); });
  }
  static void on_hide(GtkWidget*, gpointer data) noexcept {
    guard_c_callback("window hide", [&] { static_cast<PageWindow*>(data)->on_hidden(); });
  }

  // WebKitGTK keeps a button's tooltip drawn after a press on the button, above a dialog the press
  // opens; any press in the window takes it away (the page's next tooltip brings it back).
  static gboolean on_press_anywhere(GSignalInvocationHint*, guint, const GValue* values, gpointer data) noexcept {
    guard_c_callback("window press", [&] {
      auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
      if (gtk_widget_get_toplevel(widget) != static_cast<PageWindow*>(data)->window_) return;
      if (!gtk_widget_get_has_tooltip(widget)) return;
      gtk_widget_set_has_tooltip(widget, FALSE);
      gtk_widget_trigger_tooltip_query(widget);
    });
    return TRUE;  // stays installed
  }

  // The page's last frame, asked for as its web process is released.
  static void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) noexcept {
    guard_c_callback("page snapshot", [&] {
      GError* error = nullptr;
      cairo_surface_t* frame = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
      // Cancelled: the window was shown meanwhile, or is gone.
      if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
      }
      auto* window = static_cast<PageWindow*>(data);
      g_clear_object(&window->snapshot_);
      if (error != nullptr) {
        log::debug(kLogTarget, "no last frame of window {} to keep: {}", window->label_, error->message);
        g_error_free(error);
      }
      window->end_process(frame);
    });
  }

  // Over everything the window draws, while the page loads again.
  static gboolean on_draw_cover(GtkWidget*, cairo_t* cr, gpointer data) noexcept {
    guard_c_callback("window cover", [&] {
      auto* window = static_cast<PageWindow*>(data);
      if (!window->covering_ || window->cover_ == nullptr) return;
      cairo_set_source_surface(cr, window->cover_, 0, 0);
      cairo_paint(cr);
      // Logged for the show figures.
      if (!std::exchange(window->cover_drawn_, true))
        log::debug(kLogTarget, "window {} drew its last frame while its page loads", window->label_);
    });
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    guard_c_callback("close request", [&] { static_cast<PageWindow*>(data)->close_requested(); });
    return TRUE;
  }

  // A window shown by any other way (the tray, a second start) no longer waits to be revealed, so a
  // reveal cannot bring back a window the user has closed since. The map is logged too: the start and
  // tray benches time a window's page against it.
  static void on_map(GtkWidget*, gpointer data) noexcept {
    auto* window = static_cast<PageWindow*>(data);
    window->reveal_pending_ = false;
    window->reveal_limit_.cancel();
    log::debug(kLogTarget, "window {} mapped", window->label_);
  }

  // A view whose web process ended (crash, kill, out of memory) counts as not running until it is
  // rebuilt, which follows (page_window.hpp).
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) noexcept {
    guard_c_callback("web process ended", [&] {
      auto* window = static_cast<PageWindow*>(data);
      window->process_gone_ = true;
      if (window->releasing_) return;
      log::warn(kLogTarget, "the web process of window {} {}", window->label_, termination_reason(reason));
      window->on_process_ended();
    });
  }

  // A committed page also means a running web process again.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* window = static_cast<PageWindow*>(data);
    ++window->page_;
    window->process_gone_ = false;
    window->page_reached_ = false;
    window->first_painted_ = false;
  }

  // The presses of the primary button, for a drag of the window (window_drag.hpp).
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) noexcept {
    guard_c_callback("window press", [&] {
      if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return;
      static_cast<PageWindow*>(data)->press_ = Press{root_point(event), std::nullopt};
    });
    return FALSE;  // the page gets the press as well
  }

  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) noexcept {
    guard_c_callback("window release", [&] {
      auto* window = static_cast<PageWindow*>(data);
      if (event->button == GDK_BUTTON_PRIMARY && window->press_) window->press_->released = root_point(event);
    });
    return FALSE;
  }
};

void hide_in_place(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  if (!gtk_widget_get_visible(widget)) return;
  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_widget_hide(widget);
  gtk_window_move(window, x, y);
}

PageWindow::PageWindow(const WindowLayout& layout, PageSetup setup, std::shared_ptr<platform::MainLoopExecutor> loop,
                       std::function<void()> first_paint)
    : label_(layout.label), setup_(std::move(setup)), loop_(std::move(loop)), first_paint_(std::move(first_paint)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, std::string(kProductName).c_str());
  gtk_window_set_default_size(window, layout.width, layout.height);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window, FALSE);
  if (layout.min_width > 0) {
    GdkGeometry geometry{};
    geometry.min_width = layout.min_width;
    geometry.min_height = layout.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (layout.pill) {
    // A window GTK calls not resizable takes the view's natural size (200 px high); fixed geometry
    // hints keep the pill at its own size and out of the user's reach instead.
    GdkGeometry geometry{};
    geometry.min_width = geometry.max_width = layout.width;
    geometry.min_height = geometry.max_height = layout.height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    GdkScreen* screen = gtk_widget_get_screen(window_);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    transparent_ = rgba != nullptr && gdk_screen_is_composited(screen);
    if (transparent_) {
      gtk_widget_set_visual(window_, rgba);
      gtk_widget_set_app_paintable(window_, TRUE);
    } else {
      log::info(kLogTarget, "the screen is not composited; the widget window is drawn without transparency");
    }
  }

  if (!layout.pill) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kWindowBackgroundCss, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  // The shell builds the pill kept above.
  if (layout.pill) kept_above_ = true;
  rebuild_hidden_ = layout.pill;

  const auto connect = [this](const char* signal, GCallback handler) {
    window_signals_.emplace_back(window_, signal, handler, this);
  };
  connect("map", G_CALLBACK(Signals::on_map));
  connect("focus-in-event", G_CALLBACK(Signals::on_focus_change));
  connect("focus-out-event", G_CALLBACK(Signals::on_focus_change));
  connect("delete-event", G_CALLBACK(Signals::on_delete));
  connect("configure-event", G_CALLBACK(Signals::on_configure));
  connect("map-event", G_CALLBACK(Signals::on_map_event));
  connect("show", G_CALLBACK(Signals::on_show));
  connect("hide", G_CALLBACK(Signals::on_hide));
  window_signals_.emplace_back(window_, "draw", G_CALLBACK(Signals::on_draw_cover), this, G_CONNECT_AFTER);
  press_hook_ = EmissionHook(GTK_TYPE_WIDGET, "button-press-event", Signals::on_press_anywhere, this);
  build_view();
}

PageWindow::~PageWindow() {
  reveal_limit_.cancel();
  rebuild_soon_.cancel();
  release_timer_.cancel();
  trim_timer_.cancel();
  uncover();
  drop_view();
  press_hook_.remove();
  window_signals_.clear();
  gtk_widget_destroy(window_);
}

void PageWindow::set_kept_above(bool above) {
  gtk_window_set_keep_above(GTK_WINDOW(window_), above ? TRUE : FALSE);
  kept_above_ = above;
}

GtkWindow* PageWindow::window() const { return GTK_WINDOW(window_); }

void PageWindow::close_requested() {
  if (on_close_)
    on_close_();
  else
    hide_in_place(GTK_WINDOW(window_));
}

void PageWindow::reveal_when_reached(std::chrono::milliseconds limit) {
  reveal_pending_ = true;
  reveal_limit_ = loop_->start_timer(limit, [this] {
    if (!reveal_pending_) return;
    reveal_pending_ = false;
    log::warn(kLogTarget, "the page of window {} has not reached the core yet; showing the window", label_);
    gtk_widget_show(window_);
  });
}

// The page's first message: its script runs. A window waiting for it is shown now; the page has
// painted once two animation frames have passed in a shown window (logged for the start figures).
void PageWindow::on_page_reached() {
  page_reached_ = true;
  ever_reached_ = true;
  arm_release();
  if (reveal_pending_) {
    reveal_pending_ = false;
    reveal_limit_.cancel();
    gtk_widget_show(window_);
  }
  paint_probe_.start(view_, label_, [this] {
    first_painted_ = true;
    if (covering_) uncover();
    if (first_paint_) first_paint_();
  });
}

void PageWindow::build_view() {
  content_ = webkit_user_content_manager_new();
  const std::string metadata = metadata_script(label_, ever_reached_);
  WebKitUserScript* script =
      webkit_user_script_new(metadata.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  const std::string world_script = bridge_world_script();
  WebKitUserScript* relay = webkit_user_script_new_for_world(world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld,
                                                             nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, relay);
  webkit_user_script_unref(relay);
  if (!setup_.test_page_script.empty()) {
    WebKitUserScript* test =
        webkit_user_script_new(setup_.test_page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, test);
    webkit_user_script_unref(test);
  }
  g_signal_connect(content_, "script-message-received::zandrel", G_CALLBACK(Signals::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_in_world(content_, kHandlerName, kBridgeWorld);

  // The settings go in with the view: a view whose painting changes after it was made lost its web
  // process at once when it was made again after its process had ended.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Without WebKit's compositor a view lays each change over what it drew before: over an opaque page
  // that is the same picture, over a see-through one whatever the pill drew earlier stayed drawn (the
  // quick actions, the recording pill). The see-through pill keeps the compositor; only the opaque
  // views gain from going without it (see desktop_shell.hpp).
  if (setup_.opaque_views_without_compositor && !transparent_)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GObject* view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", setup_.context, "user-content-manager",
                                        content_, "settings", settings, nullptr));
  g_object_unref(settings);
  view_ = WEBKIT_WEB_VIEW(view);
  // A new view is a new page even before it commits one: what was meant for the view before is not run
  // in it, nor an event handed to it that its page could not take yet.
  ++page_;
  rebuilds_.made(std::chrono::steady_clock::now());
  process_gone_ = false;
  page_reached_ = false;
  first_painted_ = false;
  webkit_web_view_set_background_color(view_, transparent_ ? &kClear : &kPageBackground);

  g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Signals::on_web_process_terminated), this);
  keep_to_our_pages(view_, label_);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(Signals::on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(Signals::on_button_release), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, std::string(kEntryUrl).c_str());
}

void PageWindow::cancel_snapshot() {
  if (snapshot_ == nullptr) return;
  g_cancellable_cancel(snapshot_);
  g_clear_object(&snapshot_);
}

// Takes the view out of the window (which destroys it) with its content manager.
void PageWindow::drop_view() {
  paint_probe_.cancel();
  cancel_snapshot();
  if (content_ != nullptr) {
    g_signal_handlers_disconnect_by_data(content_, this);
    webkit_user_content_manager_unregister_script_message_handler_in_world(content_, kHandlerName, kBridgeWorld);
  }
  if (view_ != nullptr) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(view_, &label_);  // the navigation policy's
    gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  }
  if (content_ != nullptr) g_object_unref(content_);
  view_ = nullptr;
  content_ = nullptr;
}

void PageWindow::rebuild_view() {
  rebuild_soon_.cancel();
  rebuild_at_show_ = false;
  release_timer_.cancel();
  const bool visible = gtk_widget_get_visible(window_) != FALSE;
  drop_view();
  build_view();
  if (visible) gtk_widget_show(window_);
  log::info(kLogTarget, "rebuilt the view of window {}", label_);
}

// Made again at once (not from within the view's own signal: the view goes with it), or when the window
// is shown next; neither once the pages have kept ending right after their load.
void PageWindow::on_process_ended() {
  paint_probe_.cancel();
  release_timer_.cancel();
  const std::string_view name = page_name(label_);
  if (!rebuilds_.ended(std::chrono::steady_clock::now())) {
    if (!std::exchange(rebuilds_spent_, true))
      log::error(kLogTarget,
                 "The {} page's web process ended {} times in a row within {} s of its load; its view is not rebuilt "
                 "again",
                 name, rebuilds_.quick_ends(),
                 std::chrono::duration_cast<std::chrono::seconds>(rebuilds_.limits().quick).count());
    return;
  }
  // A window still waiting to be revealed counts as shown: its reveal waits for a page.
  if (!rebuild_hidden_ && !gtk_widget_get_visible(window_) && !reveal_pending_) {
    rebuild_at_show_ = true;
    log::warn(kLogTarget, "The {} page's web process ended while the window is hidden; its view is rebuilt when it is "
                          "shown next", name);
    return;
  }
  log::warn(kLogTarget, "The {} page's web process ended; rebuilding its view", name);
  rebuild_soon_ = loop_->start_timer(std::chrono::milliseconds(0), [this, name] {
    rebuild_view();
    log::warn(kLogTarget, "Recovered: rebuilt {} view after its web process ended", name);
  });
}

// A show, by any part of the shell, waits for the window manager's map. A view that waits for the show
// is made now, on the page the window showed: the window maps in the pages' colour meanwhile.
void PageWindow::on_shown() {
  map_pending_ = true;
  release_timer_.cancel();
  cancel_snapshot();  // shown again before the release
  if (!rebuild_at_show_) return;
  const bool released = view_ == nullptr;
  rebuild_view();
  const std::string_view name = page_name(label_);
  if (!released) {
    log::warn(kLogTarget, "Recovered: rebuilt {} view after its web process ended", name);
    return;
  }
  log::info(kLogTarget, "Made the {} view again as its window is shown{}", name,
            cover_ != nullptr ? "; its last frame covers it until the page is back" : "");
  if (cover_ == nullptr) return;
  covering_ = true;
  cover_drawn_ = false;
  cover_limit_ = loop_->start_timer(kCoverLimit, [this] { uncover(); });
}

// The page is back (or took too long): the window shows it.
void PageWindow::uncover() {
  covering_ = false;
  cover_limit_.cancel();
  if (cover_ != nullptr) cairo_surface_destroy(cover_);
  cover_ = nullptr;
  gtk_widget_queue_draw(window_);
}

// A hide ends the wait for the map.
void PageWindow::on_hidden() {
  map_pending_ = false;
  arm_release();
}

void PageWindow::release_when_hidden(std::chrono::milliseconds after, std::function<bool()> idle) {
  release_after_ = after;
  page_idle_ = std::move(idle);
  arm_release();
}

void PageWindow::arm_release() {
  if (release_after_ <= std::chrono::milliseconds(0) || !view_running() || !page_reached_ ||
      gtk_widget_get_visible(window_))
    return;
  release_timer_ = loop_->start_timer(release_after_, [this] { release_process(); });
}

// The web process of a window hidden this long goes; its view goes with it, so nothing of the page
// stays, and the window's next show makes both again.
void PageWindow::release_process() {
  if (!view_running() || gtk_widget_get_visible(window_)) return;
  if (page_idle_ && !page_idle_()) {
    release_timer_ = loop_->start_timer(kReleaseRetry, [this] { release_process(); });
    return;
  }
  // Its last frame first, while the process is there to draw it.
  cancel_snapshot();
  snapshot_ = g_cancellable_new();
  webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, snapshot_,
                               Signals::on_snapshot, this);
}

// The release, once the last frame is in (`frame`, taken over; null: none).
void PageWindow::end_process(cairo_surface_t* frame) {
  if (!view_running() || gtk_widget_get_visible(window_)) {
    if (frame != nullptr) cairo_surface_destroy(frame);
    return;
  }
  if (cover_ != nullptr) cairo_surface_destroy(cover_);
  cover_ = frame;
  log::info(kLogTarget, "The {} window has been hidden for {} s; its web process is ended until it is shown again",
            page_name(label_), std::chrono::duration_cast<std::chrono::seconds>(release_after_).count());
  releasing_ = true;
  webkit_web_view_terminate_web_process(view_);
  drop_view();
  releasing_ = false;
  rebuild_at_show_ = true;
  // What the released view freed on our side stays in the heap until it is trimmed: once, after the
  // release, so the core gives back in the tray what the hidden page held here too.
  trim_timer_ = loop_->start_timer(kTrimAfterRelease, [this] {
    return_free_memory();
    log::info(kLogTarget, "The free heap the {} page left was handed back", page_name(label_));
  });
}

}  // namespace zandrel::shell
