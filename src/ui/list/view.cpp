#include "ui/list/view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/list/after_paint.h"
#include "ui/scroll_bar.h"
#include "ui/theme.h"
#include "ui/window.h"

namespace ostrel::ui {

// ---- Heights.

void RowHeights::Assign(std::vector<int> heights) {
  h_ = std::move(heights);
  const size_t n = h_.size();
  tree_.assign(n + 1, 0);
  for (size_t i = 1; i <= n; ++i) {
    tree_[i] += h_[i - 1];
    size_t up = i + (i & (~i + 1));
    if (up <= n) tree_[up] += tree_[i];
  }
}

void RowHeights::Set(size_t i, int h) {
  int64_t d = static_cast<int64_t>(h) - h_[i];
  if (d == 0) return;
  h_[i] = h;
  for (size_t k = i + 1; k < tree_.size(); k += k & (~k + 1)) tree_[k] += d;
}

int64_t RowHeights::Top(size_t i) const {
  int64_t s = 0;
  for (size_t k = std::min(i, h_.size()); k > 0; k -= k & (~k + 1)) s += tree_[k];
  return s;
}

size_t RowHeights::At(int64_t y) const {
  if (y < 0) return 0;
  // The largest prefix whose sum is <= y is the number of rows that end at
  // or before y; the next row covers y.
  size_t pos = 0;
  size_t step = 1;
  while (step * 2 <= h_.size()) step *= 2;
  int64_t left = y;
  for (; step > 0; step /= 2) {
    size_t next = pos + step;
    if (next <= h_.size() && tree_[next] <= left) {
      pos = next;
      left -= tree_[next];
    }
  }
  return pos;
}

// ---- Row host.

namespace detail {

RowHost::RowHost(QWidget* parent, VirtualView* view) : Element(parent), view_(view) {
  // Clickable for the harness and for Enter; the view, not the row, holds the focus.
  OnClick([this] {
    uint8_t m = mods_;
    mods_ = 0;
    view_->rowClicked(*this, m);
  });
  setFocusPolicy(Qt::NoFocus);
  unsetCursor();
}

void RowHost::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    Qt::KeyboardModifiers m = e->modifiers();
    mods_ = 0;
    if (m & Qt::ShiftModifier) mods_ |= kModShift;
    if (m & Qt::ControlModifier) mods_ |= kModCtrl;
    if (m & Qt::MetaModifier) mods_ |= kModMeta;
    view_->setFocus(Qt::MouseFocusReason);
  }
  Element::mousePressEvent(e);
}

}  // namespace detail

// ---- View.

VirtualView::VirtualView(QWidget* parent) : Element(parent) {
  canvas_ = new QWidget(this);
  canvas_->setAttribute(Qt::WA_NoSystemBackground);
  // No size until the first layout (a new widget is 640 by 480), so a
  // scroll asked for before it waits for the real viewport.
  canvas_->setGeometry(0, 0, 0, 0);
  bar_ = new detail::ScrollBar(this);
  bar_->hide();
  bar_->setSingleStep(40);
  // Qt draws the bar from its palette; a theme change sets it again.
  bar_->setPalette(ThemePalette(bar_->palette()));
  connect(bar_, &QScrollBar::valueChanged, this, [this](int v) {
    if (settingBar_) return;
    userScrollTo(v);
  });
  setFocusPolicy(Qt::StrongFocus);
  scope_ = Scope::Create();
  rowSlot_ = rootSlot().addSub();
  overlaySlot_ = rootSlot().addSub();
}

VirtualView::~VirtualView() { scope_.Dispose(); }

std::optional<SizeF> VirtualView::MeasureContent(std::optional<float> width) {
  return SizeF{width.value_or(0), static_cast<float>(contentHeight())};
}

void VirtualView::LaidOut(SizeF size) {
  place(size);
  sync();
  // Rows measured just now can make the scroll bar come or go, which changes
  // the width the rows are laid out at.
  bool shown = barShown_;
  updateBar();
  if (shown != barShown_) {
    place(size);
    sync();
    updateBar();
  }
  afterLaidOut();
}

void VirtualView::place(SizeF size) {
  const int bar = barShown_ ? bar_->sizeHint().width() : 0;
  const int w = static_cast<int>(std::lround(size.w)), h = static_cast<int>(std::lround(size.h));
  canvas_->setGeometry(0, 0, std::max(0, w - bar), h);
  bar_->setGeometry(w - bar, 0, bar, h);
  if (dim_) dim_->setGeometry(0, 0, w, h);
  if (overlay_) {
    RectF r{0, 0, static_cast<float>(canvas_->width()), static_cast<float>(h)};
    overlay_->SetFrame(r);
    Layout(*overlay_, r.w, r.h);
  }
}

