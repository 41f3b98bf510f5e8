/*
 * Keeps each Time as nanoseconds since 1970 plus an offset and an optional zone, and converts to
 * and from civil dates. Date turns civil fields into seconds through wallSeconds and
 * DaysFromCivil, subtracts the zone's offset and hands the result to Unix, which clamps it to the
 * range. Going back, civil adds the stored offset and splits the sum into fields, which the
 * accessors and Format read. Offsets come from ICU through Zone objects, which are interned in a
 * map guarded by zonesMu and not deleted, so plain pointers to them stay valid.
 */
#include "base/time.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include <unicode/basictz.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "base/strings.h"

namespace ostrel::base {

// ---- civil calendar ----

namespace {

// C++ division rounds toward zero, which would put instants before 1970 in the wrong second or
// day. floorDiv(-1, 1000) is -1, and floorMod then gives 999, so the remainder is not negative for
// a positive b.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

constexpr int64_t kNsPerSec = 1000000000;
// Five days short of what nanoseconds can hold, so that an offset added to
// the instant for its civil fields cannot overflow either: a mail date's
// numeric zone reaches +9959, more than four days.
constexpr int64_t kMaxUnixSeconds = std::numeric_limits<int64_t>::max() / kNsPerSec - 5 * 86400;

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// Counts days from 1970-01-01, with years taken to start in March so that the leap day falls last.
// For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
// 719468 is 0.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // normalise the month into 1..12 first
  int64_t m0 = static_cast<int64_t>(m) - 1;
  // Month 13 of 2023 becomes January 2024, and month 0 becomes December of the year before.
  y += floorDiv(m0, 12);
  m0 = floorMod(m0, 12);
  int64_t mm = m0 + 1;
  y -= mm <= 2;
  int64_t era = floorDiv(y, 400);
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + (d - 1);
}

// Inverse of DaysFromCivil. Day 0 becomes 719468 after the shift, with era 4 and doe 135080, which
// lead to yoe 369, doy 306 and mp 10: the first of January, 1970.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  int64_t era = floorDiv(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t yy = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int64_t m0 = month - 1;
  // Months outside 1 to 12 carry into the year: month 14 of 2023 is February 2024, with 29 days.
  int64_t y = year + floorDiv(m0, 12);
  m0 = floorMod(m0, 12);
  if (m0 == 1 && leap(y)) return 29;
  return days[m0];
}

// ---- zones ----

struct Zone::Impl {
  // Held while OffsetAt, OffsetForLocal and Abbreviation use tz, since one Zone is shared by the
  // threads that load it.
  std::mutex mu;
  std::unique_ptr<icu::TimeZone> tz;
};

namespace {

std::mutex& zonesMu() {
  // Allocated and not deleted, so the mutex is still usable by code that runs during static
  // destruction at exit.
  static auto* m = new std::mutex;
  return *m;
}

std::map<std::string, const Zone*>& zones() {
  static auto* z = new std::map<std::string, const Zone*>;
  return *z;
}

std::string toUTF8(const icu::UnicodeString& u) {
  std::string s;
  u.toUTF8String(s);
  return s;
}

// Takes ownership of tz and returns the one Zone for its id; when the id is already known, the new
// tz is dropped. Since equal ids share a pointer, zones can be compared by address, as Date and In
// do with Zone::UTC().
const Zone* intern(std::unique_ptr<icu::TimeZone> tz) {
  std::string id = toUTF8([&] {
    icu::UnicodeString u;
    tz->getID(u);
    return u;
  }());
  std::lock_guard lock(zonesMu());
  auto it = zones().find(id);
  if (it != zones().end()) return it->second;
  auto* impl = new Zone::Impl;
  impl->tz = std::move(tz);
  auto* z = new Zone(id, impl);
  zones().emplace(id, z);
  return z;
}

}  // namespace

const Zone* Zone::Local() {
  static const Zone* local = [] {
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::detectHostTimeZone());
    return intern(std::move(tz));
  }();
  return local;
}

