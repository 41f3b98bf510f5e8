// Byte counts as people read them.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel::base {

// Decimal units (powers of 1000) "B", "kB", "MB", "GB", "TB", "PB", "EB".
// Below 10 bytes the plain digits and " B". Otherwise the value in its unit
// with one decimal when its whole part has one digit and none otherwise,
// rounded half up (a rounding that adds a digit drops the decimal):
// 834 → "834 B", 1234 → "1.2 kB", 9999 → "10 kB", 2500000 → "2.5 MB".
// Exact for every 64-bit value (no floating point).
std::string HumanBytes(uint64_t size);

}  // namespace ostrel::base
