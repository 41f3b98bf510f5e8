/*
 * Hosts a plain QWidget inside the element tree and keeps it on the element's content rectangle.
 * Placement runs again when the widget is set, after a layout and on a resize.
 */
#include "ui/controls_native.h"

#include <QResizeEvent>

namespace ostrel::ui {

NativeElement::NativeElement(QWidget* parent) : Element(parent) {}

void NativeElement::SetWidget(QWidget* w) {
  // Without this return, setting the same widget again would delete the one to be kept.
  if (widget_ == w) return;
  delete widget_;
  widget_ = w;
  if (w) {
    w->setParent(this);
    setFocusProxy(w);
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

std::optional<SizeF> NativeElement::MeasureContent(std::optional<float> width) {
  if (!widget_) return SizeF{};
  QSize hint = widget_->sizeHint().expandedTo(widget_->minimumSizeHint());
  // An offered width wins over the hint, and a set content height wins over the hinted one.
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

NativeElement& Native(QWidget* w, const ui::Style& s) {
  NativeElement& e = detail::make<NativeElement>();
  e.Style(s);
  e.SetWidget(w);
  return e;
}

// Qt reads a single & as a mnemonic mark, so "A & B" becomes "A && B".
QString NoMnemonic(const std::string& text) { return QString::fromStdString(text).replace("&", "&&"); }

}  // namespace ostrel::ui
