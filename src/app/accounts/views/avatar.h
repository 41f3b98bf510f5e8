// The round avatar: a photo, a logo or a provider mark on a white disc, or
// initials on a colour. The application decides the look; this only draws it.
#pragma once

#include <QImage>

#include <optional>
#include <string>
#include <variant>

#include "ui/core/reactive.h"
#include "ui/core/style.h"
#include "ui/element.h"

namespace ostrel::render {

// A photo or logo bitmap, or an SVG mark drawn in its own colours.
using AvatarImage = std::variant<QImage, ui::Svg>;

// How one avatar is drawn.
struct AvatarLook {
  std::optional<AvatarImage> Image;  // absent: the initials
  bool Filled = false;               // a photo covering the whole circle
  bool Brand = false;                // a brand mark, drawn smaller than a logo
  std::string Initials;              // drawn in white when there is no image
  ui::ColorRef Color;                // behind the initials
  // Field by field; images are the same when they share their data (a
  // bitmap) or their drawing (a mark), or hold equal pixels.
  bool operator==(const AvatarLook& o) const;
};

// The empty round frame of the given diameter that Avatar fills: never
// shrinks. What Avatar draws in it is round itself, with smooth edges on any
// background behind it.
ui::Element& AvatarFrame(float diameter);

// A round avatar of look(), built again only when the look changes. The
// content is keyed "photo" (covering the frame), "disc" with "image" (a logo
// at 78 % of the diameter, a brand mark at 64 %) or "disc" with "initials"
// (38 % of the diameter, bold, white).
ui::Element& Avatar(ui::Getter<AvatarLook> look, float diameter);

// An avatar of a provider's SVG mark (Brand set).
ui::Element& BrandAvatar(const ui::Svg& mark, float diameter);

}  // namespace ostrel::render
