#pragma once
// The pill's window read back from the X server, pixel by pixel with its alpha: the pill is drawn in
// a window with an alpha channel (the desktop's compositor blends it), so what the page drew is what
// is not fully transparent, and what it left see-through has alpha 0.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// After the rest: Xlib's macros (None, Bool, Status) would rename what gtest and the harness declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zandrel::system_test {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A rectangle of a window, right and bottom exclusive; empty when right <= left.
struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  [[nodiscard]] bool empty() const { return right <= left || bottom <= top; }
  [[nodiscard]] int centre_x() const { return (left + right) / 2; }
  [[nodiscard]] int centre_y() const { return (top + bottom) / 2; }
  bool operator==(const Box&) const = default;
};

struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;  // row by row

  [[nodiscard]] std::uint32_t at(int x, int y) const { return argb[static_cast<std::size_t>(y) * width + x]; }
  [[nodiscard]] int alpha(int x, int y) const { return static_cast<int>(at(x, y) >> 24); }

};

// The window's own pixels with their alpha; none when it cannot be read (unmapped, gone, no alpha).
inline std::optional<Pixels> read_pixels(Display* display, const std::string& id) {
  const Window window = std::stoul(id);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.depth != 32 ||
      attributes.map_state != IsViewable)
    return std::nullopt;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  Pixels p{image->width, image->height, {}};
  p.argb.reserve(static_cast<std::size_t>(p.width) * p.height);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) p.argb.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)));
  XDestroyImage(image);
  return p;
}

}  // namespace zandrel::system_test
