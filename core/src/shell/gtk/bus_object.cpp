/*
 * Puts a C++ object behind GDBus's C registration call. `create` registers one interface with the
 * new BusObject as the callbacks' user data; the two static callbacks cast that pointer back and
 * pass calls and property reads to the handler inside a guard that keeps exceptions out of GLib.
 * The destructor undoes the registration, and the helpers at the end build error answers that
 * handlers share.
 */
#include "shell/gtk/bus_object.hpp"

#include <fmt/format.h>

#include <string>

#include "base/c_callback.hpp"

namespace zandrel::shell {

struct BusObjectCalls {
  static void method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data) noexcept {
    auto* self = static_cast<BusObject*>(data);
    // The name is built before the handler runs, and `self` is not read after it returns, so a
    // handler may take the object down during its own call.
    guard_c_callback(self->what_ + " call", [&] { self->handler_.call(method, parameters, invocation); });
  }

  static GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError** error,
                            gpointer data) noexcept {
    auto* self = static_cast<BusObject*>(data);
    return guard_c_callback(
        self->what_ + " property", [&] { return self->handler_.property(name, error); },
        static_cast<GVariant*>(nullptr));
  }
};

BusObject::BusObject(GDBusConnection* bus, Handler& handler, std::string what)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), handler_(handler), what_(std::move(what)) {}

// Null comes back both for XML that does not parse and for XML without `name`; `create` turns
// either into an error text, so callers can pass the result on unchecked.
GDBusInterfaceInfo* BusObject::describe(const char* introspection, const char* name) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
  if (node == nullptr) return nullptr;
  // The interface keeps a reference of its own, so the node around it can go.
  GDBusInterfaceInfo* interface = g_dbus_node_info_lookup_interface(node, name);
  if (interface != nullptr) g_dbus_interface_info_ref(interface);
  g_dbus_node_info_unref(node);
  return interface;
}

Result<std::unique_ptr<BusObject>> BusObject::create(GDBusConnection* bus, const std::string& path,
                                                     GDBusInterfaceInfo* interface, Handler& handler,
                                                     std::string_view what) {
  if (interface == nullptr) return fail(fmt::format("cannot describe {}'s D-Bus interface", what));
  static const GDBusInterfaceVTable vtable{&BusObjectCalls::method, &BusObjectCalls::property, nullptr, {}};
  // The object exists before it is registered because its address is the callbacks' user data.
  std::unique_ptr<BusObject> self(new BusObject(bus, handler, std::string(what)));
  GError* error = nullptr;
  self->registration_ =
      g_dbus_connection_register_object(bus, path.c_str(), interface, &vtable, self.get(), nullptr, &error);
  // GDBus returns 0 on failure, and the destructor skips unregistering for that value.
  if (self->registration_ == 0) {
    std::string text = fmt::format("cannot export {}: {}", what, error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return fail(std::move(text));
  }
  return self;
}

BusObject::~BusObject() {
  // Unregistering needs the connection, so our reference to it goes last.
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
  g_object_unref(bus_);
}

void return_invalid_args(GDBusMethodInvocation* invocation, const std::string& text) {
  g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, text.c_str());
}

void return_unknown_method(GDBusMethodInvocation* invocation, std::string_view method) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "Unknown method %s",
                                        std::string(method).c_str());
}

GVariant* unknown_property(GError** error, std::string_view name) {
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "Unknown property %s", std::string(name).c_str());
  return nullptr;
}

}  // namespace zandrel::shell
