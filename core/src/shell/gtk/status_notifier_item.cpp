/*
 * Puts a tray icon on the session bus and tracks whether a host displays it. Static C callbacks
 * turn GDBus notifications and replies into calls of the on_ methods. Once the bus name is owned
 * and a watcher is present, the item registers, then asks the watcher for a host, and report
 * passes changes to on_shown. Requests carry the current generation, so answers from before a
 * change are dropped. Clicks take a separate path, through call to the handlers in events_.
 */
#include "shell/gtk/status_notifier_item.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <string_view>
#include <utility>

#include "base/c_callback.hpp"
#include "base/log.hpp"
#include "shell/tray_menu.hpp"

namespace zandrel::shell {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// Must agree with call and property below: a member listed here needs a branch there, with the
// same D-Bus type.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg type="i" name="x" direction="in"/>
      <arg type="i" name="y" direction="in"/>
    </method>
    <method name="Activate">
      <arg type="i" name="x" direction="in"/>
      <arg type="i" name="y" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg type="i" name="x" direction="in"/>
      <arg type="i" name="y" direction="in"/>
    </method>
    <method name="Scroll">
      <arg type="i" name="delta" direction="in"/>
      <arg type="s" name="orientation" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg type="s" name="status"/>
    </signal>
  </interface>
</node>)xml";

// The builder is given the full array type, so an empty vector still ends as a valid empty
// a(iiay). The result is a floating reference.
GVariant* pixmaps_variant(const std::vector<StatusNotifierItem::Pixmap>& pixmaps) {
  GVariantBuilder out;
  g_variant_builder_init(&out, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& p : pixmaps) {
    // Copies the pixels, so the variant does not depend on the vector afterwards. The @ay below
    // takes over the floating reference, which is why nothing unrefs it here.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
    g_variant_builder_add(&out, "(ii@ay)", p.width, p.height, bytes);
  }
  return g_variant_builder_end(&out);
}

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// An answer awaited from the watcher; `item` is touched only when the call was not cancelled, which
// the destructor does before the item goes away.
struct Pending {
  StatusNotifierItem* item;
  unsigned generation;
};

bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

void StatusNotifierItem::call(std::string_view method, GVariant*, GDBusMethodInvocation* invocation) {
  // A copy, not a reference into events_, so the function stays alive while it runs even if it
  // destroys this item. Scroll leaves it empty and is answered but otherwise ignored.
  std::function<void()> handler;
  if (method == "Activate")
    handler = events_.activate;
  else if (method == "SecondaryActivate")
    handler = events_.secondary_activate;
  else if (method == "ContextMenu")
    handler = events_.context_menu;
  else if (method != "Scroll")
    return return_unknown_method(invocation, method);
  // Answered first, and nothing of the item touched afterwards: what a click does may take the tray away.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (handler) handler();
}

GVariant* StatusNotifierItem::property(std::string_view name, GError** error) {
  const auto& a = appearance_;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(a.id.c_str());
  // No title and no tooltip: hovering the icon shows nothing.
  if (name == "Title") return g_variant_new_string("");
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName") return g_variant_new_string(a.icon_name.c_str());
  if (name == "IconThemePath") return g_variant_new_string(a.icon_theme_path.c_str());
  if (name == "IconPixmap") return pixmaps_variant(a.pixmaps);
  if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
    return g_variant_new_string("");
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
  // All four members must be present to match the declared (sa(iiay)ss), even though each is
  // empty.
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), "", "");
  // A left click is ours (Activate), not the menu's.
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(a.menu_path.c_str());
  return unknown_property(error, name);
}

