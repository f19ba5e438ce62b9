// A small program around the desktop shell for the system test: both windows with the embedded UI, a
// command sink that answers `get_window_label` and refuses everything else, and a text window that
// holds the focus. It writes what it observes, one line each, to the file named by its argument:
//   "invoke <window> <command>"   a page called an application command
//   "inline-script <window> <ran|blocked>"  whether an injected inline script ran in the loaded page
//   "text-window <X id>"          the focused text window
// It runs until SIGTERM.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "shell/embedded_assets.hpp"
#include "shell/gtk/desktop_shell.hpp"

#include <gdk/gdkx.h>
#include <glib-unix.h>

namespace {

FILE* out = nullptr;

void note(const std::string& line) {
  std::fprintf(out, "%s\n", line.c_str());
  std::fflush(out);
}

struct Sink final : zandrel::shell::CommandSink {
  void invoke(std::string name, std::string, std::string label, Reply reply) override {
    note("invoke " + label + " " + name);
    if (name == "get_window_label") return reply(true, zandrel::shell::json_text(label));
    reply(false, zandrel::shell::json_text("Command " + name + " not found"));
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

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_evaluate_javascript(view, kInlineCheck, -1, nullptr, nullptr, nullptr, on_checked, data);
}

gboolean quit(gpointer) noexcept {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  out = std::fopen(argv[1], "w");
  if (out == nullptr) return 2;
  gtk_init(&argc, &argv);
  g_unix_signal_add(SIGTERM, quit, nullptr);

  Sink sink;
  auto shell = zandrel::shell::DesktopShell::create(zandrel::shell::embedded_web_assets(), sink);
  if (!shell) {
    std::fprintf(stderr, "shell: %s\n", shell.error().text().c_str());
    return 1;
  }
  Probe probes[] = {{"main"}, {"dashboard"}};
  for (auto& p : probes) g_signal_connect((*shell)->view(p.label), "load-changed", G_CALLBACK(on_load), &p);

  // A text window of ours, mapped after the dashboard so the window manager gives it the focus.
  GtkWidget* text = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(text), "probe text");
  gtk_container_add(GTK_CONTAINER(text), gtk_entry_new());
  gtk_widget_show_all(text);
  gtk_window_present(GTK_WINDOW(text));
  note("text-window " + std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(text))));

  gtk_main();
  shell->reset();
  gtk_widget_destroy(text);
  std::fclose(out);
  return 0;
}
