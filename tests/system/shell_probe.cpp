// A small program around the desktop shell for the system test: both windows with the embedded UI, the
// command dispatcher with the settings (in the file named by its second argument) and the window
// commands on the GTK shell, and a text window that holds the focus. It writes what it observes, one
// line each, to the file named by its first argument:
//   "invoke <window> <command> <arguments>"  a page called an application command
//   "answer <window> <command> <ok|error> <json>"  what the command answered
//   "inline-script <window> <ran|blocked>"  whether an injected inline script ran in the loaded page
//   "text-window <X id>"          the focused text window
//   "scrollbar-gutter <window> <reserved|ignored>"  whether a scrollbar gutter takes room in the page
//   "policy-violations <window> <none|directive URL|…>"  what the page policy refused once fonts loaded
//   "bridge-handler <window> <hidden|reachable>"  whether the page's own script world sees the bridge's
//                                 message handler (frames run in that world too)
//   "load <window> <started|committed>"  a view's page load started, or was committed
//   "view-running dashboard no"   the shell counts the dashboard's view as not running (SIGUSR1 ended
//                                 its web process)
//   "view-rebuilt dashboard by the shell"  the shell made that view again by itself
//   "rebuild <window> <ok|not-found|error>"  what rebuilding the view of a window gave
//   "quit"                        the close-to-tray notice's quit button was chosen
// It runs until SIGTERM, or until quit.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "base/clock.hpp"
#include "base/executor.hpp"
#include "commands/dispatcher.hpp"
#include "commands/services.hpp"
#include "platform/main_loop.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/gtk/desktop_shell.hpp"
#include "shell/gtk/window_host.hpp"
#include "storage/config_state.hpp"

#include <gdk/gdkx.h>
#include <glib-unix.h>

namespace {

FILE* out = nullptr;

void note(const std::string& line) {
  std::fprintf(out, "%s\n", line.c_str());
  std::fflush(out);
}

struct Sink final : zandrel::shell::CommandSink {
  zandrel::commands::Dispatcher* dispatcher = nullptr;

  void invoke(std::string name, zandrel::json::Value args, std::string label, Reply reply) override {
    note("invoke " + label + " " + name + " " + zandrel::json::to_string(args));
    auto answer = [label, name, reply = std::move(reply)](zandrel::commands::Reply r) {
      note("answer " + label + " " + name + (r.ok ? " ok " : " error ") + r.json);
      reply(r.ok, std::move(r.json));
    };
    // The models area is not part of this probe: a model on disk lets the pill page show the full
    // widget, which sizes its window to its content.
    if (name == "any_model_downloaded") return answer({true, "true"});
    if (dispatcher == nullptr || !dispatcher->invoke(zandrel::commands::Request(name, zandrel::commands::ParsedArgs{std::move(args)}, label, std::move(answer))))
      note("answer " + label + " " + name + " unknown");
  }
};

struct Probe {
  std::string label;
};

constexpr const char* kInlineCheck =
    "(() => { const s = document.createElement('script'); s.textContent = 'window.__probeInline = true';"
    " document.head.appendChild(s); return window.__probeInline === true ? 'ran' : 'blocked'; })()";

void on_checked(GObject* view, GAsyncResult* result, gpointer data) noexcept {
  auto* probe = static_cast<Probe*>(data);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value == nullptr) return;
  gchar* text = jsc_value_to_string(value);
  note("inline-script " + probe->label + " " + text);
  g_free(text);
  g_object_unref(value);
}

// A box that does not overflow: with a stable gutter its content is narrower than the box only when
// scrollbars take room.
constexpr const char* kGutterCheck =
    "(() => { const d = document.createElement('div');"
    " d.style.cssText = 'position:absolute;width:300px;height:100px;overflow-y:auto;scrollbar-gutter:stable';"
    " document.body.appendChild(d); const w = d.clientWidth; d.remove();"
    " return w < 300 ? 'reserved' : 'ignored'; })()";

// Collects what the page policy refuses, from the first moment of every page.
constexpr const char* kViolationWatch =
    "window.__probeViolations = []; document.addEventListener('securitypolicyviolation',"
    " e => window.__probeViolations.push(e.effectiveDirective + ' ' + e.blockedURI));";

// Leaves out the refusal of the probe's own inline script (kInlineCheck).
constexpr const char* kViolationReport =
    "await document.fonts.ready; for (let i = 0; i < 2; ++i) await new Promise(r => setTimeout(r, 0));"
    " const v = (window.__probeViolations || []).filter(e => e !== 'script-src-elem inline');"
    " return v.length ? v.join('|') : 'none';";

void on_gutter(GObject* view, GAsyncResult* result, gpointer data) noexcept {
  auto* probe = static_cast<Probe*>(data);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value == nullptr) return;
  gchar* text = jsc_value_to_string(value);
  note("scrollbar-gutter " + probe->label + " " + text);
  g_free(text);
  g_object_unref(value);
}

void on_violations(GObject* view, GAsyncResult* result, gpointer data) noexcept {
  auto* probe = static_cast<Probe*>(data);
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value == nullptr) return;
  gchar* text = jsc_value_to_string(value);
  note("policy-violations " + probe->label + " " + text);
  g_free(text);
  g_object_unref(value);
}

// The page's script world: the bridge's handler lives in a world of its own.
constexpr const char* kHandlerCheck =
    "(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zandrel) ? 'reachable' : 'hidden'";

