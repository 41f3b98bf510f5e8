/*
 * Converts mailbox names between UTF-8 and their IMAP wire forms. Encode and Decode copy printable
 * ASCII directly and hand the other stretches to encodeRun and decodeRun, which pass through
 * big-endian UTF-16 and a base64 without padding. Both directions take their digits from the one
 * alphabet, the decoding side through a reverse table built from it. Escape stands apart: it
 * leaves non-ASCII text as UTF-8 and rewrites just ampersands and undecodable bytes.
 */
#include "imap/utf7.h"

#include <array>

#include "base/strings.h"

namespace ostrel::imap::utf7 {
namespace {

// A digit's position is its 6-bit value. The last digit is a comma where ordinary base64 has a
// slash, and "-" is absent, which lets it end a run.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// Built on the first call and shared afterwards. Bytes outside the alphabet map to -1, so an index
// by unsigned char has an answer for all 256 values.
const std::array<int, 256>& decodeTable() {
  static const std::array<int, 256> t = [] {
    std::array<int, 256> a{};
    a.fill(-1);
    for (size_t i = 0; i < kAlphabet.size(); ++i) a[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    return a;
  }();
  return t;
}

bool printable(unsigned char c) { return c >= 0x20 && c <= 0x7e; }

// Writes one run with its "&" and "-". For U+00E9 the UTF-16 bytes are 00 E9, the 6-bit groups are
// 0, 14 and 36, and the output is "&AOk-".
void encodeRun(std::string& out, std::string_view run) {
  std::string be;  // UTF-16 big-endian
  for (size_t i = 0; i < run.size();) {
    base::Rune r = base::DecodeRune(run, i);
    i += r.len;
    auto unit = [&](uint32_t u) {
      be += static_cast<char>(u >> 8);
      be += static_cast<char>(u & 0xff);
    };
    // Code points above the 16-bit range take a surrogate pair: U+1F600 leaves v = 0xF600, giving
    // 0xD83D and 0xDE00.
    if (r.cp >= 0x10000) {
      uint32_t v = r.cp - 0x10000;
      unit(0xd800 + (v >> 10));
      unit(0xdc00 + (v & 0x3ff));
    } else {
      unit(r.cp);
    }
  }
  out += '&';
  size_t i = 0;
  for (; i + 3 <= be.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(be[i]) << 16) | (static_cast<unsigned char>(be[i + 1]) << 8) |
                 static_cast<unsigned char>(be[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = be.size() - i;
  // Leftover bytes are filled up with zero bits and no "=" is added: one byte makes two digits,
  // two bytes make three.
  if (rest == 1) {
    uint32_t v = static_cast<unsigned char>(be[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    uint32_t v = (static_cast<unsigned char>(be[i]) << 16) | (static_cast<unsigned char>(be[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  out += '-';
}

// Decodes one base64 run to UTF-8; false when it is not valid modified UTF-7.
bool decodeRun(std::string_view run, std::string& out) {
  if (run.empty() || run.back() == '=') return false;
  const auto& t = decodeTable();
  std::string bytes;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : run) {
    int v = t[c];
    if (v < 0) return false;
    // Old bits may fall off the top of acc; at most 12 bits are pending here, so what is still
    // needed survives.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // A run of length 1 mod 4 is not base64 at all.
  if (run.size() % 4 == 1) return false;
  // The bytes must form whole 16-bit units.
  if (bytes.empty() || bytes.size() % 2 != 0) return false;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    uint32_t u = (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
    if (u >= 0xd800 && u <= 0xdbff) {
      // A high surrogate needs two more bytes, and they must hold a low surrogate.
      if (i + 3 >= bytes.size()) return false;
      uint32_t lo = (static_cast<unsigned char>(bytes[i + 2]) << 8) | static_cast<unsigned char>(bytes[i + 3]);
      if (lo < 0xdc00 || lo > 0xdfff) return false;
      base::AppendRune(out, 0x10000 + ((u - 0xd800) << 10) + (lo - 0xdc00));
      i += 2;
      continue;
    }
    if (u >= 0xdc00 && u <= 0xdfff) return false;
    // Printable ASCII has to be written directly, so "&AGE-" for "a" is refused.
    if (u >= 0x20 && u <= 0x7e) return false;
    base::AppendRune(out, u);
  }
  return true;
}

}  // namespace

std::string Encode(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (printable(c)) {
      out += static_cast<char>(c);
      if (c == '&') out += '-';
      ++i;
      continue;
    }
    // Bytes of a multi-byte UTF-8 character are all 0x80 or above, so a run never cuts one in
    // half. Control characters join the run too.
    size_t j = i;
    while (j < name.size() && !printable(static_cast<unsigned char>(name[j]))) ++j;
    encodeRun(out, name.substr(i, j - i));
    i = j;
  }
  return out;
}

base::Result<std::string> Decode(std::string_view wire) {
  static const base::Error invalid("utf7: invalid UTF-7");
  // Checked first because the loop below copies bytes above 0x7f unchanged.
  if (!base::ValidUTF8(wire)) return base::Fail(base::Error("invalid UTF-8"));
  std::string out;
  bool afterRun = false;
  for (size_t i = 0; i < wire.size();) {
    unsigned char c = static_cast<unsigned char>(wire[i]);
    if (c < 0x20 || c == 0x7f) return base::Fail(invalid);
    if (c != '&') {
      out += static_cast<char>(c);
      afterRun = false;
      ++i;
      continue;
    }
    // The search starts after the "&", so "&-" yields an empty run, which stands for a literal
    // ampersand.
    size_t dash = wire.find('-', i + 1);
    if (dash == std::string_view::npos) return base::Fail(invalid);
    std::string_view run = wire.substr(i + 1, dash - i - 1);
    if (run.find_first_of("\r\n") != std::string_view::npos) return base::Fail(invalid);
    if (run.empty()) {
      out += '&';
      afterRun = false;
    } else {
      // Two runs back to back should have been one.
      if (afterRun || !decodeRun(run, out)) return base::Fail(invalid);
      afterRun = true;
    }
    i = dash + 1;
  }
  return out;
}

std::string Escape(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    base::Rune r = base::DecodeRune(name, i);
    if (r.cp == '&') {
      out += "&-";
    } else if (r.cp == base::kRuneError && r.len == 1) {
      base::AppendRune(out, base::kRuneError);
    } else {
      out.append(name.substr(i, r.len));
    }
    i += r.len;
  }
  return out;
}

}  // namespace ostrel::imap::utf7
