/*
 * Answers the D-Bus menu protocol for a flat, fixed list of entries. `create` copies the entries
 * and exports the object; after that `call` picks a method by name, and the functions of
 * DbusMenuCalls unpack the parameters, check ids against the list and build the reply. Reads go
 * through `layout` and `properties`, which share one filter of wanted property names. Clicks go
 * through `clicked`, which decides whether an event counts, and `activate`, which runs the
 * callback. Handlers send the reply before they activate anything, because the callback may
 * destroy the menu.
 */
#include "shell/gtk/dbus_menu.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace zandrel::shell {

namespace {

// Must equal the interface name in the XML below: `describe` looks it up by this name, and without
// a match there is nothing to export.
constexpr const char* kInterface = "com.canonical.dbusmenu";
// The layout never changes after export.
constexpr guint32 kRevision = 1;
// The entries' ids start right after it, at 1.
constexpr gint32 kRootId = 0;
// The entries hang off the root and have no children: a layout is at most this deep.
constexpr gint32 kMenuDepth = 1;

// GDBus checks a call's parameters against these signatures before it hands the call on, so the
// g_variant_get formats below may rely on them. Change an argument here and its format string, or
// the reply's, must change with it.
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

// An underscore marks a mnemonic in a menu label; ours are plain text, so each one is doubled.
std::string escape_label(std::string_view label) {
  // For example, "a_b" goes out as "a__b".
  std::string out;
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// Which properties of an item a call asks for, read once from its list of names (empty: all of them),
// so a long list costs one pass, not one per item and property.
struct Wanted {
  // The order of these flags matters: `from` and `get_property` clear them by position, so a new
  // flag needs another false in both places.
  bool type = true, label = true, enabled = true, visible = true, children_display = true;

  static Wanted all() { return {}; }
  static Wanted from(GVariant* names) {
    if (g_variant_n_children(names) == 0) return all();
    Wanted w{false, false, false, false, false};
    GVariantIter iter;
    g_variant_iter_init(&iter, names);
    // "&s" lends a pointer into `names` and copies nothing; it is used only while the list is
    // alive.
    const char* name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name)) w.add(name);
    return w;
  }
  // A name that matches nothing sets no flag and is no error here. `get_property` builds on that:
  // its lookup then finds nothing, and it answers with an error.
  void add(std::string_view name) {
    if (name == "type") type = true;
    if (name == "label") label = true;
    if (name == "enabled") enabled = true;
    if (name == "visible") visible = true;
    if (name == "children-display") children_display = true;
  }
};

// Takes over the floating `value` either way: the builder consumes it when it is wanted, otherwise
// it is sunk and released here. Callers can thus create the value inline and forget it.
void add_if(GVariantBuilder* props, bool wanted, const char* name, GVariant* value) {
  if (wanted)
    g_variant_builder_add(props, "{sv}", name, value);
  else
    g_variant_unref(g_variant_ref_sink(value));
}

// This uses up the invocation, so a caller must return right after it.
void unknown_item(GDBusMethodInvocation* invocation, gint32 id) {
  return_invalid_args(invocation, fmt::format("No menu item {}", id));
}

}  // namespace

// The method calls, with access to the menu's entries.
struct DbusMenuCalls {
  // Ids are positions counted from 1: with three entries, ids 1 to 3 give indexes 0 to 2, while 0
  // and 4 give null. The test for less than 1 comes before the cast, which would turn a negative
  // id into a huge index. The pointer leads into the menu's own list and dies with the menu.
  static const DbusMenu::Entry* entry(const DbusMenu& menu, gint32 id) {
    if (id < 1 || static_cast<std::size_t>(id) > menu.entries_.size()) return nullptr;
    return &menu.entries_[static_cast<std::size_t>(id) - 1];
  }
  // The root has no entry, so it needs a test of its own.
  static bool known(const DbusMenu& menu, gint32 id) { return id == kRootId || entry(menu, id) != nullptr; }
  // The root and the entries.
  static std::size_t items(const DbusMenu& menu) { return menu.entries_.size() + 1; }

