#pragma once
// The tray menu exported over D-Bus (the com.canonical.dbusmenu interface), so a StatusNotifier host
// draws it itself: a root item whose children are the menu entries, in order, with ids 1, 2, … A host
// reads the layout and sends a "clicked" event for the entry the user picked; the entry's id
// (kTrayMenu's `id`) then goes to `on_clicked`. The menu never changes, so its layout revision stays 1.
//
// Create and destroy on the GTK main thread: calls are answered, and `on_clicked` runs, on the main
// context the menu was created under. The destructor unregisters the object; no call reaches
// `on_clicked` after it.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/tray_menu.hpp"

namespace zandrel::shell {

class DbusMenu final {
 public:
  using Clicked = std::function<void(std::string_view item_id)>;

  // Exports `menu` at `object_path` on `bus`; the error text when the object cannot be registered.
  static Result<std::unique_ptr<DbusMenu>> create(GDBusConnection* bus, std::string object_path,
                                                  std::span<const TrayMenuItem> menu, Clicked on_clicked);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  [[nodiscard]] const std::string& object_path() const { return path_; }

  struct Entry {
    std::string id;
    std::string label;
    bool enabled = true;
  };

 private:
  DbusMenu(GDBusConnection* bus, std::string object_path, std::vector<Entry> entries, Clicked on_clicked);

  GDBusConnection* bus_;  // a reference of our own
  std::string path_;
  std::vector<Entry> entries_;
  Clicked on_clicked_;
  guint registration_ = 0;

  friend struct DbusMenuCalls;
};

}  // namespace zandrel::shell
