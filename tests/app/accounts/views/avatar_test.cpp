#include "app/accounts/views/avatar.h"

#include <gtest/gtest.h>

#include <QImage>

#include <utility>

#include "app/common/views/widgets.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"

namespace ostrel::render {
namespace {

QImage square(int side, QColor c) {
  QImage img(side, side, QImage::Format_ARGB32);
  img.fill(c);
  return img;
}

TEST(Avatar, FrameIsARoundSquareThatNeverShrinks) {
  ui::Harness h;
  h.Mount([] {
    ui::Row(ui::Style().Width(20), [] { AvatarFrame(36).Key("frame"); });
  });
  EXPECT_EQ(h.Rect("frame").w, 36);
  EXPECT_EQ(h.Rect("frame").h, 36);
  ui::StyleData s = h.Style("frame");
  EXPECT_EQ(s.radius, (ui::Radii{18, 18, 18, 18}));
}

TEST(Avatar, TheFourLooks) {
  ui::Harness h;
  const float d = 50;
  ui::Signal<AvatarLook> look{AvatarLook{}};
  h.Mount([&] { ui::Row({}, [&] { Avatar(look.Reader(), d).Key("avatar"); }); });
  const ui::RectF frame = h.Rect("avatar");
  EXPECT_EQ(frame.w, d);

  // A photo covers the whole circle.
  look.Set({.Image = square(80, Qt::red), .Filled = true});
  h.Flush();
  ASSERT_TRUE(h.Exists("avatar/photo"));
  EXPECT_EQ(h.Rect("avatar/photo"), frame);

  // A logo sits at 78 % on a white disc, centred.
  look.Set({.Image = square(80, Qt::blue)});
  h.Flush();
  EXPECT_FALSE(h.Exists("avatar/photo"));
  EXPECT_EQ(h.Rect("avatar/disc"), frame);
  EXPECT_EQ(h.Background("avatar/disc"), (ui::Rgba{0xff, 0xff, 0xff, 0xff}));
  ui::RectF logo = h.Rect("avatar/disc/image");
  EXPECT_FLOAT_EQ(logo.w, 39);
  EXPECT_FLOAT_EQ(logo.h, 39);
  // Centred, to the whole pixel.
  EXPECT_NEAR(logo.x - frame.x, (d - 39) / 2, 0.5);
  EXPECT_NEAR(logo.y - frame.y, (d - 39) / 2, 0.5);

  // A brand mark at 64 %.
  look.Set({.Image = square(80, Qt::blue), .Brand = true});
  h.Flush();
  EXPECT_FLOAT_EQ(h.Rect("avatar/disc/image").w, 32);

  // No image: the initials in white, bold, at 38 % of the diameter, on the look's colour.
  const ui::ColorRef colour = ui::Color(*ui::ParseHex("#3366cc"));
  look.Set({.Initials = "AP", .Color = colour});
  h.Flush();
  EXPECT_FALSE(h.Exists("avatar/disc/image"));
  EXPECT_EQ(h.Background("avatar/disc"), (ui::Rgba{0x33, 0x66, 0xcc, 0xff}));
  EXPECT_EQ(h.Text("avatar/disc/initials"), "AP");
  EXPECT_FLOAT_EQ(*h.Style("avatar/disc/initials").fontSize, 19);
  EXPECT_EQ(h.Style("avatar/disc/initials").weight, 700);
  EXPECT_EQ(h.Style("avatar/disc/initials").lines, 1);
  EXPECT_EQ(h.Foreground("avatar/disc/initials"), (ui::Rgba{0xff, 0xff, 0xff, 0xff}));
}

// Round with clean corners on whatever is behind: a tint over the surface
// (as in the contact panel), in both themes, at the sizes the views use.
TEST(Avatar, TheCornersShowTheBackgroundBehind) {
  for (const bool dark : {false, true}) {
    for (const float d : {22.f, 32.f, 64.f}) {
      for (const bool photo : {false, true}) {
        SCOPED_TRACE(::testing::Message() << (dark ? "dark " : "light ") << d << (photo ? " photo" : " initials"));
        ui::Harness h;
        h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
        const AvatarLook look = photo ? AvatarLook{.Image = square(80, QColor("#2a9d4b")), .Filled = true}
                                      : AvatarLook{.Initials = "MG", .Color = ui::Color(*ui::ParseHex("#3366cc"))};
        h.Mount(
            [&] {
              ui::Box(ui::Style().FullSize().Background(ui::Color(ui::Role::Surface)).Padding(10).Column(), [&] {
                ui::Box(ui::Style().Background(ui::Color(ui::Role::Accent, 12)).Padding(10).Row(),
                        [&] { Avatar([look] { return look; }, d).Key("avatar"); });
              });
            },
            QSize(120, 120));
        const QImage shot = h.Grab();
        const ui::RectF f = h.Rect("avatar");
        const int x = static_cast<int>(f.x), y = static_cast<int>(f.y), r = static_cast<int>(d / 2);
        const QColor behind = shot.pixelColor(x - 4, y + r);
        EXPECT_NE(behind, shot.pixelColor(2, 2)) << "the tint shows";
        for (const auto& [cx, cy] : {std::pair{x + 1, y + 1}, {x + 2 * r - 2, y + 1}, {x + 1, y + 2 * r - 2},
                                     {x + 2 * r - 2, y + 2 * r - 2}})
          EXPECT_EQ(shot.pixelColor(cx, cy), behind) << cx << "," << cy;
        // Inside the circle near its edge: the avatar's own colour.
        EXPECT_EQ(shot.pixelColor(x + r, y + 3), photo ? QColor("#2a9d4b") : QColor("#3366cc"));
      }
    }
  }
}

TEST(Avatar, BrandMarkKeepsItsOwnColours) {
  ui::Harness h;
  const ui::Svg mark = ui::Svg::FromData(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)"
                                         R"(<rect width="10" height="10" fill="#e01b24"/></svg>)");
  h.Mount([&] { ui::Row(ui::Style().Padding(10), [&] { BrandAvatar(mark, 50).Key("brand"); }); });
  const ui::RectF frame = h.Rect("brand"), image = h.Rect("brand/disc/image");
  EXPECT_FLOAT_EQ(image.w, 32);
  EXPECT_FLOAT_EQ(image.h, 32);
  EXPECT_EQ(h.Background("brand/disc"), (ui::Rgba{0xff, 0xff, 0xff, 0xff}));
  QImage shot = h.Grab();
  // The mark is drawn red, not tinted in the text colour; the disc around it stays white.
  EXPECT_EQ(shot.pixelColor(static_cast<int>(image.x + 16), static_cast<int>(image.y + 16)), QColor("#e01b24"));
  EXPECT_EQ(shot.pixelColor(static_cast<int>(frame.x + 25), static_cast<int>(image.y - 3)), QColor(Qt::white));
}

TEST(Avatar, RebuiltOnlyWhenTheLookChanges) {
  ui::Harness h;
  QImage photo = square(40, Qt::green);
  ui::Signal<int> tick{0};
  ui::Signal<std::string> initials{"AP"};
  h.Mount([&] {
    Avatar(
        [&] {
          tick.Get();
          return AvatarLook{.Initials = initials.Get(), .Color = ui::Color(ui::Role::Accent)};
        },
        32)
        .Key("avatar");
  });
  ui::Element* first = h.Find("avatar/disc/initials");
  ASSERT_NE(first, nullptr);
  tick.Set(1);  // the getter runs again and returns an equal look
  h.Flush();
  EXPECT_EQ(h.Find("avatar/disc/initials"), first);
  initials.Set("MR");
  h.Flush();
  EXPECT_EQ(h.Text("avatar/disc/initials"), "MR");

  // Images are equal when they share their data or hold the same pixels.
  AvatarLook a{.Image = photo, .Filled = true}, b{.Image = photo.copy(), .Filled = true};
  EXPECT_EQ(a, b);
  EXPECT_NE(a, (AvatarLook{.Image = square(40, Qt::red), .Filled = true}));
  EXPECT_NE(a, (AvatarLook{.Image = photo}));
  EXPECT_NE(a, AvatarLook{});
  // Marks are the same when they share their drawing.
  const char* empty = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"/>)";
  const ui::Svg mark = ui::Svg::FromData(empty);
  EXPECT_EQ((AvatarLook{.Image = mark, .Brand = true}), (AvatarLook{.Image = mark, .Brand = true}));
  EXPECT_NE((AvatarLook{.Image = mark}), (AvatarLook{.Image = ui::Svg::FromData(empty)}));
}

}  // namespace
}  // namespace ostrel::render
