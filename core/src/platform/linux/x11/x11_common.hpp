#pragma once
// Small shared pieces of the X11 services: opening a connection, trapping protocol errors, atoms and
// property reads. Private to platform/linux/x11.
//
// Xlib's error handler is process-global. `ErrorTrap` installs one dispatching handler while any trap
// is active (under a mutex, with a count, and puts the previous handler back when the last trap ends):
// an error on a trapped connection is recorded in its trap; an error on any other connection (GTK's)
// goes to the handler that was installed before, so GDK keeps seeing its own errors. Each connection
// here is used by one thread at a time (its owner holds a mutex around every Xlib call), so no Xlib
// thread support is needed.

// Include this header before any of ours: every X header comes first, then Xlib's `Status` macro (which
// would shadow zandrel::Status) is removed; Xlib's own functions return plain int.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef Status

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace zandrel::platform::x11 {

// Opens the display named by $DISPLAY. Unavailable when there is none.
Result<Display*> open_display();

class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  // Syncs with the server and uninstalls the trap; true when no protocol error arrived meanwhile.
  bool finish();
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

 private:
  Display* display_;
  int slot_ = -1;
  bool finished_ = false;
  bool ok_ = true;
};

Atom atom(Display* display, const char* name);

struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;  // items of `format` bits, packed as Xlib returns them (long for 32)
  unsigned long items = 0;
};

// Reads a whole property (with errors trapped). nullopt when absent or the window is gone.
std::optional<Property> read_property(Display* display, Window window, Atom property, bool remove = false);
// The first 32-bit item of a property as an unsigned value (windows, pids, cardinals).
std::optional<std::uint64_t> read_cardinal(Display* display, Window window, Atom property, Atom type);

}  // namespace zandrel::platform::x11
