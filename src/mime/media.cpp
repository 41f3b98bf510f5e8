/*
 * Reads a type with its parameters by two routes that fill the same Media. The strict route moves
 * one index across the value and gives up at the first thing out of place. The lenient route cuts
 * the value into pieces, strips quotes piece by piece, and gathers starred names into groups that
 * are joined after the last piece. Both lower-case the type and the names, so lookups can use
 * lower-case keys.
 */
#include "mime/media.h"

#include <algorithm>
#include <charconv>

#include "base/codecs.h"
#include "base/strings.h"
#include "mime/charset.h"

namespace ostrel::mime {

namespace {

constexpr bool tspecial(char c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':':
    case '\\': case '"': case '/': case '[': case ']': case '?': case '=':
      return true;
    default:
      return false;
  }
}

// Token characters by byte, so that a scan is one load per character.
struct TokenTable {
  bool token[256] = {};
  constexpr TokenTable() {
    // Bytes up to 32 and from 127 up stay false, so a blank, control or non-ASCII byte ends a
    // token.
    for (int c = 33; c < 127; ++c) token[c] = !tspecial(static_cast<char>(c));
  }
};
constexpr TokenTable kTokens;

void lowerInPlace(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void skipBlanks(std::string_view s, size_t& i) {
  while (i < s.size() && isBlank(s[i])) ++i;
}

// Counts token characters from i without moving i; 0 means none starts there. The cast to unsigned
// char keeps a negative char from indexing before the table.
size_t token(std::string_view s, size_t i) {
  size_t j = i;
  while (j < s.size() && kTokens.token[static_cast<unsigned char>(s[j])]) ++j;
  return j - i;
}

}  // namespace

bool isTSpecial(char c) { return tspecial(c); }

bool isTokenChar(char c) { return kTokens.token[static_cast<unsigned char>(c)]; }

std::optional<Media> parseMediaStrict(std::string_view v) {
  Media m;
  size_t i = 0;
  skipBlanks(v, i);
  size_t n = token(v, i);
  if (n == 0) return std::nullopt;
  size_t start = i;
  i += n;
  // The subtype is optional, so a bare "attachment" passes, but a slash needs a token after it:
  // "text/" fails.
  if (i < v.size() && v[i] == '/') {
    ++i;
    size_t sub = token(v, i);
    if (sub == 0) return std::nullopt;
    i += sub;
  }
  m.type.assign(v.substr(start, i - start));
  lowerInPlace(m.type);
  for (;;) {
    skipBlanks(v, i);
    if (i >= v.size()) break;
    if (v[i] != ';') return std::nullopt;
    ++i;
    skipBlanks(v, i);
    if (i >= v.size()) break;  // a trailing ";" is harmless
    size_t nameLen = token(v, i);
    if (nameLen == 0) return std::nullopt;
    std::string name(v.substr(i, nameLen));
    lowerInPlace(name);
    i += nameLen;
    skipBlanks(v, i);
    if (i >= v.size() || v[i] != '=') return std::nullopt;
    ++i;
    skipBlanks(v, i);
    std::string value;
    if (i < v.size() && v[i] == '"') {
      ++i;
      bool closed = false;
      while (i < v.size()) {
        // the plain run up to the next quote, backslash or line end at once
        size_t run = i;
        while (run < v.size() && v[run] != '"' && v[run] != '\\' && v[run] != '\r' && v[run] != '\n') ++run;
        value.append(v.substr(i, run - i));
        i = run;
        if (i >= v.size()) break;
        char c = v[i];
        if (c == '"') {
          closed = true;
          ++i;
          break;
        }
        // a backslash only escapes a special: Windows paths come unescaped
        if (c == '\\' && i + 1 < v.size() && isTSpecial(v[i + 1])) {
          value.push_back(v[i + 1]);
          i += 2;
          continue;
        }
        if (c == '\r' || c == '\n') return std::nullopt;
        value.push_back(c);
        ++i;
      }
      if (!closed) return std::nullopt;
    } else {
      size_t len = token(v, i);
      if (len == 0) return std::nullopt;
      value = std::string(v.substr(i, len));
      i += len;
    }
    // Names are already lower-cased here, so "a=1; A=2" counts as a repeat and fails.
    if (!m.params.emplace(std::move(name), std::move(value)).second) return std::nullopt;
  }
  return m;
}

std::vector<std::string> splitParams(std::string_view v) {
  std::vector<std::string> pieces;
  std::string cur;
  bool quoted = false;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    // An escape pair is copied whole: an escaped quote must not flip the state, and unquote still
    // needs the backslash. a="x\";y";b gives a="x\";y" and b.
    if (quoted && c == '\\' && i + 1 < v.size()) {
      cur.push_back(c);
      cur.push_back(v[++i]);
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      pieces.push_back(std::move(cur));
      cur.clear();
      continue;
    }
    cur.push_back(c);
  }
  // Pushed even when empty, so there is at least one piece and parseMediaLenient can read
  // pieces[0] unchecked.
  pieces.push_back(std::move(cur));
  return pieces;
}

