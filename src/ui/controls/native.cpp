/*
 * Holds one Qt widget over an element's content box and reports its size to the layout. Changing
 * the widget or the fixed height invalidates the layout; LaidOut and resizeEvent then put the
 * widget in its new place. Theme colours are applied on request and checked again at each paint.
 */
#include "ui/controls/native.h"

#include <QAbstractScrollArea>
#include <QResizeEvent>

#include "ui/theme.h"

namespace ostrel::ui {

NativeElement::NativeElement(QWidget* parent) : Element(parent) {}

void NativeElement::SetWidget(QWidget* w) {
  if (widget_ == w) return;
  // The element owns its widget, so the replaced one is destroyed at once and pointers to it
  // become invalid.
  delete widget_;
  widget_ = w;
  if (w) {
    w->setParent(this);
    setFocusProxy(w);
    // setParent hides a widget, so it has to be shown again.
    w->show();
  }
  place();
  InvalidateLayout();
}

void NativeElement::SetContentHeight(std::optional<float> h) {
  if (height_ == h) return;
  height_ = h;
  InvalidateLayout();
}

bool NativeElement::Scrolls() const { return qobject_cast<QAbstractScrollArea*>(widget_) != nullptr; }

std::optional<SizeF> NativeElement::MeasureContent(std::optional<float> width) {
  if (!widget_) return SizeF{};
  QSize hint = widget_->sizeHint().expandedTo(widget_->minimumSizeHint());
  // A given width wins over the hint. With a hint of 120 by 24 and a width of 200 the result is
  // 200 by 24, or 200 by 58 with a content height of 58.
  float w = width ? *width : static_cast<float>(hint.width());
  float h = height_ ? *height_ : static_cast<float>(hint.height());
  return SizeF{w, h};
}

void NativeElement::LaidOut(SizeF) { place(); }

void NativeElement::resizeEvent(QResizeEvent* e) {
  Element::resizeEvent(e);
  place();
}

void NativeElement::place() {
  if (!widget_) return;
  RectF c = contentRect();
  widget_->setGeometry(static_cast<int>(c.x), static_cast<int>(c.y), static_cast<int>(c.w), static_cast<int>(c.h));
}

void NativeElement::FollowTheme(bool transparentBase) {
  themed_ = true;
  transparentBase_ = transparentBase;
  applyTheme();
}

void NativeElement::paintEvent(QPaintEvent* e) {
  // The theme has no signal; a change repaints every element, which is when we look.
  if (themed_ && (!applied_ || !(*applied_ == CurrentTheme()))) applyTheme();
  Element::paintEvent(e);
}

void NativeElement::applyTheme() {
  if (!widget_) return;
  // Recorded before setPalette, so a repaint caused by the new palette finds the theme already
  // applied.
  applied_ = CurrentTheme();
  widget_->setPalette(ThemePalette(widget_->palette(), transparentBase_));
}

NativeElement& Native(QWidget* w, const ui::Style& s) {
  NativeElement& e = detail::make<NativeElement>();
  e.Style(s);
  e.SetWidget(w);
  return e;
}

QString NoMnemonic(const std::string& text) { return QString::fromStdString(text).replace("&", "&&"); }

}  // namespace ostrel::ui
