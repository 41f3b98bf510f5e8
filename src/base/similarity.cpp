#include "base/similarity.h"

#include <cstdint>

namespace ostrel::base {

float Similarity(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return 0;
  // Unsigned arithmetic wraps where a signed 32-bit sum would overflow.
  uint32_t sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(a[i])) *
                                 static_cast<int32_t>(static_cast<int8_t>(b[i])));
  }
  return static_cast<float>(static_cast<int32_t>(sum)) / 16129.0f;
}

}  // namespace ostrel::base
