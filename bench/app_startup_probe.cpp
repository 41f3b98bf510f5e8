// Starts the application over a data folder as the program does, and prints
// the milliseconds from the start of main to the first paint of a list row
// (of the list itself with "empty" as second argument: an empty store has no
// rows) and the resident memory then, as "<ms> <kB>"; exits 2 when nothing
// was painted within 60 s.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/shell/app.h"
#include "store/store.h"
#include "ui/element.h"
#include "ui/window.h"

using namespace ostrel;

namespace {

std::chrono::steady_clock::time_point started;

long residentKB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class FirstRowPaint : public QObject {
 public:
  explicit FirstRowPaint(std::string prefix) : prefix_(std::move(prefix)) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (done_ || e->type() != QEvent::Paint) return false;
    auto* el = qobject_cast<ui::Element*>(o);
    if (!el || el->KeyName().rfind(prefix_, 0) != 0) return false;
    done_ = true;
    // Reported once this paint has finished.
    QTimer::singleShot(0, [] {
      auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      std::printf("%.1f %ld\n", ms, residentKB());
      std::fflush(stdout);
      QCoreApplication::exit(0);
    });
    return false;
  }

 private:
  std::string prefix_;
  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  started = std::chrono::steady_clock::now();
  if (argc < 2) return 1;
  // Without a display the offscreen platform paints as a screen would.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Ostrel");
  ui::InstallQtDispatch();
  FirstRowPaint watch(argc > 2 && std::string(argv[2]) == "empty" ? "list" : "thread-");
  qapp.installEventFilter(&watch);

  app::Options o;
  o.DataDir = argv[1];
  o.Passwords = std::make_shared<platform::MemoryPasswords>();
  o.Platform.Notifications = std::make_shared<platform::FakeNotifications>();
  o.Platform.Login = std::make_shared<platform::FakeOpenAtLogin>();
  auto made = app::App::New(std::move(o));
  if (!made) return 1;
  std::unique_ptr<app::App> a = std::move(*made);
  // The engine tries its connections, which the closed port refuses.
  if (auto accounts = a->Store()->Accounts())
    for (const auto& acc : *accounts) (void)a->Passwords()->Set(acc.ID, "clave");
  QTimer::singleShot(0, &qapp, [&] { (void)a->Open(); });
  QTimer::singleShot(60000, &qapp, [] { QCoreApplication::exit(2); });
  int rc = qapp.exec();
  a->Close();
  a.reset();
  return rc;
}
