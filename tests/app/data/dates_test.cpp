// CTest runs these with TZ=Europe/Madrid: spring forward on 2025-03-30 at
// 02:00, fall back on 2025-10-26 at 03:00.
#include <gtest/gtest.h>

#include "app/data/dates.h"

namespace ostrel::data {
namespace {

// Checks how a message's date is grouped and written relative to a given now. The helper builds
// local times, so the expected texts hold only under the Madrid zone. Two rules run through the
// tests: distance in days is counted between calendar dates, not in blocks of 24 hours, and labels
// use the local zone whatever zone a time carries. StartOfDay is the exception and stays in the
// zone of its argument.
base::Time at(int y, int mo, int d, int h, int mi) { return base::Time::Date(y, mo, d, h, mi, 0, 0, base::Zone::Local()); }

struct Case {
  const char* what;
  base::Time t, now;
  const char* group;
  const char* shortTime;
};

TEST(Dates, GroupAndShortTime) {
  const base::Time wed = at(2025, 3, 5, 10, 0);  // a Wednesday
  // Late enough in March that the 10th lies before last week, the 17th to the 23rd, yet in the
  // same month: that gives "Este mes".
  const base::Time lateWed = at(2025, 3, 26, 10, 0);
  // On a Monday, yesterday belongs to the previous week, and "Ayer" wins over "Semana pasada".
  const base::Time mon = at(2025, 3, 3, 10, 0);
  // This week began on Monday 29 December, so weekday names and "Semana pasada" reach back over
  // the year's end.
  const base::Time newYear = at(2026, 1, 1, 10, 0);  // a Thursday
  // This instant is still the 30th in UTC (22:30) and at a fixed +1 hour (23:30). Taking the day
  // from now's own zone would turn the last two cases into "Hoy".
  const base::Time afterSpring = at(2025, 3, 31, 0, 30);  // Monday after the spring change
  const base::Time afterAutumn = at(2025, 10, 27, 9, 0);  // Monday after the autumn change
  // The short time has its own limits, apart from the group: the clock alone for today or later,
  // weekday and clock up to six days back, then day and month, with the year added when it
  // differs. From 26 March, the 20th gives "jue 07:05" and the 19th "19/03", though both are
  // "Semana pasada".
  const Case cases[] = {
      {"same day", at(2025, 3, 5, 8, 0), wed, "Hoy", "08:00"},
      {"later today", at(2025, 3, 5, 12, 0), wed, "Hoy", "12:00"},
      {"tomorrow", at(2025, 3, 6, 9, 0), wed, "Hoy", "09:00"},
      {"yesterday", at(2025, 3, 4, 18, 30), wed, "Ayer", "mar 18:30"},
      {"monday of the week", at(2025, 3, 3, 9, 15), wed, "Lunes", "lun 09:15"},
      {"sunday before", at(2025, 3, 2, 12, 0), wed, "Semana pasada", "dom 12:00"},
      {"monday last week", at(2025, 2, 24, 7, 0), wed, "Semana pasada", "24/02"},
      {"before last week", at(2025, 2, 23, 7, 0), wed, "Febrero", "23/02"},
      {"earlier this month", at(2025, 3, 10, 7, 0), lateWed, "Este mes", "10/03"},
      {"six days back", at(2025, 3, 20, 7, 5), lateWed, "Semana pasada", "jue 07:05"},
      {"seven days back", at(2025, 3, 19, 7, 5), lateWed, "Semana pasada", "19/03"},
      {"another year", at(2024, 3, 15, 7, 0), wed, "Marzo 2024", "15/03/2024"},
      {"monday: sunday", at(2025, 3, 2, 20, 0), mon, "Ayer", "dom 20:00"},
      {"monday: saturday", at(2025, 3, 1, 20, 0), mon, "Semana pasada", "sáb 20:00"},
      {"new year: new year's eve", at(2025, 12, 31, 23, 30), newYear, "Ayer", "mié 23:30"},
      {"new year: monday", at(2025, 12, 29, 8, 0), newYear, "Lunes", "lun 08:00"},
      {"new year: sunday", at(2025, 12, 28, 8, 0), newYear, "Semana pasada", "dom 08:00"},
      {"new year: before", at(2025, 12, 20, 8, 0), newYear, "Diciembre 2025", "20/12/2025"},
      // 23 hours between the midnights: still yesterday, not today.
      {"spring: sunday", at(2025, 3, 30, 23, 0), afterSpring, "Ayer", "dom 23:00"},
      // 47 hours: two days back, not yesterday.
      {"spring: saturday", at(2025, 3, 29, 23, 0), afterSpring, "Semana pasada", "sáb 23:00"},
      {"spring: before the change", at(2025, 3, 30, 1, 30), afterSpring, "Ayer", "dom 01:30"},
      {"autumn: sunday", at(2025, 10, 26, 1, 0), afterAutumn, "Ayer", "dom 01:00"},
      {"autumn: saturday", at(2025, 10, 25, 23, 0), afterAutumn, "Semana pasada", "sáb 23:00"},
      // Times read in UTC are shown in the local zone, with its rules.
      {"utc t", base::Time::Unix(1741131000), wed, "Hoy", "00:30"},  // 2025-03-04 23:30 UTC
      {"utc now after spring", at(2025, 3, 30, 23, 0), afterSpring.UTC(), "Ayer", "dom 23:00"},
      {"fixed winter offset now", at(2025, 3, 30, 23, 0), afterSpring.InOffset(3600), "Ayer", "dom 23:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateGroup(c.t, c.now), c.group) << c.what;
    EXPECT_EQ(ShortTime(c.t, c.now), c.shortTime) << c.what;
  }
}

TEST(Dates, DayDiffCountsDates) {
  // Only an hour and a half apart, but the date changes once.
  EXPECT_EQ(dayDiff(at(2025, 3, 30, 23, 0), at(2025, 3, 31, 0, 30)), 1);
  EXPECT_EQ(dayDiff(at(2025, 3, 29, 0, 0), at(2025, 3, 31, 23, 59)), 2);
  // The autumn Sunday lasts 25 hours and still counts as one day.
  EXPECT_EQ(dayDiff(at(2025, 10, 26, 0, 0), at(2025, 10, 27, 0, 0)), 1);
  // The result is negative when the second date is the earlier one.
  EXPECT_EQ(dayDiff(at(2025, 3, 6, 0, 0), at(2025, 3, 5, 23, 0)), -1);
  EXPECT_EQ(dayDiff(at(2024, 12, 31, 12, 0), at(2025, 1, 1, 12, 0)), 1);
}

TEST(Dates, LongAndFullTime) {
  const base::Time wed = at(2025, 3, 5, 10, 0);
  EXPECT_EQ(LongTime(at(2025, 3, 5, 8, 0), wed), "hoy, 08:00");
  // Only today is shortened to a word; yesterday already gets its full date.
  EXPECT_EQ(LongTime(at(2025, 3, 4, 18, 30), wed), "mar 4 mar 2025, 18:30");
  EXPECT_EQ(LongTime(at(2026, 1, 5, 14, 5), wed), "lun 5 ene 2026, 14:05");
  EXPECT_EQ(LongTime(at(2025, 3, 30, 23, 0), at(2025, 3, 31, 0, 30)), "dom 30 mar 2025, 23:00");
  EXPECT_EQ(FullTime(at(2026, 1, 5, 14, 5), wed), "lunes, 5 de enero de 2026, 14:05");
  // FullTime writes out the date even when it is today.
  EXPECT_EQ(FullTime(at(2025, 3, 5, 8, 0), wed), "miércoles, 5 de marzo de 2025, 08:00");
  EXPECT_EQ(FullTime(base::Time::Unix(1735689540), wed), "miércoles, 1 de enero de 2025, 00:59");  // 23:59 UTC
}

TEST(Dates, StartOfDayInOwnZone) {
  base::Time spring = StartOfDay(at(2025, 3, 30, 12, 0));
  // Noon is already on summer time. Going back twelve hours from it would land at 23:00 on the
  // 29th, so midnight has to be built from the date.
  EXPECT_TRUE(spring.Equal(at(2025, 3, 30, 0, 0)));
  EXPECT_EQ(at(2025, 3, 31, 0, 0).Sub(spring), std::chrono::hours(23));
  // In Madrid this instant is already the 5th; the result stays on the 4th because the time is in
  // UTC.
  base::Time utc = StartOfDay(base::Time::Unix(1741131000));  // 2025-03-04 23:30 UTC
  EXPECT_TRUE(utc.Equal(base::Time::Unix(1741046400)));       // 2025-03-04 00:00 UTC
}

}  // namespace
}  // namespace ostrel::data
