#include "shell/gtk/tray.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/c_callback.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "observability/observability.hpp"
#include "platform/paths.hpp"
#include "shell/gtk/bus_thread.hpp"
#include "shell/gtk/dbus_menu.hpp"
#include "shell/gtk/status_notifier_item.hpp"
#include "shell/tray_folders.hpp"

namespace zandrel::shell {

// The icon's PNG, generated from core/icons by the build.
extern const unsigned char kTrayIconPng[];
extern const std::size_t kTrayIconPng_size;

namespace {

constexpr const char* kIconName = kTrayImageName.data();
constexpr const char* kMenuPath = "/MenuBar";
// The name the package installs into the icon theme; used when our own image cannot be written.
constexpr const char* kThemedIconName = "zandrel";

class ObservabilityReporter final : public TrayReporter {
 public:
  void breadcrumb(std::string_view category, std::string message, std::string_view trigger) override {
    observability::add_breadcrumb_owned(std::string(category), std::move(message),
                                        {{"trigger", json::Value(std::string(trigger))}});
  }
  void message_event(std::string_view message, std::string_view category,
                     std::vector<std::pair<std::string, std::string>> tags) override {
    observability::capture_message_with_tags(message, category, std::move(tags));
  }
};

// Our image, decoded; none when it cannot be.
GdkPixbuf* decode_image() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GError* error = nullptr;
  GdkPixbuf* image = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, kTrayIconPng, kTrayIconPng_size, &error) != FALSE;
  if (gdk_pixbuf_loader_close(loader, written ? &error : nullptr) != FALSE && written) {
    image = gdk_pixbuf_loader_get_pixbuf(loader);
    if (image != nullptr) g_object_ref(image);
  }
  if (image == nullptr)
    log::warn(kTrayLogTarget, "Tray icon image cannot be decoded: {}", error != nullptr ? error->message : "no image");
  g_clear_error(&error);
  g_object_unref(loader);
  return image;
}

// The image as a StatusNotifier pixmap: ARGB, each pixel in network byte order.
StatusNotifierItem::Pixmap to_pixmap(GdkPixbuf* image) {
  StatusNotifierItem::Pixmap out;
  if (gdk_pixbuf_get_colorspace(image) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(image) != 8) return out;
  const int width = gdk_pixbuf_get_width(image);
  const int height = gdk_pixbuf_get_height(image);
  const int channels = gdk_pixbuf_get_n_channels(image);
  const bool alpha = gdk_pixbuf_get_has_alpha(image) != FALSE;
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guint8* pixels = gdk_pixbuf_read_pixels(image);
  out.width = width;
  out.height = height;
  out.argb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guint8* px = row + static_cast<std::ptrdiff_t>(x) * channels;
      out.argb.push_back(alpha ? px[3] : 0xff);
      out.argb.push_back(px[0]);
      out.argb.push_back(px[1]);
      out.argb.push_back(px[2]);
    }
  }
  return out;
}

// One built icon with its menu and image folder. Lives on the main thread; shared with a pending
// teardown so a removal requested from another thread can finish there, and with the work its bus
// objects hand to the main loop, which finds it gone or taken down.
struct Icon {
  struct Item {
    Icon* icon;
    std::string id;
  };
  std::string id;
  GtkWidget* menu = nullptr;  // shown by the XEmbed icon and for hosts that ask for a context menu
  std::vector<std::unique_ptr<Item>> items;
  GdkPixbuf* image = nullptr;  // none when our image cannot be decoded
  std::optional<TrayImageFolder> image_folder;  // none when the image could not be written
  std::string image_dir;                        // its path, empty without one
  GDBusConnection* bus = nullptr;
  // The StatusNotifier item and its menu live on a thread of their own, so no bus client can hold up
  // the windows; made, called and destroyed there.
  std::unique_ptr<BusThread> bus_thread;
  std::unique_ptr<DbusMenu> exported_menu;
  std::unique_ptr<StatusNotifierItem> item;
  GtkStatusIcon* status_icon = nullptr;  // made the first time no StatusNotifier host shows the item
  // Cleared when the tray goes away, so a menu still shown by a pending teardown acts no more.
  TrayController* controller = nullptr;
  bool down = false;  // taken down: work still queued for it does nothing