const Zone* Zone::UTC() {
  static const Zone* utc = intern(std::unique_ptr<icu::TimeZone>(icu::TimeZone::getGMT()->clone()));
  return utc;
}

Result<const Zone*> Zone::Load(std::string_view name) {
  {
    // This lock ends with the block, because intern locks the same mutex, which is not recursive.
    std::lock_guard lock(zonesMu());
    auto it = zones().find(std::string(name));
    if (it != zones().end()) return it->second;
  }
  icu::UnicodeString uname = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  icu::UnicodeString canonical;
  UErrorCode status = U_ZERO_ERROR;
  UBool isSystem = false;
  icu::TimeZone::getCanonicalID(uname, canonical, isSystem, status);
  if (U_FAILURE(status) || !isSystem) {
    // Windows zone names ("W. Europe Standard Time") map to an IANA zone.
    status = U_ZERO_ERROR;
    icu::UnicodeString iana;
    icu::TimeZone::getIDForWindowsID(uname, nullptr, iana, status);
    if (U_FAILURE(status) || iana.isEmpty()) {
      return Fail(Error("unknown time zone " + Quote(name)));
    }
    canonical = iana;
  }
  std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(canonical));
  icu::UnicodeString got;
  tz->getID(got);
  if (got == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) {
    return Fail(Error("unknown time zone " + Quote(name)));
  }
  const Zone* z = intern(std::move(tz));
  std::lock_guard lock(zonesMu());
  // Also stored under the name asked for, so an alias or a Windows name is found at once next
  // time.
  zones().emplace(std::string(name), z);
  return z;
}

int Zone::OffsetAt(int64_t unixMilli) const {
  std::lock_guard lock(impl_->mu);
  int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  impl_->tz->getOffset(static_cast<UDate>(unixMilli), false, raw, dst, status);
  if (U_FAILURE(status)) return 0;
  return (raw + dst) / 1000;
}

int Zone::OffsetForLocal(int64_t localMilli) const {
  std::lock_guard lock(impl_->mu);
  int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  if (auto* btz = dynamic_cast<icu::BasicTimeZone*>(impl_->tz.get())) {
    // Both options pick the offset in force before a change. When clocks jump from 02:00 at +1 to
    // 03:00 at +2, a skipped 02:30 is read at +1; when they go back, a repeated 02:30 is its first
    // occurrence.
    btz->getOffsetFromLocal(static_cast<UDate>(localMilli), UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_FORMER, raw, dst, status);
  } else {
    impl_->tz->getOffset(static_cast<UDate>(localMilli), true, raw, dst, status);
  }
  if (U_FAILURE(status)) return 0;
  return (raw + dst) / 1000;
}

std::string Zone::Abbreviation(int64_t unixMilli) const {
  static const icu::Locale spanish("es", "ES");
  std::lock_guard lock(impl_->mu);
  UErrorCode status = U_ZERO_ERROR;
  UBool daylight = impl_->tz->inDaylightTime(static_cast<UDate>(unixMilli), status);
  if (U_FAILURE(status)) daylight = false;
  icu::UnicodeString name;
  impl_->tz->getDisplayName(daylight, icu::TimeZone::SHORT, spanish, name);
  return toUTF8(name);
}

// ---- Time ----

Time Time::Now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  Time t;
  t.ns_ = ns;
  t.set_ = true;
  return t.Local();
}

Time Time::Unix(int64_t sec, int64_t nsec) {
  // Carries a nsec outside 0 to 999999999 into the seconds: Unix(0, -1) becomes second -1 with
  // nsec 999999999.
  sec += floorDiv(nsec, kNsPerSec);
  nsec = floorMod(nsec, kNsPerSec);
  Time t;
  // Nanoseconds since the epoch reach the years 1677 to 2262; a date beyond (a
  // mail header may say year 9999) is held at the nearest end.
  if (sec >= kMaxUnixSeconds) {
    t.ns_ = kMaxUnixSeconds * kNsPerSec;
  } else if (sec <= -kMaxUnixSeconds) {
    t.ns_ = -kMaxUnixSeconds * kNsPerSec;
  } else {
    t.ns_ = sec * kNsPerSec + nsec;
  }
  t.set_ = true;
  return t;
}