void on_handler_checked(GObject* view, GAsyncResult* result, gpointer data) noexcept {
  auto* probe = static_cast<Probe*>(data);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value == nullptr) return;
  gchar* text = jsc_value_to_string(value);
  note("bridge-handler " + probe->label + " " + text);
  g_free(text);
  g_object_unref(value);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
  if (event == WEBKIT_LOAD_STARTED) note("load " + static_cast<Probe*>(data)->label + " started");
  if (event == WEBKIT_LOAD_COMMITTED) note("load " + static_cast<Probe*>(data)->label + " committed");
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_evaluate_javascript(view, kHandlerCheck, -1, nullptr, nullptr, nullptr, on_handler_checked, data);
  webkit_web_view_evaluate_javascript(view, kInlineCheck, -1, nullptr, nullptr, nullptr, on_checked, data);
  webkit_web_view_evaluate_javascript(view, kGutterCheck, -1, nullptr, nullptr, nullptr, on_gutter, data);
  webkit_web_view_call_async_javascript_function(view, kViolationReport, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_violations, data);
}

// SIGUSR1: ends the web process of the dashboard's view, notes whether the shell counts the view as not
// running as it ends, waits until the shell has made the view again by itself, then rebuilds it once
// more through the shell's own call (and a window the shell has no configuration for), watching the
// new view's loads.
struct Rebuild {
  zandrel::shell::DesktopShell* shell = nullptr;
  Probe* probe = nullptr;
  gpointer ended = nullptr;  // the view whose process was ended, until it is destroyed
};

const char* rebuild_outcome(const zandrel::Result<void>& rebuilt) {
  if (rebuilt) return "ok";
  return rebuilt.error().is(zandrel::ErrorKind::NotFound) ? "not-found" : "error";
}

// Connected after the shell's own handler: it runs once the shell has taken the end in.
void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) noexcept {
  if (!static_cast<Rebuild*>(data)->shell->view_running("dashboard")) note("view-running dashboard no");
}

gboolean rebuild_once_back(gpointer data) noexcept {
  auto* rebuild = static_cast<Rebuild*>(data);
  if (rebuild->ended != nullptr || !rebuild->shell->view_running("dashboard")) return G_SOURCE_CONTINUE;
  note("view-rebuilt dashboard by the shell");
  note(std::string("rebuild nowhere ") + rebuild_outcome(rebuild->shell->rebuild_view("nowhere")));
  const auto rebuilt = rebuild->shell->rebuild_view("dashboard");
  if (rebuilt) g_signal_connect(rebuild->shell->view("dashboard"), "load-changed", G_CALLBACK(on_load), rebuild->probe);
  note(std::string("rebuild dashboard ") + rebuild_outcome(rebuilt));
  return G_SOURCE_REMOVE;
}

gboolean end_dashboard_process(gpointer data) noexcept {
  auto* rebuild = static_cast<Rebuild*>(data);
  WebKitWebView* view = rebuild->shell->view("dashboard");
  rebuild->ended = view;
  g_object_add_weak_pointer(G_OBJECT(view), &rebuild->ended);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_ended), rebuild);
  webkit_web_view_terminate_web_process(view);
  g_timeout_add(50, rebuild_once_back, rebuild);
  return G_SOURCE_CONTINUE;
}

gboolean quit(gpointer) noexcept {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  out = std::fopen(argv[1], "w");
  if (out == nullptr) return 2;
  gtk_init(&argc, &argv);
  g_unix_signal_add(SIGTERM, quit, nullptr);

  auto main_loop = zandrel::platform::create_main_loop_executor();
  Sink sink;
  auto shell = zandrel::shell::DesktopShell::create(zandrel::shell::embedded_web_assets(), sink, main_loop);
  if (!shell) {
    std::fprintf(stderr, "shell: %s\n", shell.error().text().c_str());
    return 1;
  }
  zandrel::storage::ConfigState config(zandrel::storage::config::Config::defaults(), argv[2]);
  zandrel::shell::WindowCommandHooks hooks;
  hooks.quit = [] {
    note("quit");
    gtk_main_quit();
  };
  auto windows = std::make_unique<zandrel::shell::GtkWindowHost>(**shell, (*shell)->bridge(),
                                                                 zandrel::SystemClock::instance(), &config,
                                                                 std::move(hooks));
  zandrel::commands::Services services;
  services.config_state = &config;
  services.events = &(*shell)->bridge();
  services.windows = &windows->commands();
  zandrel::InlineExecutor pool;
  zandrel::commands::Dispatcher dispatcher(services, pool);
  sink.dispatcher = &dispatcher;

  Probe probes[] = {{"main"}, {"dashboard"}};
  for (auto& p : probes) {
    WebKitWebView* view = (*shell)->view(p.label);
    WebKitUserScript* watch = webkit_user_script_new(kViolationWatch, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), watch);
    webkit_user_script_unref(watch);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &p);
  }

  // A text window of ours, mapped once the dashboard is (the shell shows it when its page runs), so the
  // window manager gives it the focus.
  GtkWidget* text = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(text), "probe text");
  gtk_container_add(GTK_CONTAINER(text), gtk_entry_new());
  auto show_text = +[](GtkWidget*, GdkEvent*, gpointer data) noexcept -> gboolean {
    auto* window = static_cast<GtkWidget*>(data);
    if (gtk_widget_get_visible(window)) return FALSE;
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    note("text-window " + std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window))));
    return FALSE;
  };
  g_signal_connect(GTK_WIDGET((*shell)->window("dashboard")), "map-event", G_CALLBACK(show_text), text);
  Rebuild rebuild{shell->get(), &probes[1]};
  g_unix_signal_add(SIGUSR1, end_dashboard_process, &rebuild);

  gtk_main();
  main_loop->close();
  sink.dispatcher = nullptr;
  windows.reset();
  shell->reset();
  gtk_widget_destroy(text);
  std::fclose(out);
  return 0;
}
