// SIGTERM, SIGINT and SIGHUP through a pipe into the event loop: the handler
// only writes a byte (all a signal handler may safely do), and the loop reads
// it and quits.
#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>

#include "base/log.h"
#include "platform/end_request.h"

namespace ostrel::platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int pipeWrite = -1;

void onSignal(int sig) {
  int saved = errno;
  char b = static_cast<char>(sig);
  // A full pipe already holds a request.
  (void)!::write(pipeWrite, &b, 1);
  errno = saved;
}

class SignalWatch : public EndWatch {
 public:
  explicit SignalWatch(std::function<void(EndRequest)> onEnd) : onEnd_(std::move(onEnd)) {}
  bool start() {
    if (pipeWrite >= 0) {
      base::Logf("end watch: already watching");
      return false;
    }
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
      base::Logf("end watch: pipe: %s", strerror(errno));
      return false;
    }
    pipeWrite = fds_[1];
    notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { drain(); });
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      struct sigaction sa = {};
      sa.sa_handler = onSignal;
      sigemptyset(&sa.sa_mask);
      // Back to the default at once: a second signal while the quit runs
      // ends the process, as a user pressing Ctrl+C twice expects.
      sa.sa_flags = SA_RESTART | SA_RESETHAND;
      installed_[i] = ::sigaction(kSignals[i], &sa, &old_[i]) == 0;
    }
    return true;
  }
  ~SignalWatch() override {
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      if (installed_[i]) (void)::sigaction(kSignals[i], &old_[i], nullptr);
    }
    notifier_.reset();
    if (fds_[0] >= 0) {
      pipeWrite = -1;
      ::close(fds_[0]);
      ::close(fds_[1]);
    }
  }

 private:
  void drain() {
    char buf[16];
    int sig = 0;
    for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;) sig = buf[n - 1];
    if (sig == 0 || fired_) return;
    fired_ = true;
    base::Logf("ending on signal %d (%s)", sig, strsignal(sig));
    onEnd_(EndRequest::Quit);
  }

  std::function<void(EndRequest)> onEnd_;
  int fds_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  struct sigaction old_[std::size(kSignals)] = {};
  bool installed_[std::size(kSignals)] = {};
  bool fired_ = false;
};

}  // namespace

std::unique_ptr<EndWatch> EndWatch::Start(std::function<void(EndRequest)> onEnd) {
  auto w = std::make_unique<SignalWatch>(std::move(onEnd));
  if (!w->start()) return nullptr;
  return w;
}

}  // namespace ostrel::platform

#endif
