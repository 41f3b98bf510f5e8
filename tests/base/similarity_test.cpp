#include "base/similarity.h"

#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace ostrel::base {
namespace {

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s.push_back(static_cast<char>(static_cast<int8_t>(x)));
  return s;
}

TEST(Similarity, SignedBytesOver127Squared) {
  struct Case {
    std::string a, b;
    float want;
  };
  const Case cases[] = {
      {bytes({127}), bytes({127}), 1.0f},
      {bytes({127, 0}), bytes({-127, 0}), -1.0f},
      {bytes({127, 0}), bytes({0, 127}), 0.0f},
      {bytes({90, 90}), bytes({90, 90}), 16200.0f / 16129.0f},
      {bytes({-128}), bytes({-128}), 16384.0f / 16129.0f},  // read as signed, never as 128 + 128
      {bytes({1, 2}), bytes({1, 2, 3}), 0.0f},              // lengths differ
      {"", "", 0.0f},
      // Lengths that are no multiple of the block size: the tail counts too.
      {std::string(20, static_cast<char>(127)), std::string(20, static_cast<char>(127)), 20.0f},
      {std::string(33, static_cast<char>(-127)), std::string(33, static_cast<char>(127)), -33.0f},
  };
  for (const auto& tc : cases) EXPECT_FLOAT_EQ(Similarity(tc.a, tc.b), tc.want);
  // Long enough for the 32-bit sum to pass its maximum: it wraps, with no
  // undefined overflow on the way.
  std::string big(140000, static_cast<char>(127));
  EXPECT_FLOAT_EQ(Similarity(big, big), static_cast<float>(int64_t{140000} * 16129 - (int64_t{1} << 32)) / 16129.0f);
}

// The machine's own version (a vector one where it has one) against the sum
// taken one product at a time, over lengths around its block sizes and the
// model's 1024, with every byte value, -128 included.
TEST(Similarity, AnyLengthSumsEveryProduct) {
  std::mt19937 rng(5);
  for (size_t n : {1, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 1000, 1023, 1024, 1025}) {
    std::string a(n, 0), b(n, 0);
    for (size_t i = 0; i < n; ++i) {
      a[i] = static_cast<char>(static_cast<int>(rng() % 256) - 128);
      b[i] = static_cast<char>(static_cast<int>(rng() % 256) - 128);
    }
    int64_t want = 0;
    for (size_t i = 0; i < n; ++i) want += int64_t{static_cast<int8_t>(a[i])} * static_cast<int8_t>(b[i]);
    EXPECT_FLOAT_EQ(Similarity(a, b), static_cast<float>(want) / 16129.0f) << n;
  }
}

}  // namespace
}  // namespace ostrel::base