Time Time::UnixMilli(int64_t ms) { return Unix(floorDiv(ms, 1000), floorMod(ms, 1000) * 1000000); }

namespace {

// Seconds since the epoch of a civil time read as UTC, with every field normalised.
int64_t wallSeconds(int year, int month, int day, int hour, int min, int sec, int64_t& nsec) {
  int64_t s = sec + floorDiv(nsec, kNsPerSec);
  nsec = floorMod(nsec, kNsPerSec);
  // Counting from the month's first day lets day run past either end of the month: March 0 of 2024
  // is February 29.
  int64_t days = DaysFromCivil(year, month, 1) + (day - 1);
  return days * 86400 + static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(min) * 60 + s;
}

}  // namespace

Time Time::Date(int year, int month, int day, int hour, int min, int sec, int nsec, const Zone* zone) {
  int64_t ns = nsec;
  // Bounded so that wall * 1000 fits and a wall beyond the range stays beyond it after the offset.
  int64_t wall = std::clamp(wallSeconds(year, month, day, hour, min, sec, ns), -kMaxUnixSeconds - 86400,
                            kMaxUnixSeconds + 86400);
  int offset = zone ? zone->OffsetForLocal(wall * 1000) : 0;
  Time t = Unix(wall - offset, ns);
  // UTC is stored as a null zone with offset 0, the form Format tests for.
  t.zone_ = zone == Zone::UTC() ? nullptr : zone;
  // Looked up again from the instant, since a skipped local time lands past the change: 02:30 read
  // at +1 is 01:30 UTC, which shows as 03:30 at +2.
  t.offset_ = zone ? zone->OffsetAt(t.UnixMilli()) : 0;
  return t;
}

Time Time::DateOffset(int year, int month, int day, int hour, int min, int sec, int nsec, int offsetSeconds) {
  int64_t ns = nsec;
  int64_t wall = wallSeconds(year, month, day, hour, min, sec, ns);
  Time t = Unix(wall - offsetSeconds, ns);
  t.offset_ = offsetSeconds;
  return t;
}

int64_t Time::Unix() const { return floorDiv(ns_, kNsPerSec); }
int64_t Time::UnixMilli() const { return floorDiv(ns_, 1000000); }

Time Time::UTC() const {
  Time t = *this;
  t.zone_ = nullptr;
  t.offset_ = 0;
  return t;
}

Time Time::Local() const { return In(Zone::Local()); }

Time Time::In(const Zone* zone) const {
  if (!zone || zone == Zone::UTC()) return UTC();
  Time t = *this;
  t.zone_ = zone;
  t.offset_ = zone->OffsetAt(UnixMilli());
  return t;
}

Time Time::InOffset(int offsetSeconds) const {
  Time t = *this;
  t.zone_ = nullptr;
  t.offset_ = offsetSeconds;
  return t;
}

// Shifts the instant by its offset and reads the sum as if it were UTC. One nanosecond before 1970
// at offset 0 gives secs -1, nsec 999999999, days -1 and rem 86399, so 23:59:59 on 31 December
// 1969.
Time::Civil Time::civil() const {
  Civil c{};
  int64_t local = ns_ + static_cast<int64_t>(offset_) * kNsPerSec;
  int64_t secs = floorDiv(local, kNsPerSec);
  c.nsec = static_cast<int>(floorMod(local, kNsPerSec));
  int64_t days = floorDiv(secs, 86400);
  int64_t rem = floorMod(secs, 86400);
  c.hour = static_cast<int>(rem / 3600);
  c.min = static_cast<int>(rem % 3600 / 60);
  c.sec = static_cast<int>(rem % 60);
  CivilFromDays(days, c.year, c.month, c.day);
  c.wday = static_cast<Weekday>(floorMod(days + 4, 7));  // 1970-01-01 was a Thursday
  c.yday = static_cast<int>(days - DaysFromCivil(c.year, 1, 1)) + 1;
  return c;
}

