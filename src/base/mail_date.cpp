/*
 * Turns the date text of a mail header into a Time and writes a Time back as such text. The parser
 * goes through the text with one cursor, stepping over comments and folding between tokens, and a
 * token that does not fit ends it with an error quoting the whole text. The day and the clock are
 * range-checked only at the end, since the length of a month depends on the year read after it.
 */
#include "base/mail_date.h"

#include <array>

#include "base/cfws.h"
#include "base/format.h"
#include "base/strings.h"

namespace ostrel::base {
namespace {

constexpr std::array<std::string_view, 12> kMonthNames = {"january", "february", "march",     "april",
                                                          "may",     "june",     "july",      "august",
                                                          "september", "october", "november", "december"};

struct Scanner {
  std::string_view s;
  size_t pos = 0;

  bool atEnd() const { return pos >= s.size(); }
  // Reads without a bounds check, so atEnd must have returned false first.
  char peek() const { return s[pos]; }

  bool skipCFWS() { return SkipCFWS(s, pos); }

  std::string_view word() {
    size_t start = pos;
    while (!atEnd() && ((peek() >= 'a' && peek() <= 'z') || (peek() >= 'A' && peek() <= 'Z'))) ++pos;
    return s.substr(start, pos - start);
  }

  // Up to max digits; the count read goes to *n.
  int number(size_t max, size_t* n) {
    // The largest max used here is 9, so v stays at or below 999999999 and fits an int.
    int v = 0;
    size_t start = pos;
    while (!atEnd() && pos - start < max && peek() >= '0' && peek() <= '9') v = v * 10 + (s[pos++] - '0');
    *n = pos - start;
    return v;
  }

  bool consume(char c) {
    if (!atEnd() && peek() == c) {
      ++pos;
      return true;
    }
    return false;
  }
};

int monthOf(std::string_view w) {
  std::string lower = ToLowerASCII(w);
  for (size_t i = 0; i < kMonthNames.size(); ++i) {
    // A three-letter word is compared with the first three letters, any other with the full name:
    // "Sep" and "September" give 9, "Sept" gives 0, which the caller refuses.
    if (lower.size() == 3 ? kMonthNames[i].substr(0, 3) == lower : kMonthNames[i] == lower) {
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

// Offset in seconds of an obsolete zone name; false when unknown.
bool zoneName(std::string_view w, int* offset) {
  std::string z = ToUpperASCII(w);
  struct Named {
    const char* name;
    int hours;
  };
  static constexpr Named kNames[] = {{"UT", 0},   {"GMT", 0},  {"UTC", 0},  {"Z", 0},    {"EST", -5},
                                     {"EDT", -4}, {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6},
                                     {"PST", -8}, {"PDT", -7}};
  for (const auto& n : kNames) {
    if (z == n.name) {
      *offset = n.hours * 3600;
      return true;
    }
  }
  // military zones: their signs were defined backwards, so RFC 5322 reads them as unknown (UTC)
  if (z.size() == 1 && z[0] >= 'A' && z[0] <= 'Z' && z[0] != 'J') {
    *offset = 0;
    return true;
  }
  return false;
}

}  // namespace

Result<Time> ParseMailDate(std::string_view text) {
  auto fail = [&] { return Fail(Errorf("invalid mail date %q", text)); };
  Scanner sc{text};
  sc.skipCFWS();
  // optional day name, with or without its comma
  if (!sc.atEnd() && !(sc.peek() >= '0' && sc.peek() <= '9')) {
    std::string_view dn = sc.word();
    // Three or more letters pass as a day name; it is not compared with the date.
    if (dn.size() < 3) return fail();
    sc.skipCFWS();
    sc.consume(',');
  }
  sc.skipCFWS();
  size_t n = 0;
  int day = sc.number(2, &n);
  if (n == 0) return fail();
  sc.skipCFWS();
  int month = monthOf(sc.word());
  if (month == 0) return fail();
  sc.skipCFWS();
  int year = sc.number(9, &n);
  if (n < 2) return fail();
  // The number of digits decides, not the value: 49 becomes 2049, 50 becomes 1950, 103 becomes
  // 2003, and 0099 stays 99.
  if (n == 2) year += year < 50 ? 2000 : 1900;
  else if (n == 3) year += 1900;
  sc.skipCFWS();
  int hour = sc.number(2, &n);
  if (n == 0) return fail();
  sc.skipCFWS();
  if (!sc.consume(':')) return fail();
  sc.skipCFWS();
  int minute = sc.number(2, &n);
  if (n != 2) return fail();
  int second = 0;
  // Without a colon the cursor goes back here, so that the checked skip below covers the same
  // blanks and comments again.
  size_t save = sc.pos;
  sc.skipCFWS();
  if (sc.consume(':')) {
    sc.skipCFWS();
    second = sc.number(2, &n);
    if (n != 2) return fail();
  } else {
    sc.pos = save;
  }
  if (!sc.skipCFWS()) return fail();
  int offset = 0;
  if (!sc.atEnd() && (sc.peek() == '+' || sc.peek() == '-')) {
    bool neg = sc.peek() == '-';
    ++sc.pos;
    int hh = sc.number(2, &n);
    if (n != 2) return fail();
    sc.consume(':');
    int mm = sc.number(2, &n);
    if (n != 2 || mm > 59) return fail();
    // "-0530" gives (5 * 3600 + 30 * 60) * -1 = -19800.
    offset = (hh * 3600 + mm * 60) * (neg ? -1 : 1);
    if (!sc.skipCFWS()) return fail();
    sc.word();  // "+0200 CEST": the name only repeats the offset
  } else if (!sc.atEnd()) {
    std::string_view zn = sc.word();
    if (!zoneName(zn, &offset)) return fail();
  }
  if (!sc.skipCFWS() || !sc.atEnd()) return fail();
  // The month is 1 to 12 by now, because monthOf's 0 was refused above.
  if (day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 60) return fail();
  if (second == 60) second = 59;  // a leap second: keep the date on its minute
  return Time::DateOffset(year, month, day, hour, minute, second, 0, offset);
}

std::string FormatMailDate(Time t) { return t.Format("Mon, 02 Jan 2006 15:04:05 -0700"); }

}  // namespace ostrel::base
