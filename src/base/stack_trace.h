// The calling thread's stack, for logs of faults that a server survives.
#pragma once

#include <string>

namespace ostrel::base {

// At most 64 frames, one a line, as the system names them; empty where the
// platform gives no trace.
std::string StackTrace();

}  // namespace ostrel::base
