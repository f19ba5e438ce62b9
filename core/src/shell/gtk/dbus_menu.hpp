#pragma once
// The tray menu exported over D-Bus (the com.canonical.dbusmenu interface), so a StatusNotifier host
// draws it itself: a root item whose children are the menu entries, in order, with ids 1, 2, … A host
// reads the layout and sends a "clicked" event for the entry the user picked; the entry's id
// (kTrayMenu's `id`) then goes to `on_clicked`. The menu never changes, so its layout revision stays 1.
// A request larger than the menu is refused with an error: more ids than it has items, or a depth
// beyond its one level of entries.
//
// Create and destroy on one thread, with the main context that answers the calls its thread-default
// (bus_object.hpp; the tray uses its bus thread): `on_clicked` runs there too, once per clicked item
// and call. The destructor unregisters the object; no call reaches `on_clicked` after it.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/gtk/bus_object.hpp"
#include "shell/tray_menu.hpp"

namespace zandrel::shell {

class DbusMenu final : BusObject::Handler {
 public:
  using Clicked = std::function<void(std::string_view item_id)>;

  // Exports `menu` at `object_path` on `bus`; the error text when the object cannot be registered.
  static Result<std::unique_ptr<DbusMenu>> create(GDBusConnection* bus, std::string object_path,
                                                  std::span<const TrayMenuItem> menu, Clicked on_clicked);
  ~DbusMenu() override;
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  [[nodiscard]] const std::string& object_path() const { return path_; }

  struct Entry {
    std::string id;
    std::string label;
    bool enabled = true;
  };

 private:
  DbusMenu(std::string object_path, std::vector<Entry> entries, Clicked on_clicked);

  void call(std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation) override;
  GVariant* property(std::string_view name, GError** error) override;

  std::string path_;
  std::vector<Entry> entries_;
  Clicked on_clicked_;
  std::unique_ptr<BusObject> object_;

  friend struct DbusMenuCalls;
};

}  // namespace zandrel::shell
