#include "base/codecs.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/format.h"

namespace ostrel::base {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kBase32[] = "abcdefghijklmnopqrstuvwxyz234567";

// Byte classes of the decoding tables: 0-63 is a digit's value.
constexpr uint8_t kGap = 0x40;
constexpr uint8_t kPad = 0x41;
constexpr uint8_t kBad = 0x80;
constexpr uint8_t kNotDigit = 0xC0;  // any of the bits above

using Table = std::array<uint8_t, 256>;

constexpr Table makeTable(std::string_view gaps, uint8_t pad, uint8_t other) {
  Table t{};
  for (auto& v : t) v = other;
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kStd[i])] = i;
  for (char c : gaps) t[static_cast<unsigned char>(c)] = kGap;
  t['='] = pad;
  return t;
}

constexpr Table kLines = makeTable("\r\n", kPad, kBad);
constexpr Table kBlanks = makeTable("\r\n \t", kPad, kBad);
constexpr Table kLenient = makeTable("", kGap, kGap);

std::string encode64(std::string_view in, const char* alpha, bool pad) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size();
  std::string out((n + 2) / 3 * 4, '\0');
  char* o = out.data();
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t(s[i]) << 16) | (uint32_t(s[i + 1]) << 8) | s[i + 2];
    o[0] = alpha[v >> 18];
    o[1] = alpha[(v >> 12) & 63];
    o[2] = alpha[(v >> 6) & 63];
    o[3] = alpha[v & 63];
    o += 4;
  }
  if (size_t rest = n - i; rest > 0) {
    uint32_t v = uint32_t(s[i]) << 16;
    if (rest == 2) v |= uint32_t(s[i + 1]) << 8;
    *o++ = alpha[v >> 18];
    *o++ = alpha[(v >> 12) & 63];
    if (rest == 2) *o++ = alpha[(v >> 6) & 63];
    if (pad) {
      if (rest == 1) *o++ = '=';
      *o++ = '=';
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

// The room a text's bytes need, judged from the whole lines of its first
// 4 KiB, where line breaks take none; a text denser further on makes the
// decoder grow its output. Never more than the worst case.
size_t outputGuess(const unsigned char* s, size_t n, const Table& t) {
  const size_t worst = n / 4 * 3 + 3;
  size_t lines = std::min<size_t>(n, 4096);
  while (lines > 0 && s[lines - 1] != '\n') --lines;
  if (lines == 0) return worst;
  size_t digits = 0;
  for (size_t i = 0; i < lines; ++i) digits += t[s[i]] < 64;
  size_t guess = (n / lines) * digits + ((n % lines) * digits + lines - 1) / lines;
  return std::min(worst, guess / 4 * 3 + 3);
}

// The decoder both modes share. Whole groups of four digits go four at a
// time; anything else (a gap, padding, a stray byte, a group broken by a line
// end) goes one byte at a time. Writes straight into out, so a large body is
// held once; only a text whose line layout changes makes it grow.
Result<std::string> decode64(std::string_view in, const Table& t, bool strict) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  const size_t worst = n / 4 * 3 + 3;
  std::string out(outputGuess(s, n, t), '\0');
  auto* begin = reinterpret_cast<unsigned char*>(out.data());
  auto* o = begin;
  auto* end = begin + out.size();
  auto room = [&](size_t need) {
    if (static_cast<size_t>(end - o) >= need) return;
    size_t used = static_cast<size_t>(o - begin);
    size_t next = std::min(worst, std::max(out.size() + out.size() / 4, used + need));
    out.resize(next);
    begin = reinterpret_cast<unsigned char*>(out.data());
    o = begin + used;
    end = begin + next;
  };
  uint32_t acc = 0;
  int k = 0;  // digits of the open group
  size_t i = 0;
  while (i < n) {
    if (k == 0) {
      for (;;) {
        size_t quads = std::min((n - i) / 4, static_cast<size_t>(end - o) / 3);
        size_t q = 0;
        for (; q < quads; ++q) {
          uint32_t a = t[s[i]], b = t[s[i + 1]], c = t[s[i + 2]], d = t[s[i + 3]];
          if ((a | b | c | d) & kNotDigit) break;
          uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
          o[0] = static_cast<unsigned char>(v >> 16);
          o[1] = static_cast<unsigned char>(v >> 8);
          o[2] = static_cast<unsigned char>(v);
          o += 3;
          i += 4;
        }
        if (q < quads || i + 4 > n) break;
        room(3);  // whole groups left and no room for them
      }
      if (i == n) break;
    }
    room(3);
    uint8_t v = t[s[i]];
    if (v < 64) {
      acc = (acc << 6) | v;
      if (++k == 4) {
        o[0] = static_cast<unsigned char>(acc >> 16);
        o[1] = static_cast<unsigned char>(acc >> 8);
        o[2] = static_cast<unsigned char>(acc);
        o += 3;
        k = 0;
        acc = 0;
      }
    } else if (v == kPad) {
      if (k < 2) return Fail(Errorf("base64: padding inside a group at offset %d", i));
      // the group's last byte or two: "xy==" or "xyz="
      int need = 4 - k;
      acc <<= 6 * need;
      *o++ = static_cast<unsigned char>(acc >> 16);
      if (k == 3) *o++ = static_cast<unsigned char>(acc >> 8);
      for (; i < n; ++i) {
        uint8_t w = t[s[i]];
        if (w == kGap) continue;
        if (w == kPad && need > 0) {
          --need;
          continue;
        }
        if (w == kPad) return Fail(Errorf("base64: too much padding at offset %d", i));
        if (w < 64) return Fail(Errorf("base64: data after padding at offset %d", i));
        return Fail(Errorf("base64: invalid character %q at offset %d", in.substr(i, 1), i));
      }
      if (need > 0) return Fail(Error("base64: text ends inside a group of four"));
      k = 0;
      break;
    } else if (v != kGap) {
      return Fail(Errorf("base64: invalid character %q at offset %d", in.substr(i, 1), i));
    }
    ++i;
  }
  if (k != 0) {
    if (strict) return Fail(Error("base64: text ends inside a group of four"));
    // A lone digit carries no whole byte; two or three carry one or two.
    room(2);
    acc <<= 6 * (4 - k);
    if (k >= 2) *o++ = static_cast<unsigned char>(acc >> 16);
    if (k == 3) *o++ = static_cast<unsigned char>(acc >> 8);
  }
  out.resize(static_cast<size_t>(o - begin));
  return out;
}

}  // namespace

std::string EncodeBase64(std::string_view in) { return encode64(in, kStd, true); }

std::string EncodeBase64URL(std::string_view in) { return encode64(in, kURL, false); }

Result<std::string> DecodeBase64(std::string_view in, Base64Gaps gaps) {
  return decode64(in, gaps == Base64Gaps::Blanks ? kBlanks : kLines, true);
}

std::string DecodeBase64Lenient(std::string_view in) { return std::move(*decode64(in, kLenient, false)); }

std::string EncodeBase32Lower(std::string_view in) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  std::string out;
  out.reserve((in.size() * 8 + 4) / 5);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    acc = (acc << 8) | s[i];
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kBase32[(acc >> bits) & 31]);
    }
  }
  if (bits > 0) out.push_back(kBase32[(acc << (5 - bits)) & 31]);
  return out;
}

std::string EncodeHex(std::string_view in) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(in.size() * 2);
  for (char c : in) {
    auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::optional<std::string> PercentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    if (i + 2 >= in.size() || HexValue(in[i + 1]) < 0 || HexValue(in[i + 2]) < 0) return std::nullopt;
    out.push_back(static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2])));
    i += 2;
  }
  return out;
}

}  // namespace ostrel::base
