#include "platform/login.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::TempDir;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SystemOpenAtLogin, OnWritesAnAutostartEntryAndOffRemovesIt) {
  TempDir config("ostrel-login");
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  SystemOpenAtLogin login("/opt/my \"apps\"/$HOME/ostrel");
  EXPECT_EQ(login.EntryPath(), (config.path() / "autostart" / "dev.ostrel.mail.desktop").string());
  EXPECT_FALSE(login.IsOn());

  ASSERT_TRUE(login.Set(true));
  EXPECT_TRUE(login.IsOn());
  std::string entry = ReadFile(login.EntryPath());
  EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  // Quoted for Exec, then each backslash doubled as the string escape asks.
  EXPECT_NE(entry.find("\nExec=env OSTREL_AT_LOGIN=1 \"/opt/my \\\\\"apps\\\\\"/\\\\$HOME/ostrel\"\n"),
            std::string::npos)
      << entry;
  ASSERT_TRUE(login.Set(true)) << "switching on twice is fine";

  ASSERT_TRUE(login.Set(false));
  EXPECT_FALSE(login.IsOn());
  EXPECT_TRUE(login.Set(false)) << "off when already off";
}

TEST(SystemOpenAtLogin, RefusedChangeIsAnErrorAndTheStateReadsBack) {
  TempDir config("ostrel-login");
  // A file where the autostart folder should be: refused even for root.
  std::ofstream(config.path() / "autostart") << "";
  SystemOpenAtLogin login("/usr/bin/ostrel", config.path().string());
  auto st = login.Set(true);
  EXPECT_FALSE(st);
  EXPECT_FALSE(login.IsOn());
}

TEST(LaunchedAtLogin, MarkerIsReadOnceAndNotInherited) {
  // The first call in this process decides; tests run one per process.
  setenv("OSTREL_AT_LOGIN", "1", 1);
  EXPECT_TRUE(LaunchedAtLogin());
  EXPECT_EQ(std::getenv("OSTREL_AT_LOGIN"), nullptr);
  EXPECT_TRUE(LaunchedAtLogin());
}

}  // namespace
}  // namespace ostrel::platform
