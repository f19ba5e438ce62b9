#include "shell/gtk/dbus_menu.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "base/c_callback.hpp"
#include "base/log.hpp"

namespace zandrel::shell {

namespace {

constexpr const char* kInterface = "com.canonical.dbusmenu";
// The layout never changes after export.
constexpr guint32 kRevision = 1;
constexpr gint32 kRootId = 0;

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* interface_info() {
  // Parsed once and kept for the life of the process, as GDBus keeps a reference per registration.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node != nullptr ? g_dbus_node_info_lookup_interface(node, kInterface) : nullptr;
}

// An underscore marks a mnemonic in a menu label; ours are plain text, so each one is doubled.
std::string escape_label(std::string_view label) {
  std::string out;
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

bool wanted(const char* const* names, const char* name) {
  if (names == nullptr || names[0] == nullptr) return true;
  for (const char* const* n = names; *n != nullptr; ++n)
    if (g_strcmp0(*n, name) == 0) return true;
  return false;
}

void add_if_wanted(GVariantBuilder* props, const char* const* names, const char* name, GVariant* value) {
  if (wanted(names, name))
    g_variant_builder_add(props, "{sv}", name, value);
  else
    g_variant_unref(g_variant_ref_sink(value));
}

}  // namespace

// The method calls, with access to the menu's entries.
struct DbusMenuCalls {
  static const DbusMenu::Entry* entry(const DbusMenu& menu, gint32 id) {
    if (id < 1 || static_cast<std::size_t>(id) > menu.entries_.size()) return nullptr;
    return &menu.entries_[static_cast<std::size_t>(id) - 1];
  }
  static bool known(const DbusMenu& menu, gint32 id) { return id == kRootId || entry(menu, id) != nullptr; }

  // The properties of item `id` (a known one), filtered by `names` (all of them when empty).
  static GVariant* properties(const DbusMenu& menu, gint32 id, const char* const* names) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == kRootId) {
      add_if_wanted(&props, names, "children-display", g_variant_new_string("submenu"));
    } else if (const auto* e = entry(menu, id)) {
      add_if_wanted(&props, names, "type", g_variant_new_string("standard"));
      add_if_wanted(&props, names, "label", g_variant_new_string(escape_label(e->label).c_str()));
      add_if_wanted(&props, names, "enabled", g_variant_new_boolean(e->enabled ? TRUE : FALSE));
      add_if_wanted(&props, names, "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
  }

  // Item `id` with its children down to `depth` levels (-1: all of them).
  static GVariant* layout(const DbusMenu& menu, gint32 id, gint32 depth, const char* const* names) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == kRootId && depth != 0) {
      for (std::size_t i = 0; i < menu.entries_.size(); ++i)
        g_variant_builder_add(&children, "v",
                              layout(menu, static_cast<gint32>(i + 1), depth < 0 ? depth : depth - 1, names));
    }
    return g_variant_new("(i@a{sv}av)", id, properties(menu, id, names), &children);
  }

  static void unknown_item(GDBusMethodInvocation* invocation, gint32 id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No menu item %d", id);
  }

  // The entry a "clicked" event on `id` activates; none for other events, the root and disabled items.
  static const DbusMenu::Entry* clicked(const DbusMenu& menu, gint32 id, const char* event) {
    const auto* e = entry(menu, id);
    if (e == nullptr || !e->enabled || g_strcmp0(event, "clicked") != 0) return nullptr;
    return e;
  }

  static void method(GDBusConnection*, const char*, const char*, const char*, const char* name,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) noexcept {
    guard_c_callback("tray menu call", [&] { call(*static_cast<DbusMenu*>(data), name, parameters, invocation); });
  }

