/*
 * Turns mail text into UTF-8. charsetName maps a label to a canonical name, and convertCharset
 * chooses a decoder by that name: the ones written here for UTF-8, ASCII and Windows-1252, ICU for
 * the others it accepts. toUTF8 sits on top and reports no error: it follows the label, sniffs
 * HTML that has none, and falls back to Windows-1252 when the outcome is not valid UTF-8. The
 * lookup tables are shared, built on first use and only read afterwards, while each ICU conversion
 * opens its own converter.
 */
#include "mime/charset.h"

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include "base/format.h"
#include "base/strings.h"

namespace ostrel::mime {
namespace {

// A row of the tables below: the key, then what it resolves to. Keys must be lower case, because
// charsetName lower-cases a label before the lookup, and the canonical names must match the keys
// of kICUNames letter for letter. The maps hold views of these strings, which works because they
// are literals.
struct Label {
  const char* label;
  const char* name;
};

// Common mail names come first: senders label Windows-1252 text as Latin-1
// and Korean text as KS C 5601, so those resolve to the superset encodings.
constexpr Label kMailLabels[] = {
    {"iso-8859-1", "windows-1252"}, {"iso8859-1", "windows-1252"}, {"iso_8859-1", "windows-1252"},
    {"latin1", "windows-1252"}, {"latin-1", "windows-1252"}, {"l1", "windows-1252"},
    {"cp1252", "windows-1252"}, {"win-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"ks_c_5601-1987", "euc-kr"}, {"ks_c_5601", "euc-kr"}, {"ks_c_5601-1989", "euc-kr"},
    {"cp949", "euc-kr"}, {"uhc", "euc-kr"}, {"x-sjis", "shift_jis"}, {"sjis", "shift_jis"},
    {"cp932", "shift_jis"}, {"x-euc-jp", "euc-jp"}, {"euc-cn", "gbk"}, {"cp936", "gbk"},
    {"x-euc-cn", "gbk"}, {"gb2312", "gbk"}, {"big5-hkscs", "big5"}, {"cp950", "big5"},
    {"utf-16", "utf-16"}, {"utf-32", "utf-32"}, {"utf-32le", "utf-32le"}, {"utf-32be", "utf-32be"},
    {"cp850", "ibm850"}, {"ibm850", "ibm850"}, {"850", "ibm850"}, {"cp437", "ibm437"},
    {"ibm437", "ibm437"}, {"437", "ibm437"}, {"utf-7", "utf-7"}, {"unicode-1-1-utf-7", "utf-7"},
    {"ansi_x3.4-1968", "us-ascii"}, {"iso-ir-6", "us-ascii"}, {"iso646-us", "us-ascii"},
    {"us", "us-ascii"}, {"ibm367", "us-ascii"}, {"cp367", "us-ascii"}, {"ascii", "us-ascii"},
    {"us-ascii", "us-ascii"}, {"iso-8859-16", "iso-8859-16"}, {"iso_8859-16", "iso-8859-16"},
    {"latin10", "iso-8859-16"}, {"l10", "iso-8859-16"}, {"koi8-ru", "koi8-u"},
};

// IANA names and aliases (the "cs" forms also match a label without "cs").
constexpr Label kIANALabels[] = {
    {"csutf8", "utf-8"}, {"csisolatin1", "windows-1252"}, {"csisolatin2", "iso-8859-2"},
    {"csisolatin3", "iso-8859-3"}, {"csisolatin4", "iso-8859-4"}, {"csisolatincyrillic", "iso-8859-5"},
    {"csisolatinarabic", "iso-8859-6"}, {"csisolatingreek", "iso-8859-7"}, {"csisolatinhebrew", "iso-8859-8"},
    {"csisolatin5", "windows-1254"}, {"csisolatin6", "iso-8859-10"}, {"csshiftjis", "shift_jis"},
    {"cseucpkdfmtjapanese", "euc-jp"}, {"csiso2022jp", "iso-2022-jp"}, {"csgb2312", "gbk"}, {"csgbk", "gbk"},
    {"csgb18030", "gb18030"}, {"csbig5", "big5"}, {"cseuckr", "euc-kr"}, {"cskoi8r", "koi8-r"},
    {"cskoi8u", "koi8-u"}, {"csmacintosh", "macintosh"}, {"csibm866", "ibm866"}, {"cspc862latinhebrew", "ibm862"},
    {"cspc850multilingual", "ibm850"}, {"cspc8codepage437", "ibm437"}, {"csutf16", "utf-16"},
    {"csutf16be", "utf-16be"}, {"csutf16le", "utf-16le"}, {"csutf32", "utf-32"}, {"csascii", "us-ascii"},
    {"csiso2022kr", "replacement"}, {"csiso2022cn", "replacement"}, {"csutf7", "utf-7"},
    {"cswindows1250", "windows-1250"}, {"cswindows1251", "windows-1251"}, {"cswindows1252", "windows-1252"},
    {"cswindows1253", "windows-1253"}, {"cswindows1254", "windows-1254"}, {"cswindows1255", "windows-1255"},
    {"cswindows1256", "windows-1256"}, {"cswindows1257", "windows-1257"}, {"cswindows1258", "windows-1258"},
    {"cswindows874", "windows-874"}, {"cstis620", "windows-874"}, {"csiso885913", "iso-8859-13"},
    {"csiso885914", "iso-8859-14"}, {"csiso885915", "iso-8859-15"}, {"csiso885916", "iso-8859-16"},
    {"iso_8859-1:1987", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"ibm819", "windows-1252"},
    {"cp819", "windows-1252"}, {"iso_8859-2:1987", "iso-8859-2"}, {"iso-ir-101", "iso-8859-2"},
    {"iso_8859-5:1988", "iso-8859-5"}, {"iso-ir-144", "iso-8859-5"}, {"cyrillic", "iso-8859-5"},
    {"iso_8859-7:1987", "iso-8859-7"}, {"iso-ir-126", "iso-8859-7"}, {"elot_928", "iso-8859-7"},
    {"ecma-118", "iso-8859-7"}, {"greek", "iso-8859-7"}, {"greek8", "iso-8859-7"},
    {"iso_8859-8:1988", "iso-8859-8"}, {"iso-ir-138", "iso-8859-8"}, {"hebrew", "iso-8859-8"},
    {"iso_8859-9:1989", "windows-1254"}, {"iso-ir-148", "windows-1254"}, {"latin5", "windows-1254"},
    {"l5", "windows-1254"}, {"ms_kanji", "shift_jis"}, {"extended_unix_code_packed_format_for_japanese", "euc-jp"},
    {"windows-31j", "shift_jis"}, {"cswindows31j", "shift_jis"}, {"ibm862", "ibm862"}, {"cp862", "ibm862"},
};

// WHATWG encoding labels.
constexpr Label kWHATWGLabels[] = {
    {"unicode-1-1-utf-8", "utf-8"}, {"unicode11utf8", "utf-8"}, {"unicode20utf8", "utf-8"},
    {"utf-8", "utf-8"}, {"utf8", "utf-8"}, {"x-unicode20utf8", "utf-8"},
    {"866", "ibm866"}, {"cp866", "ibm866"}, {"ibm866", "ibm866"},
    {"iso-8859-2", "iso-8859-2"}, {"iso-ir-101", "iso-8859-2"}, {"iso8859-2", "iso-8859-2"},
    {"iso88592", "iso-8859-2"}, {"iso_8859-2", "iso-8859-2"}, {"l2", "iso-8859-2"}, {"latin2", "iso-8859-2"},
    {"iso-8859-3", "iso-8859-3"}, {"iso-ir-109", "iso-8859-3"}, {"iso8859-3", "iso-8859-3"},
    {"iso88593", "iso-8859-3"}, {"iso_8859-3", "iso-8859-3"}, {"iso_8859-3:1988", "iso-8859-3"},
    {"l3", "iso-8859-3"}, {"latin3", "iso-8859-3"},
    {"iso-8859-4", "iso-8859-4"}, {"iso-ir-110", "iso-8859-4"}, {"iso8859-4", "iso-8859-4"},
    {"iso88594", "iso-8859-4"}, {"iso_8859-4", "iso-8859-4"}, {"iso_8859-4:1988", "iso-8859-4"},
    {"l4", "iso-8859-4"}, {"latin4", "iso-8859-4"},
    {"iso-8859-5", "iso-8859-5"}, {"iso8859-5", "iso-8859-5"}, {"iso88595", "iso-8859-5"},
    {"iso_8859-5", "iso-8859-5"},
    {"arabic", "iso-8859-6"}, {"asmo-708", "iso-8859-6"}, {"csiso88596e", "iso-8859-6"},
    {"csiso88596i", "iso-8859-6"}, {"ecma-114", "iso-8859-6"}, {"iso-8859-6", "iso-8859-6"},
    {"iso-8859-6-e", "iso-8859-6"}, {"iso-8859-6-i", "iso-8859-6"}, {"iso-ir-127", "iso-8859-6"},
    {"iso8859-6", "iso-8859-6"}, {"iso88596", "iso-8859-6"}, {"iso_8859-6", "iso-8859-6"},
    {"iso_8859-6:1987", "iso-8859-6"},
    {"iso-8859-7", "iso-8859-7"}, {"iso8859-7", "iso-8859-7"}, {"iso88597", "iso-8859-7"},
    {"iso_8859-7", "iso-8859-7"}, {"sun_eu_greek", "iso-8859-7"},
    {"csiso88598e", "iso-8859-8"}, {"iso-8859-8", "iso-8859-8"}, {"iso-8859-8-e", "iso-8859-8"},
    {"iso8859-8", "iso-8859-8"}, {"iso88598", "iso-8859-8"}, {"iso_8859-8", "iso-8859-8"},
    {"visual", "iso-8859-8"},
    {"csiso88598i", "iso-8859-8-i"}, {"iso-8859-8-i", "iso-8859-8-i"}, {"logical", "iso-8859-8-i"},
    {"iso-8859-10", "iso-8859-10"}, {"iso-ir-157", "iso-8859-10"}, {"iso8859-10", "iso-8859-10"},
    {"iso885910", "iso-8859-10"}, {"l6", "iso-8859-10"}, {"latin6", "iso-8859-10"},
    {"iso-8859-13", "iso-8859-13"}, {"iso8859-13", "iso-8859-13"}, {"iso885913", "iso-8859-13"},
    {"iso-8859-14", "iso-8859-14"}, {"iso8859-14", "iso-8859-14"}, {"iso885914", "iso-8859-14"},
    {"csisolatin9", "iso-8859-15"}, {"iso-8859-15", "iso-8859-15"}, {"iso8859-15", "iso-8859-15"},
    {"iso885915", "iso-8859-15"}, {"iso_8859-15", "iso-8859-15"}, {"l9", "iso-8859-15"},
    {"koi", "koi8-r"}, {"koi8", "koi8-r"}, {"koi8-r", "koi8-r"}, {"koi8_r", "koi8-r"},
    {"koi8-u", "koi8-u"}, {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"windows-1252", "windows-1252"}, {"iso88591", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"iso-8859-9", "windows-1254"}, {"iso8859-9", "windows-1254"},
    {"iso88599", "windows-1254"}, {"iso_8859-9", "windows-1254"}, {"windows-1254", "windows-1254"},
    {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "gbk"}, {"gb_2312", "gbk"}, {"gb_2312-80", "gbk"}, {"gbk", "gbk"},
    {"iso-ir-58", "gbk"}, {"x-gbk", "gbk"}, {"gb18030", "gb18030"},
    {"big5", "big5"}, {"cn-big5", "big5"}, {"x-x-big5", "big5"},
    {"euc-jp", "euc-jp"}, {"iso-2022-jp", "iso-2022-jp"}, {"csshiftjis", "shift_jis"},
    {"ms932", "shift_jis"}, {"shift-jis", "shift_jis"}, {"shift_jis", "shift_jis"},
    {"euc-kr", "euc-kr"}, {"iso-ir-149", "euc-kr"}, {"korean", "euc-kr"}, {"ksc5601", "euc-kr"},
    {"ksc_5601", "euc-kr"}, {"windows-949", "euc-kr"},
    {"iso-2022-cn", "replacement"}, {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"},
    {"hz-gb-2312", "replacement"},
    {"unicodefffe", "utf-16be"}, {"utf-16be", "utf-16be"},
    {"csunicode", "utf-16le"}, {"iso-10646-ucs-2", "utf-16le"}, {"ucs-2", "utf-16le"},
    {"unicode", "utf-16le"}, {"unicodefeff", "utf-16le"}, {"utf-16le", "utf-16le"},
    {"x-user-defined", "x-user-defined"},
};

// Canonical names to ICU converter names; the absent ones we decode ourselves
// or refuse.
constexpr Label kICUNames[] = {
    {"ibm866", "IBM866"}, {"ibm850", "IBM850"}, {"ibm437", "IBM437"}, {"ibm862", "IBM862"},
    {"iso-8859-2", "ISO-8859-2"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"}, {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-7", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"iso-8859-10", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso-8859-14", "ISO-8859-14"}, {"iso-8859-15", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"}, {"koi8-r", "KOI8-R"}, {"koi8-u", "KOI8-U"},
    {"macintosh", "macintosh"}, {"x-mac-cyrillic", "x-mac-cyrillic"}, {"windows-874", "windows-874"},
    {"windows-1250", "windows-1250"}, {"windows-1251", "windows-1251"}, {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"}, {"windows-1255", "windows-1255"}, {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"}, {"windows-1258", "windows-1258"}, {"gbk", "GBK"},
    {"gb18030", "gb18030"}, {"big5", "Big5-HKSCS"}, {"euc-jp", "EUC-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"shift_jis", "windows-31j"}, {"euc-kr", "windows-949"}, {"utf-16", "UTF-16"},
    {"utf-16be", "UTF-16BE"}, {"utf-16le", "UTF-16LE"}, {"utf-32", "UTF-32"}, {"utf-32le", "UTF-32LE"},
    {"utf-32be", "UTF-32BE"},
};

using Table = std::unordered_map<std::string_view, std::string_view>;

// A local static is initialised once even when several threads make the first call, and after that
// the map is only read, so no lock is needed.
const Table& labelTable() {
  static const Table table = [] {
    Table t;
    // emplace keeps the first entry: mail names win over IANA over WHATWG
    for (const auto& l : kMailLabels) t.emplace(l.label, l.name);
    // The order of the three loops decides conflicts: "ansi_x3.4-1968" is us-ascii in the mail
    // table and windows-1252 in the WHATWG one, and us-ascii stays because it is inserted first.
    for (const auto& l : kIANALabels) t.emplace(l.label, l.name);
    for (const auto& l : kWHATWGLabels) t.emplace(l.label, l.name);
    return t;
  }();
  return table;
}

// Keyed by canonical name, not by label, so a name has to pass through charsetName before it is
// looked up here.
const Table& icuTable() {
  static const Table table = [] {
    Table t;
    for (const auto& l : kICUNames) t.emplace(l.label, l.name);
    return t;
  }();
  return table;
}

// WHATWG's windows-1252 for 0x80-0x9F; the five unassigned bytes are C1 controls.
constexpr std::array<char16_t, 32> kCP1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Writes U+FFFD for every bad sequence: ICU's default substitution gives
// U+001A for single-byte charsets.
void U_CALLCONV toUReplace(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                           UConverterCallbackReason reason, UErrorCode* err) {
  // ICU also calls this when a converter is reset, cloned or closed. There is no bad input to
  // replace in those cases, so they are left alone.
  if (reason == UCNV_UNASSIGNED || reason == UCNV_ILLEGAL || reason == UCNV_IRREGULAR) {
    static const UChar fffd = 0xFFFD;
    *err = U_ZERO_ERROR;
    // The error has to be cleared before this call, since ICU functions return at once when handed
    // a failure code. Clearing it also tells ICU to carry on with the conversion after the bad
    // sequence.
    ucnv_cbToUWriteUChars(args, &fffd, 1, 0, err);
  }
}

// Lets unique_ptr close the converter on each way out of icuConvert, the error returns included.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// Works in two steps: ICU decodes the bytes to UTF-16 in a buffer that grows as needed, then a
// loop rewrites that as UTF-8. icuName must end in a NUL, as ICU takes a C string; label serves
// only the error texts.
base::Result<std::string> icuConvert(std::string_view bytes, const char* icuName, std::string_view label) {
  UErrorCode err = U_ZERO_ERROR;
  // ICU converters are not thread-safe: one per call
  std::unique_ptr<UConverter, ConverterCloser> cnv(ucnv_open(icuName, &err));
  if (U_FAILURE(err) || !cnv) return base::Fail(base::Errorf("mime: unknown charset %q", label));
  ucnv_setToUCallBack(cnv.get(), toUReplace, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err)) return base::Fail(base::Errorf("mime: charset %q: %s", label, u_errorName(err)));
  std::u16string wide;
  // The 16 extra units keep the buffer from being empty for empty input; doubling a size of zero
  // would never make room.
  wide.resize(bytes.size() + 16);
  const char* src = bytes.data();
  const char* srcEnd = src + bytes.size();
  // Kept as a count and not as a pointer, because resize may move the buffer. The pointers are
  // worked out afresh in each round.
  size_t used = 0;
  for (;;) {
    UChar* dst = reinterpret_cast<UChar*>(wide.data()) + used;
    UChar* dstEnd = reinterpret_cast<UChar*>(wide.data()) + wide.size();
    // After an overflow the old code must go, or ICU would refuse the next call.
    err = U_ZERO_ERROR;
    // ICU moves src forward, so a repeat after an overflow continues where the last call stopped.
    // The flush argument is true because the whole input is present: a character cut off at the
    // end is then handed to the callback instead of being held back for more bytes.
    ucnv_toUnicode(cnv.get(), &dst, dstEnd, &src, srcEnd, nullptr, true, &err);
    used = static_cast<size_t>(dst - reinterpret_cast<UChar*>(wide.data()));
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      wide.resize(wide.size() * 2);
      continue;
    }
    break;
  }
  if (U_FAILURE(err)) return base::Fail(base::Errorf("mime: charset %q: %s", label, u_errorName(err)));
  // Cuts off the unused tail, which would otherwise reach the output as NUL characters.
  wide.resize(used);
  std::string out;
  out.reserve(used + used / 2);
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // second unit is skipped by the extra increment.
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
    base::AppendRune(out, c);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

// An empty result means not found. That is unambiguous as long as no table row has an empty name.
std::string_view lookup(std::string_view key) {
  const Table& t = labelTable();
  auto it = t.find(key);
  return it == t.end() ? std::string_view() : it->second;
}

}  // namespace

std::string charsetName(std::string_view label) {
  // Labels arrive with stray blanks and in mixed case, so " ISO-8859-1 " has to find the row
  // "iso-8859-1", which yields windows-1252.
  std::string key = base::ToLowerASCII(base::TrimASCII(label));
  if (key.empty()) return {};
  std::string_view name = lookup(key);
  // The second try comes only after the exact label has failed, so it cannot override a direct
  // match. "isolatin1" is no key, but "csisolatin1" is and gives windows-1252.
  if (name.empty()) name = lookup("cs" + key);
  return std::string(name);
}

base::Result<std::string> convertCharset(std::string_view bytes, std::string_view label) {
  std::string name = charsetName(label);
  if (name.empty()) return base::Fail(base::Errorf("mime: unknown charset %q", label));
  // The tables know these names, yet they are refused here with an error of their own, so a label
  // such as "hz-gb-2312" is reported as disabled and not as unknown.
  if (name == "replacement" || name == "utf-7" || name == "x-user-defined") {
    return base::Fail(base::Errorf("mime: charset %q disabled", label));
  }
  // Bytes above 0x7F under an ASCII label are no error: validUTF8 reads them as UTF-8 if the whole
  // text allows it, else as Windows-1252.
  if (name == "utf-8" || name == "us-ascii") return validUTF8(bytes);
  // Has to be handled before the ICU lookup, as kICUNames has no row for it.
  if (name == "windows-1252") return decodeWindows1252(bytes);
  auto it = icuTable().find(name);
  if (it == icuTable().end()) return base::Fail(base::Errorf("mime: unknown charset %q", label));
  // data() is a proper C string here only because the map's views cover whole literals, with the
  // NUL right behind them. A view of part of a string must not get into that table.
  return icuConvert(bytes, it->second.data(), label);
}

std::string decodeWindows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else if (c < 0xA0) {
      // Only this range differs from Latin-1: byte 0x80 becomes U+20AC, the euro sign, which takes
      // three bytes in UTF-8.
      base::AppendRune(out, kCP1252High[c - 0x80]);
    } else {
      // From 0xA0 up the byte value is the code point, so 0xE9 becomes U+00E9.
      base::AppendRune(out, c);
    }
  }
  return out;
}

// Maps each byte to the code point of the same value, so 0x80 to 0x9F become C1 controls, unlike
// in decodeWindows1252, where 0x80 is the euro sign.
std::string decodeLatin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) base::AppendRune(out, static_cast<unsigned char>(ch));
  return out;
}

