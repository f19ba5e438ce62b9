/*
 * Opens the display and reads window properties for the X11 code. Property reads run inside
 * trapped, so a window that vanished gives an empty result; read_cardinal builds on read_property
 * and accepts just the expected type in 32-bit format.
 */
#include "platform/linux/x11/x11_common.hpp"
#include "platform/linux/x11_error_trap.hpp"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zandrel::platform::x11 {

Result<Display*> open_display() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return fail("no X display (DISPLAY is not set)", ErrorKind::Unavailable);
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return fail(std::string("cannot open X display ") + name, ErrorKind::Unavailable);
  return display;
}

bool trapped(Display* display, const std::function<void()>& requests) {
  return trap_errors(display, requests).error_code == 0;
}

// False makes the server create a missing name.
Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// A limit of 1000 bytes requests 251 units, 1004 bytes. With `remove`, the server deletes the
// property only if this read reached its end.
std::optional<Property> read_property(Display* display, Window window, Atom property, bool remove,
                                      std::size_t max_bytes) {
  // The server counts the length in 32-bit units; one more than the limit tells whether more was there.
  const long units =
      max_bytes >= static_cast<std::size_t>(LONG_MAX / 4) ? LONG_MAX / 4 : static_cast<long>(max_bytes / 4 + 1);
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  int rc = BadImplementation;
  const bool ok = trapped(display, [&] {
    rc = XGetWindowProperty(display, window, property, 0, units, remove ? True : False, AnyPropertyType, &type,
                            &format, &items, &after, &data);
  });
  // A type of None means the window has no such property.
  if (rc != Success || !ok || type == None) {
    if (data != nullptr) XFree(data);
    return std::nullopt;
  }
  Property out;
  out.type = type;
  out.format = format;
  out.items = items;
  out.cut = after > 0;
  // Xlib returns 32-bit items as longs: where a long has 8 bytes, three items take 24 bytes, not
  // 12.
  const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
  if (data != nullptr) {
    out.bytes.assign(data, data + items * unit);
    XFree(data);
  }
  return out;
}

std::optional<std::uint64_t> read_cardinal(Display* display, Window window, Atom property, Atom type) {
  auto p = read_property(display, window, property);
  if (!p || p->type != type || p->format != 32 || p->items < 1) return std::nullopt;
  unsigned long value = 0;
  // Copies the first item at the long's full size, matching how read_property stored it.
  std::memcpy(&value, p->bytes.data(), sizeof value);
  return static_cast<std::uint64_t>(value);
}

}  // namespace zandrel::platform::x11
