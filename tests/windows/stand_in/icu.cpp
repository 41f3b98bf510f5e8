/*
 * Answers character and case queries through the Windows string API, one UTF-16 unit at a time,
 * and reduces time zones to UTC or an unknown zone. The character functions go through two helpers
 * that range-check the code point before narrowing it. The zone factories match the ID against a
 * short list of UTC aliases.
 */
#include "icu.h"

#include <windows.h>

namespace {

WORD ctype1(UChar32 c) {
  // Past the first plane the API answers per UTF-16 unit; nothing there is
  // blank or a case pair that base relies on, so it counts as a symbol.
  if (c < 0 || c > 0xFFFF) return 0;
  // Lossless only after the range check; without it 0x10041 would be cut to 0x0041 and classified
  // as the letter A.
  wchar_t w = static_cast<wchar_t>(c);
  WORD t = 0;
  return GetStringTypeW(CT_CTYPE1, &w, 1, &t) ? t : 0;
}

UChar32 mapCase(UChar32 c, DWORD how) {
  if (c < 0 || c > 0xFFFF) return c;
  wchar_t in = static_cast<wchar_t>(c), out = in;
  // A return of 1 means one unit was written; on failure the input comes back unchanged.
  return LCMapStringEx(LOCALE_NAME_INVARIANT, how, &in, 1, &out, 1, nullptr, nullptr, 0) == 1 ? out : c;
}

}  // namespace

int8_t u_charType(UChar32 c) {
  // Must precede ctype1, whose 0 for these code points lacks C1_DEFINED and would make them
  // unassigned.
  if (c > 0xFFFF && c <= 0x10FFFF) return U_OTHER_SYMBOL;
  WORD t = ctype1(c);
  if (!(t & C1_DEFINED)) return U_UNASSIGNED;
  // Class bits overlap, so test order decides: tab carries both C1_CNTRL and C1_SPACE and must
  // come out as a control character.
  if (t & C1_CNTRL) return U_CONTROL_CHAR;
  if (c == 0x2028) return U_LINE_SEPARATOR;
  if (c == 0x2029) return U_PARAGRAPH_SEPARATOR;
  if (t & C1_SPACE) return U_SPACE_SEPARATOR;
  if (t & C1_UPPER) return U_UPPERCASE_LETTER;
  if (t & C1_LOWER) return U_LOWERCASE_LETTER;
  // Reached only by letters with no case bit, such as the ideograph 0x4E00.
  if (t & C1_ALPHA) return U_OTHER_LETTER;
  if (t & C1_DIGIT) return U_DECIMAL_DIGIT_NUMBER;
  if (t & C1_PUNCT) return U_OTHER_PUNCTUATION;
  if (c == 0x200B || c == 0xFEFF || (c >= 0x200C && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
      (c >= 0x2066 && c <= 0x2069)) {
    return U_FORMAT_CHAR;
  }
  return U_OTHER_SYMBOL;
}

UBool u_isUWhiteSpace(UChar32 c) {
  if (c == 0x200B || c == 0xFEFF) return false;  // not White_Space, though some tables call them blank
  // Tab and newline count here, although u_charType reports them as control characters.
  return (ctype1(c) & C1_SPACE) != 0;
}
UBool u_isalpha(UChar32 c) { return (ctype1(c) & C1_ALPHA) != 0; }
UBool u_isdigit(UChar32 c) { return (ctype1(c) & C1_DIGIT) != 0; }
UBool u_isupper(UChar32 c) { return (ctype1(c) & C1_UPPER) != 0; }
UBool u_ispunct(UChar32 c) { return (ctype1(c) & C1_PUNCT) != 0; }
UChar32 u_tolower(UChar32 c) { return mapCase(c, LCMAP_LOWERCASE); }
UChar32 u_toupper(UChar32 c) { return mapCase(c, LCMAP_UPPERCASE); }
UChar32 u_foldCase(UChar32 c, uint32_t) { return mapCase(c, LCMAP_LOWERCASE); }

namespace icu {

namespace {
bool isUTC(const std::string& id) { return id == "UTC" || id == "Etc/UTC" || id == "GMT" || id == "Etc/GMT"; }
}  // namespace

TimeZone* TimeZone::detectHostTimeZone() { return new BasicTimeZone("UTC"); }

// The shared zone is built on the first call and stays owned here, so callers must not delete it,
// unlike the result of createTimeZone.
const TimeZone* TimeZone::getGMT() {
  static BasicTimeZone gmt("UTC");
  return &gmt;
}

TimeZone* TimeZone::createTimeZone(const UnicodeString& id) {
  std::string s;
  id.toUTF8String(s);
  return new BasicTimeZone(isUTC(s) ? "UTC" : UCAL_UNKNOWN_ZONE_ID);
}

UnicodeString& TimeZone::getCanonicalID(const UnicodeString& id, UnicodeString& canonical, UBool& isSystem,
                                        UErrorCode& status) {
  std::string s;
  id.toUTF8String(s);
  isSystem = isUTC(s);
  // Status is written only on failure, so an earlier error survives a successful lookup.
  if (!isSystem) status = U_ILLEGAL_ARGUMENT_ERROR;
  canonical = isSystem ? UnicodeString("UTC") : UnicodeString();
  return canonical;
}

UnicodeString& TimeZone::getIDForWindowsID(const UnicodeString&, const char*, UnicodeString& id, UErrorCode&) {
  // An empty ID is the only sign that no mapping exists, as the status is left untouched.
  id = UnicodeString();
  return id;
}

UnicodeString& TimeZone::getID(UnicodeString& id) const {
  id = UnicodeString(id_.c_str());
  return id;
}

UnicodeString& TimeZone::getDisplayName(UBool, EDisplayType, const Locale&, UnicodeString& name) const {
  name = UnicodeString(id_.c_str());
  return name;
}

}  // namespace icu
