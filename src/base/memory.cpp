#include "base/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ostrel::base {

void ReturnFreedMemory() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

}  // namespace ostrel::base