  // The properties of item `id` (a known one) that `wanted` names.
  static GVariant* properties(const DbusMenu& menu, gint32 id, const Wanted& wanted) {
    // The result is floating, and whoever receives it must consume or sink it. A property the item
    // does not have is left out: asking the root for "label" alone gives an empty dictionary.
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == kRootId) {
      add_if(&props, wanted.children_display, "children-display", g_variant_new_string("submenu"));
    } else if (const auto* e = entry(menu, id)) {
      add_if(&props, wanted.type, "type", g_variant_new_string("standard"));
      add_if(&props, wanted.label, "label", g_variant_new_string(escape_label(e->label).c_str()));
      add_if(&props, wanted.enabled, "enabled", g_variant_new_boolean(e->enabled ? TRUE : FALSE));
      add_if(&props, wanted.visible, "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
  }

  // Item `id` with its children down to `depth` levels (-1: all of them).
  static GVariant* layout(const DbusMenu& menu, gint32 id, gint32 depth, const Wanted& wanted) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // Only the root has children, which is what ends the recursion: depth 1 lays out the entries
    // with depth 0, and -1 is passed on unchanged but stops at the entries all the same. Depth 0
    // gives the item without its children.
    if (id == kRootId && depth != 0) {
      for (std::size_t i = 0; i < menu.entries_.size(); ++i)
        g_variant_builder_add(&children, "v",
                              layout(menu, static_cast<gint32>(i + 1), depth < 0 ? depth : depth - 1, wanted));
    }
    // g_variant_new consumes both the floating properties and the children's builder, so neither
    // is released here.
    return g_variant_new("(i@a{sv}av)", id, properties(menu, id, wanted), &children);
  }

  // The entry a "clicked" event on `id` activates; none for other events, the root and disabled items.
  static const DbusMenu::Entry* clicked(const DbusMenu& menu, gint32 id, const char* event) {
    // The root falls out here, as it has no entry. The enabled state is checked again on this
    // side, so a host that sends a click for a greyed entry starts nothing.
    const auto* e = entry(menu, id);
    if (e == nullptr || !e->enabled || g_strcmp0(event, "clicked") != 0) return nullptr;
    return e;
  }

  // An id list the menu can answer: no longer than it has items.
  static bool refuse_oversized(const DbusMenu& menu, GDBusMethodInvocation* invocation, gsize count) {
    // The root counts as an item: with three entries, four ids pass and five are refused. Repeated
    // ids count each time, which keeps the reply's size within the menu's. On true the invocation
    // has been answered and the caller must only return.
    if (count <= items(menu)) return false;
    return_invalid_args(invocation, fmt::format("{} items asked for; the menu has {}", count, items(menu)));
    return true;
  }

  static void get_layout(DbusMenu& menu, GVariant* parameters, GDBusMethodInvocation* invocation) {
    gint32 parent = 0;
    gint32 depth = 0;
    g_autoptr(GVariant) names = nullptr;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    if (!known(menu, parent)) return unknown_item(invocation, parent);
    // Leaves -1, 0 and 1. The parent is checked first, so an unknown id is reported as such
    // whatever the depth.
    if (depth < -1 || depth > kMenuDepth) {
      return return_invalid_args(invocation,
                                 fmt::format("Recursion depth {} is beyond the menu's ({})", depth, kMenuDepth));
    }
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", kRevision, layout(menu, parent, depth, Wanted::from(names))));
  }

