#pragma once
// What the fuzz targets share: the libFuzzer entry point and a check that ends the run loudly.
//
// A failed FUZZ_CHECK prints the condition and its place and aborts, which libFuzzer reports as a crash
// (keeping the input) and the corpus replay reports as a failed test.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace zandrel::fuzz {

[[noreturn]] inline void check_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace zandrel::fuzz

#define FUZZ_CHECK(cond)                                                     \
  do {                                                                       \
    if (!(cond)) ::zandrel::fuzz::check_failed(#cond, __FILE__, __LINE__);   \
  } while (false)
