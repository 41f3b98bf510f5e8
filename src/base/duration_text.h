// Durations as people and logs read them.
#pragma once

#include <chrono>
#include <string>

namespace ostrel::base {

// Hours, minutes and seconds with no zero hours or minutes in front:
// "3m0s", "1h0m0s", "45s", "1.5s"; seconds keep up to three decimals
// without trailing zeros (milliseconds; less is dropped), zero is "0s" and
// a negative duration gets a leading "-".
std::string DurationText(std::chrono::nanoseconds d);

}  // namespace ostrel::base
