// One program per user: a later start hands its "mailto:" link to the
// running program and ends; the running one opens a composer for it.
#include <signal.h>

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "program/program.h"

namespace ostrel::testing {
namespace {

// The main window's title is the program's name; a composer's holds its
// subject. The first start of a fresh home loads the demo mail.
constexpr int kStartMs = 60000;

TEST(SingleStart, ALaterStartHandsOverItsMailtoAndEnds) {
  Display display;
  ASSERT_TRUE(display.ok());
  Home home;

  // The first start's own link waits until the mail is loaded, then opens.
  Program first(home, display, {"mailto:ana@example.com?subject=Desde%20el%20arranque"}, true, "first.log");
  ASSERT_TRUE(PollUntil([&] { return display.Count("Desde el arranque") == 1 || !first.running(); }, kStartMs))
      << display.Listing() << "\n" << first.Log();
  ASSERT_TRUE(first.running()) << first.Log();
  const auto titles = display.Titles();
  ASSERT_EQ(std::count(titles.begin(), titles.end(), "Ostrel"), 1) << display.Listing();
  // Demo mode empties its folder at start; a file of the test's marks it.
  const std::filesystem::path folder = std::filesystem::path(home.data()) / "Ostrel" / "demo";
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << first.Log();
  const std::string marker = (folder / "left-by-the-test").string();
  std::ofstream(marker) << "x";

  // The link as a desktop hands it over: in capitals, with every field.
  Program second(home, display,
                 {"--ignored", "MAILTO:luis@example.com?cc=eva@example.com&subject=Traspaso%20de%20prueba&body=Hola"},
                 true, "second.log");
  ASSERT_TRUE(second.WaitFinished(15000)) << second.Log();
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << second.Log();
  ASSERT_TRUE(PollUntil([&] { return display.Count("Traspaso de prueba") == 1; }, 15000))
      << display.Listing() << "\n" << first.Log();
  EXPECT_TRUE(first.running());
  // The later start ended before touching the data folder.
  EXPECT_TRUE(std::filesystem::exists(marker));

  // A start without a link only shows the running window: no composer more.
  const size_t windows = display.Titles().size();
  Program third(home, display, {}, true, "third.log");
  ASSERT_TRUE(third.WaitFinished(15000)) << third.Log();
  EXPECT_EQ(third.exitCode(), 0) << third.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(display.Titles().size(), windows) << display.Listing();
  EXPECT_EQ(display.Count("Nuevo mensaje"), 0) << display.Listing();
  EXPECT_TRUE(first.running()) << first.Log();
}

TEST(SingleStart, AStartAfterTheRunningOneWasKilledTakesOver) {
  Display display;
  ASSERT_TRUE(display.ok());
  Home home;

  auto killed = std::make_unique<Program>(home, display, QStringList{}, true, "killed.log");
  ASSERT_TRUE(PollUntil([&] { return display.Count("Ostrel") == 1 || !killed->running(); }, kStartMs))
      << display.Listing() << "\n" << killed->Log();
  ASSERT_TRUE(killed->running()) << killed->Log();
  ASSERT_GT(killed->pid(), 0);
  ::kill(static_cast<pid_t>(killed->pid()), SIGKILL);
  ASSERT_TRUE(killed->WaitFinished(5000));
  killed.reset();
  ASSERT_TRUE(PollUntil([&] { return display.Titles().empty(); }, 5000)) << display.Listing();

  // The lock and the socket left behind belong to nobody: this start owns them.
  Program next(home, display, {"mailto:ana@example.com?subject=Otra%20vez"}, true, "next.log");
  ASSERT_TRUE(PollUntil([&] { return display.Count("Otra vez") == 1 || !next.running(); }, kStartMs))
      << display.Listing() << "\n" << next.Log();
  EXPECT_TRUE(next.running()) << next.Log();
}

}  // namespace
}  // namespace ostrel::testing