int Time::Year() const { return civil().year; }
int Time::Month() const { return civil().month; }
int Time::Day() const { return civil().day; }
int Time::Hour() const { return civil().hour; }
int Time::Minute() const { return civil().min; }
int Time::Second() const { return civil().sec; }
int Time::Nanosecond() const { return civil().nsec; }
Weekday Time::WeekDay() const { return civil().wday; }
int Time::YearDay() const { return civil().yday; }

Time Time::Add(Duration d) const {
  Time t = *this;
  t.ns_ += d.count();
  t.set_ = true;
  // The move may cross a daylight-saving change, so the offset is taken anew; a time without a
  // zone keeps its fixed offset.
  if (zone_) t.offset_ = zone_->OffsetAt(t.UnixMilli());
  return t;
}

Duration Time::Sub(Time other) const { return Duration(ns_ - other.ns_); }

// Works on civil fields, so adding a day aims at the same clock time even when that day lasts 23
// or 25 hours, unlike Add of 24 hours. Overflowing days roll on: 31 January 2023 plus a month is
// February 31, which becomes 3 March.
Time Time::AddDate(int years, int months, int days) const {
  Civil c = civil();
  if (zone_) return Date(c.year + years, c.month + months, c.day + days, c.hour, c.min, c.sec, c.nsec, zone_);
  return DateOffset(c.year + years, c.month + months, c.day + days, c.hour, c.min, c.sec, c.nsec, offset_);
}

Time Time::StartOfDay() const {
  Civil c = civil();
  // Where a change skips the hour after midnight, Date returns 01:00, the day's first moment.
  if (zone_) return Date(c.year, c.month, c.day, 0, 0, 0, 0, zone_);
  return DateOffset(c.year, c.month, c.day, 0, 0, 0, 0, offset_);
}

// ---- formatting ----

namespace {

const char* const kMonths[] = {"January", "February", "March", "April", "May", "June", "July",
                               "August", "September", "October", "November", "December"};
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

void appendInt(std::string& out, int64_t v, int width, char padc = '0') {
  std::string s = std::to_string(v < 0 ? -v : v);
  // The sign precedes the padding and does not count toward width: -5 at width 2 is -05.
  if (v < 0) out.push_back('-');
  for (int i = static_cast<int>(s.size()); i < width; ++i) out.push_back(padc);
  out += s;
}

void appendZone(std::string& out, int offset, bool colon, bool seconds, bool hoursOnly, bool z) {
  if (z && offset == 0) {
    out.push_back('Z');
    return;
  }
  out.push_back(offset < 0 ? '-' : '+');
  // Hours and minutes are taken from the magnitude, so -12600 prints as -0330.
  int a = offset < 0 ? -offset : offset;
  appendInt(out, a / 3600, 2);
  if (hoursOnly) return;
  if (colon) out.push_back(':');
  appendInt(out, a / 60 % 60, 2);
  if (seconds) {
    if (colon) out.push_back(':');
    appendInt(out, a % 60, 2);
  }
}

bool startsWith(std::string_view s, size_t i, std::string_view p) { return s.substr(i, p.size()) == p; }

}  // namespace

