// The end of the Windows session: WM_QUERYENDSESSION is answered as Qt
// answers it (yes: the quit keeps what is open), and at WM_ENDSESSION the
// quit and the shutdown run before the message returns, since Windows may end
// the process at any moment after that.
#ifdef _WIN32

#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>

#include <memory>

#include "base/log.h"
#include "platform/end_request.h"

namespace ostrel::platform {
namespace {

class SessionWatch : public EndWatch, public QAbstractNativeEventFilter {
 public:
  explicit SessionWatch(std::function<void(EndRequest)> onEnd) : onEnd_(std::move(onEnd)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~SessionWatch() override {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override {
    if (type != "windows_generic_MSG" || !message) return false;
    const MSG* msg = static_cast<const MSG*>(message);
    // Sent to every top-level window, Qt's hidden ones too: the first one
    // ends the program, the others only get their answer.
    if (msg->message != WM_ENDSESSION) return false;
    if (msg->wParam == FALSE) return false;  // the end was called off
    if (!fired_) {
      fired_ = true;
      base::Logf("ending with the Windows session");
      onEnd_(EndRequest::SessionEnds);
    }
    if (result) *result = 0;
    return true;
  }

 private:
  std::function<void(EndRequest)> onEnd_;
  bool fired_ = false;
};

}  // namespace

std::unique_ptr<EndWatch> EndWatch::Start(std::function<void(EndRequest)> onEnd) {
  if (!QCoreApplication::instance()) return nullptr;
  return std::make_unique<SessionWatch>(std::move(onEnd));
}

}  // namespace ostrel::platform

#endif