  static void get_group_properties(DbusMenu& menu, GVariant* parameters, GDBusMethodInvocation* invocation) {
    g_autoptr(GVariant) ids = nullptr;
    g_autoptr(GVariant) names = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &names);
    gsize count = 0;
    // `asked` points into the data of `ids` and holds no copy, so `ids` has to live until the last
    // read below.
    const auto* asked = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
    // Checked before the builder is set up, so the early return leaves nothing to clear.
    if (refuse_oversized(menu, invocation, count)) return;
    const Wanted wanted = Wanted::from(names);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    if (count == 0) {
      // No ids asks for every item.
      for (gint32 id = kRootId; id <= static_cast<gint32>(menu.entries_.size()); ++id)
        g_variant_builder_add(&out, "(i@a{sv})", id, properties(menu, id, wanted));
    }
    // Unknown ids are left out of the reply without an error, and an id named twice is answered
    // twice. With no ids this loop does nothing, as the one above has filled the reply.
    for (gsize i = 0; i < count; ++i)
      if (known(menu, asked[i]))
        g_variant_builder_add(&out, "(i@a{sv})", asked[i], properties(menu, asked[i], wanted));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
  }

  static void get_property(DbusMenu& menu, GVariant* parameters, GDBusMethodInvocation* invocation) {
    gint32 id = 0;
    const char* property = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &property);
    if (!known(menu, id)) return unknown_item(invocation, id);
    // Only the named property is built. An unknown name and one this item lacks both end as an
    // empty dictionary, so the null check below covers the two cases.
    Wanted only{false, false, false, false, false};
    only.add(property);
    // The dictionary arrives floating; sinking it gives the automatic pointer a reference of its
    // own to drop.
    g_autoptr(GVariant) props = g_variant_ref_sink(properties(menu, id, only));
    g_autoptr(GVariant) value = g_variant_lookup_value(props, property, nullptr);
    if (value == nullptr) {
      return return_invalid_args(invocation, fmt::format("Menu item {} has no property {}", id, property));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  }

  static void event(DbusMenu& menu, GVariant* parameters, GDBusMethodInvocation* invocation) {
    gint32 id = 0;
    const char* event = nullptr;
    g_autoptr(GVariant) event_data = nullptr;
    guint32 timestamp = 0;
    g_variant_get(parameters, "(i&svu)", &id, &event, &event_data, &timestamp);
    if (!known(menu, id)) return unknown_item(invocation, id);
    const auto* picked = clicked(menu, id, event);
    // A copy, since `picked` points into the menu's entries. Empty stands for an event that
    // activates nothing; such an event on a known item still gets the normal empty reply.
    const std::string item = picked != nullptr ? picked->id : std::string();
    // Answered first: what the item does may take the menu away (Quit).
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (!item.empty()) activate(menu, {item});
  }

  // Unknown ids are reported while the rest of the group still counts. With three entries, the
  // events clicked 2, clicked 2, opened 1 and clicked 9 give the error list [9] and run the second
  // entry once.
  static void event_group(DbusMenu& menu, GVariant* parameters, GDBusMethodInvocation* invocation) {
    g_autoptr(GVariantIter) events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // Each clicked item once, however often the group names it.
    std::vector<std::string> items;
    gint32 id = 0;
    const char* event = nullptr;
    GVariant* event_data = nullptr;
    guint32 timestamp = 0;
    // The loop call frees the previous round's `event_data` itself. Leaving the loop early would
    // leak the current one, and releasing it by hand would free it twice.
    while (g_variant_iter_loop(events, "(i&svu)", &id, &event, &event_data, &timestamp)) {
      if (!known(menu, id))
        g_variant_builder_add(&errors, "i", id);
      else if (const auto* picked = clicked(menu, id, event);
               picked != nullptr && std::find(items.begin(), items.end(), picked->id) == items.end())
        items.push_back(picked->id);
    }
    // The reply goes out before any action runs, as in `event`; `items` holds copies of the ids,
    // so it does not depend on the menu either.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    activate(menu, items);
  }

  // The list of needed updates stays empty because the layout is fixed; only unknown ids are
  // reported.
  static void about_to_show_group(DbusMenu& menu, GVariant* parameters, GDBusMethodInvocation* invocation) {
    g_autoptr(GVariant) ids = nullptr;
    g_variant_get(parameters, "(@ai)", &ids);
    gsize count = 0;
    const auto* asked = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
    if (refuse_oversized(menu, invocation, count)) return;
    GVariantBuilder updates;
    GVariantBuilder errors;
    g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    for (gsize i = 0; i < count; ++i)
      if (!known(menu, asked[i])) g_variant_builder_add(&errors, "i", asked[i]);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
  }

  // Runs the items' actions. The menu may be gone when one returns (Quit takes the tray away), so
  // nothing of it is touched afterwards.
  static void activate(DbusMenu& menu, const std::vector<std::string>& items) {
    // A copy, because the callback may destroy the menu and with it `on_clicked_`, the very
    // function that is running.
    const DbusMenu::Clicked on_clicked = menu.on_clicked_;
    if (!on_clicked) return;
    // Reads only the copy and the caller's strings, so the remaining items still run after one has
    // taken the menu away.
    for (const auto& item : items) on_clicked(item);
  }
};

