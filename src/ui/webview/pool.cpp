#include "ui/webview/pool.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace ostrel::ui {

struct WebViewPool::State : std::enable_shared_from_this<State> {
  Factory make;
  size_t spares = 0;
  std::chrono::milliseconds quiet{0};
  std::vector<WebViewPtr> ready;
  std::vector<WebViewPtr> retired;  // let go of, destroyed once quiet
  std::weak_ptr<WebView> last;  // the view taken last, for the spares' size
  QSize lastSize;                // its size when last seen

  // The size a page is shown at now: the view taken last may have been
  // resized since (the reader grew or shrank), or be gone already.
  QSize shownSize() {
    if (auto v = last.lock())
      if (QWidget* w = v->Widget(); w && !w->size().isEmpty()) lastSize = w->size();
    return lastSize;
  }

  // Gives v the shown size: a page laid out at an older width shows wrapped
  // narrow until its card lays it out again.
  void sizeAsShown(WebView& v) {
    QWidget* w = v.Widget();
    if (QSize size = shownSize(); w && !size.isEmpty() && w->size() != size) w->resize(size);
  }
  std::unique_ptr<QTimer> timer;

  void later() {
    if (ready.size() >= spares && retired.empty()) return;
    if (!timer) {
      timer = std::make_unique<QTimer>();
      timer->setSingleShot(true);
      std::weak_ptr<State> weak = weak_from_this();
      QObject::connect(timer.get(), &QTimer::timeout, [weak] {
        if (auto s = weak.lock()) s->fill();
      });
    }
    timer->start(quiet);
  }

  void fill() {
    if (!retired.empty()) {
      retired.pop_back();
      timer->start(0);
      return;
    }
    if (ready.size() >= spares) return;
    auto made = make(WebViewOptions{});
    if (!made) return;  // the next Take meets the error
    WebViewPtr v = std::move(*made);
    sizeAsShown(*v);
    // Starts the view's page in the renderer: the first load then waits
    // for none of that.
    v->Evaluate("0", nullptr);
    ready.push_back(std::move(v));
    // One view a turn: making one holds the UI thread for a while.
    if (ready.size() < spares) timer->start(0);
  }

  void retire(WebViewPtr v) {
    // Nothing more of its page loads, as if it were gone.
    v->Stop();
    if (QWidget* w = v->Widget()) w->hide();
    // What the handlers hold (the caller's state) goes with the handle.
    v->OnTitle(nullptr);
    v->OnLoadFinished(nullptr);
    v->OnNavigate(nullptr);
    v->OnNewWindow(nullptr);
    retired.push_back(std::move(v));
    later();
  }

  // The handle given out for v: letting go of it retires v.
  WebViewPtr handOut(WebViewPtr v) {
    WebView* raw = v.get();
    std::weak_ptr<State> weak = weak_from_this();
    return WebViewPtr(raw, [v = std::move(v), weak](WebView*) mutable {
      auto give = [v = std::move(v), weak]() mutable {
        if (auto s = weak.lock()) s->retire(std::move(v));
      };
      QCoreApplication* app = QCoreApplication::instance();
      if (!app) return;
      if (QThread::currentThread() == app->thread()) {
        give();
      } else {
        QMetaObject::invokeMethod(app, std::move(give), Qt::QueuedConnection);
      }
    });
  }
};

WebViewPool::WebViewPool(Factory make, size_t spares, std::chrono::milliseconds quiet)
    : s_(std::make_shared<State>()) {
  s_->make = std::move(make);
  s_->spares = spares;
  s_->quiet = quiet;
}

WebViewPool::~WebViewPool() = default;

base::Result<WebViewPtr> WebViewPool::Take(const WebViewOptions& opts) {
  WebViewPtr view;
  if (!s_->ready.empty()) {
    view = std::move(s_->ready.back());
    s_->ready.pop_back();
    view->SetOptions(opts);
    s_->sizeAsShown(*view);  // made at the size of its time
  } else {
    auto made = s_->make(opts);
    if (!made) return made;
    view = std::move(*made);
  }
  s_->last = view;
  s_->later();
  return s_->handOut(std::move(view));
}

void WebViewPool::SetSpares(size_t n) {
  s_->spares = n;
  if (s_->ready.size() > n) s_->ready.resize(n);
  if (s_->timer && n == 0 && s_->retired.empty()) s_->timer->stop();
}

size_t WebViewPool::Spares() const { return s_->ready.size(); }

}  // namespace ostrel::ui
