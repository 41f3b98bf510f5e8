// Ending the program from outside (SIGTERM, SIGINT, SIGHUP) is its ordinary
// quit: it ends within its shutdown bound with exit code 0, a composer left
// open does not hold it, and its store is closed cleanly (the last connection
// to close removes the write-ahead log; a killed program leaves it behind).
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "program/kill_peers.h"
#include "program/program.h"

namespace ostrel::testing {
namespace {

constexpr int kStartMs = 60000;
// Assistants, engine and background work are each waited for at most 3 s;
// the rest is slack for a loaded machine.
constexpr int kShutdownMs = 20000;

std::filesystem::path DemoStore(const Home& home) {
  return std::filesystem::path(home.data()) / "Ostrel" / "demo" / "mail.db";
}

TEST(SignalQuit, EachEndSignalQuitsAndClosesTheStore) {
  struct Case {
    int sig;
    const char* name;
    bool composer;  // a composer is open when the signal comes
  };
  const Case cases[] = {{SIGTERM, "SIGTERM", true}, {SIGINT, "SIGINT", false}, {SIGHUP, "SIGHUP", false}};
  Display display;
  ASSERT_TRUE(display.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    QStringList args;
    if (c.composer) args << "mailto:ana@example.com?subject=Abierto%20al%20final";
    Program program(home, display, args, true, std::string(c.name) + ".log");
    const std::string title = c.composer ? "Abierto al final" : "Ostrel";
    ASSERT_TRUE(PollUntil([&] { return display.Count(title) == 1 || !program.running(); }, kStartMs))
        << display.Listing() << "\n" << program.Log();
    ASSERT_TRUE(program.running()) << program.Log();
    const std::filesystem::path db = DemoStore(home);
    {
      // The demo mail is in: the store has been written through its log.
      StoreReader reader(db.string());
      ASSERT_TRUE(PollUntil([&] { return reader.Value("SELECT count(*) FROM messages") != "0"; }, kStartMs))
          << program.Log();
    }
    ASSERT_TRUE(std::filesystem::exists(db.string() + "-wal"));

    auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(static_cast<pid_t>(program.pid()), c.sig), 0);
    ASSERT_TRUE(program.WaitFinished(kShutdownMs)) << program.Log();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << program.Log();
    EXPECT_EQ(program.exitCode(), 0) << program.Log();
    EXPECT_NE(program.Log().find("ending on signal " + std::to_string(c.sig)), std::string::npos) << program.Log();
    EXPECT_LT(took.count(), kShutdownMs);

    EXPECT_FALSE(std::filesystem::exists(db.string() + "-wal")) << program.Log();
    StoreReader after(db.string());
    EXPECT_EQ(after.Value("PRAGMA integrity_check"), "ok");
  }
}

}  // namespace
}  // namespace ostrel::testing