std::string Time::Format(std::string_view layout) const {
  Civil c = civil();
  std::string out;
  size_t i = 0;
  while (i < layout.size()) {
    auto take = [&](std::string_view tok) {
      if (startsWith(layout, i, tok)) {
        i += tok.size();
        return true;
      }
      return false;
    };
    // The first token that matches wins, so longer ones must come before their own prefixes:
    // January before Jan, -07:00 before -07, and 2006 and 15 before the single digits near the
    // end.
    if (take("January")) { out += kMonths[c.month - 1]; continue; }
    if (take("Jan")) { out += std::string_view(kMonths[c.month - 1]).substr(0, 3); continue; }
    if (take("Monday")) { out += kDays[static_cast<int>(c.wday)]; continue; }
    if (take("Mon")) { out += std::string_view(kDays[static_cast<int>(c.wday)]).substr(0, 3); continue; }
    if (take("MST")) {
      // Other times get a numeric offset such as +0100 in place of a name.
      if (offset_ == 0 && !zone_) out += "UTC";
      else appendZone(out, offset_, false, false, false, false);
      continue;
    }
    if (take("2006")) { appendInt(out, c.year, 4); continue; }
    if (take("_2")) { appendInt(out, c.day, 2, ' '); continue; }
    if (take("002")) { appendInt(out, c.yday, 3); continue; }
    if (take("01")) { appendInt(out, c.month, 2); continue; }
    if (take("02")) { appendInt(out, c.day, 2); continue; }
    if (take("03")) { appendInt(out, c.hour % 12 == 0 ? 12 : c.hour % 12, 2); continue; }
    if (take("04")) { appendInt(out, c.min, 2); continue; }
    if (take("05")) { appendInt(out, c.sec, 2); continue; }
    if (take("06")) { appendInt(out, c.year % 100, 2); continue; }
    if (take("15")) { appendInt(out, c.hour, 2); continue; }
    if (take("-07:00:00")) { appendZone(out, offset_, true, true, false, false); continue; }
    if (take("-070000")) { appendZone(out, offset_, false, true, false, false); continue; }
    if (take("-07:00")) { appendZone(out, offset_, true, false, false, false); continue; }
    if (take("-0700")) { appendZone(out, offset_, false, false, false, false); continue; }
    if (take("-07")) { appendZone(out, offset_, false, false, true, false); continue; }
    if (take("Z07:00:00")) { appendZone(out, offset_, true, true, false, true); continue; }
    if (take("Z070000")) { appendZone(out, offset_, false, true, false, true); continue; }
    if (take("Z07:00")) { appendZone(out, offset_, true, false, false, true); continue; }
    if (take("Z0700")) { appendZone(out, offset_, false, false, false, true); continue; }
    if (take("Z07")) { appendZone(out, offset_, false, false, true, true); continue; }
    if (take("PM")) { out += c.hour >= 12 ? "PM" : "AM"; continue; }
    if (take("pm")) { out += c.hour >= 12 ? "pm" : "am"; continue; }
    if ((layout[i] == '.' || layout[i] == ',') && i + 1 < layout.size() &&
        (layout[i + 1] == '0' || layout[i + 1] == '9')) {
      char digit = layout[i + 1];
      size_t j = i + 1;
      while (j < layout.size() && layout[j] == digit) ++j;
      // A run followed by another digit is no fraction: in 02.01.2006 the dot is copied and 01 is
      // read as the month.
      if (j >= layout.size() || !(layout[j] >= '0' && layout[j] <= '9')) {
        size_t n = j - i - 1;
        std::string frac;
        // Padding to nine digits keeps leading zeros, so 5000000 ns under .000 gives .005.
        appendInt(frac, c.nsec, 9);
        frac = frac.substr(0, n > 9 ? 9 : n);
        // Nines trim trailing zeros and drop the separator when nothing is left: 120000000 ns
        // gives .12 under .999 but .120 under .000.
        if (digit == '9') {
          while (!frac.empty() && frac.back() == '0') frac.pop_back();
          if (!frac.empty()) {
            out.push_back(layout[i]);
            out += frac;
          }
        } else {
          out.push_back(layout[i]);
          out += frac;
        }
        i = j;
        continue;
      }
    }
    if (take("1")) { appendInt(out, c.month, 1); continue; }
    if (take("2")) { appendInt(out, c.day, 1); continue; }
    if (take("3")) { appendInt(out, c.hour % 12 == 0 ? 12 : c.hour % 12, 1); continue; }
    if (take("4")) { appendInt(out, c.min, 1); continue; }
    if (take("5")) { appendInt(out, c.sec, 1); continue; }
    out.push_back(layout[i++]);
  }
  return out;
}

}  // namespace ostrel::base
