// Physical key state on X11: XQueryKeymap for the keyboard and the client pointer's button state
// (XIQueryPointer) for Mouse4 and Mouse5, on a display connection of our own opened on first use.

#include "platform/linux/xlib.hpp"

#include <mutex>

#include "platform/linux/x11_error_trap.hpp"
#include "platform/linux/x11_keys.hpp"
#include "platform/physical_keys.hpp"

namespace zandrel::platform {
namespace {

class XPhysicalKeyState final : public PhysicalKeyState {
 public:
  ~XPhysicalKeyState() override {
    if (display_ && !lost_) XCloseDisplay(display_);
  }

  std::vector<KeyReading> read(std::span<const std::string> names) override {
    std::lock_guard lock(mutex_);
    // Unknown stays the answer for whatever cannot be read: no display, a lost connection, or a
    // name that no keycode carries, such as "MouseLeft".
    std::vector<KeyReading> out(names.size(), KeyReading::Unknown);
    if (!open() || lost_) return out;
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    // The connection may be lost inside XQueryKeymap; the zeroed key map would then read as every
    // key being up.
    if (lost_) return out;
    std::optional<std::uint32_t> buttons;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == "Mouse4" || names[i] == "Mouse5") {
        // Asked for only when a mouse button is named; one successful answer then serves both
        // names.
        if (!buttons) buttons = pointer_buttons();
        if (!buttons) continue;
        const std::uint32_t bit = names[i] == "Mouse4" ? (1u << 8) : (1u << 9);
        out[i] = (*buttons & bit) ? KeyReading::Down : KeyReading::Up;
        continue;
      }
      const auto codes = names_.keycodes(names[i]);
      if (codes.empty()) continue;
      bool down = false;
      // One bit per keycode: keycode 38 is bit 6 of byte 4. A name shared by several keys, such as
      // "Shift", is down when any of them is.
      for (int code : codes) down = down || (keys[code / 8] & (1 << (code % 8))) != 0;
      out[i] = down ? KeyReading::Down : KeyReading::Up;
    }
    return out;
  }

 private:
  bool open() {
    if (display_) return true;
    // A failed open is final: later reads return Unknown at once rather than try the display
    // again. The caller holds mutex_.
    if (tried_) return false;
    tried_ = true;
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    // Set up before the mapping is read, so a loss during that round trip sets lost_ instead of
    // ending the process.
    x11::survive_connection_loss(display_, &lost_);
    names_.load(display_);
    int opcode = 0, event = 0, error = 0;
    has_xi_ = XQueryExtension(display_, "XInputExtension", &opcode, &event, &error);
    return true;
  }

  // Bits of the buttons held on the client pointer (bit n for button n), or none.
  std::optional<std::uint32_t> pointer_buttons() {
    if (!has_xi_) return std::nullopt;
    std::optional<std::uint32_t> result;
    const auto trapped = x11::trap_errors(display_, [&] {
      int device = 0;
      if (!XIGetClientPointer(display_, None, &device)) return;
      Window root = 0, child = 0;
      double rx = 0, ry = 0, wx = 0, wy = 0;
      XIButtonState buttons{};
      XIModifierState mods{};
      XIGroupState group{};
      if (XIQueryPointer(display_, device, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &buttons,
                         &mods, &group)) {
        std::uint32_t bits = 0;
        // Stops at 32 bits, the width of the result, and at the end of the mask, which has
        // mask_len bytes.
        for (int b = 0; b < 32 && b < buttons.mask_len * 8; ++b)
          if (XIMaskIsSet(buttons.mask, b)) bits |= 1u << b;
        result = bits;
      }
      // XIQueryPointer allocates the mask and leaves it to the caller to free.
      if (buttons.mask) XFree(buttons.mask);
    });
    if (trapped.error_code != 0) return std::nullopt;
    return result;
  }

  std::mutex mutex_;
  Display* display_ = nullptr;
  bool tried_ = false;
  bool lost_ = false;
  bool has_xi_ = false;
  x11::KeycodeNames names_;
};

}  // namespace

std::unique_ptr<PhysicalKeyState> create_system_physical_key_state() { return std::make_unique<XPhysicalKeyState>(); }

}  // namespace zandrel::platform
