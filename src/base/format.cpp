/*
 * Turns a format string and a list of type-erased arguments into text. vformat walks the format
 * once, reads each directive into a Spec, has render produce the text of the next argument and
 * passes that to pad for the width. Arguments are consumed strictly from left to right. A
 * directive without an argument, a format that ends inside a directive and surplus arguments leave
 * a "%!" mark in the output instead of failing the call.
 */
#include "base/format.h"

#include "base/strings.h"

namespace ostrel::base::detail {
namespace {

// A width or precision of -1 means "not given", which differs from 0: "%.0f" prints no decimals,
// while "%f" prints six. The default verb serves surplus arguments, which have no directive of
// their own.
struct Spec {
  bool minus = false, plus = false, space = false, zero = false, sharp = false;
  int width = -1;
  int precision = -1;
  char verb = 'v';
};

// Width counts code points, not bytes: "ñ" at width 3 gets two blanks although it takes two bytes.
// Text already as wide as asked is returned whole, never cut.
std::string pad(std::string s, const Spec& sp, bool numeric) {
  if (sp.width < 0) return s;
  size_t w = static_cast<size_t>(sp.width);
  size_t n = RuneCount(s);
  if (n >= w) return s;
  size_t fill = w - n;
  // "-" is tested before "0", so left-aligned numbers are filled with blanks; zeros on the right
  // would change their value.
  if (sp.minus) return s + std::string(fill, ' ');
  if (sp.zero && numeric) {
    // Zeros go in after a sign or leading blank: "-42" at width 6 becomes "-00042".
    size_t at = (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) ? 1 : 0;
    s.insert(at, std::string(fill, '0'));
    return s;
  }
  return std::string(fill, ' ') + s;
}

std::string signed_(long long v, const Spec& sp) {
  std::string s = std::to_string(v);
  if (v >= 0 && sp.plus) s.insert(0, "+");
  else if (v >= 0 && sp.space) s.insert(0, " ");
  return s;
}

std::string floatText(double f, const Spec& sp) {
  std::string s;
  char verb = sp.verb == 'v' ? 'g' : sp.verb;
  // Without a precision, %v and %g use fmt's shortest text that reads back as the same double, so
  // 0.1 stays "0.1"; "%f" takes the other branch and gives "0.100000".
  if (verb == 'g' && sp.precision < 0) {
    s = fmt::format("{}", f);
  } else {
    int prec = sp.precision < 0 ? 6 : sp.precision;
    switch (verb) {
      case 'e': s = fmt::format("{:.{}e}", f, prec); break;
      case 'g': s = fmt::format("{:.{}g}", f, prec); break;
      default: s = fmt::format("{:.{}f}", f, prec); break;
    }
  }
  if (f >= 0 && sp.plus) s.insert(0, "+");
  return s;
}

std::string hexOf(std::string_view s, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  // The bytes must be read as unsigned: 0xC3 then gives the indexes 12 and 3, where a signed char
  // would shift to a negative index.
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The argument's kind is chosen first and the verb second. A verb with no special meaning for that
// kind falls through to the plain text, so "%d" given a string prints the string.
std::string render(const Arg& a, const Spec& sp) {
  char v = sp.verb;
  switch (a.kind) {
    case Arg::kError:
      if (v == 'q') return Quote(a.err->Text());
      return a.err->Text();
    case Arg::kString: {
      if (v == 'q') return Quote(a.str);
      if (v == 'x' || v == 'X') return hexOf(a.str, v == 'X');
      std::string_view s = a.str;
      if (sp.precision >= 0) {
        // Precision on a string counts code points. i moves by one whole decoded character at a
        // time, so the cut falls between characters: "%.2s" of "año" keeps "añ", three bytes.
        size_t n = 0, i = 0;
        while (i < s.size() && n < static_cast<size_t>(sp.precision)) {
          i += DecodeRune(s, i).len;
          ++n;
        }
        s = s.substr(0, i);
      }
      return std::string(s);
    }
    case Arg::kBool:
      return a.b ? "true" : "false";
    case Arg::kInt:
      // The sign is written apart and the magnitude negated as unsigned, because negating the
      // lowest long long would overflow: -255 gives "-ff".
      if (v == 'x') return (a.i < 0 ? "-" : "") + fmt::format("{:x}", a.i < 0 ? -static_cast<unsigned long long>(a.i) : static_cast<unsigned long long>(a.i));
      if (v == 'X') return (a.i < 0 ? "-" : "") + fmt::format("{:X}", a.i < 0 ? -static_cast<unsigned long long>(a.i) : static_cast<unsigned long long>(a.i));
      if (v == 'c') return EncodeRune(static_cast<char32_t>(a.i));
      if (v == 'f' || v == 'g' || v == 'e') return floatText(static_cast<double>(a.i), sp);
      if (v == 'q') return Quote(EncodeRune(static_cast<char32_t>(a.i)));
      return signed_(a.i, sp);
    case Arg::kUint:
      if (v == 'x') return fmt::format("{:x}", a.u);
      if (v == 'X') return fmt::format("{:X}", a.u);
      if (v == 'c') return EncodeRune(static_cast<char32_t>(a.u));
      if (v == 'f' || v == 'g' || v == 'e') return floatText(static_cast<double>(a.u), sp);
      return (sp.plus ? "+" : "") + std::to_string(a.u);
    case Arg::kFloat:
      return floatText(a.f, sp);
    case Arg::kOther:
      if (v == 'q') return Quote(a.str);
      return std::string(a.str);
  }
  return {};
}

}  // namespace

std::string vformat(std::string_view format, std::vector<Arg>& args, std::vector<Error>* wrapped) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    if (format[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    Spec sp;
    // Flags come in any order, and this loop has to run before the width is read because "0" is
    // both a flag and a digit: "%05d" sets zero and then width 5, while in "%10d" the "1" ends the
    // flags and the width is 10.
    for (; i < format.size(); ++i) {
      char f = format[i];
      if (f == '-') sp.minus = true;
      else if (f == '+') sp.plus = true;
      else if (f == ' ') sp.space = true;
      else if (f == '0') sp.zero = true;
      else if (f == '#') sp.sharp = true;
      else break;
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      sp.width = (sp.width < 0 ? 0 : sp.width) * 10 + (format[i] - '0');
      ++i;
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A dot with no digits after it means precision 0, not "not given".
      sp.precision = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        sp.precision = sp.precision * 10 + (format[i] - '0');
        ++i;
      }
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    sp.verb = format[i++];
    // The rest of the format is still processed after a missing argument, so the surrounding text
    // is kept.
    if (next >= args.size()) {
      out += "%!";
      out.push_back(sp.verb);
      out += "(MISSING)";
      continue;
    }
    const Arg& a = args[next++];
    // %w prints as %v does; its extra effect is the copy added to wrapped. Sprintf passes null
    // there, so it only prints, and an argument that isn't an error adds no cause.
    if (sp.verb == 'w') {
      if (wrapped && a.kind == Arg::kError) wrapped->push_back(*a.err);
      sp.verb = 'v';
    }
    bool numeric = a.kind == Arg::kInt || a.kind == Arg::kUint || a.kind == Arg::kFloat;
    out += pad(render(a, sp), sp, numeric);
  }
  // Surplus arguments are listed in plain %v form: the format "a" with 1 and 2 gives "a%!(EXTRA 1,
  // 2)".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      Spec sp;
      out += render(args[k], sp);
    }
    out += ")";
  }
  return out;
}

}  // namespace ostrel::base::detail
