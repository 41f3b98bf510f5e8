#include "base/file_name.h"

#include <unicode/uchar.h>

#include <array>
#include <string>
#include <utility>

#include "base/strings.h"

namespace ostrel::base {
namespace {

constexpr std::string_view kFallback = "adjunto";

bool forbidden(unsigned char c) {
  return c < 0x20 || c == 0x7f || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos;
}

bool trailingJunk(char c) { return c == '.' || c == ' '; }

void cutTrailing(std::string& s) {
  while (!s.empty() && trailingJunk(s.back())) s.pop_back();
}

// Drops "C:" (any one character, then a colon) or "//host/share" at the start.
std::string_view dropVolume(std::string_view s) {
  if (s.size() >= 2 && s[0] == '/' && s[1] == '/') {
    size_t host = s.find('/', 2);
    if (host == std::string_view::npos || host == 2) return s;
    size_t share = s.find('/', host + 1);
    if (share == host + 1) return s;
    return share == std::string_view::npos ? std::string_view() : s.substr(share);
  }
  if (s.empty()) return s;
  size_t first = DecodeRune(s, 0).len;
  if (first < s.size() && s[first] == ':') return s.substr(first + 1);
  return s;
}

// Windows opens the device instead of a file for these, whatever follows the
// first dot, and ignores blanks before that dot. It reads the superscript
// digits ¹ ² ³ as ports too.
bool deviceName(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string up = ToUpperASCII(stem);
  static constexpr std::array<std::string_view, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view p : plain)
    if (up == p) return true;
  if (!up.starts_with("COM") && !up.starts_with("LPT")) return false;
  std::string_view digit = std::string_view(up).substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// The length of the character at s[i] in the units the file system counts:
// UTF-16 units on Windows, bytes here. An invalid byte counts as one.
size_t units(const Rune& r) {
#ifdef _WIN32
  return r.len == 1 ? 1 : r.cp > 0xFFFF ? 2 : 1;
#else
  return r.len;
#endif
}

size_t unitCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    n += units(r);
    i += r.len;
  }
  return n;
}

// The byte length of the longest prefix of s within max units, whole characters only.
size_t prefixWithin(std::string_view s, size_t max) {
  size_t pos = 0, n = 0;
  while (pos < s.size()) {
    Rune r = DecodeRune(s, pos);
    if (n + units(r) > max) break;
    n += units(r);
    pos += r.len;
  }
  return pos;
}

// Format characters (Unicode category Cf: the bidirectional embeddings,
// overrides, isolates and marks among them) make "fdp.exe" read as "exe.pdf";
// they are invisible in a name anyway.
bool formatChar(const Rune& r) { return r.len > 1 && u_charType(static_cast<UChar32>(r.cp)) == U_FORMAT_CHAR; }

}  // namespace

std::string safeName(std::string_view name) {
  std::string path(name);
  for (char& c : path)
    if (c == '\\') c = '/';
  std::string_view rest(path);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  rest = dropVolume(rest);
  if (size_t slash = rest.rfind('/'); slash != std::string_view::npos) rest = rest.substr(slash + 1);
  if (rest.empty() || rest == "." || rest == "..") return std::string(kFallback);

  // Dropping a format character can join stray bytes on either side into a
  // new one, so the pass repeats until it drops nothing.
  std::string out(rest);
  for (bool dropped = true; dropped;) {
    dropped = false;
    std::string next;
    next.reserve(out.size());
    for (size_t i = 0; i < out.size();) {
      Rune r = DecodeRune(out, i);
      if (r.len == 1 && forbidden(static_cast<unsigned char>(out[i]))) next.push_back('_');
      else if (formatChar(r)) dropped = true;
      else next.append(out, i, r.len);
      i += r.len;
    }
    out = std::move(next);
  }
  // No hidden files: a leading dot hides one here. Windows drops trailing
  // dots and blanks, so a checked name would not be the name written.
  size_t start = out.find_first_not_of(". ");
  out.erase(0, start == std::string::npos ? out.size() : start);
  cutTrailing(out);
  if (out.empty()) return std::string(kFallback);
  if (deviceName(out)) out.insert(out.begin(), '_');

  if (unitCount(out) > kMaxFileName) {
    size_t dot = out.rfind('.');
    std::string ext = dot == std::string::npos || dot == 0 ? std::string() : out.substr(dot);
    size_t extLen = unitCount(ext);
    if (extLen >= kMaxFileName / 2) {
      ext.clear();
      extLen = 0;
    }
    std::string stem = out.substr(0, prefixWithin(out, kMaxFileName - extLen));
    cutTrailing(stem);
    if (stem.empty()) stem = kFallback;
    out = stem + ext;
  }
  return out;
}

std::string isolatedName(std::string_view name) { return "\u2068" + std::string(name) + "\u2069"; }

std::string emlName(std::string_view subject) {
  std::string s(TrimSpace(subject));
  if (s.empty()) s = "mensaje";
  for (char& c : s)
    if (c == '/' || c == '\\') c = '-';
  return safeName(s + ".eml");
}

}  // namespace ostrel::base
