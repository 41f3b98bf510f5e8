// Instants with the zone offset they were read with.
//
// The zero Time means "no time" and is distinct from the Unix epoch, which is
// a valid instant. Civil fields (year, month, …) are those of the time's zone:
// a fixed offset, or a named zone (the local one or an IANA name) through ICU,
// in which case arithmetic on dates re-reads the offset for the new instant.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrel::base {

using Duration = std::chrono::nanoseconds;

class Zone;

enum class Weekday { Sunday = 0, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday };

class Time {
 public:
  Time() = default;  // the zero time

  // The current time in the local zone.
  static Time Now();
  // The instant sec seconds plus nsec nanoseconds after the epoch, in UTC.
  static Time Unix(int64_t sec, int64_t nsec = 0);
  static Time UnixMilli(int64_t ms);
  // The instant of the given civil time in zone (nullptr: UTC). Out-of-range
  // fields are normalised (month 13 is January of the next year, day 0 is the
  // last day of the previous month). A local time skipped or repeated by a
  // clock change takes the offset in force before the change.
  static Time Date(int year, int month, int day, int hour, int min, int sec, int nsec, const Zone* zone);
  // The civil time with a fixed offset east of UTC, in seconds.
  static Time DateOffset(int year, int month, int day, int hour, int min, int sec, int nsec, int offsetSeconds);

  bool IsZero() const { return !set_; }
  int64_t Unix() const;      // seconds since the epoch (floor)
  int64_t UnixMilli() const;
  int64_t UnixNano() const { return ns_; }
  // Offset east of UTC, in seconds, that the civil fields use.
  int Offset() const { return offset_; }
  const Zone* Location() const { return zone_; }  // nullptr for a fixed offset

  // The same instant seen in another zone.
  Time UTC() const;
  Time Local() const;
  Time In(const Zone* zone) const;
  Time InOffset(int offsetSeconds) const;

  int Year() const;
  int Month() const;  // 1..12
  int Day() const;    // 1..31
  int Hour() const;
  int Minute() const;
  int Second() const;
  int Nanosecond() const;
  Weekday WeekDay() const;
  int YearDay() const;  // 1..366

  Time Add(Duration d) const;
  Duration Sub(Time other) const;
  // Adds years, months and days to the civil date and normalises the result as
  // Date does: January 31 plus one month is March 3 (March 2 in a leap year).
  Time AddDate(int years, int months, int days) const;
  // The start of the civil day in the time's own zone.
  Time StartOfDay() const;

  bool Before(Time o) const { return ns_ < o.ns_; }
  bool After(Time o) const { return ns_ > o.ns_; }
  // Same instant (zones may differ); two zero times are equal.
  bool Equal(Time o) const { return set_ == o.set_ && ns_ == o.ns_; }
  bool operator==(const Time& o) const { return Equal(o); }

  // Formats with a Go-style reference layout ("2006-01-02 15:04:05 -0700"):
  // 2006 06 01 1 Jan January 02 2 _2 15 03 3 04 4 05 5 PM pm Mon Monday
  // -0700 -07:00 -07 Z0700 Z07:00 MST .000 .999 (fractions of any length).
  std::string Format(std::string_view layout) const;

 private:
  int64_t ns_ = 0;
  int offset_ = 0;
  const Zone* zone_ = nullptr;
  bool set_ = false;
  struct Civil {
    int year, month, day, hour, min, sec, nsec, yday;
    Weekday wday;
  };
  Civil civil() const;
};

// A time zone through ICU. Zones live for the whole program (interned).
class Zone {
 public:
  // The local zone (from TZ or the system).
  static const Zone* Local();
  static const Zone* UTC();
  // An IANA zone such as "Europe/Madrid"; a Windows zone name is mapped to its
  // IANA zone. Fails for unknown names.
  static Result<const Zone*> Load(std::string_view name);

  const std::string& Name() const { return name_; }
  // Offset east of UTC, in seconds, in force at the instant (Unix ms).
  int OffsetAt(int64_t unixMilli) const;
  // Offset for a local (wall clock) time given as ms since the epoch as if UTC.
  int OffsetForLocal(int64_t localMilli) const;
  // The zone's short name in force at the instant (Unix ms), as Spanish
  // (Spain) readers know it: "CET" or "CEST" for Europe/Madrid, "GMT-5" for
  // zones without a common abbreviation there. The same on every platform,
  // unlike the C library's names.
  std::string Abbreviation(int64_t unixMilli) const;

  struct Impl;
  explicit Zone(std::string name, Impl* impl) : name_(std::move(name)), impl_(impl) {}

 private:
  std::string name_;
  Impl* impl_;
};

// Days since 1970-01-01 of a proleptic Gregorian date (any month/day values
// are normalised), and back.
int64_t DaysFromCivil(int64_t y, int m, int d);
void CivilFromDays(int64_t days, int& y, int& m, int& d);
int DaysInMonth(int year, int month);

}  // namespace ostrel::base
