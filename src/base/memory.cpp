#include "base/memory.h"

// Any C library header defines __GLIBC__ where glibc is the library; the
// test below comes after one.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ostrel::base {

void ReturnFreedMemory() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

void LimitAllocatorArenas() {
#if defined(__GLIBC__)
  (void)mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace ostrel::base
