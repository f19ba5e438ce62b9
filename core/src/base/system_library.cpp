/*
 * Opens the library and fills the function table all or nothing: `table_` is assigned only once
 * every name has resolved, so a failed attempt leaves it empty and `outcome_` holding the reason.
 */
#include "base/system_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <chrono>

#include "base/log.hpp"

namespace zandrel {

const Status& SystemLibrary::load() {
  // Threads that arrive while the first call is still inside `open()` wait here, so none of them
  // reads a half-written outcome or table.
  std::call_once(once_, [this] { open(); });
  return outcome_;
}

void SystemLibrary::open() {
  const auto start = std::chrono::steady_clock::now();
  // Drops any error left by earlier dl calls.
  dlerror();
  void* handle = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    outcome_ = fail(fmt::format("{} could not be loaded: {}", soname_, why ? why : "cannot open"),
                    ErrorKind::Unavailable);
    return;
  }
  std::vector<void*> table(names_.size(), nullptr);
  for (std::size_t i = 0; i < names_.size(); ++i) {
    table[i] = dlsym(handle, names_[i]);
    if (!table[i]) {
      outcome_ = fail(fmt::format("{} could not be loaded: it has no {} (too old a version?)", soname_, names_[i]),
                      ErrorKind::Unavailable);
      dlclose(handle);
      return;
    }
  }
  table_ = std::move(table);
  // When a start first needed the library, and what opening it cost.
  log::debug("zandrel", "opened {} in {} ms", soname_,
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace zandrel
