#pragma once
// Handing freed memory back to the system.
#include <malloc.h>

namespace yarra::par {

// Returns the free pages of every thread's malloc arena to the system: what
// one pool thread frees stays in its own arena, where the work that comes
// next on another thread cannot reuse it. Under AddressSanitizer, whose
// allocator replaces malloc, glibc's arenas were never set up and trimming
// them from several threads at once crashes.
inline void give_back_memory() {
#ifndef __SANITIZE_ADDRESS__
  ::malloc_trim(0);
#endif
}

}  // namespace yarra::par