  ~Icon() { teardown(); }

  void click(TrayMouseButton button) {
    if (controller != nullptr) controller->on_icon_event({TrayIconEventKind::Click, button, TrayButtonState::Up});
  }
  void menu_item(std::string_view item_id) {
    if (controller != nullptr) controller->on_menu_event(item_id);
  }
  void popup_menu() {
    if (menu == nullptr) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, nullptr, nullptr, 0, gtk_get_current_event_time());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  // The XEmbed icon, for when no StatusNotifier host shows the item. False when it cannot be made.
  bool show_status_icon(bool shown);

  void teardown() {
    down = true;
    controller = nullptr;
    if (bus_thread) {
      (void)bus_thread->run([this] {
        item.reset();
        exported_menu.reset();
        return true;
      });
      bus_thread.reset();
    }
    if (status_icon != nullptr) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gtk_status_icon_set_visible(status_icon, FALSE);
      G_GNUC_END_IGNORE_DEPRECATIONS
      g_signal_handlers_disconnect_by_data(status_icon, this);
      g_object_unref(status_icon);
      status_icon = nullptr;
    }
    if (bus != nullptr) {
      g_object_unref(bus);
      bus = nullptr;
    }
    if (menu != nullptr) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
      menu = nullptr;
    }
    if (image != nullptr) {
      g_object_unref(image);
      image = nullptr;
    }
    image_folder.reset();
    image_dir.clear();
  }
};

// Hands what a bus client asked of the icon from the bus thread to the main loop. A click waits there
// at most once per kind (each menu item is a kind of its own): however many the client sends before
// the loop gets to them, the windows act on it once, and the loop stays free for the pages. A change of
// whether a host shows the icon is handed on every time, in order.
class MainLoopRelay : public std::enable_shared_from_this<MainLoopRelay> {
 public:
  MainLoopRelay(platform::MainLoopExecutor& loop, std::weak_ptr<Icon> icon) : loop_(loop), icon_(std::move(icon)) {}

  void once(std::string kind, std::function<void(Icon&)> job) {
    {
      std::lock_guard lock(mutex_);
      if (!waiting_.insert(kind).second) return;
    }
    loop_.post([self = shared_from_this(), kind = std::move(kind), job = std::move(job)] {
      {
        std::lock_guard lock(self->mutex_);
        self->waiting_.erase(kind);
      }
      self->run(job);
    });
  }

  void every(std::function<void(Icon&)> job) {
    loop_.post([self = shared_from_this(), job = std::move(job)] { self->run(job); });
  }

 private:
  void run(const std::function<void(Icon&)>& job) const {
    if (auto icon = icon_.lock(); icon && !icon->down) job(*icon);
  }

  platform::MainLoopExecutor& loop_;
  std::weak_ptr<Icon> icon_;
  std::mutex mutex_;
  std::set<std::string> waiting_;  // under mutex_
};

void on_item_activated(GtkMenuItem*, gpointer data) noexcept {
  guard_c_callback("tray menu item", [&] {
    auto* item = static_cast<Icon::Item*>(data);
    item->icon->menu_item(item->id);
  });
}

void on_status_icon_activate(GtkStatusIcon*, gpointer data) noexcept {
  guard_c_callback("tray icon click", [&] { static_cast<Icon*>(data)->click(TrayMouseButton::Left); });
}

void on_status_icon_menu(GtkStatusIcon* status_icon, guint button, guint time, gpointer data) noexcept {
  guard_c_callback("tray icon menu", [&] {
    auto* icon = static_cast<Icon*>(data);
    if (icon->menu == nullptr) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(icon->menu), nullptr, nullptr, gtk_status_icon_position_menu, status_icon, button, time);
    G_GNUC_END_IGNORE_DEPRECATIONS
  });
}

