#include "base/time.h"

#include <gtest/gtest.h>

namespace ostrel::base {
namespace {

TEST(Time, ZeroIsNotTheEpoch) {
  Time zero;
  Time epoch = Time::Unix(0);
  EXPECT_TRUE(zero.IsZero());
  EXPECT_FALSE(epoch.IsZero());
  EXPECT_FALSE(zero == epoch);
  EXPECT_EQ(epoch.Year(), 1970);
  EXPECT_EQ(epoch.WeekDay(), Weekday::Thursday);
}

TEST(Time, UnixRoundTripAndNegative) {
  Time t = Time::Unix(-1, 500000000);
  EXPECT_EQ(t.Unix(), -1);
  EXPECT_EQ(t.UnixNano(), -500000000);
  EXPECT_EQ(t.Year(), 1969);
  EXPECT_EQ(t.Format("2006-01-02 15:04:05.000"), "1969-12-31 23:59:59.500");
  Time u = Time::Unix(1766325909);
  EXPECT_EQ(u.Format("2006/01/02 15:04:05 -0700 Mon Jan"), "2025/12/21 14:05:09 +0000 Sun Dec");
}

TEST(Time, DatesBeyondTheRangeAreHeldAtItsEnds) {
  Time last = Time::DateOffset(3025, 1, 1, 0, 0, 0, 0, 0);
  EXPECT_EQ(last.Year(), 2262);
  EXPECT_EQ(Time::DateOffset(999999999, 12, 31, 23, 59, 59, 0, 14 * 3600).UnixNano(), last.UnixNano());
  EXPECT_EQ(Time::Date(999999999, 1, 1, 0, 0, 0, 0, Zone::Local()).UnixNano(), last.UnixNano());
  EXPECT_LT(Time::Date(2200, 1, 1, 0, 0, 0, 0, nullptr).UnixNano(), last.UnixNano());
  Time first = Time::Unix(-33298243623);
  EXPECT_EQ(first.Year(), 1677);
  EXPECT_EQ(Time::DateOffset(-5000, 1, 1, 0, 0, 0, 0, -12 * 3600).UnixNano(), first.UnixNano());
  EXPECT_EQ(first.InOffset(-14 * 3600).Year(), 1677);
  // The largest zone a mail date can name keeps the civil fields in range.
  int mailZone = 99 * 3600 + 59 * 60;
  Time held = Time::DateOffset(2425, 3, 7, 9, 7, 3, 0, mailZone);
  EXPECT_EQ(held.Year(), 2262);
  EXPECT_EQ(Time::DateOffset(held.Year(), held.Month(), held.Day(), held.Hour(), held.Minute(), held.Second(), 0,
                             mailZone).UnixNano(),
            held.UnixNano());
  EXPECT_EQ(first.InOffset(-mailZone).Year(), 1677);
}

TEST(Time, AddDateNormalisesLikeGo) {
  struct Case {
    int y, m, d, addY, addM, addD;
    const char* want;
  } cases[] = {
      {2023, 1, 31, 0, 1, 0, "2023-03-03"},
      {2024, 1, 31, 0, 1, 0, "2024-03-02"},
      {2024, 2, 29, 1, 0, 0, "2025-03-01"},
      {2024, 12, 31, 0, 0, 1, "2025-01-01"},
      {2024, 3, 1, 0, 0, -1, "2024-02-29"},
      {2024, 1, 15, 0, -13, 0, "2022-12-15"},
  };
  for (const auto& c : cases) {
    Time t = Time::DateOffset(c.y, c.m, c.d, 12, 0, 0, 0, 3600);
    EXPECT_EQ(t.AddDate(c.addY, c.addM, c.addD).Format("2006-01-02"), c.want);
  }
}

TEST(Time, DateNormalisesFields) {
  EXPECT_EQ(Time::Date(2024, 13, 1, 0, 0, 0, 0, nullptr).Format("2006-01-02"), "2025-01-01");
  EXPECT_EQ(Time::Date(2024, 3, 0, 0, 0, 0, 0, nullptr).Format("2006-01-02"), "2024-02-29");
  EXPECT_EQ(Time::Date(2024, 1, 1, 25, 61, 0, 0, nullptr).Format("2006-01-02 15:04"), "2024-01-02 02:01");
}

TEST(Time, NamedZoneAcrossDaylightSaving) {
  auto madrid = Zone::Load("Europe/Madrid");
  ASSERT_TRUE(madrid);
  // Spring forward on 2024-03-31 at 02:00 local.
  Time before = Time::Date(2024, 3, 30, 12, 0, 0, 0, *madrid);
  EXPECT_EQ(before.Offset(), 3600);
  Time after = before.AddDate(0, 0, 1);
  EXPECT_EQ(after.Format("2006-01-02 15:04 -07:00"), "2024-03-31 12:00 +02:00");
  EXPECT_EQ(after.Sub(before), std::chrono::hours(23));
  // A skipped wall time takes the offset before the change.
  Time gap = Time::Date(2024, 3, 31, 2, 30, 0, 0, *madrid);
  EXPECT_EQ(gap.UTC().Format("15:04"), "01:30");
  EXPECT_EQ(Time::Date(2024, 3, 31, 15, 0, 0, 0, *madrid).StartOfDay().Format("2006-01-02 15:04 -0700"),
            "2024-03-31 00:00 +0100");
}

TEST(Time, WindowsZoneNamesAndUnknown) {
  auto z = Zone::Load("W. Europe Standard Time");
  ASSERT_TRUE(z) << z.error().Text();
  EXPECT_EQ((*z)->OffsetAt(Time::Date(2024, 7, 1, 0, 0, 0, 0, nullptr).UnixMilli()), 7200);
  EXPECT_FALSE(Zone::Load("Mars/Olympus"));
}

TEST(Time, ZoneAbbreviationsAsSpanishReadersKnowThem) {
  struct Case {
    const char* zone;
    int month;
    const char* want;
  };
  // Winter and summer of each zone; New York has no short name in Spanish.
  const Case cases[] = {
      {"Europe/Madrid", 1, "CET"},      {"Europe/Madrid", 7, "CEST"},
      {"Europe/London", 1, "GMT"},      {"America/New_York", 1, "GMT-5"},
      {"America/New_York", 7, "GMT-4"}, {"UTC", 7, "UTC"},
  };
  for (const Case& c : cases) {
    auto z = Zone::Load(c.zone);
    ASSERT_TRUE(z) << c.zone;
    EXPECT_EQ((*z)->Abbreviation(Time::Date(2026, c.month, 15, 12, 0, 0, 0, *z).UnixMilli()), c.want)
        << c.zone << " " << c.month;
  }
}

TEST(Time, LocalFollowsTZ) {
  // The tests run with TZ=Europe/Madrid.
  Time t = Time::Unix(1719835200).Local();  // 2024-07-01 12:00 UTC
  EXPECT_EQ(t.Format("15:04 -0700"), "14:00 +0200");
}

TEST(Time, FormatLayouts) {
  Time t = Time::DateOffset(2026, 7, 4, 9, 5, 7, 120000000, -5 * 3600 - 1800);
  struct Case {
    const char* layout;
    const char* want;
  } cases[] = {
      {"Mon, 02 Jan 2006 15:04:05 -0700", "Sat, 04 Jul 2026 09:05:07 -0530"},
      {"2006-01-02T15:04:05Z07:00", "2026-07-04T09:05:07-05:30"},
      {"_2 January 06 3:4:5 PM", " 4 July 26 9:5:7 AM"},
      {"15:04:05.999", "09:05:07.12"},
      {"15:04:05.000000", "09:05:07.120000"},
      {"002", "185"},
  };
  for (const auto& c : cases) EXPECT_EQ(t.Format(c.layout), c.want) << c.layout;
  EXPECT_EQ(Time::Unix(0).Format("Z07:00"), "Z");
}

}  // namespace
}  // namespace ostrel::base
