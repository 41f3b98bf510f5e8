// Spanish date and time texts of the message list and the reader. Every
// text function reads t and now in the local zone (with its daylight-saving
// rules, not now's fixed offset); weeks start on Monday.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/time.h"

namespace ostrel::data {

// Indexed by base::Weekday (Sunday first) and by month - 1.
extern const std::array<std::string_view, 7> WeekdayNames;       // "Domingo" … "Sábado"
extern const std::array<std::string_view, 7> WeekdayNamesLower;  // "domingo" … "sábado"
extern const std::array<std::string_view, 7> WeekdayShortNames;  // "dom" … "sáb"
extern const std::array<std::string_view, 12> MonthNames;        // "Enero" … "Diciembre"
extern const std::array<std::string_view, 12> MonthNamesLower;   // "enero" … "diciembre"
extern const std::array<std::string_view, 12> MonthShortNames;   // "ene" … "dic"

// The midnight that starts t's day in t's own zone (UTC when it has none).
base::Time StartOfDay(base::Time t);

// Calendar days from t's local date back to now's: 1 for yesterday, 0 for
// today, negative for later days. Exact across clock changes (it counts
// dates, not hours). Also what the contact profile's day labels use.
int64_t dayDiff(base::Time t, base::Time now);

// The list's day-group heading: "Hoy", "Ayer", a weekday of this week
// ("Miércoles"), "Semana pasada", "Este mes", a month ("Marzo") or a month
// and year ("Marzo 2024"). Later than now counts as "Hoy".
std::string DateGroup(base::Time t, base::Time now);
// A row's time: "14:05" today, "lun 14:05" within six days back, "05/01"
// in now's year, else "05/01/2025".
std::string ShortTime(base::Time t, base::Time now);
// A card's time: "hoy, 14:05" on now's day, else "lun 5 ene 2026, 14:05".
std::string LongTime(base::Time t, base::Time now);
// "lunes, 5 de enero de 2026, 14:05"; now gives only the zone.
std::string FullTime(base::Time t, base::Time now);

}  // namespace ostrel::data
