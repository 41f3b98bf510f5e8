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

base::Time local(base::Time t) { return t.In(base::Zone::Local()); }

int64_t civilDays(base::Time t) { return base::DaysFromCivil(t.Year(), t.Month(), t.Day()); }

size_t weekday(base::Time t) { return static_cast<size_t>(t.WeekDay()); }
size_t month(base::Time t) { return static_cast<size_t>(t.Month() - 1); }

std::string clockText(base::Time t) { return fmt::format("{:02}:{:02}", t.Hour(), t.Minute()); }

}  // namespace

base::Time StartOfDay(base::Time t) { return t.StartOfDay(); }

int64_t dayDiff(base::Time t, base::Time now) { return civilDays(local(now)) - civilDays(local(t)); }

std::string DateGroup(base::Time t, base::Time now) {
  t = local(t);
  now = local(now);
  int64_t d = dayDiff(t, now);
  if (d <= 0) return "Hoy";
  if (d == 1) return "Ayer";
  int64_t today = civilDays(now);
  int64_t weekStart = today - static_cast<int64_t>((weekday(now) + 6) % 7);
  int64_t day = today - d;
  if (day < weekStart) {
    if (day >= weekStart - 7) return "Semana pasada";
    if (t.Year() == now.Year() && t.Month() == now.Month()) return "Este mes";
    if (t.Year() == now.Year()) return std::string(MonthNames[month(t)]);
    return fmt::format("{} {}", MonthNames[month(t)], t.Year());
  }
  return std::string(WeekdayNames[weekday(t)]);
}

std::string ShortTime(base::Time t, base::Time now) {
  t = local(t);
  now = local(now);
  int64_t d = dayDiff(t, now);
  if (d <= 0) return clockText(t);
  if (d > 6) {
    if (t.Year() == now.Year()) return fmt::format("{:02}/{:02}", t.Day(), t.Month());
    return fmt::format("{:02}/{:02}/{:04}", t.Day(), t.Month(), t.Year());
  }
  return fmt::format("{} {}", WeekdayShortNames[weekday(t)], clockText(t));
}

std::string LongTime(base::Time t, base::Time now) {
  t = local(t);
  now = local(now);
  if (civilDays(t) == civilDays(now)) return "hoy, " + clockText(t);
  return fmt::format("{} {} {} {}, {}", WeekdayShortNames[weekday(t)], t.Day(), MonthShortNames[month(t)], t.Year(),
                     clockText(t));
}

// now would give only the zone, and that is always the local one.
std::string FullTime(base::Time t, base::Time /*now*/) {
  t = local(t);
  return fmt::format("{}, {} de {} de {}, {}", WeekdayNamesLower[weekday(t)], t.Day(), MonthNamesLower[month(t)],
                     t.Year(), clockText(t));
}

}  // namespace ostrel::data
