#pragma once
// glibc keeps freed memory in its arenas instead of handing it back to the system: what a finished piece
// of work freed stays resident. `return_free_memory` trims every arena once; it takes a few milliseconds,
// so callers run it off the hot path (after a dictation, after a hidden page's release).

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zandrel {

inline void return_free_memory() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace zandrel
