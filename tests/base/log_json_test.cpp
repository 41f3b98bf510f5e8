/*
 * Checks that the logger stamps lines from a replaceable clock and keeps a bounded history, and
 * that JSON output keeps key order and stays valid UTF-8.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/log.h"

namespace ostrel::base {
namespace {

TEST(Logger, PrefixesTimeAndKeepsLastLines) {
  Logger log;
  std::string captured;
  log.SetOutput([&](std::string_view line) { captured.append(line); });
  FakeWallClock wall(Time::DateOffset(2026, 12, 21, 14, 5, 8, 0, 3600));
  log.SetClock(wall);
  wall.Advance(std::chrono::seconds(1));
  log.Printf("account %s: %v", "demo", Error("refused"));
  EXPECT_EQ(captured, "2026/12/21 14:05:09 account demo: refused\n");
  for (size_t i = 0; i < Logger::kKeep + 5; ++i) log.Printf("line %d", i);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), Logger::kKeep);
  EXPECT_EQ(lines.front(), "2026/12/21 14:05:09 line 5");
  EXPECT_EQ(lines.back(), "2026/12/21 14:05:09 line 1004");
}

TEST(Json, OrderedKeysAndBadUTF8) {
  OrderedJson j;
  j["name"] = "Ana <ana>";
  // The lone byte 0xFF is not UTF-8; Dump writes U+FFFD in its place rather than failing.
  j["email"] = std::string("a\xff@x.es");
  EXPECT_EQ(Dump(j), "{\"name\":\"Ana <ana>\",\"email\":\"a\uFFFD@x.es\"}");
  auto parsed = ParseOrderedJson(R"({"z":1,"a":[true,null]})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(Dump(*parsed), R"({"z":1,"a":[true,null]})");
  auto bad = ParseJson("{\"a\":");
  ASSERT_FALSE(bad);
  // A result of 0 from rfind with position 0 means the text starts with the prefix.
  EXPECT_EQ(bad.error().Text().rfind("json: ", 0), 0u);
}

}  // namespace
}  // namespace ostrel::base
