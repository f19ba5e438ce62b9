#pragma once
// libcurl, opened on its first use rather than at exec (see base/system_library.hpp). The code calls
// libcurl's API as usual: curl_library.cpp defines those functions, each forwarding to the library,
// which it opens on the first call. Every user of libcurl calls `curl_library()` before its first
// transfer and turns a failure into its own error; a forwarder reached without the library does
// nothing and answers as libcurl does when it fails (null, CURLE_FAILED_INIT, ...).

#include "base/result.hpp"

namespace zandrel::observability {

// Opens libcurl and runs its process-wide set-up, once for the process; from any thread. Fails with a
// text that names the library and why it could not be loaded.
[[nodiscard]] const Status& curl_library();

// Looks for libcurl under `soname` instead, for tests of a missing library; before the process's first
// use of libcurl only.
void use_curl_soname_for_testing(const char* soname);

}  // namespace zandrel::observability
