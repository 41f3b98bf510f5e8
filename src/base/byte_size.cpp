/*
 * Formats a byte count in integer arithmetic, choosing the unit first and rounding afterwards.
 */
#include "base/byte_size.h"

#include <fmt/format.h>

namespace ostrel::base {

std::string HumanBytes(uint64_t size) {
  static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  if (size < 10) return fmt::format("{} B", size);
  int e = 0;
  uint64_t p = 1;
  // Stopping at e = 6 keeps p at 10^18, which still fits in 64 bits.
  while (e < 6 && size / p >= 1000) {
    p *= 1000;
    ++e;
  }
  uint64_t whole = size / p, rest = size % p;
  // value rounded half up at d decimals, in units of 10^-d; rest*10 < 10*p fits.
  auto rounded = [&](int d) {
    uint64_t scale = d == 1 ? 10 : 1;
    uint64_t frac = rest * scale;
    uint64_t add = frac / p, rem = frac % p;
    if (rem >= p - rem) ++add;  // rem/p >= 1/2
    return whole * scale + add;
  };
  int decimals = whole < 10 ? 1 : 0;
  uint64_t r = rounded(decimals);
  // For 9999, whole is 9 and rest 999; one decimal rounds to 100 tenths, so it is rounded again
  // without decimals to 10.
  if (decimals == 1 && r >= 100) {
    decimals = 0;
    r = rounded(0);
  }
  if (decimals == 1) return fmt::format("{}.{} {}", r / 10, r % 10, kUnits[e]);
  return fmt::format("{} {}", r, kUnits[e]);
}

}  // namespace ostrel::base
