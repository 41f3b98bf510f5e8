// The vectors the embedding-server double answers: 8 floats fixed by the
// text, so a test knows what each text must get back.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace ostrel::embed::testing {

inline std::vector<float> DoubleVector(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  std::vector<float> v;
  for (int i = 0; i < 8; ++i) v.push_back(static_cast<float>(static_cast<int>((h >> (i * 8)) & 0xff) - 128) / 16.0f);
  return v;
}

}  // namespace ostrel::embed::testing
