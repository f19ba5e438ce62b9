#pragma once
// Where a view may go: our pages stay on our origin and every other address is refused; a page's
// request for a new window never makes one, and its address goes to the user's browser when the
// opener accepts it (page_bridge.hpp). Main thread.

#include <string>

#include "base/result.hpp"

typedef struct _WebKitWebView WebKitWebView;  // NOLINT

namespace zandrel::shell {

// Holds `view`, in window `label`, to the rules above. The handler's data is `label`, which outlives
// it: whoever drops the view disconnects the handlers whose data it is.
void keep_to_our_pages(WebKitWebView* view, const std::string& label);

// Hands `url` to the user's browser (or mail or phone program): `xdg-open` with the address as its one
// argument, no shell. GLib reaps the helper; it returns once the helper has started.
Status open_in_browser(const std::string& url);

}  // namespace zandrel::shell
