#include "mime/transfer.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "base/codecs.h"
#include "base/strings.h"

namespace ostrel::mime {
namespace {

// At the "=" of in[i]: after a hex escape (its byte written at o) or a soft
// line break (blanks allowed before its LF or CRLF), the index that follows
// it; npos for any other "=".
size_t qpEquals(std::string_view in, size_t i, char*& o) {
  if (i + 2 < in.size() && base::HexValue(in[i + 1]) >= 0 && base::HexValue(in[i + 2]) >= 0) {
    *o++ = static_cast<char>(base::HexValue(in[i + 1]) * 16 + base::HexValue(in[i + 2]));
    return i + 3;
  }
  size_t j = i + 1;
  while (j < in.size() && (in[j] == ' ' || in[j] == '\t')) ++j;
  if (j < in.size() && in[j] == '\n') return j + 1;
  if (j + 1 < in.size() && in[j] == '\r' && in[j + 1] == '\n') return j + 2;
  return std::string_view::npos;
}

// What the strict reader has to look at; every other byte is copied.
enum : uint8_t { kPlain, kLineEnd, kEquals, kControl };

constexpr std::array<uint8_t, 256> makeQPClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kControl;
  t[0x7F] = kControl;
  t['\t'] = kPlain;
  t['\n'] = t['\r'] = kLineEnd;
  t['='] = kEquals;
  return t;
}

constexpr std::array<uint8_t, 256> kQPClasses = makeQPClasses();

// True when one of eight bytes is "=", DEL or below 0x20 (tab and line ends
// included); blanks and 8-bit bytes are ordinary.
inline bool qpBlockSpecial(uint64_t x) {
  constexpr uint64_t ones = 0x0101010101010101ULL;
  constexpr uint64_t highs = 0x8080808080808080ULL;
  uint64_t below = (x - ones * 0x20) & ~x;
  uint64_t eq = x ^ (ones * '=');
  eq = (eq - ones) & ~eq;
  uint64_t del = x ^ (ones * 0x7F);
  del = (del - ones) & ~del;
  return ((below | eq | del) & highs) != 0;
}

// Blanks written since keep are dropped before a line end: they are
// transport padding (RFC 2045 6.7 (3)). Blanks from escapes lie before keep.
inline void dropPadding(char*& o, const char* keep) {
  while (o > keep && (o[-1] == ' ' || o[-1] == '\t')) --o;
}

// RFC 2045 quoted-printable into out (never longer than the input); false
// at a bad escape or a control byte. Runs of eight ordinary bytes, blanks
// included, are copied at once; padding is taken back at the line end.
bool readQPStrict(std::string_view in, std::string& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  out.resize(n);
  char* const begin = out.data();
  char* o = begin;
  const char* keep = begin;
  size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      uint64_t x;
      std::memcpy(&x, s + i, 8);
      if (qpBlockSpecial(x)) break;
      std::memcpy(o, s + i, 8);
      o += 8;
      i += 8;
    }
    if (i == n) break;
    unsigned char c = s[i];
    switch (kQPClasses[c]) {
      case kPlain:
        *o++ = static_cast<char>(c);
        ++i;
        break;
      case kLineEnd:
        if (c == '\n' || (i + 1 < n && s[i + 1] == '\n')) {
          dropPadding(o, keep);
          if (c == '\r') {
            *o++ = '\r';
            ++i;
          }
          *o++ = '\n';
          ++i;
          keep = o;
        } else {
          *o++ = '\r';  // a lone CR is text
          ++i;
        }
        break;
      case kEquals:
        if (size_t next = qpEquals(in, i, o); next != std::string_view::npos) {
          i = next;
          keep = o;
          break;
        }
        // "=" and blanks at the very end are dropped
        if (in.find_first_not_of(" \t", i + 1) != std::string_view::npos) return false;
        out.resize(static_cast<size_t>(o - begin));
        return true;
      default:
        return false;  // a control byte may not stand in an encoded line
    }
  }
  dropPadding(o, keep);
  out.resize(static_cast<size_t>(o - begin));
  return true;
}

// Never fails: good escapes decode, soft breaks vanish, other "=" stay.
void readQPLenient(std::string_view in, std::string& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  out.resize(n);
  char* const begin = out.data();
  char* o = begin;
  size_t i = 0;
  while (i < n) {
    const void* eq = std::memchr(s + i, '=', n - i);
    size_t j = eq ? static_cast<size_t>(static_cast<const unsigned char*>(eq) - s) : n;
    std::memcpy(o, s + i, j - i);
    o += j - i;
    i = j;
    if (i == n) break;
    if (size_t next = qpEquals(in, i, o); next != std::string_view::npos) {
      i = next;
      continue;
    }
    if (in.find_first_not_of(" \t", i + 1) == std::string_view::npos) break;  // "=" and blanks at the end are dropped
    *o++ = '=';
    ++i;
  }
  out.resize(static_cast<size_t>(o - begin));
}

}  // namespace

std::optional<std::string> decodeQP(std::string_view in) {
  std::string out;
  if (!readQPStrict(in, out)) return std::nullopt;
  return out;
}

std::string decodeQPLenient(std::string_view in) {
  std::string out;
  readQPLenient(in, out);
  return out;
}

bool transferEncoded(std::string_view encoding) {
  std::string_view enc = base::TrimASCII(encoding);
  return base::EqualFoldASCII(enc, "base64") || base::EqualFoldASCII(enc, "quoted-printable");
}

std::string decodeTransfer(std::string_view encoding, std::string_view bytes) {
  std::string_view enc = base::TrimASCII(encoding);
  if (base::EqualFoldASCII(enc, "base64")) {
    if (auto out = base::DecodeBase64(bytes, base::Base64Gaps::Blanks)) return std::move(*out);
    return base::DecodeBase64Lenient(bytes);
  }
  if (base::EqualFoldASCII(enc, "quoted-printable")) {
    std::string out;
    if (!readQPStrict(bytes, out)) readQPLenient(bytes, out);
    return out;
  }
  return std::string(bytes);
}

}  // namespace ostrel::mime
