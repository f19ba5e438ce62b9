/*
 * Carries out window and monitor requests on GTK 3, converting between the physical pixels its
 * callers use and the application pixels GTK takes. Operations on a window look it up by label
 * first. Moves and resizes note what was asked in the window's pending geometry, and the position,
 * size and monitor queries read that note before they turn to GTK, so calls in quick succession
 * build on one another. The constructor hooks the host into the shell's drags and the dashboard's
 * close request, and the destructor takes those hooks out again while the shell still exists.
 */
#include "shell/gtk/window_host.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "base/c_callback.hpp"
#include "shell/app_info.hpp"
#include "shell/gtk/page_window.hpp"

namespace zandrel::shell {

namespace {

// The constructor and the destructor both walk this list, so a label added here has its placement
// hooks set and cleared alike.
constexpr std::array<std::string_view, 2> kLabels{kMainWindow, kDashboardWindow};

// The product is formed in 64 bits before it is narrowed, so a large coordinate cannot overflow
// int on the way.
std::int32_t physical(int application_pixels, int scale) {
  return widget_geometry::saturate32(std::int64_t{application_pixels} * scale);
}

// `scale` must be at least 1. At scale 2, 101 becomes 51, and -101 becomes -50, because integer
// division toward zero already rounds a negative value up.
int application(std::int64_t physical_pixels, int scale) {
  // GTK takes application pixels; a physical size that is not a multiple of the scale rounds up, so
  // the page is never clipped.
  const std::int64_t v = physical_pixels >= 0 ? (physical_pixels + scale - 1) / scale : physical_pixels / scale;
  return widget_geometry::saturate32(v);
}

// The floor of 1 protects the divisions by the scale in application() and set_input_area().
int scale_of(const PageWindow& w) { return std::max(gtk_widget_get_scale_factor(w.widget()), 1); }

// A monitor that GDK places at x 1920 with 1920 by 1080 application pixels and scale 2 comes out
// at x 3840 with 3840 by 2160 physical pixels.
platform::Monitor monitor_of(GdkMonitor* monitor) {
  GdkRectangle r{};
  gdk_monitor_get_geometry(monitor, &r);
  const int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
  platform::Monitor m;
  m.x = physical(r.x, scale);
  m.y = physical(r.y, scale);
  // Held at 0 before the cast, since a negative width would wrap round to a huge unsigned one.
  m.width = static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t{r.width} * scale, 0));
  m.height = static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t{r.height} * scale, 0));
  m.scale_factor = scale;
  if (const char* model = gdk_monitor_get_model(monitor); model != nullptr && *model != '\0') m.name = model;
  return m;
}

// Carries the callback through GObject's untyped data pointer. The signal connection owns it once
// show_notice has connected the handler.
struct NoticeAnswer {
  std::function<void(bool)> answer;
};

void on_notice_response(GtkDialog* dialog, gint response, gpointer data) noexcept {
  guard_c_callback("notice answer", [&] {
    // Taken out before the dialog goes, because the holder belongs to the dialog's signal
    // connection. The callback then runs with the box already gone, and anything but the OK
    // response, such as closing the box, counts as not accepted.
    auto answer = std::exchange(static_cast<NoticeAnswer*>(data)->answer, nullptr);
    gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `data`
    if (answer) answer(response == GTK_RESPONSE_OK);
  });
}

// GObject calls this when it drops the connection, so the holder is freed even if the dialog is
// destroyed without a response; the callback is then not called.
void free_notice_answer(gpointer data, GClosure*) noexcept { delete static_cast<NoticeAnswer*>(data); }

}  // namespace

GtkWindowHost::GtkWindowHost(DesktopShell& shell, EventSink& events, Clock& clock,
                             storage::config_state::ConfigState* config, WindowCommandHooks hooks)
    : shell_(shell), commands_(*this, *this, events, clock, config, std::move(hooks)) {
  for (const std::string_view label : kLabels) {
    // A label without a window gets no hooks. The hooks themselves use page_window(label) without
    // a null check and rely on this test.
    if (shell_.page_window(label) == nullptr) continue;
    // A drag starts from the place asked last and lands through this host, like every other move.
    shell_.set_placement(label, {[this, label]() -> std::optional<DesktopShell::RootPoint> {
                                   const auto at = outer_position(label);
                                   if (!at) return std::nullopt;
                                   const int scale = scale_of(*shell_.page_window(label));
                                   // Drags work in application pixels, the host in physical ones.
                                   // Positions stored by set_position are whole multiples of the
                                   // scale, so this division brings back the point GTK was given.
                                   return DesktopShell::RootPoint{application(at->x, scale), application(at->y, scale)};
                                 },
                                 [this, label](DesktopShell::RootPoint to) {
                                   const int scale = scale_of(*shell_.page_window(label));
                                   (void)set_position(label, Point{physical(to.x, scale), physical(to.y, scale)});
                                 }});
  }
  shell_.set_close_handler(kDashboardWindow, [this] { commands_.on_dashboard_close_requested(); });
}

