// Loaded into the real program (LD_PRELOAD) by the whole-program benchmark:
// writes "painted <ns>" to the file OSTREL_WATCH_OUT once the first list row
// has been painted (ns on the monotonic clock, which the benchmark shares),
// and on SIGUSR1 clicks the first row shown, writes "clicked <ns>" and 5 s
// later saves the window as OSTREL_WATCH_OUT with ".png" added.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

int pipeFds[2] = {-1, -1};

long long nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void report(const char* what) {
  const char* path = std::getenv("OSTREL_WATCH_OUT");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %lld\n", what, nowNs());
    std::fclose(f);
  }
}

bool isRow(const QObject* o) { return o->isWidgetType() && o->objectName().startsWith("thread-"); }

class Watch : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (painted_ || e->type() != QEvent::Paint || !isRow(o)) return false;
    painted_ = true;
    // Reported once this paint has finished.
    QTimer::singleShot(0, [] { report("painted"); });
    return false;
  }

  void click() {
    // The topmost row shown.
    QWidget* w = nullptr;
    for (QWidget* c : QApplication::allWidgets()) {
      if (!isRow(c) || !c->isVisible() || c->height() < 20) continue;
      if (!w || c->mapToGlobal(QPoint()).y() < w->mapToGlobal(QPoint()).y()) w = c;
    }
    if (w) {
      QPoint at = w->rect().center();
      QWidget* target = w->childAt(at);
      if (!target) target = w;
      QPoint local = target->mapFrom(w, at);
      QPointF global = target->mapToGlobal(QPointF(local));
      QMouseEvent press(QEvent::MouseButtonPress, QPointF(local), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
      QMouseEvent release(QEvent::MouseButtonRelease, QPointF(local), global, Qt::LeftButton, Qt::NoButton,
                          Qt::NoModifier);
      QPointer<QWidget> guard(target);
      QCoreApplication::sendEvent(target, &press);
      if (guard) QCoreApplication::sendEvent(target, &release);
      report("clicked");
      // What the click opened, for the benchmark's reader.
      QPointer<QWidget> top(w->window());
      QTimer::singleShot(5000, [top] {
        if (top && std::getenv("OSTREL_WATCH_OUT"))
          top->grab().save(QString::fromLocal8Bit(std::getenv("OSTREL_WATCH_OUT")) + ".png");
      });
      return;
    }
    report("norow");
  }

 private:
  bool painted_ = false;
};

void onSignal(int) {
  char c = 1;
  (void)!write(pipeFds[1], &c, 1);
}

void install() {
  // The web view's processes are not watched.
  unsetenv("LD_PRELOAD");
  if (!QCoreApplication::instance()) return;
  auto* w = new Watch();
  w->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(w);
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* n = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, w);
  QObject::connect(n, &QSocketNotifier::activated, w, [w] {
    char buf[16];
    while (read(pipeFds[0], buf, sizeof buf) > 0) {
    }
    w->click();
  });
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGUSR1, &sa, nullptr);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(install)
