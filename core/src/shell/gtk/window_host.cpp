#include "shell/gtk/window_host.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "base/c_callback.hpp"
#include "shell/app_info.hpp"

namespace zandrel::shell {

// What was last asked of a window and what the window manager last reported, per window.
struct GtkWindowHost::Tracked {
  std::string_view label;
  GtkWidget* widget = nullptr;
  gulong configure_handler = 0;
  gulong map_handler = 0;
  gulong show_handler = 0;
  gulong hide_handler = 0;
  bool map_pending = false;  // shown, and not mapped by the window manager since
  gulong press_hook = 0;
  std::optional<bool> above;  // kept above other windows, as last asked
  std::optional<Point> pending_position;
  std::optional<Size> pending_size;
  std::optional<Point> seen_position;
  std::optional<Size> seen_size;
};

namespace {

constexpr std::array<std::string_view, 2> kLabels{kMainWindow, kDashboardWindow};

std::int32_t physical(int application_pixels, int scale) {
  return widget_geometry::saturate32(std::int64_t{application_pixels} * scale);
}

int application(std::int64_t physical_pixels, int scale) {
  // GTK takes application pixels; a physical size that is not a multiple of the scale rounds up, so
  // the page is never clipped.
  const std::int64_t v = physical_pixels >= 0 ? (physical_pixels + scale - 1) / scale : physical_pixels / scale;
  return widget_geometry::saturate32(v);
}

platform::Monitor monitor_of(GdkMonitor* monitor) {
  GdkRectangle r{};
  gdk_monitor_get_geometry(monitor, &r);
  const int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
  platform::Monitor m;
  m.x = physical(r.x, scale);
  m.y = physical(r.y, scale);
  m.width = static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t{r.width} * scale, 0));
  m.height = static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t{r.height} * scale, 0));
  m.scale_factor = scale;
  if (const char* model = gdk_monitor_get_model(monitor); model != nullptr && *model != '\0') m.name = model;
  return m;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) noexcept {
  guard_c_callback("window configure", [&] {
    auto* t = static_cast<GtkWindowHost::Tracked*>(data);
    const int scale = std::max(gtk_widget_get_scale_factor(widget), 1);
    const widget_geometry::Point position{physical(event->x, scale), physical(event->y, scale)};
    const widget_geometry::Size size{static_cast<std::uint32_t>(std::max(event->width, 0) * scale),
                                     static_cast<std::uint32_t>(std::max(event->height, 0) * scale)};
    // A reported change ends what was asked before: the window manager applied it, adjusted it, or
    // the user moved the window since.
    if (t->seen_position != position) t->pending_position.reset();
    if (t->seen_size != size) t->pending_size.reset();
    t->seen_position = position;
    t->seen_size = size;
  });
  return FALSE;
}

// A window hidden and shown again at once (surfacing does that) can reach the window manager while it
// still clears the states of the unmapped window, losing them; they are sent again once it is mapped.
gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer data) noexcept {
  guard_c_callback("window map", [&] {
    auto* t = static_cast<GtkWindowHost::Tracked*>(data);
    t->map_pending = false;
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window == nullptr) return;
    gdk_window_set_skip_taskbar_hint(window, gtk_window_get_skip_taskbar_hint(GTK_WINDOW(widget)));
    gdk_window_set_skip_pager_hint(window, gtk_window_get_skip_pager_hint(GTK_WINDOW(widget)));
    if (t->above) gdk_window_set_keep_above(window, *t->above ? TRUE : FALSE);
  });
  return FALSE;
}

// A show, by any part of the shell, waits for the window manager's map; a hide ends the wait.
void on_show(GtkWidget*, gpointer data) noexcept { static_cast<GtkWindowHost::Tracked*>(data)->map_pending = true; }
void on_hide(GtkWidget*, gpointer data) noexcept { static_cast<GtkWindowHost::Tracked*>(data)->map_pending = false; }

// WebKitGTK keeps a button's tooltip drawn after a press on the button, above a dialog the press opens;
// any press in the window takes it away (the page's next tooltip brings it back).
gboolean on_press(GSignalInvocationHint*, guint, const GValue* values, gpointer data) noexcept {
  guard_c_callback("window press", [&] {
    auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
    if (gtk_widget_get_toplevel(widget) != static_cast<GtkWindowHost::Tracked*>(data)->widget) return;
    if (!gtk_widget_get_has_tooltip(widget)) return;
    gtk_widget_set_has_tooltip(widget, FALSE);
    gtk_widget_trigger_tooltip_query(widget);
  });
  return TRUE;  // stays installed
}

