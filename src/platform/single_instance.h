// One running copy per user: the first start holds a lock and listens on a
// local socket; a later start hands over its "mailto:" argument and ends.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace ostrel::platform {

// Frames larger than this from a second start are dropped.
inline constexpr qint64 kMaxForwardBytes = 64 * 1024;

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  struct Options {
    std::string dir;                // empty: RuntimeDir(), else UserData()
    std::string name = "ostrel";    // lock and socket names
    std::vector<std::string> args;  // the program's arguments, without argv[0]
  };

  // The owner, or nullptr when another copy holds the lock: then the first
  // "mailto:" argument (any case) has been handed to it (a copy that does not
  // answer within 5 s is logged) and the caller ends with 0. An error only
  // when the lock or the socket cannot be made. Needs a Qt application object.
  static base::Result<std::unique_ptr<SingleInstance>> Claim(Options opts);
  ~SingleInstance() override;

  // Another start's "mailto:" URL, as it came.
  std::function<void(const std::string& url)> onOpenURL;
  // Another start happened (with or without a URL).
  std::function<void()> onSecondInstance;

  // Call once the program is ready: this start's own "mailto:" argument
  // becomes an open-URL event now.
  void Ready();

  // The first argument that is a "mailto:" URL (any case), or empty.
  static std::string MailtoArgument(const std::vector<std::string>& args);

 private:
  SingleInstance() = default;
  void Accept();
  void Read(QLocalSocket* s);

  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
  std::string ownURL_;
};

}  // namespace ostrel::platform
