/*
 * Ties the dispatcher to Qt's event loop, mounts element trees, and runs delayed calls and looping
 * values off one replaceable clock. A mount installs the dispatch, builds its elements inside a
 * root scope and lays them out before returning. After and Loop register their cleanup with the
 * scope current at the call, so disposing of that scope ends them. Looping values share one time
 * signal, moved by a frame timer or by hand through TickFrame.
 */
#include "ui/window.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

#include "base/log.h"
#include "ui/controls/key_names.h"
#include "ui/core/dispatch.h"
#include "ui/theme.h"

namespace ostrel::ui {
namespace {

class AppWatcher : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    // The filter sits on the application and so sees other objects' events too. Returning false
    // lets every event go on to its receiver.
    if (o == qApp && e->type() == QEvent::ApplicationPaletteChange) RefreshTheme();
    return false;
  }
};

struct Clocks {
  const base::Clock* clock = &base::SystemClock();
  std::unique_ptr<base::TimerQueue> timers;
  base::TimerQueue& queue() {
    // Made on first use with the clock set by then; SetClock drops it, so the next use binds to
    // the new clock.
    if (!timers) timers = std::make_unique<base::TimerQueue>(*clock);
    return *timers;
  }
};

Clocks& clocks() {
  static Clocks* c = new Clocks();  // never destroyed: timer threads may post late
  return *c;
}

// The animation frame: a signal of the clock's time, moved by a frame timer
// while any looping value is alive.
struct Frames {
  Signal<int64_t> now{0};
  int loops = 0;
  QTimer* timer = nullptr;
};

Frames& frames() {
  static Frames f;
  return f;
}

int64_t clockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(UIClock().Now().time_since_epoch()).count();
}

}  // namespace

void InstallQtDispatch() {
  static bool done = false;
  // Leaves done unset, so a later call with an application still installs everything.
  if (!qApp) return;
  QObject* app = qApp;
  // Again after a Reopen, which drops the waker (tests that rebuild the UI).
  Dispatcher::UI().SetWaker([app] {
    // Queued, so Drain runs on the application's thread in a later turn, not inside the call that
    // woke it.
    QMetaObject::invokeMethod(app, [] { Dispatcher::UI().Drain(); }, Qt::QueuedConnection);
  });
  if (done) return;
  done = true;
  qApp->installEventFilter(new AppWatcher(qApp));
  InstallSpanish();
}

NowFunc SystemNow() {
  return [] { return base::SystemWallClock().Now(); };
}

bool InstallSpanish() {
  static QApplication* doneFor = nullptr;
  static bool found = false;
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) return false;
  if (doneFor == app) return found;
  doneFor = app;
  QLocale es(QLocale::Spanish, QLocale::Spain);
  QLocale::setDefault(es);
  auto* tr = new QTranslator(app);
  // Beside the program first: a Windows install carries its own copy.
  const QString dirs[] = {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
  for (const QString& dir : dirs) {
    if (tr->load(es, QStringLiteral("qtbase"), QStringLiteral("_"), dir)) {
      found = QCoreApplication::installTranslator(tr);
      break;
    }
  }
  if (!found) {
    delete tr;
    base::Logf("ui: Qt's Spanish texts (qtbase_es) not found; Qt's own texts stay in English");
  }
  InstallKeyNames();
  return found;
}

Mount::Mount(const Builder& build, QSize size, QWidget* host) {
  InstallQtDispatch();
  scope_ = Scope::Root();
  root_ = new Element(host);
  if (host) {
    root_->setGeometry(host->rect());
  } else {
    // size counts only without a host; a hosted root takes the host's rectangle.
    root_->resize(size);
  }
  Element* r = root_;
  scope_.Run([&] {
    detail::PosGuard g(r, &r->rootSlot());
    if (build) build();
  });
  r->LayoutNow();
  if (!host) r->show();
}

Mount::~Mount() {
  // Cleanups run before the tree is deleted here.
  scope_.Dispose();
  delete root_.data();
}

PostFunc Mount::Post() const { return PostTo(scope_); }

void SetClock(const base::Clock& clock) {
  Clocks& c = clocks();
  c.timers.reset();
  // Kept by address: the clock must outlive its use here.
  c.clock = &clock;
  frames().now.Set(clockMs());
}

const base::Clock& UIClock() { return *clocks().clock; }

void After(std::chrono::milliseconds d, std::function<void()> fn) {
  auto alive = std::make_shared<bool>(true);
  PostFunc post = PostTo(CurrentScope());
  base::TimerHandle h = clocks().queue().After(d, [post, alive, fn = std::move(fn)] {
    post([alive, fn] {
      // The timer may already have posted this call when the scope ends, too late for Cancel; the
      // flag stops it then.
      if (*alive) fn();
    });
  });
  OnCleanup([h, alive]() mutable {
    *alive = false;
    h.Cancel();
  });
}

void TickFrame() { frames().now.Set(clockMs()); }

void FlushTimers() {
  if (clocks().timers) clocks().timers->Flush();
}

Getter<float> Loop(std::chrono::milliseconds period) {
  Frames& f = frames();
  const int64_t start = clockMs();
  // A zero or negative period becomes 1, so the remainder below never divides by zero.
  const int64_t p = std::max<int64_t>(1, period.count());
  // The signal stands still while no loop runs, so it may lag behind start.
  if (f.now.Peek() < start) f.now.Set(start);
  // Only the first loop starts the timer, and only on a real clock.
  if (f.loops++ == 0 && UIClock().Real() && qApp) {
    if (!f.timer) {
      f.timer = new QTimer(qApp);
      f.timer->setInterval(16);
      QObject::connect(f.timer, &QTimer::timeout, [] { TickFrame(); });
    }
    f.timer->start();
  }
  OnCleanup([] {
    Frames& fr = frames();
    if (--fr.loops == 0 && fr.timer) fr.timer->stop();
  });
  Signal<int64_t> now = f.now;
  return [now, start, p] {
    // With start 5000 and period 1000, a time of 5250 gives 0.25 and 6000 gives 0 again. A clock
    // set back before start gives 0.
    int64_t t = now.Get() - start;
    if (t < 0) t = 0;
    return static_cast<float>(t % p) / static_cast<float>(p);
  };
}

}  // namespace ostrel::ui