// The hooks hold `this`; left in place, the next drag or close request would call into a destroyed
// host.
GtkWindowHost::~GtkWindowHost() {
  shell_.set_close_handler(kDashboardWindow, nullptr);
  for (const std::string_view label : kLabels) shell_.set_placement(label, {});
}

Result<PageWindow*> GtkWindowHost::find(std::string_view label) const {
  PageWindow* window = shell_.page_window(label);
  if (window == nullptr) return fail("Window not found");
  return window;
}

bool GtkWindowHost::exists(std::string_view label) { return find(label).has_value(); }

Result<bool> GtkWindowHost::is_visible(std::string_view label) {
  ZN_TRY_ASSIGN(PageWindow* win, find(label));
  return gtk_widget_get_visible(win->widget()) != FALSE;
}

// True while GTK counts the window as visible but its PageWindow still reports the map as
// outstanding. A hidden window gives false whatever the PageWindow says.
Result<bool> GtkWindowHost::map_pending(std::string_view label) {
  ZN_TRY_ASSIGN(PageWindow* win, find(label));
  return gtk_widget_get_visible(win->widget()) != FALSE && win->map_pending();
}

Status GtkWindowHost::show(std::string_view label) {
  ZN_TRY_ASSIGN(PageWindow* win, find(label));
  gtk_widget_show(win->widget());
  return ok();
}

Status GtkWindowHost::hide(std::string_view label) {
  ZN_TRY_ASSIGN(PageWindow* win, find(label));
  // A window that is already hidden keeps its pending position untouched.
  if (!gtk_widget_get_visible(win->widget())) return ok();
  // GTK forgets where a window was once it is hidden and would place it again by its placement policy
  // (the screen's centre) when it is shown next: it is asked back to the place it leaves.
  const auto at = outer_position(label);
  gtk_widget_hide(win->widget());
  // This also leaves a pending position behind, which outer_position can answer with while the
  // window is hidden. If the place could not be read, the hide still succeeds.
  if (at) (void)set_position(label, *at);
  return ok();
}

Status GtkWindowHost::focus(std::string_view label) {
  ZN_TRY_ASSIGN(PageWindow* win, find(label));
  GtkWindow* window = GTK_WINDOW(win->widget());
  // The pill never takes the focus; presenting it would only raise it.
  if (gtk_window_get_accept_focus(window)) gtk_window_present(window);
  return ok();
}

// A pending position wins over GTK's, which may still be the one from before the move. It is
// already in physical pixels, so only GTK's answer is scaled.
Result<NativeWindows::Point> GtkWindowHost::outer_position(std::string_view label) {
  ZN_TRY_ASSIGN(PageWindow* win, find(label));
  if (win->geometry().pending_position) return *win->geometry().pending_position;
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(win->widget()), &x, &y);
  const int scale = scale_of(*win);
  return Point{physical(x, scale), physical(y, scale)};
}

Result<NativeWindows::Size> GtkWindowHost::outer_size(std::string_view label) {
  ZN_TRY_ASSIGN(PageWindow* win, find(label));
  if (win->geometry().pending_size) return *win->geometry().pending_size;
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(win->widget()), &w, &h);
  const int scale = scale_of(*win);
  return Size{static_cast<std::uint32_t>(std::max(w, 0) * scale), static_cast<std::uint32_t>(std::max(h, 0) * scale)};
}

