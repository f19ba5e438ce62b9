// The floors app_bench.sh sets the application against: what WebKitGTK itself needs on this machine
// before any of our code runs.
//
//   webkit_floor
//     The start floor: a bare GTK window with one WebKitGTK view showing one line of text, painted the
//     way the application has WebKit paint, and nothing else. Once the page has loaded and two
//     animation frames have passed (the text is on the screen), it prints the wall-clock time in ms
//     since the epoch, then the time its page's navigation began (the page's own clock), and exits.
//     app_bench.sh starts it the way it starts the application and reads the same differences, so a
//     start figure can be set against what WebKitGTK needs (loading its libraries, starting its web
//     process and its graphics), and a page's own steps against the floor's page.
//
//   webkit_floor --again
//     As the start floor, but once its page has painted, the view is dropped and a fresh one (with a
//     fresh web process) made in the same window, loading the same page; then it prints only the ms
//     from making that view to its page painted: the floor under a window whose view is made again in
//     a running application (the dashboard shown after its web process was given back).
//
//   webkit_floor --layout [--dashboard-hidden]
//     The memory floor: the application's own layout with no application code. One GTK process with
//     one web context (so one network process) and two views, each in a web process of its own, made
//     in the application's order: a 220x50 keep-above, undecorated window with an RGBA visual and a
//     see-through view (the pill), then a 1024x700 opaque one (the dashboard), with the shell's
//     settings (the same painting, compositor choice, cache model and view settings). Each view loads
//     one line of text. It prints "ready" once the pill has painted and the dashboard has painted
//     (or, with --dashboard-hidden, as after an --autostart, only loaded in its window that is never
//     shown); on SIGUSR1 it hides the dashboard's window as the application's close does and prints
//     "hidden"; it runs until SIGTERM or SIGINT. app_bench.sh reads each of its processes' memory in
//     the states it reads the application's.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

long long epoch_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

gboolean give_up(gpointer) {
  std::fprintf(stderr, "webkit_floor: the page did not paint within 30 s\n");
  std::exit(1);
}

// As the shell decides (gpu_available in desktop_shell.hpp): an opaque view keeps WebKit's compositor
// only with a render node, or not at all where the user turned WebKit's compositing off.
bool opaque_views_without_compositor() {
  if (const char* off = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"); off != nullptr && std::strcmp(off, "0") != 0)
    return false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return false;
  return true;
}

// Two animation frames after the page's load: its text is on the screen. The page's answer is the time
// its navigation began.
constexpr char kTwoFrames[] =
    "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
    "return Math.round(performance.timeOrigin);";

// ---- the start floor ----

struct Start {
  GtkWidget* window = nullptr;
  bool again = false;
  long long view_made_at = 0;  // with --again, when the second view was made
};

void on_start_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept;

// A view as the application makes its opaque ones, loading the floor's page.
void add_start_view(Start& start) {
  GtkWidget* view = webkit_web_view_new();
  if (opaque_views_without_compositor())
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(start.window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_start_loaded), &start);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>One line of text.</p>", "about:blank");
  gtk_widget_show(view);
}

gboolean make_view_again(gpointer data) noexcept {
  auto& start = *static_cast<Start*>(data);
  gtk_container_remove(GTK_CONTAINER(start.window), gtk_bin_get_child(GTK_BIN(start.window)));
  start.view_made_at = epoch_ms();
  add_start_view(start);
  return G_SOURCE_REMOVE;
}

void on_start_painted(GObject* view, GAsyncResult* result, gpointer data) noexcept {
  auto& start = *static_cast<Start*>(data);
  g_autoptr(GError) error = nullptr;
  long long navigation = -1;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    if (jsc_value_is_number(value)) navigation = static_cast<long long>(jsc_value_to_double(value));
    g_object_unref(value);
  }
  if (start.again && start.view_made_at == 0) {
    // The first page is in: the window now gets a fresh view, and its page is timed alone.
    g_idle_add(make_view_again, &start);
    return;
  }
  if (start.again)
    std::printf("%lld\n", epoch_ms() - start.view_made_at);
  else
    std::printf("%lld %lld\n", epoch_ms(), navigation);
  std::fflush(stdout);
  gtk_main_quit();
}

void on_start_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, kTwoFrames, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_start_painted, data);
}

int start_floor(bool again) {
  Start start;
  start.again = again;
  start.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(start.window), 400, 200);
  add_start_view(start);
  gtk_widget_show_all(start.window);
  g_timeout_add_seconds(30, give_up, nullptr);
  gtk_main();
  return 0;
}

// ---- the memory floor ----

struct Layout {
  GtkWidget* pill = nullptr;
  GtkWidget* dashboard = nullptr;
  bool dashboard_shown = true;
  bool pill_painted = false;
  bool dashboard_done = false;  // painted, or loaded where its window is never shown
  bool announced = false;
  guint limit = 0;  // the give-up timer, until ready
};

void announce_when_ready(Layout& layout) {
  if (layout.announced || !layout.pill_painted || !layout.dashboard_done) return;
  layout.announced = true;
  g_source_remove(layout.limit);
  std::printf("ready\n");
  std::fflush(stdout);
}

// Ends a page script whose answer is not needed.
void finish_script(GObject* view, GAsyncResult* result) {
  g_autoptr(GError) error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
}

