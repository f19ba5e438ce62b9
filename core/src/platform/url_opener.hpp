#pragma once
// Opening an address in the user's browser (the web sign-in page, the maker's pages).
//
// Only absolute http and https addresses without control characters or white space are opened; any
// other text is refused with a Parse error, so outside input can never reach a program as an option
// or open a local file. Linux: `xdg-open <url>` started with posix_spawn (no shell); the call returns
// once the helper has started, and the helper is reaped in the background. Never logs the address's
// query (sign-in addresses carry state there).

#include <memory>
#include <string_view>

#include "base/result.hpp"

namespace zandrel::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual Status open(std::string_view url) = 0;
};

// True for the addresses `open` accepts.
bool is_openable_url(std::string_view url);

// The system's opener (linux/url_opener_linux.cpp).
std::unique_ptr<UrlOpener> create_system_url_opener();

}  // namespace zandrel::platform
