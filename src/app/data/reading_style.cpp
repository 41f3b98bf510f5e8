/*
 * Turns the stored reading settings into a BodyStyle. ReadingStyle passes the stored zoom and size
 * through WithSetting, which checks them with boundedInt, so loading and changing a single setting
 * follow the same limits.
 */
#include "app/data/reading_style.h"

#include <charconv>
#include <cstdint>

#include "store/store.h"

namespace ostrel::data {

BodyStyle BodyStyle::WithSetting(std::string_view key, std::string_view value) const {
  BodyStyle s = *this;
  if (key == kReadingFont) s.Font = std::string(value);
  else if (key == kReadingZoom) s.Zoom = boundedInt(value, 50, 200, 100);
  else if (key == kReadingFontSize) s.Size = boundedInt(value, 8, 36, 14);
  return s;
}

BodyStyle ReadingStyle(const store::Store& store) {
  // The zeros are placeholders: the two steps below replace both, since boundedInt returns a
  // usable number for unreadable text too.
  BodyStyle s{0, store.Setting(kReadingFont, ""), 0};
  s = s.WithSetting(kReadingZoom, store.Setting(kReadingZoom, "100"));
  return s.WithSetting(kReadingFontSize, store.Setting(kReadingFontSize, "14"));
}

int boundedInt(std::string_view text, int lowest, int highest, int def) {
  // from_chars takes a leading "-" but not "+", and stops at the first
  // non-digit; checking the shape first keeps " 100" and "10px" out.
  std::string_view digits = text;
  // Only one sign is removed, so "+-5" fails the digit check below.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return def;
  for (char c : digits) {
    if (c < '0' || c > '9') return def;
  }
  int64_t n = 0;
  // Digits too many for an int64_t set ec and give the default instead of a wrapped number.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return def;
  // The sign was cut off before parsing and is applied here.
  if (text[0] == '-') n = -n;
  if (n < lowest || n > highest) return def;
  return static_cast<int>(n);
}

}  // namespace ostrel::data