void on_pill_painted(GObject* view, GAsyncResult* result, gpointer data) noexcept {
  finish_script(view, result);
  auto& layout = *static_cast<Layout*>(data);
  layout.pill_painted = true;
  announce_when_ready(layout);
}

void on_dashboard_painted(GObject* view, GAsyncResult* result, gpointer data) noexcept {
  finish_script(view, result);
  auto& layout = *static_cast<Layout*>(data);
  layout.dashboard_done = true;
  announce_when_ready(layout);
}

void on_pill_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, kTwoFrames, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_pill_painted, data);
}

void on_dashboard_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto& layout = *static_cast<Layout*>(data);
  if (!layout.dashboard_shown) {
    // A view in a window never shown draws no frame: its page loaded is all there is to wait for.
    layout.dashboard_done = true;
    announce_when_ready(layout);
    return;
  }
  webkit_web_view_call_async_javascript_function(view, kTwoFrames, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_dashboard_painted, data);
}

gboolean on_hide(gpointer data) noexcept {
  auto& layout = *static_cast<Layout*>(data);
  gtk_widget_hide(layout.dashboard);
  std::printf("hidden\n");
  std::fflush(stdout);
  return G_SOURCE_CONTINUE;
}

gboolean on_quit(gpointer) noexcept {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// A view as the shell makes one (page_window.cpp): its settings given at creation, the see-through one
// keeping WebKit's compositor.
GtkWidget* add_view(GtkWidget* window, WebKitWebContext* context, bool see_through) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (!see_through && opaque_views_without_compositor())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  static constexpr GdkRGBA kClear{0, 0, 0, 0};
  static constexpr GdkRGBA kPageBackground{11.0 / 255, 14.0 / 255, 19.0 / 255, 1.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), see_through ? &kClear : &kPageBackground);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  return view;
}

int layout_floor(bool dashboard_shown) {
  g_object_set(gtk_settings_get_default(), "gtk-overlay-scrolling", FALSE, nullptr);
  // Its own folders, as the shell's context has, beside the bench's scratch home.
  const std::string data = std::string(g_get_user_data_dir()) + "/webkit_floor";
  const std::string cache = std::string(g_get_user_cache_dir()) + "/webkit_floor";
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  const gchar* languages[] = {"en-US", nullptr};
  webkit_web_context_set_preferred_languages(context, languages);

  Layout layout;
  layout.dashboard_shown = dashboard_shown;

  layout.pill = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* pill = GTK_WINDOW(layout.pill);
  gtk_window_set_default_size(pill, 220, 50);
  gtk_window_set_decorated(pill, FALSE);
  GdkGeometry fixed{};
  fixed.min_width = fixed.max_width = 220;
  fixed.min_height = fixed.max_height = 50;
  gtk_window_set_geometry_hints(pill, nullptr, &fixed, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_keep_above(pill, TRUE);
  gtk_window_set_skip_taskbar_hint(pill, TRUE);
  gtk_window_set_skip_pager_hint(pill, TRUE);
  gtk_window_set_accept_focus(pill, FALSE);
  gtk_window_set_focus_on_map(pill, FALSE);
  GdkScreen* screen = gtk_widget_get_screen(layout.pill);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  const bool see_through = rgba != nullptr && gdk_screen_is_composited(screen);
  if (see_through) {
    gtk_widget_set_visual(layout.pill, rgba);
    gtk_widget_set_app_paintable(layout.pill, TRUE);
  }
  GtkWidget* pill_view = add_view(layout.pill, context, see_through);
  g_signal_connect(pill_view, "load-changed", G_CALLBACK(on_pill_loaded), &layout);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(pill_view),
                            "<!doctype html><html style=\"background: transparent\"><p>One line of text.</p></html>",
                            "about:blank");

  layout.dashboard = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* dashboard = GTK_WINDOW(layout.dashboard);
  gtk_window_set_default_size(dashboard, 1024, 700);
  gtk_window_set_decorated(dashboard, FALSE);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #0b0e13; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(layout.dashboard), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  GtkWidget* dashboard_view = add_view(layout.dashboard, context, false);
  g_signal_connect(dashboard_view, "load-changed", G_CALLBACK(on_dashboard_loaded), &layout);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(dashboard_view), "<!doctype html><p>One line of text.</p>", "about:blank");

  gtk_widget_show(layout.pill);
  if (dashboard_shown) gtk_widget_show(layout.dashboard);
  g_unix_signal_add(SIGUSR1, on_hide, &layout);
  g_unix_signal_add(SIGTERM, on_quit, nullptr);
  g_unix_signal_add(SIGINT, on_quit, nullptr);
  layout.limit = g_timeout_add_seconds(30, give_up, nullptr);
  gtk_main();
  gtk_widget_destroy(layout.dashboard);
  gtk_widget_destroy(layout.pill);
  g_object_unref(context);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The painting the application chooses for its views (prefer_cpu_painting in desktop_shell.hpp).
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  gtk_init(&argc, &argv);
  bool layout = false;
  bool dashboard_hidden = false;
  bool again = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--layout") == 0) {
      layout = true;
    } else if (std::strcmp(argv[i], "--dashboard-hidden") == 0) {
      dashboard_hidden = true;
    } else if (std::strcmp(argv[i], "--again") == 0) {
      again = true;
    } else {
      std::fprintf(stderr, "usage: webkit_floor [--again | --layout [--dashboard-hidden]]\n");
      return 2;
    }
  }
  return layout ? layout_floor(!dashboard_hidden) : start_floor(again);
}