// Functions with the signatures GDBus expects, finding the item through the user data, directly or
// by way of a Pending. They are called from C, which no exception may cross, hence noexcept and
// the guard around the work in each.
struct StatusNotifierItemCalls {
  static void name_acquired(GDBusConnection*, const char*, gpointer data) noexcept {
    guard_c_callback("tray item name", [&] { static_cast<StatusNotifierItem*>(data)->on_name(true); });
  }
  static void name_lost(GDBusConnection*, const char*, gpointer data) noexcept {
    guard_c_callback("tray item name", [&] { static_cast<StatusNotifierItem*>(data)->on_name(false); });
  }
  static void watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) noexcept {
    guard_c_callback("tray watcher", [&] { static_cast<StatusNotifierItem*>(data)->on_watcher(true); });
  }
  static void watcher_vanished(GDBusConnection*, const char*, gpointer data) noexcept {
    guard_c_callback("tray watcher", [&] { static_cast<StatusNotifierItem*>(data)->on_watcher(false); });
  }
  static void watcher_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant*,
                             gpointer data) noexcept {
    guard_c_callback("tray watcher signal", [&] {
      const std::string_view s(signal);
      auto& item = *static_cast<StatusNotifierItem*>(data);
      // Either signal prompts a fresh query instead of setting host_present_, because one host
      // leaving does not mean that none remains. Before registration it is ignored, as
      // on_registered asks anyway.
      if ((s == "StatusNotifierHostRegistered" || s == "StatusNotifierHostUnregistered") && item.registered_)
        item.query_host();
    });
  }

  static void registered(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    guard_c_callback("tray registration", [&] {
      GError* error = nullptr;
      GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
      if (reply != nullptr) g_variant_unref(reply);
      // GTask checks the cancellable again at the finish call, so cancellation is reported even
      // when a reply had already arrived. Leaving here therefore also covers answers that were
      // queued when the destructor ran.
      if (cancelled(error)) {
        g_error_free(error);
        return;
      }
      if (error != nullptr) {
        log::warn(kTrayLogTarget, "StatusNotifier watcher refused the tray icon: {}", error->message);
        g_error_free(error);
      }
      // The reply is already unreferenced; its pointer is only compared with null, to tell success
      // from failure.
      pending->item->on_registered(pending->generation, reply != nullptr);
    });
  }

  static void host_answered(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    guard_c_callback("tray host query", [&] {
      GError* error = nullptr;
      GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
      if (cancelled(error)) {
        g_error_free(error);
        return;
      }
      // A watcher that took the registration but cannot say whether a host runs is trusted to have one.
      bool present = true;
      if (reply != nullptr) {
        GVariant* value = nullptr;
        // query_host demands a (v) reply, so any other shape arrives as an error and this
        // unpacking matches. The value is a new reference, released below.
        g_variant_get(reply, "(v)", &value);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) present = g_variant_get_boolean(value) != FALSE;
        g_variant_unref(value);
        g_variant_unref(reply);
      } else {
        log::debug(kTrayLogTarget, "StatusNotifier watcher did not say whether a host runs: {}",
                   error != nullptr ? error->message : "no answer");
        g_clear_error(&error);
      }
      pending->item->on_host(pending->generation, present);
    });
  }
};

StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, Appearance appearance, Events events)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      appearance_(std::move(appearance)),
      events_(std::move(events)),
      cancellable_(g_cancellable_new()) {
  // Shared by all items in the process so that each gets its own name: in process 4321 the first
  // is org.kde.StatusNotifierItem-4321-1 and the second ends in -2.
  static std::atomic<unsigned> next{1};
  name_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), next.fetch_add(1));
}

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(GDBusConnection* bus, Appearance appearance,
                                                                       Events events) {
  static GDBusInterfaceInfo* const interface = BusObject::describe(kIntrospection, kItemInterface);
  std::unique_ptr<StatusNotifierItem> self(new StatusNotifierItem(bus, std::move(appearance), std::move(events)));
  // Exported before the name is requested, so the object can already answer when a watcher learns
  // of the item. On failure self is destroyed with its three ids still 0, which is why the
  // destructor checks them.
  ZN_TRY_ASSIGN(self->object_, BusObject::create(bus, kItemPath, interface, *self, "the tray icon"));
  self->host_signals_ = g_dbus_connection_signal_subscribe(bus, nullptr, kWatcherInterface, nullptr, kWatcherPath,
                                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                           &StatusNotifierItemCalls::watcher_signal, self.get(), nullptr);
  // Without queueing, a name already taken leads to name_lost rather than a wait for its owner to
  // leave, and on_name(false) then reports the icon as not shown.
  self->name_owner_ = g_bus_own_name_on_connection(bus, self->name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                                   &StatusNotifierItemCalls::name_acquired,
                                                   &StatusNotifierItemCalls::name_lost, self.get(), nullptr);
  // GDBus calls one of the two handlers for the initial state as well, so a bus without a watcher
  // leads to on_watcher(false) and a first report of false.
  self->watcher_watch_ = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                        &StatusNotifierItemCalls::watcher_appeared,
                                                        &StatusNotifierItemCalls::watcher_vanished, self.get(), nullptr);
  return self;
}

