#include "shell/gtk/drag_watch.hpp"

#include <utility>

#include "base/c_callback.hpp"

namespace zandrel::shell {
namespace {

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

void start_window_drag(DesktopShell::State::Window& window, CommandSink::Reply reply) {
  GdkModifierType mask{};
  gint x = 0, y = 0;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window.window));
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(window.window));
  gdk_window_get_device_position(root, gdk_seat_get_pointer(seat), &x, &y, &mask);
  if ((mask & GDK_BUTTON1_MASK) == 0) return reply(true, "null");  // nothing to move: the button is already up
  gtk_window_begin_move_drag(GTK_WINDOW(window.window), 1, x, y, GDK_CURRENT_TIME);
  // The answer is sent when the move has ended (the pill saves its position then). A move is
  // bounded to ten minutes.
  g_timeout_add(20, watch_drag, new DragWatch{window.window, std::move(reply), 30000});
}

}  // namespace zandrel::shell
