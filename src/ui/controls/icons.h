// Icons that turn (disclosure chevrons, refresh marks) and divider lines.
// The core's Icon draws an SVG in the text colour; this one also rotates.
#pragma once

#include "ui/element.h"

namespace ostrel::ui {

class TurningIconElement : public Element {
  Q_OBJECT

 public:
  explicit TurningIconElement(QWidget* parent = nullptr);
  void SetIcon(Svg svg);
  // Clockwise, in degrees, about the centre of the content box.
  void SetAngle(float degrees);
  float Angle() const { return angle_; }
  bool IsLeaf() const override { return true; }
  std::optional<SizeF> MeasureContent(std::optional<float> width) override;

 protected:
  void paintContent(QPainter& p, const StyleData& s, const RectF& content) override;

 private:
  Svg svg_;
  float angle_ = 0;
};

// An SVG icon in the text colour, turned by degrees() (followed as it changes).
TurningIconElement& TurningIcon(const Svg& svg, Getter<float> degrees, const ui::Style& s = NoStyle());

// A 1-pixel line in the border colour: horizontal (full width) or vertical.
Element& Divider(bool vertical = false, const ui::Style& s = NoStyle());

}  // namespace ostrel::ui
