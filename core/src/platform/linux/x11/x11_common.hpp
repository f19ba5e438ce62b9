#pragma once
// Small shared pieces of the window system, key injection and clipboard on X11: opening a connection,
// running requests under the process-wide error trap (x11_error_trap.hpp), atoms and property reads.
// Each connection here is used by one thread at a time (its owner holds a mutex around every Xlib
// call), so no Xlib thread support is needed.

// Include this header before any of ours: the X headers these services need beyond xlib.hpp come
// first, then xlib.hpp removes Xlib's `Status` macro (which would shadow zandrel::Status).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "platform/linux/xlib.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace zandrel::platform::x11 {

// Opens the display named by $DISPLAY. Unavailable when there is none.
Result<Display*> open_display();

// Runs `requests` under the process-wide error trap; true when they caused no protocol error.
bool trapped(Display* display, const std::function<void()>& requests);

Atom atom(Display* display, const char* name);

struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;  // items of `format` bits, packed as Xlib returns them (long for 32)
  unsigned long items = 0;
  bool cut = false;  // the property holds more than was read (a read with a size limit)
};

// Reads a property (with errors trapped): the whole of it, or at most about `max_bytes` (`cut` then
// tells that more was there; a cut property is not removed). nullopt when absent or the window is gone.
std::optional<Property> read_property(Display* display, Window window, Atom property, bool remove = false,
                                      std::size_t max_bytes = SIZE_MAX);
// The first 32-bit item of a property as an unsigned value (windows, pids, cardinals).
std::optional<std::uint64_t> read_cardinal(Display* display, Window window, Atom property, Atom type);

}  // namespace zandrel::platform::x11
