// Giving memory the allocator holds free back to the system.
#pragma once

namespace ostrel::base {

// Hands the free pages of every allocator arena back to the system where
// the allocator can (glibc's); elsewhere it does nothing. A long sync or
// load leaves its peak's pages with the threads that freed them, and the
// program's footprint would otherwise keep every peak it has had.
void ReturnFreedMemory();

}  // namespace ostrel::base
