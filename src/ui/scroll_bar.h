// The scroll bar of the toolkit's scroll views: Qt's bar for its behaviour
// (dragging, paging clicks, wheel, keys, sizes), drawn as a rounded handle
// in the theme's text colour on no groove of its own. The platform style
// drew a groove and a handle in gradients, its tall fills split over Qt's
// paint threads: a quarter of a paint of the main window for its three
// bars, more on a busy machine.
#pragma once

#include <QScrollBar>

namespace ostrel::ui::detail {

class ScrollBar : public QScrollBar {
 public:
  explicit ScrollBar(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  bool hovered_ = false;
};

}  // namespace ostrel::ui::detail
