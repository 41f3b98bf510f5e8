#include "ui/controls/native.h"

#include <QResizeEvent>

#include "ui/theme.h"

namespace ostrel::ui {

NativeElement::NativeElement(QWidget* parent) : Element(parent) {}

void NativeElement::SetWidget(QWidget* w) {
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
  const Theme& t = CurrentTheme();
  applied_ = t;
  auto c = [&](Role r, int pct = 100) { return ToQColor(t.Resolve(Color(r, pct))); };
  QPalette pal = widget_->palette();
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
    pal.setColor(g, QPalette::Window, c(Role::Surface));
    pal.setColor(g, QPalette::WindowText, c(Role::Text));
    pal.setColor(g, QPalette::Base, transparentBase_ ? QColor(Qt::transparent) : c(Role::Surface));
    pal.setColor(g, QPalette::AlternateBase, c(Role::Background));
    pal.setColor(g, QPalette::Text, c(Role::Text));
    pal.setColor(g, QPalette::Button, c(Role::Surface));
    pal.setColor(g, QPalette::ButtonText, c(Role::Text));
    pal.setColor(g, QPalette::PlaceholderText, c(Role::SecondaryText));
    pal.setColor(g, QPalette::Highlight, c(Role::Accent));
    pal.setColor(g, QPalette::HighlightedText, c(Role::OnAccent));
    pal.setColor(g, QPalette::Light, c(Role::Border));
    pal.setColor(g, QPalette::Mid, c(Role::Border));
    pal.setColor(g, QPalette::Dark, c(Role::Border));
  }
  pal.setColor(QPalette::Disabled, QPalette::Text, c(Role::SecondaryText));
  pal.setColor(QPalette::Disabled, QPalette::ButtonText, c(Role::SecondaryText));
  pal.setColor(QPalette::Disabled, QPalette::WindowText, c(Role::SecondaryText));
  widget_->setPalette(pal);
}

NativeElement& Native(QWidget* w, const ui::Style& s) {
  NativeElement& e = detail::make<NativeElement>();
  e.Style(s);
  e.SetWidget(w);
  return e;
}

QString NoMnemonic(const std::string& text) { return QString::fromStdString(text).replace("&", "&&"); }

}  // namespace ostrel::ui