// Each branch hands the invocation to exactly one function that answers it, and returns so that
// the unknown-method answer at the end cannot follow as a second one.
void DbusMenu::call(std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation) {
  if (method == "GetLayout") return DbusMenuCalls::get_layout(*this, parameters, invocation);
  if (method == "GetGroupProperties") return DbusMenuCalls::get_group_properties(*this, parameters, invocation);
  if (method == "GetProperty") return DbusMenuCalls::get_property(*this, parameters, invocation);
  if (method == "Event") return DbusMenuCalls::event(*this, parameters, invocation);
  if (method == "EventGroup") return DbusMenuCalls::event_group(*this, parameters, invocation);
  if (method == "AboutToShowGroup") return DbusMenuCalls::about_to_show_group(*this, parameters, invocation);
  if (method == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (!DbusMenuCalls::known(*this, id)) return unknown_item(invocation, id);
    // FALSE tells the host that the layout it has read still holds.
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  }
  return_unknown_method(invocation, method);
}

// Every value is a constant, so a read does not depend on the entries. A name not listed here
// returns null with `error` set, as the handler's contract asks.
GVariant* DbusMenu::property(std::string_view name, GError** error) {
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return unknown_property(error, name);
}

// Stores its arguments and exports nothing: `create` registers the object once the menu has its
// final address.
DbusMenu::DbusMenu(std::string object_path, std::vector<Entry> entries, Clicked on_clicked)
    : path_(std::move(object_path)), entries_(std::move(entries)), on_clicked_(std::move(on_clicked)) {}

Result<std::unique_ptr<DbusMenu>> DbusMenu::create(GDBusConnection* bus, std::string object_path,
                                                   std::span<const TrayMenuItem> menu, Clicked on_clicked) {
  // Parsed on the first call and kept for later menus. A null result needs no check here, as
  // BusObject::create reports it.
  static GDBusInterfaceInfo* const interface = BusObject::describe(kIntrospection, kInterface);
  std::vector<Entry> entries;
  // Ids and labels are copied, so `menu` need not outlive this call. The order of this list is
  // what gives the entries their ids: the first becomes 1.
  for (const auto& item : menu) entries.push_back({std::string(item.id), std::string(item.label), item.enabled});
  // On the heap before it is exported, because the bus object keeps a reference to it as its
  // handler; the menu must not move afterwards.
  std::unique_ptr<DbusMenu> self(new DbusMenu(std::move(object_path), std::move(entries), std::move(on_clicked)));
  ZN_TRY_ASSIGN(self->object_, BusObject::create(bus, self->path_, interface, *self, "the tray menu"));
  return self;
}

// The object goes first, so no call reaches the menu as it is taken down.
DbusMenu::~DbusMenu() { object_.reset(); }

}  // namespace zandrel::shell
