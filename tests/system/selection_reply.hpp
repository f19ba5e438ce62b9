#pragma once
// The two halves of a selection owner's answer, for the test programs that play a clipboard owner:
// the text put into the requestor's property, and the SelectionNotify that tells the requestor where
// it is (None: refused).

#include <string_view>

// Include it after the project's headers: Xlib's `Status` macro would hide zandrel::Status.
#include <X11/Xlib.h>

namespace zandrel::system_test {

inline void put_utf8_text(Display* display, Window window, Atom property, Atom utf8, std::string_view text) {
  XChangeProperty(display, window, property, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

inline void send_selection_notify(Display* display, const XSelectionRequestEvent& req, Atom property) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = req.requestor;
  reply.xselection.selection = req.selection;
  reply.xselection.target = req.target;
  reply.xselection.time = req.time;
  reply.xselection.property = property;
  XSendEvent(display, req.requestor, False, NoEventMask, &reply);
}

}  // namespace zandrel::system_test
