#pragma once
// Waiting until the program in front has handled the input sent before.
//
// The X server delivers our synthetic keys at once, but the program reads them from its queue in its
// own time. `wait_until_handled` sends the active window a `_NET_WM_PING` (the window manager's
// liveness check, which every toolkit answers from its event loop) after those keys: the answer comes
// back only once the program has read everything queued before it, our keys included. The ping carries
// `tag` where the window manager's carry a timestamp, so theirs are not taken for ours (the answer
// echoes it): give each ping a new one. It returns at once with `NotAsked` when no window is active or
// the window does not take pings, and with `Unanswered` after `limit` when no answer came. Use on the
// connection that sent the keys, under its owner's lock.

#include "platform/linux/x11/x11_common.hpp"

#include <chrono>

namespace zandrel::platform::x11 {

enum class Handled { Answered, NotAsked, Unanswered };

Handled wait_until_handled(Display* display, long tag, std::chrono::milliseconds limit);

}  // namespace zandrel::platform::x11
