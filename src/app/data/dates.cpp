/*
 * Turns times into Spanish labels by comparing calendar dates instead of elapsed hours. Apart from
 * StartOfDay, the functions first convert each time they use to local civil fields, including a
 * day number, and then choose wording from the difference between day numbers. Names come from
 * constant tables indexed by those fields, so the order of the table entries matters.
 */
#include "app/data/dates.h"

#include <fmt/format.h>

namespace ostrel::data {

const std::array<std::string_view, 7> WeekdayNames = {"Domingo", "Lunes",   "Martes", "Miércoles",
                                                      "Jueves",  "Viernes", "Sábado"};
const std::array<std::string_view, 7> WeekdayNamesLower = {"domingo", "lunes",   "martes", "miércoles",
                                                           "jueves",  "viernes", "sábado"};
const std::array<std::string_view, 7> WeekdayShortNames = {"dom", "lun", "mar", "mié", "jue", "vie", "sáb"};
const std::array<std::string_view, 12> MonthNames = {"Enero",      "Febrero", "Marzo",     "Abril",
                                                     "Mayo",       "Junio",   "Julio",     "Agosto",
                                                     "Septiembre", "Octubre", "Noviembre", "Diciembre"};
const std::array<std::string_view, 12> MonthNamesLower = {"enero",      "febrero", "marzo",     "abril",
                                                          "mayo",       "junio",   "julio",     "agosto",
                                                          "septiembre", "octubre", "noviembre", "diciembre"};
const std::array<std::string_view, 12> MonthShortNames = {"ene", "feb", "mar", "abr", "may", "jun",
                                                          "jul", "ago", "sep", "oct", "nov", "dic"};

namespace {

// A time's civil fields in the local zone, read once (each zone lookup goes
// through ICU).
struct Civil {
  // Whole dates, so subtracting two of them counts midnights crossed.
  int64_t days;  // since 1970-01-01
  int year, month, day, hour, minute;
  size_t weekday;  // Sunday 0
};

Civil local(base::Time t) {
  base::Time l = t.In(base::Zone::Local());
  int y = l.Year(), m = l.Month(), d = l.Day();
  // The day number comes from the local date, not from the timestamp: 23:30 and 00:30 the next day
  // are an hour apart but differ by one.
  return {base::DaysFromCivil(y, m, d), y, m, d, l.Hour(), l.Minute(), static_cast<size_t>(l.WeekDay())};
}

std::string clockText(const Civil& c) { return fmt::format("{:02}:{:02}", c.hour, c.minute); }

const std::string_view& monthName(const std::array<std::string_view, 12>& names, const Civil& c) {
  return names[static_cast<size_t>(c.month - 1)];
}

}  // namespace

base::Time StartOfDay(base::Time t) { return t.StartOfDay(); }

int64_t dayDiff(base::Time t, base::Time now) { return local(now).days - local(t).days; }

std::string DateGroup(base::Time t, base::Time now) {
  Civil c = local(t), n = local(now);
  int64_t d = n.days - c.days;
  if (d <= 0) return "Hoy";
  // Tested before the week, so on a Monday the day before reads "Ayer" and not "Semana pasada".
  if (d == 1) return "Ayer";
  // Adding 6 modulo 7 counts the days since Monday: Wednesday (3) gives 2, and Sunday (0) gives 6,
  // so Sunday closes its week.
  int64_t weekStart = n.days - static_cast<int64_t>((n.weekday + 6) % 7);  // Monday
  if (c.days < weekStart) {
    // Last week takes precedence over month and year. On Wednesday 7 January 2026 the week starts
    // on the 5th, so 30 December 2025 is still "Semana pasada".
    if (c.days >= weekStart - 7) return "Semana pasada";
    if (c.year == n.year && c.month == n.month) return "Este mes";
    if (c.year == n.year) return std::string(monthName(MonthNames, c));
    return fmt::format("{} {}", monthName(MonthNames, c), c.year);
  }
  // Only days of the current week at least two days back get here, so the bare weekday is
  // unambiguous.
  return std::string(WeekdayNames[c.weekday]);
}

std::string ShortTime(base::Time t, base::Time now) {
  Civil c = local(t), n = local(now);
  int64_t d = n.days - c.days;
  // Later days also show just the clock, matching the "Hoy" group they are listed under.
  if (d <= 0) return clockText(c);
  // Seven days back has the same weekday as today, so from there on the date is shown instead.
  if (d > 6) {
    if (c.year == n.year) return fmt::format("{:02}/{:02}", c.day, c.month);
    return fmt::format("{:02}/{:02}/{:04}", c.day, c.month, c.year);
  }
  return fmt::format("{} {}", WeekdayShortNames[c.weekday], clockText(c));
}

std::string LongTime(base::Time t, base::Time now) {
  Civil c = local(t), n = local(now);
  // Tests for the same day exactly, so unlike in ShortTime a later day gets its full date.
  if (c.days == n.days) return "hoy, " + clockText(c);
  return fmt::format("{} {} {} {}, {}", WeekdayShortNames[c.weekday], c.day, monthName(MonthShortNames, c), c.year,
                     clockText(c));
}

// now would give only the zone, and that is always the local one.
std::string FullTime(base::Time t, base::Time /*now*/) {
  Civil c = local(t);
  return fmt::format("{}, {} de {} de {}, {}", WeekdayNamesLower[c.weekday], c.day, monthName(MonthNamesLower, c),
                     c.year, clockText(c));
}

}  // namespace ostrel::data
