// The "Por día" section: a year of mail as twelve month grids with a heat
// scale, its totals and a person's statistics, and the messages and people
// of a picked day, week or month. Days are local dates; weeks run Monday to
// Sunday; weekdays are numbered from Sunday 0.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/days.h"
#include "base/time.h"
#include "store/records.h"
#include "store/records_extra.h"

namespace ostrel::data {

struct DaysCalendarKey {
  int Year = 0;
  store::Direction Direction = store::DirectionReceived;
  int64_t Account = 0;  // 0 for every account
  std::string Sender;   // "", an address or "@domain"
  bool operator==(const DaysCalendarKey&) const = default;
};

// Twelve months (January first) of six weeks, Monday first.
using DayGrid = std::array<std::array<model::DayCell, 42>, 12>;

struct DaysCalendar {
  store::DayCounts Counts;  // days with mail only, keyed by local midnight
  DayGrid Cells;
  std::string Summary;               // "12 correos en 5 días"
  std::array<std::string, 2> Stats;  // the sender's lines; empty without a sender
};

struct DaysRangeKey {
  base::Time From;   // included
  base::Time Until;  // excluded
  store::Direction Direction = store::DirectionReceived;
  int64_t Account = 0;
  std::string Sender;
  bool Grouped = false;  // a heading row before each day
  bool operator==(const DaysRangeKey&) const = default;
};

struct DaysRange {
  std::vector<store::Message> Messages;  // newest first, at most kDayRangeCap
  std::vector<model::DayMail> Rows;
  std::vector<model::DayPerson> People;  // most frequent first
  bool Capped = false;                   // the store's cap was reached, so People is partial
};

// The most messages the store gives for a range.
inline constexpr size_t kDayRangeCap = 2000;

// What a year's mail says about its sender.
struct YearStats {
  int ActiveDays = 0;
  int LongestRun = 0;  // consecutive days with mail
  int Busiest = 0;     // weekday with the most mail, the lowest on a tie
  double PerWeek = 0;  // messages per elapsed week
};

// The local midnight of t's local date.
base::Time LocalDay(base::Time t);
// "12 mar 2024" in local time; "—" for the zero time.
std::string shortDay(base::Time t);
// "martes, 12 de marzo de 2024" in t's own zone.
std::string fullDay(base::Time t);
// "1 correo", "3 correos" (no thousands separators).
std::string Plural(int64_t n, std::string_view singular, std::string_view plural);

// "semana del 5 al 11 de mayo", "semana del 28 de abril al 4 de mayo",
// "mayo de 2025", or the day's fullDay for any other kind.
std::string DayRangeTitle(std::string_view kind, base::Time from, base::Time until);

// Four quantile cut points of the counts above 0 (none without any).
std::vector<int64_t> DayThresholds(const store::DayCounts& counts);
// 0 without mail, else 1 plus the thresholds strictly below the count.
int DayLevel(int64_t count, const std::vector<int64_t>& thresholds);
DayGrid MakeDayCalendar(int year, const store::DayCounts& counts, const std::vector<int64_t>& thresholds);
// "%d correos en %d días".
std::string DaySummary(const store::DayCounts& counts);
YearStats YearActivity(const store::DayCounts& counts, int year, base::Time now);
// The sender's two lines: first and last mail and the total; then the
// year's count, active days, longest run, messages per week ("2,3") and
// the busiest weekday, phrased by direction.
std::array<std::string, 2> dayStats(const store::DayCounts& counts, int year, store::Direction direction,
                                    base::Time first, base::Time last, int64_t total, base::Time now);

// The range's rows in the messages' order, with a "lunes 5" heading before
// each local day when grouped.
std::vector<model::DayMail> DayMailRows(const std::vector<store::Message>& messages, bool grouped);
// Who the messages are with (the sender, or the To and Cc recipients of
// mail the user sent), each counted once per message, most frequent first.
std::vector<model::DayPerson> Participants(const std::vector<store::Message>& messages);

}  // namespace ostrel::data
