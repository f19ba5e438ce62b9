#pragma once
// A system library opened on its first use instead of by the dynamic loader at exec. The executable
// does not list the library as needed, so a start that never uses it neither maps nor relocates it
// (libcurl and libpulse, with what they pull in, cost tens of milliseconds before `main`).
//
// The library is opened by its soname (the runtime package's file, e.g. "libcurl.so.4"; the
// development headers still give the types and macros) and every function its users call is looked up
// once into a table. A module that wraps a library defines those functions itself under their own
// names, each forwarding through the table, so its callers keep calling the library's API unchanged;
// its entry points call `load()` first and turn a failure into their own error.
//
// `load()` may be called from any thread; the first call opens the library and every later call gets
// the same outcome. A library that is missing, or lacks one of the functions, fails with a text that
// names the library and the reason. The library stays loaded for the rest of the process.

#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

#include "base/result.hpp"

// Defines the wrapped library's function `name` (as the library's header declares it) to forward to
// the library. `ns` is the wrapping module's namespace: `ns::library()` is its SystemLibrary, in which
// `ns::k_<name>` is the function's index, and `ns::unavailable<result>()` is the answer without the
// library. Hidden, the definition stands in for the library's function inside the executable only, not
// for other libraries of the process that link the library themselves.
#define ZN_SYSTEM_LIBRARY_FORWARD(ns, name, result, params, args)                              \
  __attribute__((visibility("hidden"))) result name params {                                  \
    const auto f = reinterpret_cast<decltype(&::name)>(ns::library().function(ns::k_##name)); \
    if (!f) return ns::unavailable<result>();                                                 \
    return f args;                                                                            \
  }

namespace zandrel {

class SystemLibrary {
 public:
  // `functions` lists the names to resolve; `function(i)` is the address of `functions[i]`.
  SystemLibrary(const char* soname, std::span<const char* const> functions) : soname_(soname), names_(functions) {}
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  [[nodiscard]] const Status& load();
  // The address of `functions[index]`, opening the library first if need be; null when it could not
  // be loaded.
  [[nodiscard]] void* function(std::size_t index) { return load() ? table_[index] : nullptr; }
  // Opens `soname` instead, for tests of a missing library; before the first `load()` only.
  void use_soname_for_testing(const char* soname) { soname_ = soname; }

 private:
  void open();

  const char* soname_;
  std::span<const char* const> names_;
  std::once_flag once_;
  Status outcome_;
  std::vector<void*> table_;  // written once inside the once_flag, read after it
};

}  // namespace zandrel
