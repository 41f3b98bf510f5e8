/*
 * Draws an SVG icon turned by an angle that may keep changing, and builds thin separator lines. A
 * new icon invalidates the layout and repaints, while a new angle only repaints, since the
 * measured size ignores rotation. The factory ties a getter to the element through an effect,
 * which passes the current angle on whenever what the getter reads changes.
 */
#include "ui/controls_icons.h"

#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

#include "ui/controls_access.h"
#include "ui/theme.h"

namespace ostrel::ui {

TurningIconElement::TurningIconElement(QWidget* parent) : Element(parent) {}

void TurningIconElement::SetIcon(Svg svg) {
  svg_ = std::move(svg);
  InvalidateLayout();
  Repaint();
}

void TurningIconElement::SetAngle(float degrees) {
  if (degrees == angle_) return;
  angle_ = degrees;
  Repaint();
}

std::optional<SizeF> TurningIconElement::MeasureContent(std::optional<float>) {
  if (!svg_.Valid()) return SizeF{16, 16};
  QSize d = svg_.renderer()->defaultSize();
  return SizeF{static_cast<float>(d.width()), static_cast<float>(d.height())};
}

void TurningIconElement::paintContent(QPainter& p, const StyleData&, const RectF& c) {
  if (!svg_.Valid() || c.w <= 0 || c.h <= 0) return;
  qreal dpr = devicePixelRatioF();
  // Rounds up to whole device pixels: a 15 unit side at ratio 1.5 needs 22.5, so it gets 23.
  QImage img(static_cast<int>(std::ceil(c.w * dpr)), static_cast<int>(std::ceil(c.h * dpr)),
             QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(dpr);
  img.fill(Qt::transparent);
  {
    // The inner block ends this painter before the image is drawn below.
    QPainter ip(&img);
    ip.setRenderHint(QPainter::Antialiasing);
    svg_.renderer()->render(&ip, QRectF(0, 0, c.w, c.h));
    // The icon's own colours give way to the text colour; its alpha stays.
    ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
    ip.fillRect(QRectF(0, 0, c.w, c.h), ToQColor(CurrentTheme().Resolve(textColor(this))));
  }
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Qt rotates about the origin, so the origin moves to the content's centre and the image is
  // drawn from minus half its size.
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
