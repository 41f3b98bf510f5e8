#include "base/similarity.h"

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define OSTREL_SIMILARITY_AVX2 1
#endif

namespace ostrel::base {

namespace {

inline int32_t product(char x, char y) {
  return static_cast<int32_t>(static_cast<int8_t>(x)) * static_cast<int32_t>(static_cast<int8_t>(y));
}

// Every sum below is taken modulo 2³², so any grouping of the products gives
// the same total; unsigned arithmetic wraps where a signed sum would overflow.
uint32_t dotPlain(const char* a, const char* b, size_t n) {
  uint32_t sum = 0;
  size_t i = 0;
  // Blocks of a fixed length let the compiler use vector instructions; a
  // block's own sum is at most 16 · 128², far from overflowing.
  for (; i + 16 <= n; i += 16) {
    int32_t block = 0;
    for (size_t k = 0; k < 16; ++k) block += product(a[i + k], b[i + k]);
    sum += static_cast<uint32_t>(block);
  }
  for (; i < n; ++i) sum += static_cast<uint32_t>(product(a[i], b[i]));
  return sum;
}

#ifdef OSTREL_SIMILARITY_AVX2
// A meaning search scores every stored vector, so the machines that have
// AVX2 get a version of their own: the bytes widened to 16 bits, multiplied
// and added in pairs (at most 2 · 128² each), summed in two sets of eight
// 32-bit lanes, which wrap as the plain sum does.
__attribute__((target("avx2"))) uint32_t dotAVX2(const char* a, const char* b, size_t n) {
  __m256i acc0 = _mm256_setzero_si256();
  __m256i acc1 = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i x0 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
    __m256i y0 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
    __m256i x1 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 16)));
    __m256i y1 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 16)));
    acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(x0, y0));
    acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(x1, y1));
  }
  __m256i acc = _mm256_add_epi32(acc0, acc1);
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
  uint32_t sum = static_cast<uint32_t>(_mm_cvtsi128_si32(s));
  return sum + dotPlain(a + i, b + i, n - i);
}

using Dot = uint32_t (*)(const char*, const char*, size_t);

Dot chosenDot() {
  static const Dot dot = __builtin_cpu_supports("avx2") ? dotAVX2 : dotPlain;
  return dot;
}
#else
constexpr auto chosenDot = [] { return dotPlain; };
#endif

}  // namespace

float Similarity(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return 0;
  uint32_t sum = chosenDot()(a.data(), b.data(), a.size());
  return static_cast<float>(static_cast<int32_t>(sum)) / 16129.0f;
}

}  // namespace ostrel::base
