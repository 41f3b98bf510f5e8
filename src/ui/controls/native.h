// A native Qt widget placed in the element tree: the element measures from
// the widget's size hint (its style can fix either side) and keeps the widget
// over its content box. Controls that need Qt's text editing, combo boxes or
// date editing are built on it.
#pragma once

#include <QWidget>

#include "ui/element.h"

namespace ostrel::ui {

class NativeElement : public Element {
  Q_OBJECT

 public:
  explicit NativeElement(QWidget* parent = nullptr);
  // Takes ownership of w (reparented to this element).
  void SetWidget(QWidget* w);
  QWidget* Widget() const { return widget_; }
  // A fixed content height (for text areas sized in lines); unset: the size hint's.
  void SetContentHeight(std::optional<float> h);

  // Paints the widget in the current theme's colours, again whenever the
  // theme changes. transparentBase: the element draws the field itself.
  void FollowTheme(bool transparentBase);

  bool IsLeaf() const override { return true; }
  // A text editor or other scroll area: what does not fit scrolls in it.
  bool Scrolls() const override;
  std::optional<SizeF> MeasureContent(std::optional<float> width) override;
  void LaidOut(SizeF size) override;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void place();
  void applyTheme();
  bool themed_ = false, transparentBase_ = false;
  std::optional<Theme> applied_;
  QWidget* widget_ = nullptr;
  std::optional<float> height_;
};

// Adds a native element holding w at the current position.
NativeElement& Native(QWidget* w, const ui::Style& s = NoStyle());

// Qt reads "&" as a mnemonic marker in button and menu labels; user text
// never gets one.
QString NoMnemonic(const std::string& text);

}  // namespace ostrel::ui
