#include "shell/gtk/tray.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "base/c_callback.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "observability/observability.hpp"

namespace zandrel::shell {

// The icon's PNG, generated from core/icons by the build.
extern const unsigned char kTrayIconPng[];
extern const std::size_t kTrayIconPng_size;

namespace {

constexpr const char* kIconName = "zandrel-tray";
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

// One built icon with its menu and image folder. Lives on the main thread; shared with a pending
// teardown so a removal requested from another thread can finish there.
struct Icon {
  struct Item {
    Icon* icon;
    std::string id;
  };
  AppIndicator* indicator = nullptr;
  GDBusConnection* bus = nullptr;  // the session bus, connected before the indicator asks for it
  GtkWidget* menu = nullptr;
  std::string image_dir;  // empty when the image could not be written
  std::vector<std::unique_ptr<Item>> items;
  // Cleared when the tray goes away, so a menu still shown by a pending teardown acts no more.
  TrayController* controller = nullptr;

  ~Icon() { teardown(); }

  void teardown() {
    controller = nullptr;
    if (indicator != nullptr) {
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
      indicator = nullptr;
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
    if (!image_dir.empty()) {
      const std::string file = image_dir + "/" + kIconName + ".png";
      g_remove(file.c_str());
      g_rmdir(image_dir.c_str());
      image_dir.clear();
    }
  }
};

void on_item_activated(GtkMenuItem*, gpointer data) noexcept {
  guard_c_callback("tray menu item", [&] {
    auto* item = static_cast<Icon::Item*>(data);
    if (item->icon->controller != nullptr) item->icon->controller->on_menu_event(item->id);
  });
}

gboolean run_teardown(gpointer data) noexcept {
  guard_c_callback("tray teardown", [&] { (*static_cast<std::shared_ptr<Icon>*>(data))->teardown(); });
  return G_SOURCE_REMOVE;
}

void drop_icon(gpointer data) noexcept { delete static_cast<std::shared_ptr<Icon>*>(data); }

// Writes our image into a fresh private folder; the folder, or empty when it could not be written.
std::string write_image() {
  // The user's runtime folder when there is one, else the temporary folder.
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  std::string folder = std::string(runtime != nullptr && *runtime != '\0' ? runtime : g_get_tmp_dir()) +
                       "/zandrel-tray-XXXXXX";
  if (g_mkdtemp_full(folder.data(), 0700) == nullptr) {
    log::warn(kTrayLogTarget, "Tray icon image folder: {}", g_strerror(errno));
    return {};
  }
  GError* error = nullptr;
  const std::string file = folder + "/" + kIconName + ".png";
  if (!g_file_set_contents_full(file.c_str(), reinterpret_cast<const gchar*>(kTrayIconPng),
                                static_cast<gssize>(kTrayIconPng_size), G_FILE_SET_CONTENTS_CONSISTENT, 0600,
                                &error)) {
    log::warn(kTrayLogTarget, "Tray icon image: {}", error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    g_rmdir(folder.c_str());
    return {};
  }
  return folder;
}

class IndicatorHost final : public TrayIconHost {
 public:
  explicit IndicatorHost(TrayController& controller) : controller_(controller) {}

  Status create(std::string_view id, std::span<const TrayMenuItem> menu) override {
    if (icon_) return fail("the tray icon already exists");
    auto icon = std::make_shared<Icon>();
    icon->controller = &controller_;

    icon->menu = gtk_menu_new();
    if (icon->menu == nullptr) return fail("cannot create the tray menu");
    g_object_ref_sink(icon->menu);
    GtkWidget* open_item = nullptr;
    for (const auto& entry : menu) {
      GtkWidget* widget = gtk_menu_item_new_with_label(std::string(entry.label).c_str());
      if (widget == nullptr) return fail(fmt::format("cannot create the tray menu item {}", entry.id));
      gtk_widget_set_sensitive(widget, entry.enabled ? TRUE : FALSE);
      icon->items.push_back(std::make_unique<Icon::Item>(Icon::Item{icon.get(), std::string(entry.id)}));
      g_signal_connect(widget, "activate", G_CALLBACK(on_item_activated), icon->items.back().get());
      gtk_menu_shell_append(GTK_MENU_SHELL(icon->menu), widget);
      if (entry.id == kOpenDashboardItem) open_item = widget;
    }
    gtk_widget_show_all(icon->menu);

    icon->image_dir = write_image();
    // The indicator connects to the session bus asynchronously and, when it starts while that
    // connection is still being made, can be left without one (seen on a busy machine). Connecting
    // first hands it the finished shared connection. Without a session bus it falls back to XEmbed.
    GError* bus_error = nullptr;
    icon->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error);
    if (bus_error != nullptr) {
      log::debug(kTrayLogTarget, "No session bus for the tray: {}", bus_error->message);
      g_error_free(bus_error);
    }
    const std::string key(id);
    icon->indicator =
        icon->image_dir.empty()
            ? app_indicator_new(key.c_str(), kThemedIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
            : app_indicator_new_with_path(key.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                          icon->image_dir.c_str());
    if (icon->indicator == nullptr) return fail("cannot create the tray icon");
    app_indicator_set_menu(icon->indicator, GTK_MENU(icon->menu));
    // A middle click is the indicator's only click that is not the menu: let it open the dashboard.
    if (open_item != nullptr) app_indicator_set_secondary_activate_target(icon->indicator, open_item);
    app_indicator_set_status(icon->indicator, APP_INDICATOR_STATUS_ACTIVE);

    id_ = key;
    icon_ = std::move(icon);
    present_.store(true);
    return ok();
  }

  bool remove(std::string_view id) override {
    if (id != id_ || !present_.exchange(false)) return false;
    // GTK is touched on the main thread only: at once when this is it, else queued to its loop (and
    // done by `detach` at the latest).
    auto* held = new std::shared_ptr<Icon>(icon_);
    if (g_main_context_is_owner(g_main_context_default())) {
      run_teardown(held);
      drop_icon(held);
    } else {
      g_idle_add_full(G_PRIORITY_DEFAULT, run_teardown, held, drop_icon);
    }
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
  std::string id_;
  std::shared_ptr<Icon> icon_;
  std::atomic<bool> present_{false};
};

}  // namespace

struct Tray::State {
  explicit State(TrayActions& actions) : controller(actions, reporter), host(controller) {}
  ObservabilityReporter reporter;
  TrayController controller;
  IndicatorHost host;
};

Tray::Tray(TrayActions& actions) : state_(std::make_shared<State>(actions)) {}

Tray::~Tray() { state_->host.detach(); }

Status Tray::setup() { return state_->controller.setup(state_->host); }

void Tray::remove() { state_->controller.remove(state_->host); }

TrayController& Tray::controller() { return state_->controller; }

}  // namespace zandrel::shell
