/*
 * Checks how stored text becomes a reading style, first one setting at a time through WithSetting
 * and then as a whole through ReadingStyle on an in-memory store. Both follow one rule: a number
 * that does not parse or is out of range gives the default, 100 for zoom and 14 for size, and
 * leaves the other fields alone.
 */
#include "app/data/reading_style.h"

#include <gtest/gtest.h>

#include "store/store.h"

namespace ostrel::data {
namespace {

TEST(ReadingStyle, SettingsWithinTheirBounds) {
  struct Case {
    std::string_view key, value;
    int zoom, size;
  };
  // From zoom 80 and size 20: each row changes one of them.
  const Case cases[] = {
      {kReadingZoom, "49", 100, 20},    {kReadingZoom, "50", 50, 20},     {kReadingZoom, "200", 200, 20},
      {kReadingZoom, "201", 100, 20},   {kReadingZoom, "abc", 100, 20},   {kReadingZoom, " 100", 100, 20},
      {kReadingZoom, "100 ", 100, 20},  {kReadingZoom, "+150", 150, 20},  {kReadingZoom, "-150", 100, 20},
      {kReadingZoom, "", 100, 20},      {kReadingZoom, "+", 100, 20},     {kReadingZoom, "1e2", 100, 20},
      {kReadingZoom, "99999999999999999999", 100, 20},                    {kReadingZoom, "0150", 150, 20},
      {kReadingFontSize, "7", 80, 14},  {kReadingFontSize, "8", 80, 8},   {kReadingFontSize, "36", 80, 36},
      {kReadingFontSize, "37", 80, 14}, {kReadingFontSize, "20px", 80, 14},
      {"readingColour", "12", 80, 20},
  };
  // The start differs from the defaults, so a fallback to 100 or 14 cannot be mistaken for a field
  // left untouched, as with the unknown key.
  const BodyStyle from{80, "Georgia", 20};
  for (const Case& c : cases) {
    BodyStyle s = from.WithSetting(c.key, c.value);
    EXPECT_EQ(s.Zoom, c.zoom) << c.key << "=" << c.value;
    EXPECT_EQ(s.Size, c.size) << c.key << "=" << c.value;
    EXPECT_EQ(s.Font, "Georgia");
  }
  EXPECT_EQ(from.WithSetting(kReadingFont, "").Font, "");
  // Negative numbers do parse; -150 above fails on its range, not its sign.
  EXPECT_EQ(boundedInt("-3", -5, 5, 0), -3);
}

TEST(ReadingStyle, ReadFromTheStore) {
  auto st = store::Store::Open(":memory:");
  ASSERT_TRUE(st) << st.error().Text();
  store::Store& s = **st;
  // A store with no settings gives the defaults.
  EXPECT_EQ(ReadingStyle(s), (BodyStyle{100, "", 14}));
  ASSERT_TRUE(s.SetSetting(kReadingFont, "Iowan Old Style"));
  ASSERT_TRUE(s.SetSetting(kReadingZoom, "125"));
  ASSERT_TRUE(s.SetSetting(kReadingFontSize, "18"));
  EXPECT_EQ(ReadingStyle(s), (BodyStyle{125, "Iowan Old Style", 18}));
  // Values out of bounds read as the defaults, not as the bounds.
  ASSERT_TRUE(s.SetSetting(kReadingZoom, "20"));
  // Zoom fails here by range and size by parsing, while the stored font survives both.
  ASSERT_TRUE(s.SetSetting(kReadingFontSize, "x"));
  EXPECT_EQ(ReadingStyle(s), (BodyStyle{100, "Iowan Old Style", 14}));
}

}  // namespace
}  // namespace ostrel::data
