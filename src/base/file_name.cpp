#include "base/file_name.h"

#include <array>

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
// first dot, and ignores blanks before that dot.
bool deviceName(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string up = ToUpperASCII(stem);
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view p : plain)
    if (up == p) return true;
  return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '1' && up[3] <= '9';
}

// The byte length of the first n characters of s (all of s when shorter).
size_t prefixBytes(std::string_view s, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < s.size(); ++i) pos += DecodeRune(s, pos).len;
  return pos;
}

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

  std::string out;
  out.reserve(rest.size() + 1);
  for (char c : rest) out.push_back(forbidden(static_cast<unsigned char>(c)) ? '_' : c);
  // Windows drops trailing dots and blanks, so a checked name would not be the
  // name written.
  cutTrailing(out);
  if (out.empty()) return std::string(kFallback);
  if (deviceName(out)) out.insert(out.begin(), '_');

  if (RuneCount(out) > kMaxFileName) {
    size_t dot = out.rfind('.');
    std::string ext = dot == std::string::npos || dot == 0 ? std::string() : out.substr(dot);
    size_t extLen = RuneCount(ext);
    if (extLen >= kMaxFileName / 2) {
      ext.clear();
      extLen = 0;
    }
    std::string stem = out.substr(0, prefixBytes(out, kMaxFileName - extLen));
    cutTrailing(stem);
    if (stem.empty()) stem = kFallback;
    out = stem + ext;
  }
  return out;
}

std::string emlName(std::string_view subject) {
  std::string s(TrimSpace(subject));
  if (s.empty()) s = "mensaje";
  for (char& c : s)
    if (c == '/' || c == '\\') c = '-';
  return safeName(s + ".eml");
}

}  // namespace ostrel::base
