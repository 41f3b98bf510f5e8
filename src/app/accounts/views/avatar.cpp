#include "app/accounts/views/avatar.h"

#include "app/common/views/widgets.h"

namespace ostrel::render {

namespace {

bool sameImage(const AvatarImage& a, const AvatarImage& b) {
  if (a.index() != b.index()) return false;
  if (const auto* qa = std::get_if<QImage>(&a)) {
    const QImage& qb = std::get<QImage>(b);
    return qa->cacheKey() == qb.cacheKey() || *qa == qb;
  }
  return std::get<ui::Svg>(a).renderer() == std::get<ui::Svg>(b).renderer();
}

// No clip: the toolkit clips children by painting the corners over them in
// the colour it finds behind, which shows as a square on a tinted or hovered
// background. Each piece drawn inside is round itself instead.
ui::Style frameStyle(float d) { return ui::Style().Size(d, d).Shrink(0).Radius(d / 2); }

// A bitmap fitted as asked, or a mark in its own colours.
ui::Element& picture(const AvatarImage& img, ui::Fit fit, const ui::Style& s) {
  if (const auto* bitmap = std::get_if<QImage>(&img)) return ui::Image(*bitmap, fit, s);
  return ui::SvgImage(std::get<ui::Svg>(img), s);
}

void drawLook(const AvatarLook& l, float diameter) {
  const ui::Style full = ui::Style().FullSize().Radius(diameter / 2);
  if (l.Image && l.Filled) {
    picture(*l.Image, ui::Fit::Cover, full).Key("photo");
  } else if (l.Image) {
    const float side = diameter * (l.Brand ? 0.64f : 0.78f);
    ui::Box(full.CenterBoth().Background(WhiteColor), [&] {
      picture(*l.Image, ui::Fit::Contain, ui::Style().Size(side, side).Shrink(0)).Key("image");
    }).Key("disc");
  } else {
    ui::Box(full.CenterBoth().Background(l.Color), [&] {
      ui::Text(l.Initials, ui::Style().FontSize(diameter * 0.38f).Bold().Color(WhiteColor).Lines(1))
          .Key("initials");
    }).Key("disc");
  }
}

}  // namespace

bool AvatarLook::operator==(const AvatarLook& o) const {
  if (Image.has_value() != o.Image.has_value()) return false;
  if (Image && !sameImage(*Image, *o.Image)) return false;
  return Filled == o.Filled && Brand == o.Brand && Initials == o.Initials && Color == o.Color;
}

ui::Element& AvatarFrame(float diameter) { return ui::Box(frameStyle(diameter)); }

ui::Element& Avatar(ui::Getter<AvatarLook> look, float diameter) {
  return ui::Box(frameStyle(diameter).CenterBoth(), [&] {
    ui::Dynamic<AvatarLook>(std::move(look), [diameter](const AvatarLook& l) { drawLook(l, diameter); });
  });
}

ui::Element& BrandAvatar(const ui::Svg& mark, float diameter) {
  return Avatar(
      [mark] {
        AvatarLook l;
        l.Image = mark;
        l.Brand = true;
        return l;
      },
      diameter);
}

}  // namespace ostrel::render
