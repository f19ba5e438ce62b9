// A small program around the tray for the system test: it shows our tray icon and writes what reaches
// the application, one line each, to the file named by its argument:
//   "setup ok" | "setup failed: <text>"   the icon was built (or not)
//   "show_dashboard"                      "Open Dashboard" reached the application
//   "quit"                                "Quit Zandrel" reached the application's quit routine
//   "Tray icon: …" | "Tray menu: …"       the tray's own log line for a click or a menu item, so the
//                                         test sees which path opened the dashboard
// Quitting removes the tray (as the quit routine does), removes it twice more (as the exit request and
// the exit event do) and ends with status 0. SIGTERM ends it as well.

#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "base/log.hpp"
#include "platform/main_loop.hpp"
#include "shell/gtk/tray.hpp"

#include <glib-unix.h>

namespace {

FILE* out = nullptr;

void note(const std::string& line) {
  std::fprintf(out, "%s\n", line.c_str());
  std::fflush(out);
}

gboolean quit_loop(gpointer) noexcept {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

struct Actions final : zandrel::shell::TrayActions {
  zandrel::Status show_dashboard() override {
    note("show_dashboard");
    return zandrel::ok();
  }
  void quit() override {
    note("quit");
    tray->remove();
    g_idle_add(quit_loop, nullptr);
  }
  zandrel::shell::Tray* tray = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  out = std::fopen(argv[1], "w");
  if (out == nullptr) return 2;
  gtk_init(&argc, &argv);
  zandrel::log::init_from_env();
  zandrel::log::add_hook([](const zandrel::log::Record& record) {
    if (record.target != zandrel::shell::kTrayLogTarget) return;
    if (record.message.starts_with("Tray icon:") || record.message.starts_with("Tray menu:"))
      note(std::string(record.message));
  });
  g_unix_signal_add(SIGTERM, quit_loop, nullptr);

  auto main_loop = zandrel::platform::create_main_loop_executor();
  Actions actions;
  {
    zandrel::shell::Tray tray(actions, *main_loop);
    actions.tray = &tray;
    auto built = tray.setup();
    note(built ? std::string("setup ok") : "setup failed: " + built.error().text());
    if (built) gtk_main();
    main_loop->close();
    tray.remove();
    tray.remove();
  }
  std::fclose(out);
  return 0;
}
