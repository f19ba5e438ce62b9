// The floor under the application's start time on this machine: a bare GTK window with one WebKitGTK
// view showing one line of text, painted the way the application has WebKit paint, and nothing else. Once the page has
// loaded and two animation frames have passed (the text is on the screen), it prints the wall-clock
// time in ms since the epoch, then the time its page's navigation began (the page's own clock), and
// exits. app_bench.sh starts it the way it starts the application and reads the same differences, so a
// start figure can be set against what WebKitGTK itself needs here (loading its libraries, starting its
// web process and its graphics) before any of our code runs, and a page's own steps against the
// floor's page.
//   With --again, once that page has painted, the view is dropped and a fresh one (with a fresh web
// process) made in the same window, loading the same page; then it prints only the ms from making that
// view to its page painted: the floor under a window whose view is made again in a running
// application (the dashboard shown after its web process was given back).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace {

bool again = false;
long long view_made_at = 0;
GtkWidget* window = nullptr;

long long epoch_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

gboolean give_up(gpointer) {
  std::fprintf(stderr, "webkit_floor: the page did not paint within 30 s\n");
  std::exit(1);
}

gboolean make_view_again(gpointer) noexcept;

void on_painted(GObject* view, GAsyncResult* result, gpointer) noexcept {
  g_autoptr(GError) error = nullptr;
  long long navigation = -1;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    if (jsc_value_is_number(value)) navigation = static_cast<long long>(jsc_value_to_double(value));
    g_object_unref(value);
  }
  if (again && view_made_at == 0) {
    // The first page is in: the window now gets a fresh view, and its page is timed alone.
    g_idle_add(make_view_again, nullptr);
    return;
  }
  if (again)
    std::printf("%lld\n", epoch_ms() - view_made_at);
  else
    std::printf("%lld %lld\n", epoch_ms(), navigation);
  std::fflush(stdout);
  gtk_main_quit();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) noexcept {
  if (event != WEBKIT_LOAD_FINISHED) return;
  static constexpr char kTwoFrames[] =
      "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
      "return Math.round(performance.timeOrigin);";
  webkit_web_view_call_async_javascript_function(view, kTwoFrames, -1, nullptr, nullptr, nullptr, nullptr, on_painted,
                                                 nullptr);
}

// As the shell decides (gpu_available in desktop_shell.hpp): an opaque view keeps WebKit's compositor
// only with a render node.
bool gpu_available() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

// A view as the application makes its opaque ones, loading the floor's page.
GtkWidget* make_view() {
  GtkWidget* view = webkit_web_view_new();
  if (!gpu_available())
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>One line of text.</p>", "about:blank");
  gtk_widget_show(view);
  return view;
}

gboolean make_view_again(gpointer) noexcept {
  gtk_container_remove(GTK_CONTAINER(window), gtk_bin_get_child(GTK_BIN(window)));
  view_made_at = epoch_ms();
  make_view();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  // The painting the application chooses for its opaque views (prefer_cpu_painting and gpu_available in
  // desktop_shell.hpp).
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  gtk_init(&argc, &argv);
  again = argc > 1 && std::string_view(argv[1]) == "--again";
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
  make_view();
  gtk_widget_show_all(window);
  g_timeout_add_seconds(30, give_up, nullptr);
  gtk_main();
  return 0;
}
