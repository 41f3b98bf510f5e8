// The reading style of message bodies and the three settings behind it.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::store {
class Store;
}

namespace ostrel::data {

// Setting keys.
inline constexpr std::string_view kReadingFont = "readingFont";          // family; empty keeps the mail's fonts
inline constexpr std::string_view kReadingZoom = "readingZoom";          // percent, 50 to 200
inline constexpr std::string_view kReadingFontSize = "readingFontSize";  // CSS pixels, 8 to 36

struct BodyStyle {
  int Zoom = 100;    // percent, 50 to 200
  std::string Font;  // empty: the message's own fonts
  int Size = 14;     // CSS pixels, 8 to 36; applied only with a Font
  bool operator==(const BodyStyle&) const = default;

  // A copy with one setting applied as stored: the font unchanged, zoom and
  // size through boundedInt (100 and 14 when out of bounds or no number).
  // Other keys change nothing.
  BodyStyle WithSetting(std::string_view key, std::string_view value) const;
};

// The stored reading style; zoom and size always end within their bounds.
BodyStyle ReadingStyle(const store::Store& store);

// text as a decimal integer (an optional sign, then digits only: " 100" is
// no number) when it lies within [lowest, highest]; else def.
int boundedInt(std::string_view text, int lowest, int highest, int def);

}  // namespace ostrel::data
