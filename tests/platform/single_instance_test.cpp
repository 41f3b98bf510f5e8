/*
 * Tests that one process at a time owns a directory and that later starts hand their mailto URL to
 * it. ClaimHere makes the test process the owner and records what its callbacks receive, while
 * StartCopy runs the same executable again as a competing process on the same directory. Callbacks
 * arrive while WaitUntil runs the Qt event loop, so the tests poll the recorded state instead of
 * reading it right after a start.
 */
#include "platform/single_instance.h"

#include <signal.h>

#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtEndian>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "wait.h"

namespace ostrel::platform {
namespace {

using ostrel::testing::TempDir;
using ostrel::testing::WaitUntil;

// OSTREL_TEST_DIR carries dir to the child, so both sides meet in the same directory. The caller
// must keep the returned QProcess, since destroying it kills a child that is still running.
std::unique_ptr<QProcess> StartCopy(const TempDir& dir, const QStringList& args) {
  auto p = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("OSTREL_PLATFORM_CHILD", "instance");
  env.insert("OSTREL_TEST_DIR", QString::fromStdString(dir.path().string()));
  p->setProcessEnvironment(env);
  p->start(QCoreApplication::applicationFilePath(), args);
  EXPECT_TRUE(p->waitForStarted(5000));
  return p;
}

bool Finished(QProcess& p) { return p.state() == QProcess::NotRunning; }

// Its address is captured by the callbacks, so it lives on the heap and doesn't move when
// ClaimHere returns it.
struct Owner {
  std::unique_ptr<SingleInstance> self;
  std::vector<std::string> urls;
  int seconds = 0;
};

// Null means that Claim failed, which is also recorded as a test failure, or that it succeeded
// without handing out an instance.
std::unique_ptr<Owner> ClaimHere(const TempDir& dir, std::vector<std::string> args = {}) {
  auto o = std::make_unique<Owner>();
  auto r = SingleInstance::Claim({dir.path().string(), "ostrel", std::move(args)});
  EXPECT_TRUE(r) << (r ? "" : r.error().Text());
  if (!r || !*r) return nullptr;
  o->self = std::move(*r);
  o->self->onOpenURL = [p = o.get()](const std::string& u) { p->urls.push_back(u); };
  o->self->onSecondInstance = [p = o.get()] { ++p->seconds; };
  return o;
}

TEST(SingleInstance, SecondStartHandsOverItsMailtoUnchangedAndEndsWithZero) {
  TempDir dir("ostrel-si");
  auto owner = ClaimHere(dir);
  ASSERT_TRUE(owner);

  // Of the three arguments, the first mailto is handed over with its upper-case scheme intact; the
  // flag and the second mailto are dropped.
  auto second = StartCopy(dir, {"--flag", "MAILTO:a@b.example", "mailto:later@b.example"});
  ASSERT_TRUE(WaitUntil([&] { return Finished(*second) && owner->seconds == 1; }));
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_EQ(owner->urls, std::vector<std::string>{"MAILTO:a@b.example"});

  // A start without a URL only asks to be shown.
  auto third = StartCopy(dir, {"https://example.com/"});
  ASSERT_TRUE(WaitUntil([&] { return Finished(*third) && owner->seconds == 2; }));
  EXPECT_EQ(third->exitCode(), 0);
  EXPECT_EQ(owner->urls.size(), 1u);
}

TEST(SingleInstance, OwnMailtoArrivesOnlyAfterReady) {
  TempDir dir("ostrel-si");
  auto owner = ClaimHere(dir, {"mailto:x@y.example?subject=Hola"});
  ASSERT_TRUE(owner);
  EXPECT_TRUE(owner->urls.empty());
  // Called twice because the URL must be delivered once: a repeat would leave two entries in urls.
  owner->self->Ready();
  owner->self->Ready();
  EXPECT_EQ(owner->urls, std::vector<std::string>{"mailto:x@y.example?subject=Hola"});
}

TEST(SingleInstance, TwoStartsAtOnceGiveOneOwner) {
  TempDir dir("ostrel-si");
  auto a = StartCopy(dir, {"mailto:a@x.example"});
  auto b = StartCopy(dir, {"mailto:b@x.example"});
  ASSERT_TRUE(WaitUntil([&] { return Finished(*a) && Finished(*b); }, 20000));
  std::string outA = a->readAllStandardOutput().toStdString();
  std::string outB = b->readAllStandardOutput().toStdString();
  EXPECT_EQ(a->exitCode(), 0) << outA;
  EXPECT_EQ(b->exitCode(), 0) << outB;
  // Exactly one owned the lock and received the other's URL.
  bool aOwns = outA.find("owner\n") != std::string::npos;
  bool bOwns = outB.find("owner\n") != std::string::npos;
  ASSERT_NE(aOwns, bOwns) << outA << "|" << outB;
  // The URL must have crossed over: if a owns the lock, outA has to contain the URL that b was
  // started with.
  EXPECT_NE((aOwns ? outA : outB).find(aOwns ? "url:mailto:b@x.example" : "url:mailto:a@x.example"),
            std::string::npos);
}

TEST(SingleInstance, SocketLeftByAKilledOwnerIsTakenOver) {
  TempDir dir("ostrel-si");
  auto first = StartCopy(dir, {});
  // Waiting for this line keeps the kill from landing before the child has reported its ownership.
  // peek(6) covers exactly "owner" and the newline.
  ASSERT_TRUE(WaitUntil([&] {
    first->waitForReadyRead(10);
    return first->peek(6) == "owner\n";
  }));
  ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return Finished(*first); }));

  auto owner = ClaimHere(dir);
  ASSERT_TRUE(owner);
  auto second = StartCopy(dir, {"mailto:z@z.example"});
  ASSERT_TRUE(WaitUntil([&] { return Finished(*second) && !owner->urls.empty(); }));
  EXPECT_EQ(owner->urls, std::vector<std::string>{"mailto:z@z.example"});
}

