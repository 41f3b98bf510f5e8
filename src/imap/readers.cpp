// Readers of capabilities, flags, mailbox attributes and dates, and the two
// date forms of the wire.

#include "base/format.h"
#include "base/strings.h"
#include "imap/decoder.h"
#include "imap/scan.h"
#include "imap/types.h"

namespace ostrel::imap {

base::Result<Cap> ExpectCap(Decoder& dec) {
  std::string s;
  if (!dec.ExpectAtom(&s)) return base::Fail(DecodeError(dec));
  return CanonicalCap(s);
}

namespace {

// Reads a flag or attribute with its backslash kept. "\*" is matched on its own because "*" is not
// an atom character.
base::Result<std::string> flagText(Decoder& dec) {
  bool backslash = dec.Special('\\');
  if (backslash && dec.Special('*')) return std::string("\\*");
  std::string s;
  if (!dec.ExpectAtom(&s)) return base::Fail(base::Errorf("in flag: %w", DecodeError(dec)));
  return backslash ? "\\" + s : s;
}

}  // namespace

base::Result<Flag> ExpectFlag(Decoder& dec) {
  auto s = flagText(dec);
  if (!s) return s;
  return CanonicalFlag(*s);
}

namespace {

// The usual flag list straight from the buffer (see BufferScan).
bool flagListOnePass(BufferScan& s, std::vector<Flag>& out) {
  // False here means that the quick pass gives up, not that the input is wrong: nothing has been
  // taken from the decoder, so the caller can read the list again from its start.
  if (!s.Byte('(')) return false;
  if (s.Byte(')')) return true;
  for (;;) {
    s.Byte(' ');  // an extra space before a flag, as below
    // Marked before the backslash so that it stays in the text. For "\Seen" the backslash is
    // consumed, the "*" test fails, Run reads "Seen" and Since gives "\Seen".
    size_t from = s.Used();
    if (s.Byte('\\') && s.Byte('*')) {
      out.emplace_back("\\*");
    } else {
      if (s.Run(IsAtomChar).empty()) return false;
      out.push_back(CanonicalFlag(s.Since(from)));
    }
    if (s.Byte(')')) return true;
    if (!s.Byte(' ')) return false;
  }
}

}  // namespace

// Tries the buffered bytes first and falls back to the decoder's own list reader, which also
// produces the errors.
base::Result<std::vector<Flag>> ExpectFlagList(Decoder& dec) {
  std::vector<Flag> out;
  if (dec.Nestable(1)) {
    if (BufferScan s(dec.Buffered()); flagListOnePass(s, out)) {
      // The decoder moves forward only now, by just the bytes of the list.
      dec.Take(s.Used());
      return out;
    }
    // The failed pass may have stored some flags already; without this they would appear twice.
    out.clear();
  }
  auto st = dec.ExpectList([&]() -> base::Status {
    // Some servers put an extra space before a flag: "( \Seen)".
    dec.Special(' ');
    auto f = ExpectFlag(dec);
    if (!f) return base::Fail(f.error());
    out.push_back(std::move(*f));
    return {};
  });
  if (!st) return base::Fail(st.error());
  return out;
}

base::Result<MailboxAttr> ExpectMailboxAttr(Decoder& dec) {
  auto s = flagText(dec);
  if (!s) return s;
  return CanonicalMailboxAttr(*s);
}

// Unlike ExpectFlagList, this has no quick pass and accepts no extra space before an item.
base::Result<std::vector<MailboxAttr>> ExpectMailboxAttrList(Decoder& dec) {
  std::vector<MailboxAttr> out;
  auto st = dec.ExpectList([&]() -> base::Status {
    auto a = ExpectMailboxAttr(dec);
    if (!a) return base::Fail(a.error());
    out.push_back(std::move(*a));
    return {};
  });
  if (!st) return base::Fail(st.error());
  return out;
}

// Dates

namespace {

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over the text whose readers return false on a mismatch, so calls can be chained with
// &&. After a failed digits call pos may have moved, so the parse has to be given up, not retried
// from there.
struct Scanner {
  std::string_view s;
  size_t pos = 0;
  // At most 4 digits: the value cannot overflow, so it is summed in place.
  bool digits(int minLen, int maxLen, int* out) {
    size_t start = pos;
    int v = 0;
    // Stops at maxLen even if more digits follow: with a limit of 2, "123" gives 12 and the "3"
    // makes the next separator fail.
    while (pos < s.size() && pos - start < static_cast<size_t>(maxLen) && s[pos] >= '0' && s[pos] <= '9') {
      v = v * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos - start < static_cast<size_t>(minLen)) return false;
    *out = v;
    return true;
  }
  bool lit(char c) {
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool month(int* out) {
    // Guards the three direct index reads below.
    if (pos + 3 > s.size()) return false;
    // The usual spelling first, then any case.
    for (int i = 0; i < 12; ++i) {
      const auto& m = kMonths[i];
      if (s[pos] == m[0] && s[pos + 1] == m[1] && s[pos + 2] == m[2]) {
        *out = i + 1;
        pos += 3;
        return true;
      }
    }
    for (int i = 0; i < 12; ++i) {
      if (base::EqualFoldASCII(s.substr(pos, 3), kMonths[i])) {
        *out = i + 1;
        pos += 3;
        return true;
      }
    }
    return false;
  }
  bool end() const { return pos == s.size(); }
};

// Needs m from 1 to 12, which Scanner::month ensures. It refuses dates such as 31-Apr, which have
// the right form but do not exist.
bool validDay(int y, int m, int d) { return d >= 1 && d <= base::DaysInMonth(y, m); }

}  // namespace

base::Result<base::Time> ParseDateTime(std::string_view s) {
  Scanner sc{s};
  int day = 0, mon = 0, year = 0, h = 0, mi = 0, sec = 0, zh = 0, zm = 0;
  // A one-digit day may be padded with a space, as FormatDateTime writes it.
  sc.lit(' ');
  bool ok = sc.digits(1, 2, &day) && sc.lit('-') && sc.month(&mon) && sc.lit('-') && sc.digits(4, 4, &year) &&
            sc.lit(' ') && sc.digits(1, 2, &h) && sc.lit(':') && sc.digits(2, 2, &mi) && sc.lit(':') &&
            sc.digits(2, 2, &sec) && sc.lit(' ');
  int sign = 0;
  if (ok) {
    if (sc.lit('+')) {
      sign = 1;
    } else if (sc.lit('-')) {
      sign = -1;
    }
    // The zone needs a sign and exactly four digits, and nothing may follow it.
    ok = sign != 0 && sc.digits(2, 2, &zh) && sc.digits(2, 2, &zm) && sc.end();
  }
  // Second 60 is let through for leap seconds.
  if (!ok || !validDay(year, mon, day) || h > 23 || mi > 59 || sec > 60 || zm > 59) {
    return base::Fail(base::Errorf("cannot parse %q as a date-time", s));
  }
  // The offset is in seconds east of UTC: "-0530" gives -(5 * 3600 + 30 * 60) = -19800.
  return base::Time::DateOffset(year, mon, day, h, mi, sec, 0, sign * (zh * 3600 + zm * 60));
}

base::Result<base::Time> ParseDate(std::string_view s) {
  Scanner sc{s};
  int day = 0, mon = 0, year = 0;
  bool ok = sc.digits(1, 2, &day) && sc.lit('-') && sc.month(&mon) && sc.lit('-') && sc.digits(4, 4, &year) &&
            sc.end();
  if (!ok || !validDay(year, mon, day)) return base::Fail(base::Errorf("cannot parse %q as a date", s));
  return base::Time::Date(year, mon, day, 0, 0, 0, 0, nullptr);
}

// The layout is a sample date in reference-time style. "_2" pads the day to two places with a
// space, giving for example " 5-Mar-2024 09:07:00 +0100".
std::string FormatDateTime(base::Time t) { return t.Format("_2-Jan-2006 15:04:05 -0700"); }
std::string FormatDate(base::Time t) { return t.Format("2-Jan-2006"); }

// Reads an optional date-time: when no quote comes next it returns the zero Time without failing,
// and callers test IsZero.
base::Result<base::Time> DecodeDateTime(Decoder& dec) {
  if (!dec.PeekSpecial('"')) {
    // A missing quote can also mean that the decoder has failed, so its error is checked before
    // the value is taken as absent.
    if (dec.Err()) return base::Fail(*dec.Err());
    return base::Time();
  }
  // This is a reference to the decoder's own buffer, so the text is parsed before the decoder is
  // used again.
  std::string& s = dec.Scratch();
  if (!dec.Quoted(&s)) return base::Fail(DecodeError(dec));
  auto t = ParseDateTime(s);
  if (!t) return base::Fail(base::Errorf("in date-time: %v", t.error()));
  return t;
}

// Turns the absent value that DecodeDateTime allows into a failure.
base::Result<base::Time> ExpectDateTime(Decoder& dec) {
  auto t = DecodeDateTime(dec);
  if (!t) return t;
  if (t->IsZero()) {
    // Expecting false records the error in the decoder, from where DecodeError picks it up.
    dec.Expect(false, "date-time");
    return base::Fail(DecodeError(dec));
  }
  return t;
}

// The date is read as an astring, so it may come with or without quotes.
base::Result<base::Time> ExpectDate(Decoder& dec) {
  std::string s;
  if (!dec.ExpectAString(&s)) return base::Fail(DecodeError(dec));
  auto t = ParseDate(s);
  if (!t) return base::Fail(base::Errorf("in date: %v", t.error()));
  return t;
}

}  // namespace ostrel::imap
