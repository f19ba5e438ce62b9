#include "shell/gtk/desktop_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/c_callback.hpp"
#include "base/log.hpp"
#include "observability/page_relay.hpp"
#include "shell/app_info.hpp"
#include "shell/asset_server.hpp"
#include "shell/page_language.hpp"

namespace zandrel::shell {
namespace {

constexpr std::string_view kLogTarget = "zandrel_desktop_lib::shell";
constexpr const char* kHandlerName = "zandrel";
// The script world the bridge's message handler lives in. Page content never runs in it; our one
// script there is put into the top frame only and hands the page's requests on.
constexpr const char* kBridgeWorld = "zandrel-bridge";
constexpr const char* kBridgeWorldScript =
    "document.addEventListener('zandrel-request', (e) => {"
    " if (typeof e.detail === 'string') window.webkit.messageHandlers.zandrel.postMessage(e.detail); });";
// The pages' background (the UI theme's --background), painted until the page has painted.
constexpr GdkRGBA kPageBackground{11.0 / 255, 14.0 / 255, 19.0 / 255, 1.0};
// The same colour for what GTK paints in the dashboard window before the view's first frame.
constexpr const char* kWindowBackgroundCss = "window { background-color: #0b0e13; }";
// A dashboard shown at start appears once its page has reached the core, or after this long anyway.
constexpr guint kRevealFallbackMs = 4000;
constexpr GdkRGBA kClear{0, 0, 0, 0};

struct WindowLayout {
  std::string_view label;
  int width, height;
  int min_width, min_height;  // 0: none
  bool pill;
};
constexpr std::array<WindowLayout, 2> kWindows{{
    {kMainWindow, 220, 50, 0, 0, true},
    {kDashboardWindow, 1024, 700, 800, 600, false},
}};

}  // namespace

struct DesktopShell::State {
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
    std::function<void()> on_close;  // replaces the plain hide of a close request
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
  std::shared_ptr<Executor> loop;  // the main loop's executor
  WebKitWebContext* context = nullptr;
  std::array<Window, 2> windows;
  guint fallback_source = 0;
  guint reveal_source = 0;
};

namespace {

using State = DesktopShell::State;

// WebKit's own switch: no compositor, in this process and the web processes it starts.
constexpr char kNoCompositing[] = "WEBKIT_DISABLE_COMPOSITING_MODE";

void finish_with_error(WebKitURISchemeRequest* request, const char* text) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  const bool served = guard_c_callback("page request", [&] {
    auto* state = static_cast<State*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto response = state->server.serve(path ? path : "");
    if (!response) {
      finish_with_error(request, response.error().text().c_str());
      return;
    }
    const auto size = static_cast<gssize>(response->body.size());
    auto* body = new std::string(std::move(response->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_content_type(reply, response->content_type.c_str());
    webkit_uri_scheme_response_set_status(reply, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (response->content_security_policy)
      soup_message_headers_append(headers, "Content-Security-Policy", response->content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(reply, headers);
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
  });
  // A request left unfinished would keep the page waiting for good.
  if (!served) finish_with_error(request, "the page request failed");
}

struct PaintProbe {
  std::string label;
};

void cancel_paint_probe(State::Window& window) {
  if (window.paint_probe == nullptr) return;
  g_cancellable_cancel(window.paint_probe);
  g_object_unref(window.paint_probe);
  window.paint_probe = nullptr;
}

void on_painted(GObject* view, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<PaintProbe> probe(static_cast<PaintProbe*>(data));
  guard_c_callback("page painted", [&] {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) {
      g_error_free(error);
      return;  // the page went away first
    }
    log::debug(kLogTarget, "the page of window {} painted", probe->label);
  });
}

// The page's first message: its script runs. The dashboard waiting for it is shown now; the page has
// painted once two animation frames have passed in a shown window (logged for the start figures).
void on_page_reached(State::Window& window) {
  window.page_reached = true;
  if (window.reveal_pending) {
    window.reveal_pending = false;
    gtk_widget_show(window.window);
  }
  // A hidden window runs no animation frames: the probe waits until the window shows, and is cancelled
  // with its view (the call holds the view until it ends).
  static constexpr char kTwoFrames[] = "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));";
  cancel_paint_probe(window);
  window.paint_probe = g_cancellable_new();
  webkit_web_view_call_async_javascript_function(window.view, kTwoFrames, -1, nullptr, nullptr, nullptr,
                                                 window.paint_probe, on_painted, new PaintProbe{window.label});
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) noexcept {
  guard_c_callback("page message", [&] {
    auto* window = static_cast<State::Window*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) {
      log::warn(kLogTarget, "dropped a page message that is not a text (window {})", window->label);
      return;
    }
    if (!window->page_reached) on_page_reached(*window);
    gchar* text = jsc_value_to_string(value);
    const char* uri = webkit_web_view_get_uri(window->view);
    const Caller caller{window->label, uri ? uri : "", window->page};
    const std::string message(text);
    g_free(text);
    window->state->bridge.on_message(caller, message);
  });
}

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended by the application";
  }
  return "ended";
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) noexcept {
  guard_c_callback("web process ended", [&] {
    auto* window = static_cast<State::Window*>(data);
    window->process_gone = true;
    log::warn(kLogTarget, "the web process of window {} {}", window->label, termination_reason(reason));
  });
}

// A committed page also means a running web process again.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* window = static_cast<State::Window*>(data);
  ++window->page;
  window->process_gone = false;
  window->page_reached = false;
}

