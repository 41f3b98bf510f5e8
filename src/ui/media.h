// Drawing helpers shared by the elements that show an SVG icon.
#pragma once

#include <QColor>
#include <QImage>

#include "ui/element.h"

namespace ostrel::ui::detail {

// The icon's own size, or 16x16 when there is no icon to measure.
SizeF svgSize(const Svg& svg);

// The icon rendered at w x h logical pixels for the given pixel ratio, its
// own colours replaced by colour and its alpha kept.
QImage tintedSvg(const Svg& svg, float w, float h, qreal dpr, QColor colour);

}  // namespace ostrel::ui::detail