struct NoticeAnswer {
  std::function<void(bool)> answer;
};

void on_notice_response(GtkDialog* dialog, gint response, gpointer data) noexcept {
  guard_c_callback("notice answer", [&] {
    auto answer = std::exchange(static_cast<NoticeAnswer*>(data)->answer, nullptr);
    gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `data`
    if (answer) answer(response == GTK_RESPONSE_OK);
  });
}

void free_notice_answer(gpointer data, GClosure*) noexcept { delete static_cast<NoticeAnswer*>(data); }

}  // namespace

GtkWindowHost::GtkWindowHost(DesktopShell& shell, EventSink& events, Clock& clock,
                             storage::config_state::ConfigState* config, WindowCommandHooks hooks)
    : shell_(shell),
      tracked_(new Tracked[kLabels.size()]),
      commands_(*this, *this, events, clock, config, std::move(hooks)) {
  for (std::size_t i = 0; i < kLabels.size(); ++i) {
    Tracked& t = tracked_[i];
    t.label = kLabels[i];
    GtkWindow* window = shell_.window(t.label);
    if (window == nullptr) continue;
    t.widget = GTK_WIDGET(window);
    t.configure_handler = g_signal_connect(t.widget, "configure-event", G_CALLBACK(on_configure), &t);
    t.map_handler = g_signal_connect(t.widget, "map-event", G_CALLBACK(on_map), &t);
    t.show_handler = g_signal_connect(t.widget, "show", G_CALLBACK(on_show), &t);
    t.hide_handler = g_signal_connect(t.widget, "hide", G_CALLBACK(on_hide), &t);
    t.press_hook = g_signal_add_emission_hook(g_signal_lookup("button-press-event", GTK_TYPE_WIDGET), 0, on_press, &t, nullptr);
    if (t.label == kMainWindow) t.above = true;  // the shell builds the pill kept above
    // A drag starts from the place asked last and lands through this host, like every other move.
    shell_.set_placement(t.label, {[this, &t]() -> std::optional<DesktopShell::RootPoint> {
                                     const auto at = outer_position(t.label);
                                     if (!at) return std::nullopt;
                                     const int scale = std::max(gtk_widget_get_scale_factor(t.widget), 1);
                                     return DesktopShell::RootPoint{application(at->x, scale), application(at->y, scale)};
                                   },
                                   [this, &t](DesktopShell::RootPoint to) {
                                     const int scale = std::max(gtk_widget_get_scale_factor(t.widget), 1);
                                     (void)set_position(t.label, Point{physical(to.x, scale), physical(to.y, scale)});
                                   }});
  }
  shell_.set_close_handler(kDashboardWindow, [this] { commands_.on_dashboard_close_requested(); });
}

GtkWindowHost::~GtkWindowHost() {
  shell_.set_close_handler(kDashboardWindow, nullptr);
  for (std::size_t i = 0; i < kLabels.size(); ++i) {
    Tracked& t = tracked_[i];
    if (t.widget == nullptr) continue;
    shell_.set_placement(t.label, {});
    if (t.configure_handler != 0) g_signal_handler_disconnect(t.widget, t.configure_handler);
    if (t.map_handler != 0) g_signal_handler_disconnect(t.widget, t.map_handler);
    if (t.show_handler != 0) g_signal_handler_disconnect(t.widget, t.show_handler);
    if (t.hide_handler != 0) g_signal_handler_disconnect(t.widget, t.hide_handler);
    if (t.press_hook != 0) g_signal_remove_emission_hook(g_signal_lookup("button-press-event", GTK_TYPE_WIDGET), t.press_hook);
  }
}

namespace {

Result<GtkWindowHost::Tracked*> find(GtkWindowHost::Tracked* tracked, std::string_view label) {
  for (std::size_t i = 0; i < kLabels.size(); ++i)
    if (tracked[i].label == label && tracked[i].widget != nullptr) return &tracked[i];
  return fail("Window not found");
}

int scale_of(const GtkWindowHost::Tracked& t) { return std::max(gtk_widget_get_scale_factor(t.widget), 1); }

}  // namespace

bool GtkWindowHost::exists(std::string_view label) { return find(tracked_.get(), label).has_value(); }

Result<bool> GtkWindowHost::is_visible(std::string_view label) {
  ZN_TRY_ASSIGN(Tracked * t, find(tracked_.get(), label));
  return gtk_widget_get_visible(t->widget) != FALSE;
}

