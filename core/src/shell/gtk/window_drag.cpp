#include "shell/gtk/window_drag.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// Last: Xlib's macros would clash with our names.
#include <gdk/gdkx.h>

namespace zandrel::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How often the pointer is read while the window manager moves the window, how long a move may last,
// and how long the window manager has to put the window where the button came up.
constexpr auto kPollInterval = 20ms;
constexpr auto kMoveLimit = std::chrono::minutes(10);
constexpr auto kLandingLimit = 2s;
constexpr auto kReleaseLimit = 500ms;
constexpr long kMoveResizeCancel = 11;  // _NET_WM_MOVERESIZE_CANCEL

RootPoint pointer_of(GtkWidget* widget, GdkModifierType& mask) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(widget));
  RootPoint at;
  gdk_window_get_device_position(root, gdk_seat_get_pointer(seat), &at.x, &at.y, &mask);
  return at;
}

// Where the window manager shows the window (its frame's corner), asked of the X server.
RootPoint place_of(GtkWidget* window) {
  RootPoint at;
  gtk_window_get_position(GTK_WINDOW(window), &at.x, &at.y);
  return at;
}

// Where the window was asked to stand last, which the window manager may not have done yet.
RootPoint asked_place_of(const PageWindow& w) {
  if (w.placement().asked)
    if (const auto asked = w.placement().asked()) return *asked;
  return place_of(w.widget());
}

void move(const PageWindow& w, RootPoint to) {
  if (w.placement().move)
    w.placement().move(to);
  else
    gtk_window_move(w.window(), to.x, to.y);
}

// The window manager takes the button's release with its grab, so the view would hold the button down
// for good and its page would not take the next press for one: the view is told the button is up.
void release_in_view(const PageWindow& w, RootPoint at) {
  GtkWidget* view = GTK_WIDGET(w.view());
  GdkWindow* target = gtk_widget_get_window(view);
  if (target == nullptr) return;
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(target, &origin_x, &origin_y);
  GdkEvent* event = gdk_event_new(GDK_BUTTON_RELEASE);
  event->button.window = GDK_WINDOW(g_object_ref(target));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = at.x - origin_x;
  event->button.y = at.y - origin_y;
  event->button.x_root = at.x;
  event->button.y_root = at.y;
  event->button.state = GDK_BUTTON1_MASK;
  event->button.button = GDK_BUTTON_PRIMARY;
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view))));
  gtk_widget_event(view, event);
  gdk_event_free(event);  // drops the window's reference
}

// A move the window manager began after the button had come up waits for a release that never comes,
// and the window would follow the pointer until the next click: it is cancelled once the button is up.
// A move that has ended takes no notice.
void cancel_move(GtkWidget* window, RootPoint at) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (!GDK_IS_X11_DISPLAY(display) || gdk_window == nullptr) return;
  const int scale = gdk_window_get_scale_factor(gdk_window);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = gdk_x11_window_get_xid(gdk_window);
  event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_MOVERESIZE");
  event.xclient.format = 32;
  event.xclient.data.l[0] = long{at.x} * scale;
  event.xclient.data.l[1] = long{at.y} * scale;
  event.xclient.data.l[2] = kMoveResizeCancel;
  event.xclient.data.l[3] = 1;  // the primary button
  event.xclient.data.l[4] = 1;  // asked by an application
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(window));
  XSendEvent(gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(root), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  gdk_display_flush(display);
}

// One move of a window, from the page's request to its answer.
struct Drag {
  std::weak_ptr<PageWindow> window;
  std::weak_ptr<platform::MainLoopExecutor> loop;
  CommandSink::Reply reply;
  RootPoint grab;  // where the move is anchored
  RootPoint from;  // the window's place as the move began: where it was asked to stand
  RootPoint shown;  // and where the window manager showed it then
  Clock::time_point deadline;
  bool awaiting_release = false;  // the button is up, and its release still on its way to the view
  std::optional<RootPoint> landing;  // where the window is being put, once the button is up
  RootPoint left_from;  // the window's place when it was asked there
};

void poll(const std::shared_ptr<Drag>& drag);

void answer(Drag& drag) {
  if (auto reply = std::exchange(drag.reply, nullptr)) reply(true, "null");
}

