#include "base/similarity.h"

#include <cstdint>

namespace ostrel::base {

namespace {

inline int32_t product(char x, char y) {
  return static_cast<int32_t>(static_cast<int8_t>(x)) * static_cast<int32_t>(static_cast<int8_t>(y));
}

// A meaning search scores every stored vector: where the loader can choose
// among versions at start (ELF), one for AVX2 runs on the machines that have
// it, about twice as fast. The sums are integers, the same in either.
// ThreadSanitizer instruments the chooser, which the loader runs before the
// tool's runtime is up, so that build has the one version.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define OSTREL_SIMILARITY_VERSIONS __attribute__((target_clones("avx2", "default")))
#else
#define OSTREL_SIMILARITY_VERSIONS
#endif

}  // namespace

OSTREL_SIMILARITY_VERSIONS float Similarity(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return 0;
  // Unsigned arithmetic wraps where a signed 32-bit sum would overflow.
  uint32_t sum = 0;
  size_t i = 0;
  // Blocks of a fixed length let the compiler use vector instructions; a
  // block's own sum is at most 16 · 128², far from overflowing.
  for (; i + 16 <= a.size(); i += 16) {
    int32_t block = 0;
    for (size_t k = 0; k < 16; ++k) block += product(a[i + k], b[i + k]);
    sum += static_cast<uint32_t>(block);
  }
  for (; i < a.size(); ++i) sum += static_cast<uint32_t>(product(a[i], b[i]));
  return static_cast<float>(static_cast<int32_t>(sum)) / 16129.0f;
}

}  // namespace ostrel::base