std::string unquote(std::string_view v) {
  if (v.size() <= 1 || v.front() != '"') {
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    return std::string(v);
  }
  std::string_view inner = v.substr(1);
  if (!inner.empty() && inner.back() == '"') inner.remove_suffix(1);
  std::string out;
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    // Here a backslash is dropped before any character, not just a special; one at the very end is
    // kept.
    if (inner[i] == '\\' && i + 1 < inner.size()) {
      out.push_back(inner[++i]);
    } else {
      out.push_back(inner[i]);
    }
  }
  return out;
}

std::string joinRFC2231(std::vector<rfc2231Seg> segs) {
  // Sections may arrive in any order; equal numbers keep the order they were written in.
  std::stable_sort(segs.begin(), segs.end(), [](const rfc2231Seg& a, const rfc2231Seg& b) { return a.idx < b.idx; });
  std::string charset;
  // Only the lowest section can carry the charset: utf-8'en'a%20b gives utf-8 and leaves a%20b.
  // The charset is copied out before the value, because first refers to the string being
  // overwritten.
  if (!segs.empty() && segs[0].encoded) {
    const std::string& first = segs[0].value;
    size_t a = first.find('\'');
    size_t b = a == std::string::npos ? std::string::npos : first.find('\'', a + 1);
    if (b != std::string::npos) {
      charset = first.substr(0, a);
      segs[0].value = first.substr(b + 1);
    }
  }
  std::string joined;
  for (const auto& s : segs) {
    if (s.encoded) {
      if (auto dec = base::PercentDecode(s.value)) {
        joined += *dec;
        continue;
      }
    }
    joined += s.value;
  }
  // Conversion waits for the whole join, since a multi-byte character may be split between two
  // sections.
  return toUTF8(std::move(joined), charset, false);
}

Media parseMediaLenient(std::string_view value) {
  Media m;
  std::vector<std::string> pieces = splitParams(value);
  m.type = base::ToLowerASCII(base::TrimASCII(pieces[0]));
  std::map<std::string, std::vector<rfc2231Seg>> sections;
  std::vector<std::string> order;
  for (size_t k = 1; k < pieces.size(); ++k) {
    std::string_view piece = pieces[k];
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = base::ToLowerASCII(base::TrimASCII(piece.substr(0, eq)));
    if (name.empty()) continue;
    std::string val = unquote(base::TrimASCII(piece.substr(eq + 1)));
    size_t star = name.find('*');
    if (star == std::string::npos) {
      m.params[name] = std::move(val);
      continue;
    }
    std::string baseName = name.substr(0, star);
    std::string rest = name.substr(star + 1);
    rfc2231Seg seg;
    // name* and name*0* are encoded, name*1 is not; name* keeps index 0. A tail that is no number,
    // as in name*x, drops the piece.
    seg.encoded = rest.empty() || rest.back() == '*';
    if (!rest.empty() && rest.back() == '*') rest.pop_back();
    if (!rest.empty()) {
      auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), seg.idx);
      if (ec != std::errc() || p != rest.data() + rest.size()) continue;
    }
    seg.value = std::move(val);
    if (!sections.count(baseName)) order.push_back(baseName);
    sections[baseName].push_back(std::move(seg));
  }
  // Runs after the loop so that a joined value replaces a plain one wherever it stood: filename=a;
  // filename*=utf-8''b gives b.
  for (const auto& name : order) m.params[name] = joinRFC2231(std::move(sections[name]));
  return m;
}

Media parseMediaHeader(std::string_view value) {
  if (base::TrimASCII(value).empty()) return {};
  auto strict = parseMediaStrict(value);
  // The strict reader accepts "*" in a token and would store "filename*" as a name of its own, so
  // its success alone does not settle the choice.
  bool sections = value.find('*') != std::string_view::npos &&
                  (value.find("*=") != std::string_view::npos || value.find("*0") != std::string_view::npos);
  if (!strict || sections) {
    return parseMediaLenient(value);
  }
  return std::move(*strict);
}

}  // namespace ostrel::mime