StatusNotifierItem::~StatusNotifierItem() {
  // Outstanding calls still run their callbacks later, when this object is gone; the cancelled
  // error makes them free their Pending and stop.
  g_cancellable_cancel(cancellable_);
  if (host_signals_ != 0) g_dbus_connection_signal_unsubscribe(bus_, host_signals_);
  if (watcher_watch_ != 0) g_bus_unwatch_name(watcher_watch_);
  if (name_owner_ != 0) g_bus_unown_name(name_owner_);
  // Reset by hand because members are otherwise destroyed after this body, when the reference in
  // bus_ has been dropped.
  object_.reset();
  g_object_unref(cancellable_);
  g_object_unref(bus_);
}

void StatusNotifierItem::on_name(bool owned) {
  name_owned_ = owned;
  if (owned) return register_with_watcher();
  // Without our name no watcher can find us (and losing it means the bus connection has gone).
  ++generation_;
  registered_ = false;
  report();
}

// Both directions start a new generation. If a registration goes out at generation 1 and the
// watcher restarts, vanishing makes it 2 and reappearing 3, so a late answer stamped 1 is dropped
// by on_registered.
void StatusNotifierItem::on_watcher(bool present) {
  ++generation_;
  watcher_present_ = present;
  registered_ = false;
  host_present_ = false;
  if (present) return register_with_watcher();
  report();
}

void StatusNotifierItem::register_with_watcher() {
  // The name and the watcher may come in either order; whichever is second gets past this check
  // and sends the registration.
  if (!name_owned_ || !watcher_present_) return;
  // The callback owns the new Pending and runs once, whether the call succeeds, fails, times out
  // or is cancelled.
  g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                         &StatusNotifierItemCalls::registered, new Pending{this, generation_});
}

void StatusNotifierItem::on_registered(unsigned generation, bool ok) {
  if (generation != generation_) return;
  // A refusal is reported as not shown and not retried until the name or a watcher is gained
  // again. Success reports nothing yet, so the caller puts up no fallback icon before the host
  // query is answered.
  registered_ = ok;
  if (ok) {
    log::debug(kTrayLogTarget, "Tray icon registered as StatusNotifier item {}", name_);
    return query_host();
  }
  report();
}

void StatusNotifierItem::query_host() {
  g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                         &StatusNotifierItemCalls::host_answered, new Pending{this, generation_});
}

void StatusNotifierItem::on_host(unsigned generation, bool present) {
  if (generation != generation_ || !registered_) return;
  host_present_ = present;
  report();
}

void StatusNotifierItem::report() {
  const bool shown = registered_ && host_present_;
  // An empty optional equals neither true nor false, so the first report goes through even when it
  // is false. After that, false, false, true yields one further event, the true.
  if (reported_ == shown) return;
  // Recorded before the callback, so a report made from within it compares with the new value.
  reported_ = shown;
  if (shown)
    log::debug(kTrayLogTarget, "Tray icon shown by a StatusNotifier host");
  else
    log::debug(kTrayLogTarget, "No StatusNotifier host shows the tray icon");
  if (events_.on_shown) events_.on_shown(shown);
}

}  // namespace zandrel::shell
