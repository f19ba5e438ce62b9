#pragma once
// libpulse, opened on its first use rather than at exec (see base/system_library.hpp). The code calls
// libpulse's API as usual: pulse_library.cpp defines those functions, each forwarding to the library.
// `Connection::open` (pulse_connection.hpp), the way to every other call, checks `pulse_library()`
// first; a forwarder reached without the library does nothing and answers as a failing libpulse does.
// Internal to the Linux platform layer.

#include "base/result.hpp"

namespace zandrel::platform::pulse {

// Opens libpulse once for the process; from any thread. Fails with a text that names the library and
// why it could not be loaded.
[[nodiscard]] const Status& pulse_library();

// Looks for libpulse under `soname` instead, for tests of a missing library; before the process's
// first use of libpulse only.
void use_pulse_soname_for_testing(const char* soname);

}  // namespace zandrel::platform::pulse
