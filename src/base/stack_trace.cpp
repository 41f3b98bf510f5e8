/*
 * Captures return addresses with backtrace and joins their symbol texts into one string.
 */
#include "base/stack_trace.h"

#if __has_include(<execinfo.h>)
#include <execinfo.h>

#include <cstdlib>
#endif

namespace ostrel::base {

std::string StackTrace() {
  std::string out;
#if __has_include(<execinfo.h>)
  void* frames[64];
  int n = backtrace(frames, 64);
  char** names = backtrace_symbols(frames, n);
  for (int i = 0; names && i < n; ++i) {
    out += names[i];
    out += "\n";
  }
  // One malloc'd block holds all the names, so one free suffices.
  free(names);
#endif
  return out;
}

}  // namespace ostrel::base