bool Icon::show_status_icon(bool shown) {
  // GtkStatusIcon is deprecated, but it is the one XEmbed tray icon GTK 3 has.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (status_icon == nullptr) {
    if (!shown) return true;
    status_icon = image != nullptr ? gtk_status_icon_new_from_pixbuf(image)
                                   : gtk_status_icon_new_from_icon_name(kThemedIconName);
    if (status_icon == nullptr) return false;
    // The icon window's class: how trays (and our tests) tell it apart.
    gtk_status_icon_set_name(status_icon, id.c_str());
    gtk_status_icon_set_has_tooltip(status_icon, FALSE);
    g_signal_connect(status_icon, "activate", G_CALLBACK(on_status_icon_activate), this);
    g_signal_connect(status_icon, "popup-menu", G_CALLBACK(on_status_icon_menu), this);
    return true;
  }
  gtk_status_icon_set_visible(status_icon, shown ? TRUE : FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return true;
}

// Writes our image into a fresh private folder; none when it could not be written. The folders that
// sessions before this one left behind go first.
std::optional<TrayImageFolder> write_image() {
  // The user's runtime folder when it is one to trust, else a private folder of the user's in the
  // temporary folder: never loose in a folder others share.
  const auto private_dir = platform::paths::private_temp_dir();
  if (!private_dir) {
    log::warn(kTrayLogTarget, "Tray icon image folder: {}", private_dir.error().text());
    return std::nullopt;
  }
  const std::string parent = private_dir->string();
  if (const int removed = remove_stale_tray_folders(parent); removed > 0)
    log::info(kTrayLogTarget, "Removed {} tray icon image folder(s) of ended sessions", removed);
  auto folder = TrayImageFolder::create(parent);
  if (!folder) {
    log::warn(kTrayLogTarget, "Tray icon image folder: {}", folder.error().text());
    return std::nullopt;
  }
  GError* error = nullptr;
  const std::string file = folder->path().string() + "/" + kIconName + ".png";
  if (!g_file_set_contents_full(file.c_str(), reinterpret_cast<const gchar*>(kTrayIconPng),
                                static_cast<gssize>(kTrayIconPng_size), G_FILE_SET_CONTENTS_CONSISTENT, 0600,
                                &error)) {
    log::warn(kTrayLogTarget, "Tray icon image: {}", error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return std::nullopt;
  }
  return std::move(*folder);
}

// The item's look, from the icon's image.
StatusNotifierItem::Appearance appearance_of(const Icon& icon) {
  StatusNotifierItem::Appearance appearance;
  appearance.id = icon.id;
  appearance.icon_name = icon.image_dir.empty() ? kThemedIconName : kIconName;
  appearance.icon_theme_path = icon.image_dir;
  if (icon.image != nullptr) {
    auto pixmap = to_pixmap(icon.image);
    if (!pixmap.argb.empty()) appearance.pixmaps.push_back(std::move(pixmap));
  }
  appearance.menu_path = kMenuPath;
  return appearance;
}

// What the item and the menu report, from the bus thread to the main loop.
StatusNotifierItem::Events events_for(const std::shared_ptr<MainLoopRelay>& relay) {
  StatusNotifierItem::Events events;
  events.activate = [relay] { relay->once("activate", [](Icon& icon) { icon.click(TrayMouseButton::Left); }); };
  events.secondary_activate = [relay] {
    relay->once("secondary-activate", [](Icon& icon) { icon.click(TrayMouseButton::Middle); });
  };
  events.context_menu = [relay] { relay->once("context-menu", [](Icon& icon) { icon.popup_menu(); }); };
  events.on_shown = [relay](bool shown) {
    relay->every([shown](Icon& icon) {
      if (!icon.show_status_icon(!shown)) log::warn(kTrayLogTarget, "Cannot create the XEmbed tray icon");
    });
  };
  return events;
}

// Builds the StatusNotifier item and its exported menu on the session bus, on a bus thread of their
// own; false (with the reason logged) when there is no bus or the objects cannot be exported, and the
// XEmbed icon must serve.
bool export_item(const std::shared_ptr<Icon>& icon, std::span<const TrayMenuItem> menu,
                 platform::MainLoopExecutor& loop) {
  GError* error = nullptr;
  icon->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (icon->bus == nullptr) {
    log::debug(kTrayLogTarget, "No session bus for the tray: {}", error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return false;
  }
  auto relay = std::make_shared<MainLoopRelay>(loop, icon);
  auto appearance = appearance_of(*icon);
  icon->bus_thread = std::make_unique<BusThread>("zn-tray-bus");
  auto exported = icon->bus_thread->run([&]() -> Status {
    auto exported_menu = DbusMenu::create(icon->bus, kMenuPath, menu, [relay](std::string_view item_id) {
      relay->once("item " + std::string(item_id),
                  [item = std::string(item_id)](Icon& target) { target.menu_item(item); });
    });
    if (!exported_menu) return fail(fmt::format("Tray menu not exported: {}", exported_menu.error().text()));
    auto item = StatusNotifierItem::create(icon->bus, std::move(appearance), events_for(relay));
    if (!item) return fail(fmt::format("Tray icon not exported: {}", item.error().text()));
    icon->exported_menu = std::move(*exported_menu);
    icon->item = std::move(*item);
    return ok();
  });
  if (!exported || !*exported) {
    log::warn(kTrayLogTarget, "{}", exported ? exported->error().text() : "Tray icon not exported: no bus thread");
    icon->bus_thread.reset();
    return false;
  }
  return true;
}

class TrayIconHostImpl final : public TrayIconHost {
 public:
  TrayIconHostImpl(TrayController& controller, platform::MainLoopExecutor& loop)
      : controller_(controller), loop_(loop) {}

  Status create(std::string_view id, std::span<const TrayMenuItem> menu) override {
    if (icon_) return fail("the tray icon already exists");
    auto icon = std::make_shared<Icon>();
    icon->id = std::string(id);
    icon->controller = &controller_;

    icon->menu = gtk_menu_new();
    if (icon->menu == nullptr) return fail("cannot create the tray menu");
    g_object_ref_sink(icon->menu);
    for (const auto& entry : menu) {
      GtkWidget* widget = gtk_menu_item_new_with_label(std::string(entry.label).c_str());
      if (widget == nullptr) return fail(fmt::format("cannot create the tray menu item {}", entry.id));
      gtk_widget_set_sensitive(widget, entry.enabled ? TRUE : FALSE);
      icon->items.push_back(std::make_unique<Icon::Item>(Icon::Item{icon.get(), std::string(entry.id)}));
      g_signal_connect(widget, "activate", G_CALLBACK(on_item_activated), icon->items.back().get());
      gtk_menu_shell_append(GTK_MENU_SHELL(icon->menu), widget);
    }
    gtk_widget_show_all(icon->menu);

    icon->image = decode_image();
    icon->image_folder = write_image();
    if (icon->image_folder) icon->image_dir = icon->image_folder->path().string();
    // The XEmbed icon goes up at once only without a StatusNotifier item; with one it waits until
    // the item knows whether a host shows it.
    if (!export_item(icon, menu, loop_) && !icon->show_status_icon(true)) return fail("cannot create the tray icon");

    id_ = std::string(id);
    icon_ = std::move(icon);
    present_.store(true);
    return ok();
  }

  bool remove(std::string_view id) override {
    if (id != id_ || !present_.exchange(false)) return false;
    // GTK is touched on the main thread only: at once when this is it, else queued to its loop (and
    // done by `detach` at the latest).
    if (loop_.on_loop_thread())
      icon_->teardown();
    else
      loop_.post([icon = icon_] { icon->teardown(); });
    return true;
  }

  // On the main thread, as the tray goes away: the icon is taken down now, whatever is still queued.
  void detach() {
    if (!icon_) return;
    present_.store(false);
    icon_->teardown();
    icon_.reset();
  }

 private:
  TrayController& controller_;
  platform::MainLoopExecutor& loop_;
  std::string id_;
  std::shared_ptr<Icon> icon_;
  std::atomic<bool> present_{false};
};

}  // namespace

struct Tray::State {
  State(TrayActions& actions, platform::MainLoopExecutor& loop) : controller(actions, reporter), host(controller, loop) {}
  ObservabilityReporter reporter;
  TrayController controller;
  TrayIconHostImpl host;
};

Tray::Tray(TrayActions& actions, platform::MainLoopExecutor& loop) : state_(std::make_shared<State>(actions, loop)) {}

Tray::~Tray() { state_->host.detach(); }

Status Tray::setup() { return state_->controller.setup(state_->host); }

void Tray::remove() { state_->controller.remove(state_->host); }

TrayController& Tray::controller() { return state_->controller; }

}  // namespace zandrel::shell
