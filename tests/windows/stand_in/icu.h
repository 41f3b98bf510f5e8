// Debian has no MinGW build of ICU, so the Windows test binary builds base
// against this stand-in: the character properties base asks for, answered by
// the Windows API, and time zones that know UTC only. Nothing the tests
// under Wine check depends on zones.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Signed, so negative values can arrive; the helpers in icu.cpp reject them before narrowing.
typedef int32_t UChar32;
// Only eight bits wide, so a flag test must be compared with 0 before it is returned: C1_ALPHA is
// 0x100 and would narrow to 0.
typedef int8_t UBool;
typedef double UDate;

enum UErrorCode { U_ZERO_ERROR = 0, U_ILLEGAL_ARGUMENT_ERROR = 1 };
inline bool U_FAILURE(UErrorCode c) { return c > U_ZERO_ERROR; }

// Values run from 0 to 29 in declaration order and fit the int8_t that u_charType returns.
// Inserting an entry would shift all later ones.
enum UCharCategory {
  U_UNASSIGNED, U_UPPERCASE_LETTER, U_LOWERCASE_LETTER, U_TITLECASE_LETTER, U_MODIFIER_LETTER, U_OTHER_LETTER,
  U_NON_SPACING_MARK, U_ENCLOSING_MARK, U_COMBINING_SPACING_MARK, U_DECIMAL_DIGIT_NUMBER, U_LETTER_NUMBER,
  U_OTHER_NUMBER, U_SPACE_SEPARATOR, U_LINE_SEPARATOR, U_PARAGRAPH_SEPARATOR, U_CONTROL_CHAR, U_FORMAT_CHAR,
  U_PRIVATE_USE_CHAR, U_SURROGATE, U_DASH_PUNCTUATION, U_START_PUNCTUATION, U_END_PUNCTUATION,
  U_CONNECTOR_PUNCTUATION, U_OTHER_PUNCTUATION, U_MATH_SYMBOL, U_CURRENCY_SYMBOL, U_MODIFIER_SYMBOL,
  U_OTHER_SYMBOL, U_INITIAL_PUNCTUATION, U_FINAL_PUNCTUATION
};
constexpr uint32_t U_FOLD_CASE_DEFAULT = 0;

int8_t u_charType(UChar32 c);
UBool u_isUWhiteSpace(UChar32 c);
UBool u_isalpha(UChar32 c);
UBool u_isdigit(UChar32 c);
UBool u_isupper(UChar32 c);
UBool u_ispunct(UChar32 c);
UChar32 u_tolower(UChar32 c);
UChar32 u_toupper(UChar32 c);
UChar32 u_foldCase(UChar32 c, uint32_t options);

enum UTimeZoneLocalOption { UCAL_TZ_LOCAL_FORMER = 4 };
// createTimeZone gives this ID to zones it does not recognise, so getID tells them apart from UTC.
#define UCAL_UNKNOWN_ZONE_ID "Etc/Unknown"

namespace icu {

class StringPiece {
 public:
  // Copies n bytes, so p needs no terminator and may go away afterwards. A negative n would turn
  // into a huge size_t.
  StringPiece(const char* p, int32_t n) : s_(p, static_cast<size_t>(n)) {}
  const std::string& str() const { return s_; }

 private:
  std::string s_;
};

// Holds the bytes exactly as given, with no conversion to UTF-16 and no validation, so equality is
// a byte comparison.
class UnicodeString {
 public:
  UnicodeString() = default;
  UnicodeString(const char* s) : s_(s) {}
  static UnicodeString fromUTF8(const StringPiece& p) {
    UnicodeString u;
    u.s_ = p.str();
    return u;
  }
  // Appends instead of replacing: if out holds "a" and this string is "b", the result is "ab".
  // Pass an empty string to get the text alone.
  std::string& toUTF8String(std::string& out) const {
    out += s_;
    return out;
  }
  UBool isEmpty() const { return s_.empty(); }
  bool operator==(const UnicodeString& o) const { return s_ == o.s_; }

 private:
  std::string s_;
};

class Locale {
 public:
  Locale(const char*, const char*) {}
};

// The ID is the only state. Offsets are zero whatever it says, even for an unknown zone.
class TimeZone {
 public:
  enum EDisplayType { SHORT = 1 };
  explicit TimeZone(std::string id) : id_(std::move(id)) {}
  // Virtual because the factories return BasicTimeZone objects through TimeZone pointers, which
  // callers delete.
  virtual ~TimeZone() = default;
  static TimeZone* detectHostTimeZone();
  static const TimeZone* getGMT();
  static TimeZone* createTimeZone(const UnicodeString& id);
  static UnicodeString& getCanonicalID(const UnicodeString& id, UnicodeString& canonical, UBool& isSystem,
                                       UErrorCode& status);
  static UnicodeString& getIDForWindowsID(const UnicodeString& winid, const char* region, UnicodeString& id,
                                          UErrorCode& status);
  // The caller owns the new object.
  TimeZone* clone() const { return new TimeZone(id_); }
  UnicodeString& getID(UnicodeString& id) const;
  void getOffset(UDate, UBool, int32_t& raw, int32_t& dst, UErrorCode&) const { raw = dst = 0; }
  UBool inDaylightTime(UDate, UErrorCode&) const { return false; }
  UnicodeString& getDisplayName(UBool, EDisplayType, const Locale&, UnicodeString& name) const;

 private:
  std::string id_;
};

class BasicTimeZone : public TimeZone {
 public:
  using TimeZone::TimeZone;
  // With a zero offset no local time is skipped or repeated, so the two options have nothing to
  // decide and are ignored.
  void getOffsetFromLocal(UDate, UTimeZoneLocalOption, UTimeZoneLocalOption, int32_t& raw, int32_t& dst,
                          UErrorCode&) const {
    raw = dst = 0;
  }
};

}  // namespace icu
