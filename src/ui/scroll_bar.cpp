/*
 * Paints a vertical scroll bar as one rounded handle without a groove, leaving geometry and input
 * to QScrollBar. Enter and leave events keep a hover flag and ask for a repaint, which picks the
 * handle's strength.
 */
#include "ui/scroll_bar.h"

#include <QPainter>
#include <QStyleOptionSlider>

#include "ui/theme.h"

namespace ostrel::ui::detail {

ScrollBar::ScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_Hover);
}

void ScrollBar::paintEvent(QPaintEvent*) {
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  // Where the style puts the handle is where it takes the pointer.
  const QRect handle = style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this);
  if (handle.isEmpty()) return;
  // Dragging outranks hovering, so the handle stays strong when the pointer slips off the bar.
  const int pct = isSliderDown() ? 50 : hovered_ ? 38 : 26;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(ToQColor(CurrentTheme().Resolve(Color(Role::Text, pct))));
  const QRectF r = QRectF(handle).adjusted(3, 2, -3, -2);
  // Half the shorter side gives fully round ends: a handle 12 wide is drawn 6 wide with radius 3.
  const qreal radius = std::min(r.width(), r.height()) / 2;
  p.drawRoundedRect(r, radius, radius);
}

void ScrollBar::enterEvent(QEnterEvent* e) {
  hovered_ = true;
  update();
  QScrollBar::enterEvent(e);
}

void ScrollBar::leaveEvent(QEvent* e) {
  hovered_ = false;
  update();
  QScrollBar::leaveEvent(e);
}

}  // namespace ostrel::ui::detail
