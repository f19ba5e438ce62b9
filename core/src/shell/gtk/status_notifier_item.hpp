#pragma once
// Our tray icon as a StatusNotifier item (the org.kde.StatusNotifierItem interface) on the session
// bus. Unlike an indicator, an item tells us how it was clicked: a host calls `Activate` for a primary
// (left) click, `SecondaryActivate` for a middle click, and reads the menu from the dbusmenu object
// named by the `Menu` property for a right click (hosts that draw no menu themselves call
// `ContextMenu` instead).
//
// The item owns the name org.kde.StatusNotifierItem-<pid>-<n> and registers it with the
// StatusNotifierWatcher whenever a watcher is on the bus (at start, or when a panel starts later or
// restarts). It is shown only while it is registered and the watcher reports a host; `on_shown` is
// told each time that changes, the first time as soon as it is known (false at once without a
// watcher), so the caller can put an XEmbed icon up for panels without a StatusNotifier host.
//
// Create and destroy on one thread, with the main context that serves the item its thread-default
// (bus_object.hpp; the tray uses its bus thread): calls are answered, the watcher is followed and every
// event arrives there. The destructor cancels what is pending, releases the name and unregisters the
// object; no event is delivered after it.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/gtk/bus_object.hpp"

namespace zandrel::shell {

class StatusNotifierItem final : BusObject::Handler {
 public:
  // One size of the icon: ARGB32 pixels, each in network byte order (A, R, G, B), row by row.
  struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;
  };

  struct Appearance {
    std::string id;               // the item's Id
    std::string icon_name;        // a file name without ".png" in `icon_theme_path`, or a themed name
    std::string icon_theme_path;  // empty for a themed name
    std::vector<Pixmap> pixmaps;  // the same image as pixels, for hosts that do not load files
    std::string menu_path;        // the object path of the dbusmenu export
  };

  struct Events {
    std::function<void()> activate;
    std::function<void()> secondary_activate;
    std::function<void()> context_menu;
    std::function<void(bool shown)> on_shown;
  };

  // Exports the item on `bus` and starts looking for a watcher; the error text when the object
  // cannot be exported.
  static Result<std::unique_ptr<StatusNotifierItem>> create(GDBusConnection* bus, Appearance appearance,
                                                            Events events);
  ~StatusNotifierItem() override;
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // The bus name the item registers with the watcher.
  [[nodiscard]] const std::string& bus_name() const { return name_; }

 private:
  StatusNotifierItem(GDBusConnection* bus, Appearance appearance, Events events);

  void call(std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation) override;
  GVariant* property(std::string_view name, GError** error) override;

  void on_name(bool owned);
  void on_watcher(bool present);
  void register_with_watcher();
  void on_registered(unsigned generation, bool ok);
  void query_host();
  void on_host(unsigned generation, bool present);
  void report();

  GDBusConnection* bus_;  // a reference of our own
  Appearance appearance_;
  Events events_;
  std::string name_;
  GCancellable* cancellable_;
  std::unique_ptr<BusObject> object_;
  guint name_owner_ = 0;
  guint watcher_watch_ = 0;
  guint host_signals_ = 0;

  bool name_owned_ = false;
  bool watcher_present_ = false;
  bool registered_ = false;
  bool host_present_ = false;
  // Counts the watcher's appearances, so a late answer of a watcher that has since gone is ignored.
  unsigned generation_ = 0;
  std::optional<bool> reported_;

  friend struct StatusNotifierItemCalls;
};

}  // namespace zandrel::shell
