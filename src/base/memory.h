// Giving memory the allocator holds free back to the system.
#pragma once

namespace ostrel::base {

// Hands the free pages of every allocator arena back to the system where
// the allocator can (glibc's); elsewhere it does nothing. A long sync or
// load leaves its peak's pages with the threads that freed them, and the
// program's footprint would otherwise keep every peak it has had.
void ReturnFreedMemory();

// Has the allocator (glibc's) share two arenas among all threads; to be
// called before the program starts any, and elsewhere it does nothing. Left
// alone, each thread that finds an arena busy gets one of its own (up to
// eight per core), which keeps the freed memory of its own peaks in pages
// left partly used: in an hour's demo run the memory held grew by 6 MB
// while the memory in use grew by 1.5 MB.
void LimitAllocatorArenas();

}  // namespace ostrel::base