  static void call(DbusMenu& menu, std::string_view name, GVariant* parameters, GDBusMethodInvocation* invocation) {
    if (name == "GetLayout") {
      gint32 parent = 0;
      gint32 depth = 0;
      g_autofree const char** names = nullptr;
      g_variant_get(parameters, "(ii^a&s)", &parent, &depth, &names);
      if (!known(menu, parent)) return unknown_item(invocation, parent);
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u@(ia{sv}av))", kRevision, layout(menu, parent, depth, names)));
    } else if (name == "GetGroupProperties") {
      g_autoptr(GVariant) ids = nullptr;
      g_autofree const char** names = nullptr;
      g_variant_get(parameters, "(@ai^a&s)", &ids, &names);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gsize count = 0;
      const auto* wanted_ids = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
      if (count == 0) {
        // No ids asks for every item.
        for (gint32 id = kRootId; id <= static_cast<gint32>(menu.entries_.size()); ++id)
          g_variant_builder_add(&out, "(i@a{sv})", id, properties(menu, id, names));
      }
      for (gsize i = 0; i < count; ++i)
        if (known(menu, wanted_ids[i]))
          g_variant_builder_add(&out, "(i@a{sv})", wanted_ids[i], properties(menu, wanted_ids[i], names));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    } else if (name == "GetProperty") {
      gint32 id = 0;
      const char* property = nullptr;
      g_variant_get(parameters, "(i&s)", &id, &property);
      if (!known(menu, id)) return unknown_item(invocation, id);
      const char* only[] = {property, nullptr};
      g_autoptr(GVariant) props = g_variant_ref_sink(properties(menu, id, only));
      g_autoptr(GVariant) value = g_variant_lookup_value(props, property, nullptr);
      if (value == nullptr) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "Menu item %d has no property %s", id, property);
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    } else if (name == "Event") {
      gint32 id = 0;
      const char* event = nullptr;
      g_autoptr(GVariant) event_data = nullptr;
      guint32 timestamp = 0;
      g_variant_get(parameters, "(i&svu)", &id, &event, &event_data, &timestamp);
      if (!known(menu, id)) return unknown_item(invocation, id);
      const auto* picked = clicked(menu, id, event);
      const std::string item = picked != nullptr ? picked->id : std::string();
      // Answered first: what the item does may take the menu away (Quit).
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (!item.empty()) activate(menu, item);
    } else if (name == "EventGroup") {
      g_autoptr(GVariantIter) events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      std::vector<std::string> items;
      gint32 id = 0;
      const char* event = nullptr;
      GVariant* event_data = nullptr;
      guint32 timestamp = 0;
      while (g_variant_iter_loop(events, "(i&svu)", &id, &event, &event_data, &timestamp)) {
        if (!known(menu, id))
          g_variant_builder_add(&errors, "i", id);
        else if (const auto* picked = clicked(menu, id, event))
          items.push_back(picked->id);
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
      for (const auto& item : items) activate(menu, item);
    } else if (name == "AboutToShow") {
      gint32 id = 0;
      g_variant_get(parameters, "(i)", &id);
      if (!known(menu, id)) return unknown_item(invocation, id);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
      g_autoptr(GVariant) ids = nullptr;
      g_variant_get(parameters, "(@ai)", &ids);
      gsize count = 0;
      const auto* asked = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
      GVariantBuilder updates;
      GVariantBuilder errors;
      g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      for (gsize i = 0; i < count; ++i)
        if (!known(menu, asked[i])) g_variant_builder_add(&errors, "i", asked[i]);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "Unknown method %s",
                                            std::string(name).c_str());
    }
  }

  // Runs the item's action. The menu may be gone when it returns (Quit takes the tray away), so
  // nothing of it is touched afterwards.
  static void activate(DbusMenu& menu, const std::string& item) {
    const DbusMenu::Clicked on_clicked = menu.on_clicked_;
    if (on_clicked) on_clicked(item);
  }

  static GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError** error,
                            gpointer) noexcept {
    return guard_c_callback(
        "tray menu property",
        [&]() -> GVariant* {
          const std::string_view p(name);
          if (p == "Version") return g_variant_new_uint32(3);
          if (p == "TextDirection") return g_variant_new_string("ltr");
          if (p == "Status") return g_variant_new_string("normal");
          if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
          g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "Unknown property %s", name);
          return nullptr;
        },
        static_cast<GVariant*>(nullptr));
  }
};

DbusMenu::DbusMenu(GDBusConnection* bus, std::string object_path, std::vector<Entry> entries, Clicked on_clicked)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      path_(std::move(object_path)),
      entries_(std::move(entries)),
      on_clicked_(std::move(on_clicked)) {}

Result<std::unique_ptr<DbusMenu>> DbusMenu::create(GDBusConnection* bus, std::string object_path,
                                                   std::span<const TrayMenuItem> menu, Clicked on_clicked) {
  GDBusInterfaceInfo* info = interface_info();
  if (info == nullptr) return fail(std::string("cannot describe the tray menu's D-Bus interface"));
  std::vector<Entry> entries;
  for (const auto& item : menu) entries.push_back({std::string(item.id), std::string(item.label), item.enabled});
  std::unique_ptr<DbusMenu> self(new DbusMenu(bus, std::move(object_path), std::move(entries), std::move(on_clicked)));

  static const GDBusInterfaceVTable vtable{&DbusMenuCalls::method, &DbusMenuCalls::property, nullptr, {}};
  GError* error = nullptr;
  self->registration_ =
      g_dbus_connection_register_object(bus, self->path_.c_str(), info, &vtable, self.get(), nullptr, &error);
  if (self->registration_ == 0) {
    std::string text = fmt::format("cannot export the tray menu: {}", error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return fail(std::move(text));
  }
  return self;
}

DbusMenu::~DbusMenu() {
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
  g_object_unref(bus_);
}

}  // namespace zandrel::shell