TEST(SingleInstance, OversizedOrBrokenFramesAreDropped) {
  TempDir dir("ostrel-si");
  auto owner = ClaimHere(dir);
  ASSERT_TRUE(owner);
  QString path = QString::fromStdString(dir.file("ostrel.sock"));

  // A frame is a four-byte big-endian length followed by the body. The length is passed separately
  // so that it can disagree with the body. The socket is returned to keep the connection open;
  // otherwise the hang-up would come from this side.
  auto send = [&](quint32 len, const QByteArray& body) {
    auto s = std::make_unique<QLocalSocket>();
    s->connectToServer(path);
    EXPECT_TRUE(s->waitForConnected(3000));
    QByteArray head(4, '\0');
    qToBigEndian<quint32>(len, head.data());
    s->write(head + body);
    s->flush();
    return s;
  };
  // The prefix adds 7 bytes to kMaxForwardBytes, so the frame is 7 over the limit while its length
  // field is correct.
  std::string big = "mailto:" + std::string(kMaxForwardBytes, 'a');
  auto tooBig = send(static_cast<quint32>(big.size()), QByteArray::fromStdString(big));
  ASSERT_TRUE(WaitUntil([&] { return tooBig->state() == QLocalSocket::UnconnectedState; }));
  // A frame that promises more than it sends, then hangs up.
  auto cut = send(100, "mailto:short");
  cut->disconnectFromServer();
  // The owner still serves a proper start afterwards.
  auto good = StartCopy(dir, {"mailto:ok@x.example"});
  // A count of exactly 1 also shows that neither bad frame was taken for a second start.
  ASSERT_TRUE(WaitUntil([&] { return Finished(*good) && owner->seconds == 1; }));
  EXPECT_EQ(owner->urls, std::vector<std::string>{"mailto:ok@x.example"});
}

}  // namespace
}  // namespace ostrel::platform