Result<bool> GtkWindowHost::map_pending(std::string_view label) {
  ZN_TRY_ASSIGN(Tracked * t, find(tracked_.get(), label));
  return gtk_widget_get_visible(t->widget) != FALSE && t->map_pending;
}

Status GtkWindowHost::show(std::string_view label) {
  ZN_TRY_ASSIGN(Tracked * t, find(tracked_.get(), label));
  gtk_widget_show(t->widget);
  return ok();
}

Status GtkWindowHost::hide(std::string_view label) {
  ZN_TRY_ASSIGN(Tracked * t, find(tracked_.get(), label));
  if (!gtk_widget_get_visible(t->widget)) return ok();
  // GTK forgets where a window was once it is hidden and would place it again by its placement policy
  // (the screen's centre) when it is shown next: it is asked back to the place it leaves.
  const auto at = outer_position(label);
  gtk_widget_hide(t->widget);
  if (at) (void)set_position(label, *at);
  return ok();
}

Status GtkWindowHost::focus(std::string_view label) {
  ZN_TRY_ASSIGN(Tracked * t, find(tracked_.get(), label));
  GtkWindow* window = GTK_WINDOW(t->widget);
  // The pill never takes the focus; presenting it would only raise it.
  if (gtk_window_get_accept_focus(window)) gtk_window_present(window);
  return ok();
}

Result<NativeWindows::Point> GtkWindowHost::outer_position(std::string_view label) {
  ZN_TRY_ASSIGN(Tracked * t, find(tracked_.get(), label));
  if (t->pending_position) return *t->pending_position;
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(t->widget), &x, &y);
  const int scale = scale_of(*t);
  return Point{physical(x, scale), physical(y, scale)};
}

Result<NativeWindows::Size> GtkWindowHost::outer_size(std::string_view label) {
  ZN_TRY_ASSIGN(Tracked * t, find(tracked_.get(), label));
  if (t->pending_size) return *t->pending_size;
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(t->widget), &w, &h);
  const int scale = scale_of(*t);
  return Size{static_cast<std::uint32_t>(std::max(w, 0) * scale), static_cast<std::uint32_t>(std::max(h, 0) * scale)};
}

Status GtkWindowHost::set_size(std::string_view label, Size size) {
  ZN_TRY_ASSIGN(Tracked * t, find(tracked_.get(), label));
  const int scale = scale_of(*t);
  const int w = std::max(application(size.width, scale), 1);
  const int h = std::max(application(size.height, scale), 1);
  GtkWindow* window = GTK_WINDOW(t->widget);
  if (label == kMainWindow) {
    // The pill is held at exactly its size (see desktop_shell.cpp); the hints move with it.
    GdkGeometry geometry{};
    geometry.min_width = geometry.max_width = w;
    geometry.min_height = geometry.max_height = h;
    gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gtk_window_resize(window, w, h);
  t->pending_size = Size{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
  return ok();
}

Status GtkWindowHost::set_position(std::string_view label, Point position) {
  ZN_TRY_ASSIGN(Tracked * t, find(tracked_.get(), label));
  const int scale = scale_of(*t);
  const int x = application(position.x, scale), y = application(position.y, scale);
  gtk_window_move(GTK_WINDOW(t->widget), x, y);
  t->pending_position = Point{physical(x, scale), physical(y, scale)};
  return ok();
}

Result<double> GtkWindowHost::scale_factor(std::string_view label) {
  ZN_TRY_ASSIGN(Tracked * t, find(tracked_.get(), label));
  return static_cast<double>(scale_of(*t));
}

Result<std::optional<NativeWindows::Monitor>> GtkWindowHost::current_monitor(std::string_view label) {
  ZN_TRY_ASSIGN(Tracked * t, find(tracked_.get(), label));
  GdkDisplay* display = gtk_widget_get_display(t->widget);
  GdkWindow* window = gtk_widget_get_window(t->widget);
  GdkMonitor* monitor = nullptr;
  if (window != nullptr && t->pending_position == std::nullopt) {
    monitor = gdk_display_get_monitor_at_window(display, window);
  } else {
    // Not realized yet, or moved and not yet reported: the monitor under the window's centre.
    ZN_TRY_ASSIGN(const Point p, outer_position(label));
    ZN_TRY_ASSIGN(const Size s, outer_size(label));
    const int scale = scale_of(*t);
    monitor = gdk_display_get_monitor_at_point(display, application(p.x + std::int64_t{s.width} / 2, scale),
                                               application(p.y + std::int64_t{s.height} / 2, scale));
  }
  if (monitor == nullptr) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_of(monitor));
}

Status GtkWindowHost::set_always_on_top(std::string_view label, bool on) {
  ZN_TRY_ASSIGN(Tracked * t, find(tracked_.get(), label));
  gtk_window_set_keep_above(GTK_WINDOW(t->widget), on ? TRUE : FALSE);
  t->above = on;
  return ok();
}

Status GtkWindowHost::set_skip_taskbar(std::string_view label, bool skip) {
  ZN_TRY_ASSIGN(Tracked * t, find(tracked_.get(), label));
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(t->widget), skip ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(t->widget), skip ? TRUE : FALSE);
  return ok();
}

