/*
 * Runs PluginUpdater on a temporary settings file: it offers no menu entry and no last check, yet
 * its automatic-checks switch is stored and changes to it reach listeners.
 */
#include "platform/updater.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace ostrel::platform {
namespace {

TEST(PluginUpdater, StubCannotInstallAndKeepsTheAutomaticSwitch) {
  ostrel::testing::TempDir dir("ostrel-updater");
  updater_plugin::UseSettingsFile(dir.file("settings.ini"));
  ASSERT_TRUE(updater_plugin::Register("es"));
  PluginUpdater up;
  EXPECT_FALSE(up.Enabled());
  EXPECT_TRUE(up.MenuItem().label.empty());
  EXPECT_FALSE(up.MenuItem().run);
  EXPECT_TRUE(up.LastCheck().IsZero());
  EXPECT_TRUE(up.AutomaticChecks()) << "on until switched off";

  int changes = 0;
  auto remove = up.OnChange([&] { ++changes; });
  up.SetAutomaticChecks(false);
  // This repeats the value already set, so changes must stay at 1.
  up.SetAutomaticChecks(false);
  EXPECT_EQ(changes, 1) << "only a real change is announced";
  EXPECT_FALSE(up.AutomaticChecks());
  // Kept across runs: a fresh reader of the same settings sees it.
  updater_plugin::UseSettingsFile(dir.file("settings.ini"));
  EXPECT_FALSE(PluginUpdater().AutomaticChecks());

  // With the listener removed, the next real change leaves the count alone.
  remove();
  up.SetAutomaticChecks(true);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(up.AutomaticChecks());
  up.Check();
}

}  // namespace
}  // namespace ostrel::platform
