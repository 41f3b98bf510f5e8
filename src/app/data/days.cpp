// The "Por día" section's year grids, totals, a person's statistics and the
// rows and people of a range. Days are counted as local dates, never as
// spans of 24 hours, so clock changes move nothing.
#include "app/data/days.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "app/data/dates.h"
#include "app/data/mail.h"
#include "base/strings.h"
#include "store/store.h"

namespace ostrel::data {

namespace {

// Indexed from Sunday 0, the numbering that weekdayOf and YearStats::Busiest share, so the order
// here can't change alone.
const std::array<std::string_view, 7> kWeekdayPlurals = {"domingos", "lunes",   "martes", "miércoles",
                                                         "jueves",   "viernes", "sábados"};

const base::Zone* local() { return base::Zone::Local(); }

// Days since 1970-01-01 of t's local date.
int64_t dayNumber(base::Time t) {
  // Converts before reading the fields, because an instant late in the evening in UTC can already
  // be the next date in a zone ahead of it.
  base::Time l = t.In(local());
  return base::DaysFromCivil(l.Year(), l.Month(), l.Day());
}

// The local midnight of a day number.
base::Time midnight(int64_t day) {
  int y = 0, m = 0, d = 0;
  base::CivilFromDays(day, y, m, d);
  // Builds the time from civil fields rather than multiplying the day by 86400, so the zone's
  // offset on that very date applies.
  return base::Time::Date(y, m, d, 0, 0, 0, 0, local());
}

// Sunday 0; 1970-01-01 was a Thursday.
size_t weekdayOf(int64_t day) { return static_cast<size_t>(((day + 4) % 7 + 7) % 7); }

// The counts by local day number.
std::map<int64_t, int64_t> byDay(const store::DayCounts& counts) {
  std::map<int64_t, int64_t> out;
  // Adds instead of assigning, so entries whose times fall on the same local date sum up.
  for (const auto& [t, n] : counts) out[dayNumber(t)] += n;
  return out;
}

// A day missing from the map had no mail and reads as 0; find leaves the const map as it is.
int64_t at(const std::map<int64_t, int64_t>& days, int64_t day) {
  auto it = days.find(day);
  return it == days.end() ? 0 : it->second;
}

// The month must be 1 to 12; a 0 would wrap to a huge index.
std::string_view monthName(int month) { return MonthNamesLower[static_cast<size_t>(month - 1)]; }

// Who a row of mail the user sent is about.
std::string recipientName(const store::Message& m) {
  // Cc stands in when To is empty, and just the first address is named, by its email if it has no
  // name.
  const std::vector<mime::Address>& to = !m.To.empty() ? m.To : m.Cc;
  if (to.empty()) return "sin destinatario";
  return to.front().Name.empty() ? to.front().Email : to.front().Name;
}

}  // namespace

base::Time LocalDay(base::Time t) { return t.In(local()).StartOfDay(); }

std::string shortDay(base::Time t) {
  // Tested before the conversion, so the zero time yields a dash instead of a date in year 1.
  if (t.IsZero()) return "—";
  base::Time l = t.In(local());
  return fmt::format("{} {} {}", l.Day(), MonthShortNames[static_cast<size_t>(l.Month() - 1)], l.Year());
}

// Reads the fields as they are, without converting to local time as shortDay does, so the caller
// must pass a time already in the wanted zone.
std::string fullDay(base::Time t) {
  return fmt::format("{}, {} de {} de {}", WeekdayNamesLower[static_cast<size_t>(t.WeekDay())], t.Day(),
                     monthName(t.Month()), t.Year());
}

std::string Plural(int64_t n, std::string_view singular, std::string_view plural) {
  // Zero takes the plural, as in "0 correos".
  return n == 1 ? fmt::format("1 {}", singular) : fmt::format("{} {}", n, plural);
}

std::string DayRangeTitle(std::string_view kind, base::Time from, base::Time until) {
  if (kind == "week") {
    // The upper bound is excluded, so the last day shown is the one before it: from 5 May until 12
    // May reads "semana del 5 al 11 de mayo". AddDate steps by calendar day, which holds across
    // clock changes.
    base::Time end = until.AddDate(0, 0, -1);
    // A week crossing a month or a year names both months, as in "semana del 29 de diciembre al 4
    // de enero".
    if (from.Year() == end.Year() && from.Month() == end.Month()) {
      return fmt::format("semana del {} al {} de {}", from.Day(), end.Day(), monthName(end.Month()));
    }
    return fmt::format("semana del {} de {} al {} de {}", from.Day(), monthName(from.Month()), end.Day(),
                       monthName(end.Month()));
  }
  if (kind == "month") return fmt::format("{} de {}", monthName(from.Month()), from.Year());
  return fullDay(from);
}

std::vector<int64_t> DayThresholds(const store::DayCounts& counts) {
  std::vector<int64_t> values;
  for (const auto& [day, n] : counts) {
    // Days without mail are left out, since their zeros would pull every cut point down.
    if (n > 0) values.push_back(n);
  }
  // Must come before the index arithmetic below, where n - 1 would wrap around for an empty list.
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  std::vector<int64_t> out;
  const size_t n = values.size();
  // Picks the values at one to four fifths of the sorted list, rounding the index down, so it
  // stays in range. Counts 1, 2, 3, 5, 9, 20 give indexes 1 to 4 and the cut points 2, 3, 5, 9.
  // Short lists repeat values: 1, 4, 10 give 1, 1, 4, 4.
  for (size_t j = 1; j <= 4; ++j) out.push_back(values[(n - 1) * j / 5]);
  return out;
}

int DayLevel(int64_t count, const std::vector<int64_t>& thresholds) {
  if (count <= 0) return 0;
  int level = 1;
  // With cut points 2, 3, 5, 9 a count of 5 passes two of them and gets level 3, and 20 gets level
  // 5. The comparison is strict, so a year whose active days all have equal counts stays at level
  // 1.
  for (int64_t t : thresholds) level += t < count ? 1 : 0;
  return level;
}

DayGrid MakeDayCalendar(int year, const store::DayCounts& counts, const std::vector<int64_t>& thresholds) {
  std::map<int64_t, int64_t> days = byDay(counts);
  DayGrid grid;
  for (int month = 1; month <= 12; ++month) {
    int64_t first = base::DaysFromCivil(year, month, 1);
    // Adding 6 modulo 7 turns Sunday 0 into days since Monday. 1 March 2024 is a Friday, 5, so the
    // offset is 4 and the grid starts on 26 February. At most 6 leading days plus 31 make 37, so
    // 42 cells hold any month.
    int64_t start = first - static_cast<int64_t>((weekdayOf(first) + 6) % 7);  // the Monday on or before it
    auto& cells = grid[static_cast<size_t>(month - 1)];
    for (size_t k = 0; k < cells.size(); ++k) {
      int64_t day = start + static_cast<int64_t>(k);
      int y = 0, m = 0, d = 0;
      base::CivilFromDays(day, y, m, d);
      // Cells before and after the month belong to its neighbours and carry those dates' own
      // counts, so one date can appear in two grids. Dates absent from the counts show 0.
      int64_t n = at(days, day);
      model::DayCell& c = cells[k];
      c.Date = base::Time::Date(y, m, d, 0, 0, 0, 0, local());
      c.Label = fmt::format("{} {} · {} correos", d, MonthShortNames[static_cast<size_t>(m - 1)], n);
      c.Number = std::to_string(d);
      c.Level = DayLevel(n, thresholds);
    }
  }
  return grid;
}

std::string DaySummary(const store::DayCounts& counts) {
  int64_t total = 0, active = 0;
  for (const auto& [day, n] : counts) {
    total += n;
    // Each positive entry counts as one day without going through byDay, so the counts must hold a
    // single entry per local date.
    active += n > 0 ? 1 : 0;
  }
  return fmt::format("{} correos en {} días", total, active);
}

YearStats YearActivity(const store::DayCounts& counts, int year, base::Time now) {
  std::map<int64_t, int64_t> days = byDay(counts);
  // The end is the next 1 January, which gives leap years their 366 days.
  const int64_t first = base::DaysFromCivil(year, 1, 1), end = base::DaysFromCivil(year + 1, 1, 1);
  // Days before this one have begun: up to today, or the whole year once it is over.
  const int64_t limit = std::min(dayNumber(now) + 1, end);
  YearStats out;
  std::array<int64_t, 7> perWeekday{};
  int64_t total = 0, elapsed = 0;
  int run = 0;
  // Walks every date of the year, not just those in the map, because a day without mail has to
  // break the run.
  for (int64_t day = first; day < end; ++day) {
    int64_t n = at(days, day);
    perWeekday[weekdayOf(day)] += n;
    total += n;
    elapsed += day < limit ? 1 : 0;
    if (n > 0) {
      ++out.ActiveDays;
      // The run is raised before the comparison, so the current day is included. It starts from 0
      // on 1 January, so a streak begun in December is cut there.
      out.LongestRun = std::max(out.LongestRun, ++run);
    } else {
      run = 0;
    }
  }
  // Busiest starts at Sunday, so the search begins at Monday. The strict comparison keeps the
  // lower weekday on a tie, and a year without mail stays on Sunday.
  for (size_t w = 1; w < perWeekday.size(); ++w) {
    if (perWeekday[w] > perWeekday[static_cast<size_t>(out.Busiest)]) out.Busiest = static_cast<int>(w);
  }
  // On 10 January ten days have elapsed, so 20 messages give 20 * 7 / 10 = 14 per week. The check
  // avoids dividing by zero for a future year.
  out.PerWeek = elapsed > 0 ? static_cast<double>(total) * 7 / static_cast<double>(elapsed) : 0;
  return out;
}

std::array<std::string, 2> dayStats(const store::DayCounts& counts, int year, store::Direction direction,
                                    base::Time first, base::Time last, int64_t total, base::Time now) {
  // The position is the numeric value of the direction, so the order must follow store::Direction;
  // a value outside 0 to 2 is clamped to the nearest phrase.
  static const std::array<std::string_view, 3> prefixes = {"suele escribir los ", "le escribes más los ",
                                                           "más actividad los "};
  YearStats a = YearActivity(counts, year, now);
  int64_t yearTotal = 0;
  for (const auto& [day, n] : counts) yearTotal += n;
  std::string perWeek = fmt::format("{:.1f}", a.PerWeek);
  // The format call writes a point whatever the locale, so it is swapped for the Spanish decimal
  // comma: 2.33 becomes "2,3".
  if (size_t dot = perWeek.find('.'); dot != std::string::npos) perWeek[dot] = ',';
  const size_t d = static_cast<size_t>(std::clamp(direction, 0, 2));
  return {
      fmt::format("Primer correo: {} · Último: {} · {} en total", shortDay(first), shortDay(last),
                  Plural(total, "correo", "correos")),
      fmt::format("{} este año · {} · racha más larga: {} · {} por semana · {}{}", yearTotal,
                  Plural(a.ActiveDays, "día activo", "días activos"), Plural(a.LongestRun, "día", "días"), perWeek,
                  prefixes[d], kWeekdayPlurals[static_cast<size_t>(a.Busiest)]),
  };
}

std::vector<model::DayMail> DayMailRows(const std::vector<store::Message>& messages, bool grouped) {
  std::vector<model::DayMail> rows;
  rows.reserve(messages.size());
  // Empty at first, which differs from any day number, so the first message gets a heading.
  std::optional<int64_t> previous;
  for (size_t i = 0; i < messages.size(); ++i) {
    const store::Message& m = messages[i];
    base::Time l = m.Date.In(local());
    if (grouped) {
      int64_t day = base::DaysFromCivil(l.Year(), l.Month(), l.Day());
      // Compares with the previous message alone, so the messages must be sorted by date;
      // otherwise a day would get several headings.
      if (day != previous) {
        model::DayMail h;
        // A heading has no message ID, so its key comes from the day itself and stays the same
        // whichever messages the day holds.
        h.Key = midnight(day).Unix();
        h.Header = fmt::format("{} {}", WeekdayNamesLower[weekdayOf(day)], l.Day());
        rows.push_back(std::move(h));
        previous = day;
      }
    }
    model::DayMail r;
    r.Key = m.ID;
    // The position in messages, not in rows: with a heading on top, the first message is row 1 but
    // has Index 0.
    r.Index = static_cast<int>(i);
    r.ID = m.ID;
    r.ThreadID = m.ThreadID;
    r.Subject = m.Subject;
    r.Name = m.SentByUser ? "Enviado · Para: " + recipientName(m) : (m.From.Name.empty() ? m.From.Email : m.From.Name);
    r.Clock = fmt::format("{:02}:{:02}", l.Hour(), l.Minute());
    r.SenderName = m.From.Name;
    r.SenderEmail = m.From.Email;
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<model::DayPerson> Participants(const std::vector<store::Message>& messages) {
  std::map<std::string, model::DayPerson> people;
  for (const store::Message& m : messages) {
    // Points into messages, which outlives the loop and isn't changed here, so no address is
    // copied.
    std::vector<const mime::Address*> of;
    if (m.SentByUser) {
      for (const mime::Address& a : m.To) of.push_back(&a);
      for (const mime::Address& a : m.Cc) of.push_back(&a);
    } else {
      of.push_back(&m.From);
    }
    std::set<std::string> counted;
    for (const mime::Address* a : of) {
      if (a->Email.empty()) continue;
      // Addresses differing just in case are the same person.
      std::string key = base::ToLower(a->Email);
      // Someone in both To and Cc counts once for the message. To was pushed first, so its
      // spelling of the name wins.
      if (!counted.insert(key).second) continue;
      model::DayPerson& p = people[key];
      // The list runs newest first, so the last occurrence is the oldest.
      p.Name = a->Name;
      p.Email = a->Email;
      p.Display = a->Display();
      ++p.Count;
    }
  }
  std::vector<model::DayPerson> out;
  out.reserve(people.size());
  for (auto& [key, p] : people) {
    // Labels wait for this second pass because the counts are final only now.
    p.Label = fmt::format("{}, {}", p.Display, Plural(p.Count, "correo", "correos"));
    p.CountText = std::to_string(p.Count);
    out.push_back(std::move(p));
  }
  // Equal counts fall back to the address, which differs between entries, so the order is the same
  // on every run.
  std::sort(out.begin(), out.end(), [](const model::DayPerson& a, const model::DayPerson& b) {
    return a.Count != b.Count ? a.Count > b.Count : a.Email < b.Email;
  });
  return out;
}

base::Result<std::shared_ptr<const data::DaysCalendar>> Mail::DaysCalendar(const base::Context&,
                                                                            const DaysCalendarKey& key) const {
  auto counts = Store->DailyCounts(key.Year, key.Account, key.Sender, key.Direction);
  if (!counts) return base::Fail(counts.error());
  auto out = std::make_shared<data::DaysCalendar>();
  // The cut points come from the same counts as the cells, so levels are relative to the chosen
  // year, account, sender and direction and can't be compared between calendars.
  out->Cells = MakeDayCalendar(key.Year, *counts, DayThresholds(*counts));
  out->Summary = DaySummary(*counts);
  if (!key.Sender.empty()) {
    // The query takes no year, unlike DailyCounts, so the first and last mail and the total aren't
    // tied to the year on show.
    auto s = Store->SenderSummary(key.Account, key.Sender, key.Direction);
    if (!s) return base::Fail(s.error());
    out->Stats = dayStats(*counts, key.Year, key.Direction, s->First, s->Last, s->Count, now());
  }
  // Moved last, because the cells, the summary and the statistics above all read the counts.
  out->Counts = std::move(*counts);
  return std::shared_ptr<const data::DaysCalendar>(std::move(out));
}

base::Result<data::DaysRange> Mail::DaysRange(const base::Context&, const DaysRangeKey& key) const {
  auto messages = Store->MessagesBetween(key.From, key.Until, key.Account, key.Sender, key.Direction);
  if (!messages) return base::Fail(messages.error());
  data::DaysRange out;
  out.Rows = DayMailRows(*messages, key.Grouped);
  out.People = Participants(*messages);
  // Has to be read before the messages are moved out below. A range holding exactly kDayRangeCap
  // messages is flagged too, since the size alone can't tell it from a longer one.
  out.Capped = messages->size() == kDayRangeCap;
  out.Messages = std::move(*messages);
  return out;
}

base::Result<std::vector<std::string>> Mail::DaySenders(const base::Context&, const std::string& text) const {
  auto found = Store->SuggestSenders(text, 8);
  if (!found) return base::Fail(found.error());
  std::vector<std::string> out;
  out.reserve(found->size());
  // Just the address is kept, the form that DaysCalendarKey and DaysRangeKey take as Sender.
  for (const store::Contact& c : *found) out.push_back(c.Email);
  return out;
}

}  // namespace ostrel::data
