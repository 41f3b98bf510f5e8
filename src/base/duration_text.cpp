/*
 * Splits a duration into hours, minutes, seconds and milliseconds and prints from the largest
 * nonzero unit down, keeping zeros below it.
 */
#include "base/duration_text.h"

#include <cstdint>

#include "base/format.h"

namespace ostrel::base {

std::string DurationText(std::chrono::nanoseconds d) {
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  std::string sign;
  if (ms < 0) {
    sign = "-";
    ms = -ms;
  }
  int64_t h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, frac = ms % 1000;
  // Padding to three digits keeps the fraction's place: 1050 ms gives "1.050", trimmed to "1.05".
  std::string sec = frac ? Sprintf("%d.%03d", s, frac) : Sprintf("%d", s);
  while (frac && sec.back() == '0') sec.pop_back();
  if (h) return sign + Sprintf("%dh%dm%ss", h, m, sec);
  if (m) return sign + Sprintf("%dm%ss", m, sec);
  return sign + sec + "s";
}

}  // namespace ostrel::base