void VirtualView::updateBar() {
  const int64_t total = contentHeight();
  const int vh = canvas_->height();
  const int64_t maxY = std::max<int64_t>(0, total - vh);
  const int top = static_cast<int>(std::min<int64_t>(maxY, std::numeric_limits<int>::max()));
  settingBar_ = true;
  bar_->setRange(0, top);
  bar_->setPageStep(std::max(1, vh));
  bar_->setValue(y_);
  settingBar_ = false;
  bool need = maxY > 0;
  if (need != barShown_) {
    barShown_ = need;
    bar_->setVisible(need);
  }
  if (y_ > top) setY(top);
}

void VirtualView::setY(int64_t y) {
  const int64_t maxY = std::max<int64_t>(0, contentHeight() - canvas_->height());
  y = std::clamp<int64_t>(y, 0, maxY);
  y_ = static_cast<int>(std::min<int64_t>(y, std::numeric_limits<int>::max()));
  if (bar_->value() != y_) {
    settingBar_ = true;
    bar_->setValue(y_);
    settingBar_ = false;
  }
  scroll_.Set(y_);
}

void VirtualView::SetScrollY(int y) {
  offsetTaken();
  setY(y);
  sync();
  updateBar();
}

void VirtualView::userScrollTo(int64_t y) {
  offsetTaken();
  int before = y_;
  setY(y);
  if (y_ == before) return;
  sync();
  updateBar();
  userScrolled();
}

namespace {

// Covers the view with the colour behind it at a share of (1 - opacity):
// over rows drawn opaque that equals the rows drawn at opacity over it.
class Wash : public QWidget {
 public:
  Wash(VirtualView* view, float opacity) : QWidget(view), view_(view), opacity_(opacity) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  float opacity() const { return opacity_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Theme& theme = CurrentTheme();
    Rgba behind = theme.Resolve(Color(Role::Background));
    for (Element* e = view_; e; e = e->LayoutParent()) {
      StyleData s = e->PaintStyle();
      if (s.background && theme.Resolve(*s.background).a == 255) {
        behind = theme.Resolve(*s.background);
        break;
      }
    }
    QColor c = ToQColor(behind);
    c.setAlphaF(std::clamp(1.0f - opacity_, 0.0f, 1.0f));
    QPainter(this).fillRect(rect(), c);
  }

 private:
  VirtualView* view_;
  float opacity_;
};

}  // namespace

VirtualView& VirtualView::Dim(Getter<bool> dim, float opacity, std::chrono::milliseconds grace) {
  scope_.Run([&] {
    Effect([this, dim = std::move(dim), opacity, grace] {
      if (!dim()) {
        if (dim_) dim_->hide();
        return;
      }
      auto show = [this, opacity] {
        if (!dim_) dim_ = new Wash(this, opacity);
        dim_->setGeometry(rect());
        dim_->raise();
        dim_->show();
      };
      // Cancelled by the next run when dim() turns false first.
      if (grace.count() > 0) {
        After(grace, show);
      } else {
        show();
      }
    });
  });
  return *this;
}

float VirtualView::Opacity() const {
  return dim_ && !dim_->isHidden() ? static_cast<Wash*>(dim_)->opacity() : 1.0f;
}

VirtualView& VirtualView::Overlay(const Builder& content) {
  scope_.Run([&] {
    detail::PosGuard g(this, overlaySlot_);
    overlay_ = &Box(ui::Style().Column(), content);
    overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
  });
  if (dim_) dim_->raise();
  InvalidateLayout();
  return *this;
}

void VirtualView::wheelEvent(QWheelEvent* e) {
  QPoint px = e->pixelDelta();
  // A notch (120) scrolls three 20-pixel lines, as Qt's own scroll areas do.
  int dy = !px.isNull() ? px.y() : e->angleDelta().y() / 2;
  if (dy == 0) {
    e->ignore();
    return;
  }
  int before = y_;
  userScrollTo(static_cast<int64_t>(y_) - dy);
  // At an end the wheel goes on to an outer scroll view.
  if (y_ == before) {
    e->ignore();
    return;
  }
  e->accept();
}

void VirtualView::keyPressEvent(QKeyEvent* e) {
  if (key(FromQt(*e))) {
    e->accept();
    return;
  }
  Element::keyPressEvent(e);
}

void VirtualView::focusInEvent(QFocusEvent* e) {
  Element::focusInEvent(e);
  focused_.Set(true);
}

void VirtualView::afterPaint() {
  if (paintDue_) return;
  paintDue_ = true;
  // In the view's own scope: a request made during another owner's run
  // must not end with that run.
  scope_.Run([this] {
    AfterPaint(canvas_, [this] {
      paintDue_ = false;
      painted();
    });
  });
}

void VirtualView::focusOutEvent(QFocusEvent* e) {
  Element::focusOutEvent(e);
  focused_.Set(false);
}

}  // namespace ostrel::ui
