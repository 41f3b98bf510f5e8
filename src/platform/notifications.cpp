#include "platform/notifications.h"

#include "base/format.h"

namespace ostrel::platform {

std::string EscapeMarkup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

void FakeNotifications::Show(Notification n, std::function<void(base::Status)> done) {
  if (refuse) {
    if (done) done(base::Fail(*refuse));
    return;
  }
  shown.push_back(std::move(n));
  if (done) done({});
}

namespace notify {
void Check(const std::function<void(Status)>& callback) {
  if (callback) callback(0);
}
void Request(const std::function<void(Status)>& callback) {
  if (callback) callback(0);
}
}  // namespace notify

}  // namespace ostrel::platform