// Sizes round up to whole application pixels and stay at 1 or more, as GTK takes no empty window.
// At scale 2 a width of 301 becomes 151, and 302 is what outer_size reads back.
Status GtkWindowHost::set_size(std::string_view label, Size size) {
  ZN_TRY_ASSIGN(PageWindow* win, find(label));
  const int scale = scale_of(*win);
  const int w = std::max(application(size.width, scale), 1);
  const int h = std::max(application(size.height, scale), 1);
  GtkWindow* window = GTK_WINDOW(win->widget());
  if (label == kMainWindow) {
    // The pill is held at exactly its size (see desktop_shell.cpp); the hints move with it.
    GdkGeometry geometry{};
    // Minimum and maximum are equal, so the hints must change with every resize; GTK would
    // otherwise hold the window to the former size.
    geometry.min_width = geometry.max_width = w;
    geometry.min_height = geometry.max_height = h;
    gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gtk_window_resize(window, w, h);
  // Records the rounded size rather than the caller's, so that a reader computes from what GTK was
  // really asked for.
  win->geometry().pending_size = Size{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
  return ok();
}

Status GtkWindowHost::set_position(std::string_view label, Point position) {
  ZN_TRY_ASSIGN(PageWindow* win, find(label));
  const int scale = scale_of(*win);
  const int x = application(position.x, scale), y = application(position.y, scale);
  gtk_window_move(GTK_WINDOW(win->widget()), x, y);
  // Stored after rounding, like the size: x 45 at scale 2 is sent as 23 and read back as 46.
  win->geometry().pending_position = Point{physical(x, scale), physical(y, scale)};
  return ok();
}

Result<double> GtkWindowHost::scale_factor(std::string_view label) {
  ZN_TRY_ASSIGN(PageWindow* win, find(label));
  return static_cast<double>(scale_of(*win));
}

Result<std::optional<NativeWindows::Monitor>> GtkWindowHost::current_monitor(std::string_view label) {
  ZN_TRY_ASSIGN(PageWindow* win, find(label));
  GdkDisplay* display = gtk_widget_get_display(win->widget());
  GdkWindow* window = gtk_widget_get_window(win->widget());
  GdkMonitor* monitor = nullptr;
  // GDK picks the monitor from the window's known geometry, which is out of date while a move is
  // pending.
  if (window != nullptr && win->geometry().pending_position == std::nullopt) {
    monitor = gdk_display_get_monitor_at_window(display, window);
  } else {
    // Not realized yet, or moved and not yet reported: the monitor under the window's centre.
    ZN_TRY_ASSIGN(const Point p, outer_position(label));
    ZN_TRY_ASSIGN(const Size s, outer_size(label));
    const int scale = scale_of(*win);
    // The centre is found in physical pixels and then converted: x 3000 with width 400 at scale 2
    // gives 3200, so GDK is asked about 1600. The sum is 64-bit, so a window near the end of the
    // range does not overflow it.
    monitor = gdk_display_get_monitor_at_point(display, application(p.x + std::int64_t{s.width} / 2, scale),
                                               application(p.y + std::int64_t{s.height} / 2, scale));
  }
  // Finding no monitor is a success with an empty value, distinct from the failure for an unknown
  // label.
  if (monitor == nullptr) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_of(monitor));
}

Status GtkWindowHost::set_always_on_top(std::string_view label, bool on) {
  ZN_TRY_ASSIGN(PageWindow* win, find(label));
  win->set_kept_above(on);
  return ok();
}

Status GtkWindowHost::set_skip_taskbar(std::string_view label, bool skip) {
  ZN_TRY_ASSIGN(PageWindow* win, find(label));
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win->widget()), skip ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(win->widget()), skip ? TRUE : FALSE);
  return ok();
}

Status GtkWindowHost::set_input_area(std::string_view label, const std::vector<Rect>& area) {
  ZN_TRY_ASSIGN(PageWindow* win, find(label));
  GdkScreen* screen = gtk_widget_get_screen(win->widget());
  // Needs both an alpha visual on the window and a running compositor. A screen without an RGBA
  // visual returns null, which does not match the widget's visual.
  const bool see_through =
      gtk_widget_get_visual(win->widget()) == gdk_screen_get_rgba_visual(screen) && gdk_screen_is_composited(screen);
  if (area.empty() || !see_through) {
    // A null region removes the input shape, so the whole window takes input. That differs from an
    // empty region, which the loop below yields if it skips every rectangle and which lets no
    // input in.
    gtk_widget_input_shape_combine_region(win->widget(), nullptr);
    return ok();
  }
  // To application pixels, outward: a zone keeps every pixel it touches. X coordinates are 16-bit, so
  // edges beyond that range are held at its ends. GTK keeps its own copy of the region and puts it
  // back whenever the window is realized again.
  const std::int64_t scale = scale_of(*win);
  // Rounds down for left and top edges, up for right and bottom ones, on both sides of zero. At
  // scale 2, 5 gives 2 as a left edge and 3 as a right edge; -5 gives -3 and -2.
  const auto edge = [scale](std::int64_t v, bool round_up) {
    std::int64_t q = v / scale;  // toward zero
    if (v % scale != 0 && (v > 0) == round_up) q += round_up ? 1 : -1;
    return static_cast<int>(std::clamp<std::int64_t>(q, -32768, 32767));
  };
  cairo_region_t* region = cairo_region_create();
  for (const Rect& r : area) {
    const int x0 = edge(r.x, false), y0 = edge(r.y, false);
    const int x1 = edge(std::int64_t{r.x} + r.width, true), y1 = edge(std::int64_t{r.y} + r.height, true);
    // Happens, for example, to a rectangle wholly past the clamp: at scale 1 one starting at x
    // 40000 has both edges at 32767.
    if (x1 <= x0 || y1 <= y0) continue;
    const cairo_rectangle_int_t rect{x0, y0, x1 - x0, y1 - y0};
    cairo_region_union_rectangle(region, &rect);
  }
  gtk_widget_input_shape_combine_region(win->widget(), region);
  cairo_region_destroy(region);
  return ok();
}