// Decides for the text as a whole. A single invalid byte sends all of it through Windows-1252, so
// a correct C3 A9 elsewhere in it turns into two characters instead of one "é".
std::string validUTF8(std::string_view bytes) {
  if (base::ValidUTF8(bytes)) return std::string(bytes);
  // Windows-1252 maps every byte, so nothing invalid is left after it
  return decodeWindows1252(bytes);
}

namespace {

bool isHTMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The charset value of a meta content attribute ("text/html; charset=x").
std::string charsetFromContent(std::string_view s) {
  // Lower-casing the whole value makes the search ignore case, and the charset found is returned
  // in lower case as well.
  std::string lower = base::ToLowerASCII(s);
  size_t pos = 0;
  for (;;) {
    pos = lower.find("charset", pos);
    if (pos == std::string::npos) return {};
    // Steps over the seven letters of "charset", so a further search cannot find the same place
    // again.
    pos += 7;
    size_t i = pos;
    while (i < lower.size() && isHTMLSpace(lower[i])) ++i;
    // The word without "=" is not a setting, and the search goes on behind it: "charset
    // charset=koi8-r" still gives koi8-r.
    if (i >= lower.size() || lower[i] != '=') {
      pos = i;
      continue;
    }
    ++i;
    while (i < lower.size() && isHTMLSpace(lower[i])) ++i;
    if (i >= lower.size()) return {};
    if (lower[i] == '"' || lower[i] == '\'') {
      char q = lower[i];
      size_t end = lower.find(q, i + 1);
      // An opening quote without its partner yields no charset at all, not the rest of the text.
      if (end == std::string::npos) return {};
      return lower.substr(i + 1, end - i - 1);
    }
    // An unquoted value runs to the next blank or semicolon, so "charset=utf-8; x" gives utf-8. It
    // may come out empty, which the caller treats as none.
    size_t end = i;
    while (end < lower.size() && !isHTMLSpace(lower[end]) && lower[end] != ';') ++end;
    return lower.substr(i, end - i);
  }
}

// Reads one attribute at pos (the prescan's "get an attribute"); false at the tag's end.
bool nextAttribute(std::string_view s, size_t& pos, std::string& name, std::string& value) {
  // The caller passes the same two strings each time, so what the last attribute left in them must
  // go first.
  name.clear();
  value.clear();
  while (pos < s.size() && (isHTMLSpace(s[pos]) || s[pos] == '/')) ++pos;
  // Leaves pos on the ">" or at the end of the text, and prescan resumes its scan from there.
  if (pos >= s.size() || s[pos] == '>') return false;
  // Takes at least one character, since blanks, "/" and ">" were dealt with above and a leading
  // "=" counts as part of the name. So pos advances with each attribute and the caller's loop
  // comes to an end.
  while (pos < s.size()) {
    char c = s[pos];
    if (c == '=' && !name.empty()) break;
    if (isHTMLSpace(c) || c == '/' || c == '>') break;
    name.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    ++pos;
  }
  while (pos < s.size() && isHTMLSpace(s[pos])) ++pos;
  // An attribute without "=" still counts, with an empty value. The blanks behind it are already
  // skipped, so pos stands at whatever follows.
  if (pos >= s.size() || s[pos] != '=') return true;
  ++pos;
  while (pos < s.size() && isHTMLSpace(s[pos])) ++pos;
  if (pos >= s.size()) return true;
  if (s[pos] == '"' || s[pos] == '\'') {
    // Inside quotes only the same quote ends the value, so a ">" or a blank there does not end the
    // tag. Without a closing quote the value takes the rest of the text.
    char q = s[pos++];
    while (pos < s.size() && s[pos] != q) value.push_back(s[pos++]);
    if (pos < s.size()) ++pos;
    return true;
  }
  while (pos < s.size() && !isHTMLSpace(s[pos]) && s[pos] != '>') value.push_back(s[pos++]);
  return true;
}

// The HTML standard's prescan for a meta charset; the empty text when none.
std::string prescan(std::string_view s) {
  // Moves through the text from one "<" to the next without building a tree. Comments are skipped
  // whole, so a meta tag inside one is not seen.
  size_t pos = 0;
  while (pos < s.size()) {
    if (s.compare(pos, 4, "<!--") == 0) {
      // Starting at pos + 2 lets the dashes of the opening serve for the end too, so "<!-->" is a
      // complete comment of five characters.
      size_t end = s.find("-->", pos + 2);
      if (end == std::string_view::npos) return {};
      pos = end + 3;
      continue;
    }
    if (s[pos] != '<') {
      ++pos;
      continue;
    }
    // The character after the name is checked as well, so that "<metadata" is not taken for a meta
    // tag. The length test comes first because s[pos + 5] has to exist.
    if (pos + 5 < s.size() && base::EqualFoldASCII(s.substr(pos + 1, 4), "meta") &&
        (isHTMLSpace(s[pos + 5]) || s[pos + 5] == '/')) {
      pos += 5;
      std::string name, value, charset;
      bool gotPragma = false;
      int needPragma = 0;  // 0 unknown, 1 need, 2 not needed
      // Names already met in this tag, each between bars so that one name cannot match inside a
      // longer one. The first of two equal attributes counts and the later one is ignored.
      std::string seen;
      while (nextAttribute(s, pos, name, value)) {
        if (name.empty() || seen.find("|" + name + "|") != std::string::npos) continue;
        seen += "|" + name + "|";
        if (name == "http-equiv") {
          if (base::EqualFoldASCII(value, "content-type")) gotPragma = true;
        } else if (name == "content") {
          std::string cs = charsetFromContent(value);
          // Does not replace a charset found earlier in the tag. One taken from here still depends
          // on an http-equiv attribute, which may stand before or after it, so the decision waits
          // until the tag has been read.
          if (!cs.empty() && charset.empty()) {
            charset = cs;
            needPragma = 1;
          }
        } else if (name == "charset") {
          // Overwrites a charset that came from content, and needs no http-equiv to count.
          charset = base::ToLowerASCII(base::TrimASCII(value));
          needPragma = 2;
        }
      }
      // A tag such as <meta name="x" content="charset=koi8-r"> is passed over, because content
      // only counts along with http-equiv="content-type". The scan then goes on to later tags.
      if (needPragma == 0 || (needPragma == 1 && !gotPragma)) continue;
      std::string canon = charsetName(charset);
      // An unknown label does not end the search either; a later meta tag may have a usable one.
      if (canon.empty()) continue;
      // The tag was read as single ASCII bytes, so the text cannot really be UTF-16, whatever the
      // tag says.
      if (canon == "utf-16be" || canon == "utf-16le" || canon == "utf-16") canon = "utf-8";
      // convertCharset refuses x-user-defined, so it is replaced by a charset that can be decoded.
      if (canon == "x-user-defined") canon = "windows-1252";
      return canon;
    }
    // any other tag or markup: skip to its end
    size_t end = s.find('>', pos + 1);
    // A tag that is not closed within the text examined ends the search without a result.
    if (end == std::string_view::npos) return {};
    pos = end + 1;
  }
  return {};
}

}  // namespace

