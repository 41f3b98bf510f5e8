// The desktop notices of new mail: which new messages are announced (the
// switches, the focus, each account's own switch), the notice's texts, and
// what a click on one does (the inbox, the main window raised). UI thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "store/records.h"

namespace ostrel::app {

class Services;

class NewMailNotices {
 public:
  explicit NewMailNotices(Services& s);

  // One notice for the messages whose account announces new mail; nothing
  // without a main window, with notices off, or while the program has the
  // focus and notices "in front" are off.
  void notifyNew(const std::vector<store::Message>& messages);
  // A notice in the "new-mail" group, silent unless the sound is on; a click
  // runs onClick and then shows and raises the main window. done gets the
  // desktop service's answer (a failure is logged).
  void showNotification(std::string title, std::string subtitle, std::string body, std::function<void()> onClick,
                        std::function<void(base::Status)> done = {});

 private:
  Services& s_;
};

}  // namespace ostrel::app