// Hands `url` to the user's browser (or mail or phone program): `xdg-open` with the address as its one
// argument, no shell. GLib reaps the helper; it returns once the helper has started.
Status open_in_browser(const std::string& url) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
  GError* error = nullptr;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL);
  if (g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &error)) return ok();
  std::string text = std::string("The link could not be opened: ") + (error ? error->message : "xdg-open did not start");
  if (error) g_error_free(error);
  return fail(std::move(text), ErrorKind::Unavailable);
}

// A page's request for a new window: an address the opener accepts goes to the browser, from a view
// that shows our page; the view itself never leaves its page. The address is never logged (sign-in
// addresses carry state).
void open_new_window_request(const State::Window& w, const char* uri) {
  const char* shown = webkit_web_view_get_uri(w.view);
  if (uri == nullptr || shown == nullptr || !is_own_page(shown) || !is_allowed_open_target(uri)) {
    log::warn(kLogTarget, "refused to open a new window for an address the opener does not take (window {})",
              w.label);
    return;
  }
  if (auto opened = open_in_browser(uri); !opened)
    log::warn(kLogTarget, "a link of window {} could not be opened: {}", w.label, opened.error().text());
  else
    log::info(kLogTarget, "opened a link of window {} in the browser", w.label);
}

// Our pages stay on our origin: every other address is refused here. A new window is never made.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) noexcept {
  const auto decided = guard_c_callback("navigation policy", [&]() -> std::optional<gboolean> {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const auto* window = static_cast<State::Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      open_new_window_request(*window, uri);
      return TRUE;
    }
    if (uri != nullptr && is_own_page(uri)) return FALSE;
    log::warn(kLogTarget, "refused a navigation away from our pages (window {})", window->label);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }, std::optional<gboolean>{});
  if (decided) return *decided;
  webkit_policy_decision_ignore(decision);  // refuse what could not be checked
  return TRUE;
}

gboolean on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) noexcept {
  guard_c_callback("focus change", [&] {
    auto* window = static_cast<State::Window*>(data);
    window->state->bridge.emit_to(window->label, "shell://focus-changed", event->in ? "true" : "false");
  });
  return FALSE;
}

// Closing either window never destroys it: it is hidden, or handed to the handler set for it. The
// window manager's close and the page's own close button both end here.
void close_requested(State::Window& window) {
  if (window.on_close)
    window.on_close();
  else
    hide_in_place(GTK_WINDOW(window.window));
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  guard_c_callback("close request", [&] { close_requested(*static_cast<State::Window*>(data)); });
  return TRUE;
}

// A window shown by any other way (the tray, a second start) no longer waits to be revealed, so a
// reveal cannot bring back a window the user has closed since.
void on_map(GtkWidget*, gpointer data) noexcept { static_cast<State::Window*>(data)->reveal_pending = false; }

gboolean reveal_fallback(gpointer data) noexcept {
  auto* state = static_cast<State*>(data);
  state->reveal_source = 0;
  for (auto& w : state->windows) {
    if (!w.reveal_pending) continue;
    w.reveal_pending = false;
    log::warn(kLogTarget, "the page of window {} has not reached the core yet; showing the window", w.label);
    gtk_widget_show(w.window);
  }
  return G_SOURCE_REMOVE;
}

