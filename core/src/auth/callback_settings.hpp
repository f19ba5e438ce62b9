#pragma once
// The limits of the loopback sign-in callback server, and the log target the account service and its
// callback server write under. Defaults are the product's; tests shorten them.

#include <chrono>
#include <cstddef>
#include <string_view>

namespace zandrel::auth::service {

inline constexpr std::string_view kLogTarget = "zandrel_desktop_lib::auth::service";

// Limits of the loopback callback server. Defaults are the product's; tests shorten them.
struct CallbackServerSettings {
  std::chrono::milliseconds deadline{300000};        // whole wait for a valid callback
  std::chrono::milliseconds idle_pause{50};          // between polls of the listener
  std::chrono::milliseconds receive_timeout{2000};   // each read of an accepted connection
  // All reads of one connection together. A browser sends its request head at once; a client that
  // trickles it in gives its place up after this long.
  std::chrono::milliseconds connection_limit{3000};
  std::size_t max_line_bytes = 8192;                 // request line and each header line
  std::size_t max_header_lines = 100;
  // Connections served at once, by the one loop; more wait in the listener's queue. Far above what a
  // browser opens, so hundreds of idle or slow local clients do not keep the browser's request waiting,
  // and still a bound on the descriptors (and the at most 8 KiB of head each) they can make us hold.
  std::size_t max_connections = 512;
};

}  // namespace zandrel::auth::service
