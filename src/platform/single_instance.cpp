#include "platform/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"
#include "platform/paths.h"

namespace ostrel::platform {
namespace {

// A frame is a 4-byte big-endian length and the URL's bytes.
QByteArray Frame(const std::string& url) {
  QByteArray out(4, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(url.size()), out.data());
  out.append(url.data(), static_cast<qsizetype>(url.size()));
  return out;
}

base::Status Forward(const QString& socketPath, const std::string& url) {
  // The owner may hold the lock but not listen yet when both start at once.
  QElapsedTimer clock;
  clock.start();
  QLocalSocket s;
  for (;;) {
    s.connectToServer(socketPath);
    if (s.waitForConnected(1000)) break;
    if (clock.elapsed() > 5000) {
      return base::Fail(base::Errorf("the running copy does not answer: %s", s.errorString().toStdString()));
    }
    QThread::msleep(50);
  }
  s.write(Frame(url));
  if (!s.waitForBytesWritten(3000) && s.bytesToWrite() > 0) {
    return base::Fail(base::Errorf("hand over to the running copy: %s", s.errorString().toStdString()));
  }
  s.disconnectFromServer();
  if (s.state() != QLocalSocket::UnconnectedState) s.waitForDisconnected(1000);
  return {};
}

}  // namespace

std::string SingleInstance::MailtoArgument(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a.size() >= 7 && base::ToLowerASCII(a.substr(0, 7)) == "mailto:") return a;
  }
  return {};
}

base::Result<std::unique_ptr<SingleInstance>> SingleInstance::Claim(Options opts) {
  std::string dir = opts.dir;
  if (dir.empty()) dir = RuntimeDir();
  if (dir.empty()) {
    // Never the shared temporary folder: anyone could take the name there.
    auto data = UserData();
    if (!data) return base::Fail(data.error());
    dir = *data;
  }
  if (!QDir().mkpath(QString::fromStdString(dir))) {
    return base::Fail(base::Errorf("single instance: cannot make %q", dir));
  }
  QString base = QDir(QString::fromStdString(dir)).filePath(QString::fromStdString(opts.name));
#ifdef _WIN32
  // Local sockets are named pipes there: a per-user name, not a path.
  QString socketPath = QString::fromStdString(opts.name) + "-" + QString::fromLocal8Bit(qgetenv("USERNAME"));
#else
  QString socketPath = base + ".sock";
#endif
  std::string url = MailtoArgument(opts.args);

  auto lock = std::make_unique<QLockFile>(base + ".lock");
  // A lock whose process is gone is stale and taken over; age never counts.
  lock->setStaleLockTime(0);
  if (!lock->tryLock(0)) {
    if (lock->error() != QLockFile::LockFailedError) {
      return base::Fail(base::Errorf("single instance: cannot write the lock in %q", dir));
    }
    // The lock is refused either way: this start ends quietly, the failed
    // hand-over only logged.
    if (auto st = Forward(socketPath, url); !st) base::Logf("single instance: %v", st.error());
    return std::unique_ptr<SingleInstance>();
  }

  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->lock_ = std::move(lock);
  self->ownURL_ = url;
  // A socket left by a killed owner is ours to replace: we hold the lock.
  QLocalServer::removeServer(socketPath);
  self->server_ = new QLocalServer(self.get());
  self->server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!self->server_->listen(socketPath)) {
    return base::Fail(base::Errorf("single instance: listen on %q: %s", socketPath.toStdString(),
                                   self->server_->errorString().toStdString()));
  }
  connect(self->server_, &QLocalServer::newConnection, self.get(), [s = self.get()] { s->Accept(); });
  return self;
}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

void SingleInstance::Ready() {
  std::string url = std::move(ownURL_);
  ownURL_.clear();
  if (!url.empty() && onOpenURL) onOpenURL(url);
}

void SingleInstance::Accept() {
  while (QLocalSocket* s = server_->nextPendingConnection()) {
    connect(s, &QLocalSocket::readyRead, this, [this, s] { Read(s); });
    connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    // A peer that never finishes its frame is dropped.
    QTimer::singleShot(5000, s, [s] { s->abort(); });
    if (s->bytesAvailable() > 0) Read(s);
  }
}

void SingleInstance::Read(QLocalSocket* s) {
  if (s->property("done").toBool()) return;
  if (s->bytesAvailable() < 4) return;
  QByteArray head = s->peek(4);
  quint32 len = qFromBigEndian<quint32>(head.constData());
  if (len > kMaxForwardBytes) {
    s->setProperty("done", true);
    s->abort();
    return;
  }
  if (s->bytesAvailable() < 4 + static_cast<qint64>(len)) return;
  s->read(4);
  QByteArray body = s->read(len);
  s->setProperty("done", true);
  s->disconnectFromServer();
  std::string url = body.toStdString();
  if (onSecondInstance) onSecondInstance();
  if (!MailtoArgument({url}).empty() && onOpenURL) onOpenURL(url);
}

}  // namespace ostrel::platform
