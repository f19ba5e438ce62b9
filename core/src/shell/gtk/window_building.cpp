#include "shell/gtk/window_building.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "base/c_callback.hpp"
#include "base/log.hpp"
#include "shell/gtk/navigation_policy.hpp"
#include "shell/gtk/paint_probe.hpp"
#include "shell/gtk/web_process.hpp"
#include "shell/gtk/window_drag.hpp"

namespace zandrel::shell {
namespace {

using State = DesktopShell::State;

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

// The page's first message: its script runs. The dashboard waiting for it is shown now; the page has
// painted once two animation frames have passed in a shown window (logged for the start figures).
void on_page_reached(State::Window& window) {
  window.page_reached = true;
  if (window.reveal_pending) {
    window.reveal_pending = false;
    gtk_widget_show(window.window);
  }
  start_paint_probe(window);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) noexcept {
  guard_c_callback("page message", [&] {
    auto* window = static_cast<State::Window*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Our world's script posts a page's text, or the beginning of one too long to read.
    JSCValue* head = jsc_value_is_object(value) ? jsc_value_object_get_property(value, "oversized") : nullptr;
    const bool oversized = head != nullptr && jsc_value_is_string(head);
    if (!oversized && !jsc_value_is_string(value)) {
      if (head != nullptr) g_object_unref(head);
      log::warn(kLogTarget, "dropped a page message that is not a text (window {})", window->label);
      return;
    }
    if (!window->page_reached) on_page_reached(*window);
    gchar* text = jsc_value_to_string(oversized ? head : value);
    if (head != nullptr) g_object_unref(head);
    const char* uri = webkit_web_view_get_uri(window->view);
    const Caller caller{window->label, uri ? uri : "", window->page};
    const std::string message(text);
    g_free(text);
    if (oversized)
      window->state->bridge.on_oversized_message(caller, message);
    else
      window->state->bridge.on_message(caller, message);
  });
}

gboolean on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) noexcept {
  guard_c_callback("focus change", [&] {
    auto* window = static_cast<State::Window*>(data);
    window->state->bridge.emit_to(window->label, "shell://focus-changed", event->in ? "true" : "false");
  });
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  guard_c_callback("close request", [&] { close_requested(*static_cast<State::Window*>(data)); });
  return TRUE;
}

// A window shown by any other way (the tray, a second start) no longer waits to be revealed, so a
// reveal cannot bring back a window the user has closed since.
// The map is logged too: the start and tray benches time a window's page against it.
void on_map(GtkWidget*, gpointer data) noexcept {
  auto* window = static_cast<State::Window*>(data);
  window->reveal_pending = false;
  log::debug(kLogTarget, "window {} mapped", window->label);
}

std::string metadata_script(std::string_view label) {
  std::string out = "window.__ZANDREL_SHELL__ = { \"label\": ";
  json::append_escaped(out, label);
  return out + ", \"platform\": \"linux\" };";
}

}  // namespace

void close_requested(State::Window& window) {
  if (window.on_close)
    window.on_close();
  else
    hide_in_place(GTK_WINDOW(window.window));
}

void build_view(State& state, State::Window& w) {
  w.content = webkit_user_content_manager_new();
  const std::string metadata = metadata_script(w.label);
  WebKitUserScript* script =
      webkit_user_script_new(metadata.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content, script);
  webkit_user_script_unref(script);
  const std::string world_script = bridge_world_script();
  WebKitUserScript* relay = webkit_user_script_new_for_world(world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld,
                                                             nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content, relay);
  webkit_user_script_unref(relay);
  if (!state.test_page_script.empty()) {
    WebKitUserScript* test = webkit_user_script_new(state.test_page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(w.content, test);
    webkit_user_script_unref(test);
  }
  g_signal_connect(w.content, "script-message-received::zandrel", G_CALLBACK(on_script_message), &w);
  webkit_user_content_manager_register_script_message_handler_in_world(w.content, kHandlerName, kBridgeWorld);

  // The settings go in with the view: a view whose painting changes after it was made lost its web
  // process at once when it was made again after its process had ended.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Without WebKit's compositor a view lays each change over what it drew before: over an opaque page
  // that is the same picture, over a see-through one whatever the pill drew earlier stayed drawn (the
  // quick actions, the recording pill). The see-through pill keeps the compositor; only the opaque
  // views gain from going without it (see desktop_shell.hpp).
  if (state.opaque_views_without_compositor && !w.transparent)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GObject* view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.context, "user-content-manager",
                                        w.content, "settings", settings, nullptr));
  g_object_unref(settings);
  w.view = WEBKIT_WEB_VIEW(view);
  w.process_gone = false;
  w.page_reached = false;
  w.first_painted = false;
  webkit_web_view_set_background_color(w.view, w.transparent ? &kClear : &kPageBackground);

  watch_web_process(w);
  keep_to_our_pages(w);
  track_primary_presses(w);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  gtk_widget_show(GTK_WIDGET(w.view));
  webkit_web_view_load_uri(w.view, std::string(kEntryUrl).c_str());
}

void drop_view(State::Window& w) {
  cancel_paint_probe(w);
  if (w.content != nullptr) {
    g_signal_handlers_disconnect_by_data(w.content, &w);
    webkit_user_content_manager_unregister_script_message_handler_in_world(w.content, kHandlerName, kBridgeWorld);
  }
  if (w.view != nullptr) {
    g_signal_handlers_disconnect_by_data(w.view, &w);
    if (w.window != nullptr) gtk_container_remove(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  }
  if (w.content != nullptr) g_object_unref(w.content);
  w.view = nullptr;
  w.content = nullptr;
}

void build_window(State& state, State::Window& w, const WindowLayout& layout) {
  w.label = std::string(layout.label);
  w.state = &state;

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w.window);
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
    GdkScreen* screen = gtk_widget_get_screen(w.window);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    w.transparent = rgba != nullptr && gdk_screen_is_composited(screen);
    if (w.transparent) {
      gtk_widget_set_visual(w.window, rgba);
      gtk_widget_set_app_paintable(w.window, TRUE);
    } else {
      log::info(kLogTarget, "the screen is not composited; the widget window is drawn without transparency");
    }
  }

  if (!layout.pill) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kWindowBackgroundCss, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(w.window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  g_signal_connect(w.window, "map", G_CALLBACK(on_map), &w);
  g_signal_connect(w.window, "focus-in-event", G_CALLBACK(on_focus_change), &w);
  g_signal_connect(w.window, "focus-out-event", G_CALLBACK(on_focus_change), &w);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
  build_view(state, w);
}

}  // namespace zandrel::shell
