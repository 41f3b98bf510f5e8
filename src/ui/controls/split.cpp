/*
 * Lays out a resizable two-pane row, scroll views that return to the top for a new key, and areas
 * that move their window. Both kinds of drag are event filters built on DragFilter: a press asks
 * begin, and later moves reach drag only if begin answered true. The divider's filter writes the
 * clamped width to the caller's signal and the first pane's style reads it back, so that signal is
 * the one link between dragging and layout. Each drag filter is a QObject child of the element it
 * watches and is deleted with it.
 */
#include "ui/controls/split.h"

#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

#include <algorithm>

namespace ostrel::ui {

namespace {

// std::clamp is undefined when its low bound exceeds its high one, so a max below min counts as
// min: limits of 200 and 100 hold the width at 200.
float clampWidth(float w, const SplitOptions& o) { return std::clamp(w, o.min, std::max(o.min, o.max)); }

// A left-button drag on the widget it filters: begin sees the press (true
// when this filter moves things itself), drag every move until release.
class DragFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  virtual bool begin(QMouseEvent* me) = 0;
  virtual void drag(QMouseEvent* me) = 0;

  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() != Qt::LeftButton) return false;
        dragging_ = begin(me);
        // The press is consumed even when begin answers false; the moves and the release that
        // follow then pass through.
        return true;
      }
      case QEvent::MouseMove:
        if (!dragging_) return false;
        drag(static_cast<QMouseEvent*>(e));
        return true;
      case QEvent::MouseButtonRelease:
        if (!dragging_) return false;
        dragging_ = false;
        return true;
      default:
        return false;
    }
  }

 private:
  bool dragging_ = false;
};

class DividerDrag : public DragFilter {
 public:
  DividerDrag(QObject* parent, Signal<float> width, SplitOptions o)
      : DragFilter(parent), width_(std::move(width)), o_(o) {}

 protected:
  bool begin(QMouseEvent* me) override {
    startX_ = static_cast<float>(me->globalPosition().x());
    startW_ = width_.Peek();
    return true;
  }
  void drag(QMouseEvent* me) override {
    // Measured from the press, not from the last move, so overshooting a limit adds no drift: a
    // pane 300 wide grabbed at x 500 is 440 at x 640, and 480 at x 900 under the default limits.
    width_.Set(clampWidth(startW_ + static_cast<float>(me->globalPosition().x()) - startX_, o_));
  }

 private:
  Signal<float> width_;
  SplitOptions o_;
  float startX_ = 0, startW_ = 0;
};

class WindowDrag : public DragFilter {
 public:
  explicit WindowDrag(Element* owner) : DragFilter(owner), owner_(owner) {}

 protected:
  bool begin(QMouseEvent* me) override {
    QWidget* win = owner_->window();
    // The platform moves the window itself where it can (snapping, Wayland).
    if (QWindow* h = win->windowHandle(); h && h->startSystemMove()) return false;
    // Taken from the frame's corner because move() places a window by its frame; the client area's
    // corner would make it jump by the title bar's height.
    grab_ = me->globalPosition().toPoint() - win->frameGeometry().topLeft();
    return true;
  }
  void drag(QMouseEvent* me) override { owner_->window()->move(me->globalPosition().toPoint() - grab_); }

 private:
  Element* owner_;
  QPoint grab_;
};

}  // namespace

Element& Split(Signal<float> width, const Builder& first, const Builder& second, SplitOptions o, const ui::Style& s) {
  // Five pixels to grab but one in the layout: the two -2 margins let the handle overlap both
  // panes.
  static const Style handle = Style().Width(5).AlignSelf(Align::Stretch).Shrink(0).MarginLeft(-2).MarginRight(-2)
                                  .Hover(Style().Background(Color(Role::Accent, 30)));
  Element& row = Row(Style().FullSize(), [&] {
    Column(Style().Shrink(o.secondMin > 0 ? 1 : 0).MinWidth(o.secondMin > 0 ? o.min : 0).Clip(), first)
        .Key("first")
        .StyleFrom([width, o] { return Style().Width(clampWidth(width.Get(), o)); });
    Element& d = Box(handle, [] { Box(Style().Width(1).Height(Pct(100)).MarginLeft(2).Background(Color(Role::Border))); });
    d.Key("divider");
    d.setCursor(Qt::SplitHCursor);
    d.installEventFilter(new DividerDrag(&d, width, o));
    if (o.resetWidth) d.OnDoubleClick([width, o] { width.Set(clampWidth(*o.resetWidth, o)); });
    d.Label("Separador");
    Column(Style().Grow().Basis(0).MinWidth(o.secondMin), second).Key("second");
  });
  row.Style(s);
  return row;
}

void ScrollTo(ScrollElement& view, int y) {
  // Moves the first QScrollArea found inside view; the scroll bar itself holds y within its range.
  if (auto* area = view.findChild<QScrollArea*>()) area->verticalScrollBar()->setValue(y);
}

ScrollElement& KeyedScroll(Getter<std::string> key, const ui::Style& s, const Builder& content) {
  ScrollElement& view = Scroll(s, content);
  QPointer<ScrollElement> vp(&view);
  Watch<std::string>(std::move(key), [vp](const std::string&) {
    if (ScrollElement* v = vp.data()) {
      ScrollTo(*v, 0);
      // Again once the new content is laid out.
      v->afterLayout([vp] {
        if (ScrollElement* w = vp.data()) ScrollTo(*w, 0);
      });
    }
  });
  return view;
}

Element& DragsWindow(Element& e) {
  e.installEventFilter(new WindowDrag(&e));
  return e;
}

}  // namespace ostrel::ui