Status GtkWindowHost::set_input_area(std::string_view label, const std::vector<Rect>& area) {
  ZN_TRY_ASSIGN(Tracked * t, find(tracked_.get(), label));
  GdkScreen* screen = gtk_widget_get_screen(t->widget);
  const bool see_through =
      gtk_widget_get_visual(t->widget) == gdk_screen_get_rgba_visual(screen) && gdk_screen_is_composited(screen);
  if (area.empty() || !see_through) {
    gtk_widget_input_shape_combine_region(t->widget, nullptr);
    return ok();
  }
  // To application pixels, outward: a zone keeps every pixel it touches. X coordinates are 16-bit, so
  // edges beyond that range are held at its ends. GTK keeps its own copy of the region and puts it
  // back whenever the window is realized again.
  const std::int64_t scale = scale_of(*t);
  const auto edge = [scale](std::int64_t v, bool round_up) {
    std::int64_t q = v / scale;  // toward zero
    if (v % scale != 0 && (v > 0) == round_up) q += round_up ? 1 : -1;
    return static_cast<int>(std::clamp<std::int64_t>(q, -32768, 32767));
  };
  cairo_region_t* region = cairo_region_create();
  for (const Rect& r : area) {
    const int x0 = edge(r.x, false), y0 = edge(r.y, false);
    const int x1 = edge(std::int64_t{r.x} + r.width, true), y1 = edge(std::int64_t{r.y} + r.height, true);
    if (x1 <= x0 || y1 <= y0) continue;
    const cairo_rectangle_int_t rect{x0, y0, x1 - x0, y1 - y0};
    cairo_region_union_rectangle(region, &rect);
  }
  gtk_widget_input_shape_combine_region(t->widget, region);
  cairo_region_destroy(region);
  return ok();
}

Status GtkWindowHost::create_dashboard() {
  // The shell builds the dashboard with the pill and a close only hides it, so it is never missing
  // while the shell runs.
  return fail("Window not found");
}

void GtkWindowHost::show_notice(const Notice& notice, std::function<void(bool accepted)> answer) {
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, static_cast<GtkDialogFlags>(0), GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                             notice.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), notice.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), notice.dismiss.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), notice.accept.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_notice_response), new NoticeAnswer{std::move(answer)},
                        free_notice_answer, static_cast<GConnectFlags>(0));
  if (notice.near) {
    // Left to itself the window manager opened the box in the screen's middle, on the pill and far
    // from the button that was pressed. Placed before it maps, so the window manager takes the place.
    const widget_geometry::Rect& near = *notice.near;
    const auto monitors = list();
    const platform::Monitor* under =
        monitors ? widget_geometry::monitor_at(*monitors, near.x + std::int64_t{near.width} / 2, near.y + std::int64_t{near.height} / 2)
                 : nullptr;
    const std::optional<platform::Monitor> on = under != nullptr ? std::optional<platform::Monitor>(*under) : std::nullopt;
    const int scale = on ? std::max(static_cast<int>(on->scale_factor), 1) : 1;
    GtkRequisition natural{};
    gtk_widget_get_preferred_size(dialog, nullptr, &natural);
    const Point at = widget_geometry::notice_position(
        near, Size{static_cast<std::uint32_t>(std::max(natural.width, 1) * scale), static_cast<std::uint32_t>(std::max(natural.height, 1) * scale)},
        on);
    gtk_window_move(GTK_WINDOW(dialog), application(at.x, scale), application(at.y, scale));
  }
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
  const int scale = screen != nullptr ? std::max(gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)), 1) : 1;
  return platform::ScreenPoint{physical(x, scale), physical(y, scale)};
}

}  // namespace zandrel::shell