gboolean surface_widget_fallback(gpointer data) noexcept {
  auto* state = static_cast<State*>(data);
  state->fallback_source = 0;
  if (auto* main = state->find(kMainWindow); main && !gtk_widget_get_visible(main->window)) {
    log::warn(kLogTarget, "the widget window was not shown by its page; showing it");
    gtk_widget_show(main->window);
  }
  return G_SOURCE_REMOVE;
}

std::string metadata_script(std::string_view label) {
  std::string out = "window.__ZANDREL_SHELL__ = { \"label\": ";
  json::append_escaped(out, label);
  return out + ", \"platform\": \"linux\" };";
}

// A fresh view (with its content manager and page metadata) in window `w`, loading our entry page.
void build_view(State& state, State::Window& w, WebKitWebView* related) {
  w.content = webkit_user_content_manager_new();
  const std::string metadata = metadata_script(w.label);
  WebKitUserScript* script =
      webkit_user_script_new(metadata.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content, script);
  webkit_user_script_unref(script);
  WebKitUserScript* relay = webkit_user_script_new_for_world(kBridgeWorldScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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

  GObject* view = related != nullptr
                      ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                              w.content, nullptr))
                      : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.context,
                                              "user-content-manager", w.content, nullptr));
  w.view = WEBKIT_WEB_VIEW(view);
  w.process_gone = false;
  w.page_reached = false;
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_web_view_set_background_color(w.view, w.transparent ? &kClear : &kPageBackground);

  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  gtk_widget_show(GTK_WIDGET(w.view));
  webkit_web_view_load_uri(w.view, std::string(kEntryUrl).c_str());
}

// Takes the view out of its window (which destroys it) with its content manager.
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

void build_window(State& state, State::Window& w, const WindowLayout& layout, WebKitWebView* related) {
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
  build_view(state, w, related);
}

// Runs `script` in the page of window `label` when it is still the page `page` (0: whichever page is
// loaded). Main thread.
void run_script_now(State& state, const std::string& label, std::uint64_t page, const std::string& script) {
  auto* w = state.find(label);
  if (w == nullptr || w->view == nullptr) return;
  if (page != 0 && page != w->page) return;  // the page has been reloaded
  webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// `reply` for an answer that may come from another thread, and after the shell is gone: it is carried
// to the main loop and dropped there when the shell has ended meanwhile, or dropped at once when the
// main loop's executor is gone too.
CommandSink::Reply on_main_loop(const std::shared_ptr<State>& state, CommandSink::Reply reply) {
  return [weak = std::weak_ptr<State>(state), loop = std::weak_ptr<Executor>(state->loop),
          reply = std::move(reply)](bool ok, std::string json) {
    auto executor = loop.lock();
    if (!executor) return;
    executor->post([weak, reply, ok, json = std::move(json)]() mutable {
      // On the main thread a live state means a live shell: both end there, together.
      if (weak.lock()) reply(ok, std::move(json));
    });
  };
}

// Polls the pointer until the button that started a window move is released.
struct DragWatch {
  GtkWidget* window;
  CommandSink::Reply reply;
  int polls_left;
};

gboolean watch_drag(gpointer data) noexcept {
  auto* watch = static_cast<DragWatch*>(data);
  const auto keep_watching = guard_c_callback("window drag watch", [&] {
    GdkModifierType mask{};
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(watch->window));
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(watch->window));
    gdk_window_get_device_position(root, gdk_seat_get_pointer(seat), nullptr, nullptr, &mask);
    if ((mask & GDK_BUTTON1_MASK) != 0 && --watch->polls_left > 0) return true;
    watch->reply(true, "null");
    return false;
  }, false);
  if (keep_watching) return G_SOURCE_CONTINUE;
  delete watch;
  return G_SOURCE_REMOVE;
}

}  // namespace