Status GtkWindowHost::create_dashboard() {
  // The shell builds the dashboard with the pill and a close only hides it, so it is never missing
  // while the shell runs.
  return fail("Window not found");
}

// Returns as soon as the box is presented; the answer comes later from the main loop through
// on_notice_response.
void GtkWindowHost::show_notice(const Notice& notice, std::function<void(bool accepted)> answer) {
  // The message goes in as an argument of "%s", so a percent sign in it is shown as it is.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, static_cast<GtkDialogFlags>(0), GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                             notice.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), notice.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), notice.dismiss.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), notice.accept.c_str(), GTK_RESPONSE_OK);
  // Enter dismisses the notice unless the user moves to the other button.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_notice_response), new NoticeAnswer{std::move(answer)},
                        free_notice_answer, static_cast<GConnectFlags>(0));
  if (notice.near) {
    // Left to itself the window manager opened the box in the screen's middle, on the pill and far
    // from the button that was pressed. Placed before it maps, so the window manager takes the place.
    const widget_geometry::Rect& near = *notice.near;
    // If the monitors cannot be listed, or none is found for the centre of `near`, the box is
    // still placed, with scale 1 and no monitor given to notice_position.
    const auto monitors = list();
    const platform::Monitor* under =
        monitors ? widget_geometry::monitor_at(*monitors, near.x + std::int64_t{near.width} / 2, near.y + std::int64_t{near.height} / 2)
                 : nullptr;
    const std::optional<platform::Monitor> on = under != nullptr ? std::optional<platform::Monitor>(*under) : std::nullopt;
    const int scale = on ? std::max(static_cast<int>(on->scale_factor), 1) : 1;
    GtkRequisition natural{};
    // The box is not mapped yet and has no real size, so its natural size stands in. It is in
    // application pixels: 300 by 120 at scale 2 counts as 600 by 240.
    gtk_widget_get_preferred_size(dialog, nullptr, &natural);
    const Point at = widget_geometry::notice_position(
        near, Size{static_cast<std::uint32_t>(std::max(natural.width, 1) * scale), static_cast<std::uint32_t>(std::max(natural.height, 1) * scale)},
        on);
    gtk_window_move(GTK_WINDOW(dialog), application(at.x, scale), application(at.y, scale));
  }
  // Also shows the dialog, which has been kept hidden until its position was set.
  gtk_window_present(GTK_WINDOW(dialog));
}

Result<std::vector<platform::Monitor>> GtkWindowHost::list() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("no display", ErrorKind::Unavailable);
  std::vector<platform::Monitor> out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i)
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_of(m));
  return out;
}

Result<std::optional<platform::Monitor>> GtkWindowHost::primary() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("no display", ErrorKind::Unavailable);
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  // A display may have no primary monitor set, which is an empty result and no error.
  if (m == nullptr) return std::optional<platform::Monitor>();
  return std::optional<platform::Monitor>(monitor_of(m));
}

Result<platform::ScreenPoint> GtkWindowHost::pointer() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("no display", ErrorKind::Unavailable);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* device = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (device == nullptr) return fail("no pointer", ErrorKind::Unavailable);
  GdkScreen* screen = nullptr;
  int x = 0, y = 0;
  gdk_device_get_position(device, &screen, &x, &y);
  // The factor is that of the screen's root window, not of the monitor under the pointer.
  const int scale = screen != nullptr ? std::max(gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)), 1) : 1;
  return platform::ScreenPoint{physical(x, scale), physical(y, scale)};
}

}  // namespace zandrel::shell
