/*
 * Draws an SVG turned by a changing angle, and a thin separator line. The turning icon takes its
 * size from the SVG and its tint from the element's text colour, and an effect feeds the getter's
 * angle into it. A new angle asks for a repaint but no layout, so turning does not move the
 * neighbours.
 */
#include "ui/controls/icons.h"

#include <QPainter>

#include "ui/controls/access.h"
#include "ui/media.h"
#include "ui/theme.h"

namespace ostrel::ui {

TurningIconElement::TurningIconElement(QWidget* parent) : Element(parent) {}

void TurningIconElement::SetIcon(Svg svg) {
  svg_ = std::move(svg);
  // Another SVG may have another natural size, so the layout is redone as well.
  InvalidateLayout();
  Repaint();
}

void TurningIconElement::SetAngle(float degrees) {
  if (degrees == angle_) return;
  angle_ = degrees;
  Repaint();
}

std::optional<SizeF> TurningIconElement::MeasureContent(std::optional<float>) { return detail::svgSize(svg_); }

void TurningIconElement::paintContent(QPainter& p, const StyleData&, const RectF& c) {
  if (!svg_.Valid() || c.w <= 0 || c.h <= 0) return;
  QImage img = detail::tintedSvg(svg_, c.w, c.h, devicePixelRatioF(), ToQColor(CurrentTheme().Resolve(textColor(this))));
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Moves the origin to the centre so that the icon turns in place: a 16 by 16 area at (0, 0)
  // shifts by (8, 8) and the image is drawn from (-8, -8).
  p.translate(c.x + c.w / 2, c.y + c.h / 2);
  p.rotate(angle_);
  p.drawImage(QRectF(-c.w / 2, -c.h / 2, c.w, c.h), img);
  p.restore();
}

TurningIconElement& TurningIcon(const Svg& svg, Getter<float> degrees, const ui::Style& s) {
  TurningIconElement& e = detail::make<TurningIconElement>();
  e.Style(s);
  e.SetIcon(svg);
  TurningIconElement* ep = &e;
  Effect([ep, degrees = std::move(degrees)] { ep->SetAngle(degrees()); });
  return e;
}

Element& Divider(bool vertical, const ui::Style& s) {
  static const Style h = Style().Height(1).FullWidth().Shrink(0).Background(Color(Role::Border));
  static const Style v = Style().Width(1).AlignSelf(Align::Stretch).Shrink(0).Background(Color(Role::Border));
  Element& e = Box(vertical ? v : h);
  Role(e, AccessRole::Separator);
  e.Style(s);
  return e;
}

}  // namespace ostrel::ui