Result<std::unique_ptr<DesktopShell>> DesktopShell::create(const AssetBundle& assets, CommandSink& commands,
                                                           std::shared_ptr<Executor> main_loop,
                                                           DesktopShellOptions options) {
  if (gdk_display_get_default() == nullptr) return fail("no display", ErrorKind::Unavailable);
  std::unique_ptr<DesktopShell> shell(new DesktopShell(nullptr));
  auto state = std::make_shared<State>(assets, commands, *shell, std::move(options.bridge), std::move(options.updater));
  state->relaunch = std::move(options.relaunch);
  state->crash_relay = options.crash_relay ? std::move(options.crash_relay) : std::make_shared<observability::PageRelay>();
  state->test_page_script = std::move(options.test_page_script);
  state->loop = std::move(main_loop);
  shell->state_ = state;

  // Classic scrollbars: overlay ones take no room, so the pages' reserved scrollbar gutter would be
  // ignored and their layout would differ from the one they are built and tested for.
  g_object_set(gtk_settings_get_default(), "gtk-overlay-scrolling", FALSE, nullptr);
  if (!options.data_dir.empty()) {
    const std::string data = options.data_dir.string();
    const std::string cache = (options.data_dir / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    state->context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    state->context = webkit_web_context_new();
  }
  // WebKit's default cache model. The document-viewer one keeps no resource that no page holds, so
  // each page fetched its preloaded modules twice (80 requests at start instead of 29, 50 ms later
  // ready), for no memory that could be measured.
  webkit_web_context_set_cache_model(state->context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  webkit_web_context_register_uri_scheme(state->context, std::string(kPageScheme).c_str(), serve_request, state.get(),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());
  const std::string language = page_language_from_environment();
  const gchar* languages[] = {language.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(state->context, languages);
  if (std::getenv(kNoCompositing) != nullptr) log::info(kLogTarget, "the pages are drawn without WebKit's compositor");

  build_window(*state, state->windows[0], kWindows[0], nullptr);
  build_window(*state, state->windows[1], kWindows[1], state->windows[0].view);
  if (options.dashboard == DashboardStart::Visible) {
    // Mapped at once, the window would show GTK's own background (white) and then an empty view until
    // the page paints: it is shown once its page runs, painted in the page's colour until its first frame.
    state->windows[1].reveal_pending = true;
    state->reveal_source = g_timeout_add(kRevealFallbackMs, reveal_fallback, state.get());
  }
  return shell;
}

void DesktopShell::start_widget_fallback() {
  if (state_->fallback_source != 0) g_source_remove(state_->fallback_source);
  state_->fallback_source = g_timeout_add(500, surface_widget_fallback, state_.get());
}

void hide_in_place(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  if (!gtk_widget_get_visible(widget)) return;
  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_widget_hide(widget);
  gtk_window_move(window, x, y);
}

void prefer_cpu_painting() {
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  if (!gpu_available()) ::setenv(kNoCompositing, "1", 0);
}

bool gpu_available() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

DesktopShell::DesktopShell(std::shared_ptr<State> state) : state_(std::move(state)) {}

DesktopShell::~DesktopShell() {
  if (!state_) return;
  if (state_->updater) state_->updater->stop();  // its replies and progress reach the bridge
  if (state_->fallback_source != 0) g_source_remove(state_->fallback_source);
  if (state_->reveal_source != 0) g_source_remove(state_->reveal_source);
  for (auto& w : state_->windows) {
    drop_view(w);
    if (w.window != nullptr) {
      g_signal_handlers_disconnect_by_data(w.window, &w);
      gtk_widget_destroy(w.window);
    }
    w = {};
  }
  if (state_->context != nullptr) g_object_unref(state_->context);
}

PageBridge& DesktopShell::bridge() { return state_->bridge; }

void DesktopShell::set_close_handler(std::string_view label, std::function<void()> handler) {
  if (auto* w = state_->find(label)) w->on_close = std::move(handler);
}

GtkWindow* DesktopShell::window(std::string_view label) const {
  auto* w = state_->find(label);
  return w ? GTK_WINDOW(w->window) : nullptr;
}

WebKitWebView* DesktopShell::view(std::string_view label) const {
  auto* w = state_->find(label);
  return w ? w->view : nullptr;
}

bool DesktopShell::view_running(std::string_view label) const {
  auto* w = state_->find(label);
  return w != nullptr && w->window != nullptr && w->view != nullptr && !w->process_gone;
}

bool DesktopShell::page_reached(std::string_view label) const {
  auto* w = state_->find(label);
  return w != nullptr && w->page_reached;
}

Status DesktopShell::rebuild_view(std::string_view label) {
  std::size_t index = 0;
  while (index < kWindows.size() && kWindows[index].label != label) ++index;
  if (index == kWindows.size()) return fail(fmt::format("no window configuration labelled {}", label), ErrorKind::NotFound);
  State::Window& w = state_->windows[index];
  if (w.window == nullptr) return fail(fmt::format("the window {} was never built", label));

  // The two views share one web process. The dashboard is a related view of the pill: when the pill
  // lost the shared process too, it comes back first, so the two share the new one. A pill rebuilt
  // on its own joins the dashboard's process while that runs.
  WebKitWebView* related = nullptr;
  if (!kWindows[index].pill) {
    State::Window& pill = state_->windows[0];
    if (pill.window != nullptr && (pill.view == nullptr || pill.process_gone)) ZN_TRY(rebuild_view(pill.label));
    related = pill.view;
  } else if (const State::Window& dashboard = state_->windows[1]; dashboard.view != nullptr && !dashboard.process_gone) {
    related = dashboard.view;
  }
  const bool visible = gtk_widget_get_visible(w.window) != FALSE;
  drop_view(w);
  build_view(*state_, w, related);
  if (visible) gtk_widget_show(w.window);
  log::info(kLogTarget, "rebuilt the view of window {}", label);
  return ok();
}

void DesktopShell::run_script(const std::string& label, std::uint64_t page, std::string script) {
  state_->loop->post([weak = std::weak_ptr<State>(state_), label, page, script = std::move(script)] {
    if (auto state = weak.lock()) run_script_now(*state, label, page, script);
  });
}

void DesktopShell::run(ShellOperation operation, const std::string& label, const json::Value& args, Reply reply) {
  auto* w = state_->find(label);
  if (w == nullptr || w->window == nullptr) return reply(false, json_text("Window not found"));
  GtkWindow* window = GTK_WINDOW(w->window);
  switch (operation) {
    case ShellOperation::WindowMinimize:
      gtk_window_iconify(window);
      break;
    case ShellOperation::WindowToggleMaximize:
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
      break;
    case ShellOperation::WindowClose:
      close_requested(*w);
      break;
    case ShellOperation::WindowHide:
      hide_in_place(window);
      break;
    case ShellOperation::WindowShow:
      gtk_widget_show(w->window);
      break;
    case ShellOperation::WindowSetFocus:
      if (gtk_window_get_accept_focus(window)) gtk_window_present(window);
      break;
    case ShellOperation::WindowIsMaximized:
      return reply(true, gtk_window_is_maximized(window) ? "true" : "false");
    case ShellOperation::WindowStartDragging: {
      GdkModifierType mask{};
      gint x = 0, y = 0;
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->window));
      GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(w->window));
      gdk_window_get_device_position(root, gdk_seat_get_pointer(seat), &x, &y, &mask);
      if ((mask & GDK_BUTTON1_MASK) == 0) break;  // nothing to move: the button is already up
      gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
      // The answer is sent when the move has ended (the pill saves its position then). A move is
      // bounded to ten minutes.
      g_timeout_add(20, watch_drag, new DragWatch{w->window, std::move(reply), 30000});
      return;
    }
    case ShellOperation::OpenerOpenUrl:
      // The bridge has checked the target against the opener's pattern.
      if (auto opened = open_in_browser(args.at("url").get_ref<const std::string&>()); !opened)
        return reply(false, json_text(opened.error().text()));
      break;
    case ShellOperation::UpdaterCheck:
      if (!state_->updater) return reply(false, json_text("The updater is not available in this build"));
      return state_->updater->check(args, std::move(reply));
    case ShellOperation::UpdaterDownloadAndInstall: {
      if (!state_->updater) return reply(false, json_text("The updater is not available in this build"));
      auto progress = [bridge = &state_->bridge, label](std::string payload) {
        bridge->emit_to(label, "shell://updater-progress", std::move(payload));
      };
      return state_->updater->download_and_install(std::move(progress), std::move(reply));
    }
    case ShellOperation::ProcessRelaunch:
      if (!state_->relaunch) return reply(false, json_text("Relaunch is not available in this build"));
      reply(true, "null");
      state_->relaunch();
      return;
    case ShellOperation::CrashEnvelope: {
      const auto field = args.find("envelope");
      const auto* envelope = field == args.end() ? nullptr : field->get_ptr<const std::string*>();
      if (envelope == nullptr) return reply(false, json_text("missing field `envelope`"));
      return state_->crash_relay->forward_envelope(*envelope,
                                                   [reply = on_main_loop(state_, std::move(reply))](Status sent) mutable {
                                                     if (sent)
                                                       reply(true, "null");
                                                     else
                                                       reply(false, json_text(sent.error().text()));
                                                   });
    }
    case ShellOperation::CrashBreadcrumb: {
      const auto breadcrumb = args.find("breadcrumb");
      if (breadcrumb == args.end()) return reply(false, json_text("missing field `breadcrumb`"));
      if (auto kept = state_->crash_relay->add_breadcrumb(*breadcrumb); !kept)
        return reply(false, json_text(kept.error().text()));
      break;
    }
  }
  reply(true, "null");
}

}  // namespace zandrel::shell
