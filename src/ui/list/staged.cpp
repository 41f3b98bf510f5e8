#include "ui/list/staged.h"

#include <algorithm>
#include <cmath>

#include "ui/list/after_paint.h"

namespace ostrel::ui::detail {

namespace {

// The first element built into slot (not yet shown: rows are shown whole).
Element* firstIn(const Slot& slot) {
  for (const Slot::Entry& e : slot.entries) {
    if (e.el) return e.el;
    if (e.sub)
      if (Element* in = firstIn(*e.sub)) return in;
  }
  return nullptr;
}

}  // namespace

void Staging::First(Slot* slot) { first_ = firstIn(*slot); }

size_t Staging::Take(size_t n) {
  if (opened_) {
    opened_ = false;
  } else if (n > built_ && cap_ == kAll) {
    // Rows to build: those already built stay, one more shows what a row
    // measures, and the layout tells how many the view needs.
    cap_ = std::max<size_t>(built_, 1);
    if (!fitDue_ && parent_) {
      fitDue_ = true;
      std::weak_ptr<bool> alive = alive_;
      parent_->afterLayout([this, alive] {
        if (alive.expired()) return;
        fitDue_ = false;
        fit();
      });
    }
  }
  total_ = n;
  built_ = std::min(n, cap_);
  return built_;
}

void Staging::fit() {
  if (!scope_.Alive()) return;
  for (int pass = 0; pass < 3 && built_ < total_; ++pass) {
    Element* rest = rest_.data();
    Element* first = first_.data();
    Element* parent = parent_.data();
    if (!rest || !first || !parent) break;
    // The view the rows show in: the nearest scroll view, else the window.
    QWidget* view = rest->window();
    for (Element* e = parent; e; e = e->LayoutParent()) {
      if (auto* s = qobject_cast<ScrollElement*>(e)) {
        view = s;
        break;
      }
    }
    const int bottom = view->height();
    const int end = rest->mapTo(view, QPoint(0, 0)).y();  // below the last row built and its gap
    const int top = first->mapTo(view, QPoint(0, 0)).y();
    const float perRow = static_cast<float>(end - top) / static_cast<float>(built_);
    if (perRow <= 0) break;
    size_t want = built_;
    if (end < bottom) want += static_cast<size_t>(std::ceil(static_cast<float>(bottom - end) / perRow));
    want = std::min(want, total_);
    const float gap = parent->LayoutStyle().rowGap.value_or(0);
    const float height = std::max(0.f, static_cast<float>(total_ - want) * perRow - gap);
    if (want == built_ && std::fabs(height - restHeight.Peek()) < 0.5f) break;
    cap_ = want;
    Batch([&] {
      restHeight.Set(height);
      tick.Set(tick.Peek() + 1);
    });
    parent->LayoutNow();
  }
  if (built_ >= total_) {
    cap_ = kAll;
    return;
  }
  QWidget* painted = rest_ ? static_cast<QWidget*>(rest_.data()) : parent_.data();
  if (!painted) return;
  std::weak_ptr<bool> alive = alive_;
  scope_.Run([&] {
    AfterPaint(painted, [this, alive] {
      if (!alive.expired()) open();
    });
  });
}

void Staging::open() {
  cap_ = kAll;
  opened_ = true;
  tick.Set(tick.Peek() + 1);
}

}  // namespace ostrel::ui::detail
