#include "app/app_fixture.h"

namespace ostrel::app::testing {
namespace {

TEST(SettingWrites, MemoryAtOnceAndTheStoreEndsWithTheLast) {
  Fixture f;
  App& a = f.make();
  std::atomic<int> followUps{0};
  for (const char* v : {"5", "15", "30"}) {
    a.persistSetting("syncInterval", v, [&] { followUps++; });
    EXPECT_EQ(a.settingsValues.Peek().Values.at("syncInterval"), v);
  }
  a.persistSetting("offline", "90");
  ASSERT_TRUE(a.core()->bgWG.WaitFor(10s));
  EXPECT_EQ(a.Store()->Setting("syncInterval", ""), "30");
  EXPECT_EQ(a.Store()->Setting("offline", ""), "90");
  // The newest always runs; older ones only when they got going first.
  EXPECT_GE(followUps.load(), 1);
  EXPECT_LE(followUps.load(), 3);
}

}  // namespace
}  // namespace ostrel::app::testing