std::string sniffHTMLCharset(std::string_view bytes) {
  // The HTML standard has the same limit of 1024 bytes. A declaration beyond it is not seen.
  std::string_view head = bytes.substr(0, std::min<size_t>(bytes.size(), 1024));
  // A byte-order mark outranks a meta tag, so all three are tested before the prescan. On shorter
  // input substr returns what there is, and the comparison fails.
  if (head.substr(0, 3) == "\xEF\xBB\xBF") return "utf-8";
  if (head.substr(0, 2) == "\xFE\xFF") return "utf-16be";
  if (head.substr(0, 2) == "\xFF\xFE") return "utf-16le";
  std::string meta = prescan(head);
  if (!meta.empty()) return meta;
  // a multi-byte character cut at byte 1024 must not spoil the UTF-8 test
  for (size_t i = head.size(); i > 0 && i + 4 > head.size(); --i) {
    auto b = static_cast<unsigned char>(head[i - 1]);
    // An ASCII byte at this point ends the walk back, and head keeps its length.
    if (b < 0x80) break;
    // Not a continuation byte, so a character starts here: it is dropped together with the bytes
    // after it. A head that ends in E2 82 loses both.
    if ((b & 0xC0) != 0x80) {
      head = head.substr(0, i - 1);
      break;
    }
  }
  // Pure ASCII is valid UTF-8 too but proves nothing, so it takes the windows-1252 answer below.
  // UTF-8 is named only when some byte from 0x80 up backs it.
  bool high = std::any_of(head.begin(), head.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (high && base::ValidUTF8(head)) return "utf-8";
  return "windows-1252";
}

std::string toUTF8(std::string bytes, std::string_view label, bool html) {
  std::string key = base::ToLowerASCII(base::TrimASCII(label));
  std::string text;
  bool valid = false;  // text is known to be valid UTF-8
  // These labels, and a missing one, need no table: the bytes are kept if they are valid UTF-8.
  // Only unlabelled HTML that fails that test is worth sniffing, so a label that is present is not
  // overruled by a meta tag.
  if (key.empty() || key == "utf8" || key == "utf-8" || key == "ascii" || key == "us-ascii") {
    valid = base::ValidUTF8(bytes);
    bool converted = false;
    if (!valid && key.empty() && html) {
      std::string sniffed = sniffHTMLCharset(bytes);
      // Neither name calls for work here. The bytes are known not to be valid UTF-8, so both lead
      // to the Windows-1252 fallback below.
      if (sniffed != "windows-1252" && sniffed != "utf-8") {
        // If the sniffed charset cannot be converted, converted stays false and the original bytes
        // go on to the fallback.
        if (auto conv = convertCharset(bytes, sniffed)) {
          text = std::move(*conv);
          converted = true;
        }
      }
    }
    if (!converted) text = std::move(bytes);
  } else if (auto conv = convertCharset(bytes, key)) {
    text = std::move(*conv);
  } else {
    // An unknown or disabled charset is no error here: the raw bytes stay if they happen to be
    // valid UTF-8, and are read as Windows-1252 if not.
    text = std::move(bytes);
  }
  // The flag spares a second validation of text that has already passed one. This step is what
  // makes the result valid UTF-8 on the other paths.
  if (!valid && !base::ValidUTF8(text)) text = decodeWindows1252(text);
  // Comes last so that it also removes a mark which a converter carried over from UTF-16 as
  // U+FEFF. Only one at the very start is removed.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return text;
}

}  // namespace ostrel::mime
