#include "platform/linux/x11/x11_common.hpp"

#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zandrel::platform::x11 {

namespace {

struct TrapSlot {
  std::atomic<Display*> display{nullptr};
  std::atomic<int> errors{0};
};

constexpr int kSlots = 32;
std::array<TrapSlot, kSlots> g_slots;
std::mutex g_handler_mutex;
int g_active = 0;
XErrorHandler g_previous = nullptr;
std::atomic<XErrorHandler> g_previous_for_handler{nullptr};

int dispatching_handler(Display* display, XErrorEvent* event) noexcept {
  for (auto& slot : g_slots) {
    if (slot.display.load() == display) {
      slot.errors.fetch_add(1);
      return 0;
    }
  }
  XErrorHandler previous = g_previous_for_handler.load();
  if (previous != nullptr && previous != &dispatching_handler) return previous(display, event);
  return 0;  // Xlib's default handler would exit the process over a stray error; log nothing either.
}

}  // namespace

Result<Display*> open_display() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return fail("no X display (DISPLAY is not set)", ErrorKind::Unavailable);
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return fail(std::string("cannot open X display ") + name, ErrorKind::Unavailable);
  return display;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  std::lock_guard lock(g_handler_mutex);
  for (int i = 0; i < kSlots; ++i) {
    Display* expected = nullptr;
    if (g_slots[i].display.compare_exchange_strong(expected, display)) {
      g_slots[i].errors.store(0);
      slot_ = i;
      break;
    }
  }
  if (g_active++ == 0) {
    g_previous = XSetErrorHandler(&dispatching_handler);
    g_previous_for_handler.store(g_previous);
  }
}

bool ErrorTrap::finish() {
  if (finished_) return ok_;
  finished_ = true;
  XSync(display_, False);
  std::lock_guard lock(g_handler_mutex);
  if (slot_ >= 0) {
    ok_ = g_slots[slot_].errors.load() == 0;
    g_slots[slot_].display.store(nullptr);
  }
  if (--g_active == 0) {
    XSetErrorHandler(g_previous);
    g_previous = nullptr;
    g_previous_for_handler.store(nullptr);
  }
  return ok_;
}

ErrorTrap::~ErrorTrap() { finish(); }

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

std::optional<Property> read_property(Display* display, Window window, Atom property, bool remove) {
  ErrorTrap trap(display);
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, remove ? True : False,
                                    AnyPropertyType, &type, &format, &items, &after, &data);
  const bool ok = trap.finish();
  if (rc != Success || !ok || type == None) {
    if (data != nullptr) XFree(data);
    return std::nullopt;
  }
  Property out;
  out.type = type;
  out.format = format;
  out.items = items;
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
  std::memcpy(&value, p->bytes.data(), sizeof value);
  return static_cast<std::uint64_t>(value);
}

}  // namespace zandrel::platform::x11