// Puts the window where the button came up at `release`, grab offset kept, and answers once the window
// manager shows it there, or somewhere else of its choosing (a place kept on the screen).
void land(const std::shared_ptr<Drag>& drag, PageWindow& w, RootPoint release) {
  drag->awaiting_release = false;
  const RootPoint target{drag->from.x + release.x - drag->grab.x, drag->from.y + release.y - drag->grab.y};
  const RootPoint now = place_of(w.widget());
  if (now == target) return answer(*drag);
  move(w, target);
  drag->landing = target;
  drag->left_from = now;
  drag->deadline = Clock::now() + kLandingLimit;
  poll(drag);
}

// The window manager's move has ended with the button coming up at `at`.
void end_move(const std::shared_ptr<Drag>& drag, PageWindow& w, RootPoint at) {
  cancel_move(w.widget(), at);
  if (w.view() != nullptr) release_in_view(w, at);
  // The window manager's move follows every motion it sees; a window still in its place saw none (the
  // button came up as the move began).
  if (place_of(w.widget()) == drag->shown) return land(drag, w, at);
  answer(*drag);
}

// Lands the window where the view saw the button come up; with the release not seen by the bound, where
// the pointer is.
void land_at_release(const std::shared_ptr<Drag>& drag, PageWindow& w) {
  const auto& press = w.press();
  const bool ours = press && press->used && press->grab == drag->grab;
  if (ours && press->released) return land(drag, w, *press->released);
  if (ours && Clock::now() < drag->deadline) return poll(drag);
  GdkModifierType mask{};
  land(drag, w, pointer_of(w.widget(), mask));
}

void step(const std::shared_ptr<Drag>& drag) {
  const auto window = drag->window.lock();
  if (!window) return;  // the shell has ended, and its pages with it
  PageWindow& w = *window;
  if (drag->awaiting_release) return land_at_release(drag, w);
  if (drag->landing) {
    const RootPoint now = place_of(w.widget());
    if (now == *drag->landing || now != drag->left_from || Clock::now() >= drag->deadline) return answer(*drag);
    return poll(drag);
  }
  GdkModifierType mask{};
  const RootPoint at = pointer_of(w.widget(), mask);
  if ((mask & GDK_BUTTON1_MASK) == 0) return end_move(drag, w, at);
  if (Clock::now() < drag->deadline) return poll(drag);
  answer(*drag);  // the move outlasted its bound; the window manager ends it
}

// The next look at the drag, a poll's time from now. A job that the closing loop destroys unrun takes
// the drag and its answer with it.
void poll(const std::shared_ptr<Drag>& drag) {
  if (drag->window.expired()) return;
  if (const auto loop = drag->loop.lock()) (void)loop->try_post_after(kPollInterval, [drag] { step(drag); });
}

}  // namespace

void start_window_drag(const std::shared_ptr<PageWindow>& window,
                       const std::shared_ptr<platform::MainLoopExecutor>& loop, CommandSink::Reply reply) {
  PageWindow& w = *window;
  const auto& press = w.press();
  GdkModifierType mask{};
  const RootPoint at = pointer_of(w.widget(), mask);
  const bool held = (mask & GDK_BUTTON1_MASK) != 0;
  // The press this drag began with: still held, or come up since (its release may still be on its way
  // to the view). A press that came up while the button is held again began elsewhere, and one press
  // serves one drag: a request that comes late, after a newer press has been used, finds none.
  const bool pressed_here = press && !press->used && !(held && press->released);
  if (!pressed_here && !held) return reply(true, "null");  // nothing to move
  auto drag = std::make_shared<Drag>();
  drag->window = window;
  drag->loop = loop;
  drag->reply = std::move(reply);
  drag->grab = pressed_here ? press->grab : at;
  drag->from = asked_place_of(w);
  drag->shown = place_of(w.widget());
  drag->deadline = Clock::now() + kMoveLimit;
  if (pressed_here) w.use_press();
  if (!held) {
    // The button came up before the page asked.
    drag->awaiting_release = true;
    drag->deadline = Clock::now() + kReleaseLimit;
    return land_at_release(drag, w);
  }
  gtk_window_begin_move_drag(w.window(), 1, drag->grab.x, drag->grab.y, GDK_CURRENT_TIME);
  poll(drag);
}

}  // namespace zandrel::shell
