#include "platform/linux/x11/window_ping.hpp"

#include <poll.h>

#include <algorithm>

namespace zandrel::platform::x11 {

namespace {

bool takes_pings(Display* display, Window window, Atom ping) {
  Atom* protocols = nullptr;
  int count = 0;
  bool found = false;
  const bool ok = trapped(display, [&] {
    if (XGetWMProtocols(display, window, &protocols, &count) == 0) count = 0;
  });
  for (int i = 0; ok && i < count; ++i) found = found || protocols[i] == ping;
  if (protocols != nullptr) XFree(protocols);
  return found;
}

}  // namespace

Handled wait_until_handled(Display* display, long tag, std::chrono::milliseconds limit) {
  const Window root = DefaultRootWindow(display);
  const auto active = read_cardinal(display, root, atom(display, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
  if (!active || *active == 0) return Handled::NotAsked;
  const auto window = static_cast<Window>(*active);
  const Atom protocols = atom(display, "WM_PROTOCOLS");
  const Atom ping = atom(display, "_NET_WM_PING");
  if (!takes_pings(display, window, ping)) return Handled::NotAsked;

  // The answer goes to the root window, to whoever selects the events its sender names: GTK, Chromium,
  // Tk and Java name substructure events there (as the window manager conventions have it), Qt names
  // the root's own structure events. Both are selected, or a Qt window's answer never reaches us.
  XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = window;
  request.xclient.message_type = protocols;
  request.xclient.format = 32;
  request.xclient.data.l[0] = static_cast<long>(ping);
  request.xclient.data.l[1] = tag;
  request.xclient.data.l[2] = static_cast<long>(window);
  const bool sent = trapped(display, [&] { XSendEvent(display, window, False, NoEventMask, &request); });

  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (sent && !answered) {
    while (!answered && XPending(display) > 0) {
      XEvent ev;
      XNextEvent(display, &ev);
      answered = ev.type == ClientMessage && ev.xclient.message_type == protocols &&
                 ev.xclient.data.l[0] == static_cast<long>(ping) && ev.xclient.data.l[1] == tag;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (answered || left <= std::chrono::steady_clock::duration::zero()) break;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::min<long long>(wait, 100)));
  }

  // Nothing else on this connection wants the root's events: stop them and drop what came meanwhile.
  XSelectInput(display, root, NoEventMask);
  XSync(display, True);
  if (!sent) return Handled::NotAsked;
  return answered ? Handled::Answered : Handled::Unanswered;
}

}  // namespace zandrel::platform::x11
