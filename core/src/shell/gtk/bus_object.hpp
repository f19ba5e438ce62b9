#pragma once
// What the tray's two D-Bus objects share: one interface, described by introspection XML, exported at
// one object path of a bus connection. Its method calls and property reads go to a
// `BusObject::Handler`; whatever the handler throws is caught at the edge and logged with the object's
// name. The destructor
// unregisters the object, and no call reaches the handler after it.
//
// GDBus hands each call to the main context that was the thread-default where `create` ran (for the
// tray, its bus thread: tray_bus.hpp). Create and destroy the object there; the handler outlives it.

#include <gio/gio.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zandrel::shell {

class BusObject final {
 public:
  class Handler {
   public:
    virtual ~Handler() = default;
    // Answers `invocation` once (a value or an error) for `method` of the interface.
    virtual void call(std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation) = 0;
    // The value of property `name`, or null with `error` set (unknown_property).
    virtual GVariant* property(std::string_view name, GError** error) = 0;
  };

  // Interface `name` as `introspection` describes it, or null when it does not. The description is kept
  // for the life of the process (GDBus holds it per registration): parse each once, into a static.
  static GDBusInterfaceInfo* describe(const char* introspection, const char* name);

  // Exports `interface` at `path` on `bus`; the error text names the object as `what` ("the tray menu").
  static Result<std::unique_ptr<BusObject>> create(GDBusConnection* bus, const std::string& path,
                                                   GDBusInterfaceInfo* interface, Handler& handler,
                                                   std::string_view what);
  ~BusObject();
  BusObject(const BusObject&) = delete;
  BusObject& operator=(const BusObject&) = delete;

 private:
  BusObject(GDBusConnection* bus, Handler& handler, std::string what);

  GDBusConnection* bus_;  // a reference of our own
  Handler& handler_;
  std::string what_;
  guint registration_ = 0;

  friend struct BusObjectCalls;
};

// The answers the handlers share.
void return_invalid_args(GDBusMethodInvocation* invocation, const std::string& text);
void return_unknown_method(GDBusMethodInvocation* invocation, std::string_view method);
GVariant* unknown_property(GError** error, std::string_view name);

}  // namespace zandrel::shell
