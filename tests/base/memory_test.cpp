#include "base/memory.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel::base {
namespace {

// The sanitizers put allocators of their own in place of glibc's, whose free
// pages are the ones given back.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
long residentKB() {
  std::ifstream in("/proc/self/statm");
  long size = 0, pages = 0;
  in >> size >> pages;
  return pages * (sysconf(_SC_PAGESIZE) / 1024);
}

// Small blocks freed below one still in use stay with the allocator (its
// heap cannot shrink past the live block) until they are handed back.
TEST(ReturnFreedMemory, GivesBackFreedPagesBelowLiveBlocks) {
  constexpr size_t kBlock = 4000;
  std::vector<char*> blocks;
  for (int i = 0; i < 16384; ++i) {  // about 64 MB
    blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
    std::memset(blocks.back(), 1, kBlock);
  }
  char* live = static_cast<char*>(std::malloc(kBlock));
  std::memset(live, 1, kBlock);
  for (char* b : blocks) std::free(b);
  long held = residentKB();
  ReturnFreedMemory();
  long after = residentKB();
  std::free(live);
  EXPECT_GT(held - after, 32 * 1024) << "resident " << held << " KB before, " << after << " KB after";
}
#endif

}  // namespace
}  // namespace ostrel::base
