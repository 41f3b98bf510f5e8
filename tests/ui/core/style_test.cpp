/*
 * Checks how colours and style bundles become concrete values: alpha scaling, hex parsing and the
 * merging of bundles. The first test runs the same rounding on a bare alpha and on colours
 * resolved through a theme. The last one merges a second bundle into a copy of the first, then
 * looks at the first again.
 */
#include "ui/core/style.h"

#include <gtest/gtest.h>

namespace ostrel::ui {
namespace {

TEST(Style, OpacityFactorRoundsHalfUp) {
  // 10 % of 255 is 25.5 and must give 26, while 6 % is 15.3 and gives 15. Factors outside 0 to 1
  // are clamped: 150 % gives 255 and -5 % gives 0.
  const struct {
    int percent;
    uint8_t alpha;
  } cases[] = {{5, 13}, {6, 15}, {7, 18}, {10, 26}, {12, 31}, {14, 36}, {45, 115}, {60, 153},
               {70, 179}, {75, 191}, {80, 204}, {90, 230}, {0, 0}, {100, 255}, {150, 255}, {-5, 0}};
  for (auto c : cases) {
    EXPECT_EQ(ScaleAlpha(255, static_cast<float>(c.percent) / 100.0f), c.alpha) << c.percent << " %";
  }
  // Half an opaque colour halves again: 128 × 0.5 = 64.
  EXPECT_EQ(ScaleAlpha(128, 0.5f), 64);
  Theme t = Theme::Light({1, 2, 3, 255});
  EXPECT_EQ(t.Resolve(Color(Role::Accent, 12)), (Rgba{1, 2, 3, 31}));
  EXPECT_EQ(t.Resolve(Hex("#eed7b4").At(45)), (Rgba{0xee, 0xd7, 0xb4, 115}));
}

TEST(Style, HexColours) {
  // Short forms double their digits, so "abcd" reads as aa bb cc with alpha dd. Five digits fit no
  // form.
  const struct {
    const char* text;
    std::optional<Rgba> want;
  } cases[] = {
      {"#f2994a", Rgba{0xf2, 0x99, 0x4a, 255}}, {"F2994A", Rgba{0xf2, 0x99, 0x4a, 255}},
      {"  #abc ", Rgba{0xaa, 0xbb, 0xcc, 255}}, {"abcd", Rgba{0xaa, 0xbb, 0xcc, 0xdd}},
      {"#11223344", Rgba{0x11, 0x22, 0x33, 0x44}}, {"#12345", std::nullopt}, {"#ggg", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(ParseHex(c.text), c.want) << c.text;
}

TEST(Style, LaterAttributesOverrideAndVariantsMerge) {
  const Style base = Style().Row().Gap(8).Padding(4, 8).Radius(6).Hover(Style().Background(Color(Role::Text, 6)));
  const Style selected = Style().Background(Color(Role::Text, 10)).Hover(Style().Background(Color(Role::Text, 10)));
  // The merge goes into a copy, so the checks at the end can tell whether it reached base.
  StyleData d = base.Data();
  d.MergeFrom(selected.Data());
  EXPECT_EQ(d.dir, Dir::Row);
  EXPECT_EQ(d.padLeft, 8.f);
  EXPECT_EQ(d.background, Color(Role::Text, 10));
  ASSERT_TRUE(d.hover);
  EXPECT_EQ(d.hover->background, Color(Role::Text, 10));
  // Building a bundle never changes the one it started from.
  EXPECT_FALSE(base.Data().background);
  EXPECT_EQ(base.Data().hover->background, Color(Role::Text, 6));
}

}  // namespace
}  // namespace ostrel::ui
