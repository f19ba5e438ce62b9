/*
 * Switches GTK's dark preference for the process, holding a request back while first screens are
 * pending. set records the wish, and either first_screen_painted or the timer leads to apply,
 * which consumes it.
 */
#include "shell/gtk/gtk_look.hpp"

#include <gtk/gtk.h>

#include <string_view>
#include <utility>

#include "base/log.hpp"

namespace zandrel::shell {
namespace {

constexpr std::string_view kLogTarget = "zandrel_desktop_lib::shell";

void prefer_dark(bool dark) {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean now = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
  if ((now != FALSE) == dark) return;
  const auto start = std::chrono::steady_clock::now();
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  log::debug(kLogTarget, "GTK draws in its {} look now (the switch took {} ms)", dark ? "dark" : "light", took.count());
}

}  // namespace

GtkLook::GtkLook(std::shared_ptr<platform::MainLoopExecutor> loop, std::function<bool()> first_screens_pending)
    : loop_(std::move(loop)), first_screens_pending_(std::move(first_screens_pending)) {}

void GtkLook::set(bool dark) {
  waiting_ = dark;
  if (!first_screens_pending_()) return apply();
  // A timer already running is kept, so the limit counts from the first request: set(true), then
  // set(false) 3 s later, applies light 1 s after that.
  if (!wait_.pending()) wait_ = loop_->start_timer(kLookWait, [this] { apply(); });
}

// Tests whether a request waits, not its value: a waiting light look (false) counts too.
void GtkLook::first_screen_painted() {
  if (waiting_ && !first_screens_pending_()) apply();
}

void GtkLook::apply() {
  wait_.cancel();
  if (!waiting_) return;
  const bool dark = *waiting_;
  waiting_.reset();
  prefer_dark(dark);
}

}  // namespace zandrel::shell
