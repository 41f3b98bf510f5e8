#include "ui/list/after_paint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

#include "ui/core/reactive.h"

namespace ostrel::ui {
namespace {

struct Waiting {
  QPointer<QWidget> widget;
  std::function<void()> fn;
  std::shared_ptr<bool> cancelled;
};

void run(std::vector<Waiting> due) {
  for (Waiting& w : due)
    if (w.widget && !*w.cancelled) w.fn();
}

// Watches one window for the event that paints it and runs what waited for
// it right after that event.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QWidget* window) : QObject(window) { window->installEventFilter(this); }

  static PaintWatch& of(QWidget* window) {
    for (QObject* c : window->children())
      if (auto* w = dynamic_cast<PaintWatch*>(c)) return *w;
    return *new PaintWatch(window);
  }

  void add(Waiting w) { waiting_.push_back(std::move(w)); }

  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::UpdateRequest && o == parent() && !waiting_.empty()) {
      // The window paints while this event is delivered; what is posted now
      // comes after it.
      QMetaObject::invokeMethod(
          this, [due = std::exchange(waiting_, {})]() mutable { run(std::move(due)); }, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  std::vector<Waiting> waiting_;
};

}  // namespace

void AfterPaint(QWidget* w, std::function<void()> fn) {
  auto cancelled = std::make_shared<bool>(false);
  if (CurrentScope()) OnCleanup([cancelled] { *cancelled = true; });
  Waiting waiting{w, std::move(fn), cancelled};
  QWidget* window = w->window();
  if (!w->isVisible() || !window->isVisible()) {
    QTimer::singleShot(0, w, [waiting = std::move(waiting)]() mutable { run({std::move(waiting)}); });
    return;
  }
  PaintWatch::of(window).add(std::move(waiting));
  // An empty widget asks for nothing: the nearest one with an area does.
  QWidget* area = w;
  while (area->rect().isEmpty() && area->parentWidget()) area = area->parentWidget();
  area->update();
}

}  // namespace ostrel::ui
