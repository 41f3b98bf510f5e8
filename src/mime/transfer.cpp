#include "mime/transfer.h"

#include <cstdint>

#include "base/strings.h"

namespace ostrel::mime {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes groups of base64 values (no padding) into out; the last group may
// hold two or three values.
void decodeGroups(const std::string& vals, std::string& out) {
  size_t i = 0;
  for (; i + 4 <= vals.size(); i += 4) {
    uint32_t n = (uint32_t(vals[i]) << 18) | (uint32_t(vals[i + 1]) << 12) | (uint32_t(vals[i + 2]) << 6) |
                 uint32_t(vals[i + 3]);
    out.push_back(static_cast<char>(n >> 16));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
  }
  size_t rest = vals.size() - i;
  if (rest >= 2) {
    uint32_t n = (uint32_t(vals[i]) << 18) | (uint32_t(vals[i + 1]) << 12);
    if (rest == 3) n |= uint32_t(vals[i + 2]) << 6;
    out.push_back(static_cast<char>(n >> 16));
    if (rest == 3) out.push_back(static_cast<char>((n >> 8) & 0xFF));
  }
}

// At the "=" of in[i]: after a hex escape (its byte appended to out) or a
// soft line break (blanks allowed before its LF or CRLF), the index that
// follows it; npos for any other "=".
size_t qpEquals(std::string_view in, size_t i, std::string& out) {
  if (i + 2 < in.size() && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
    out.push_back(static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2])));
    return i + 3;
  }
  size_t j = i + 1;
  while (j < in.size() && (in[j] == ' ' || in[j] == '\t')) ++j;
  if (j < in.size() && in[j] == '\n') return j + 1;
  if (j + 1 < in.size() && in[j] == '\r' && in[j + 1] == '\n') return j + 2;
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> decodeBase64(std::string_view in) {
  std::string vals;
  vals.reserve(in.size());
  size_t pad = 0;
  size_t count = 0;  // characters of the groups, padding included
  for (char c : in) {
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++pad;
      ++count;
      continue;
    }
    int v = b64Value(c);
    if (v < 0 || pad > 0) return std::nullopt;  // data after padding
    vals.push_back(static_cast<char>(v));
    ++count;
  }
  if (count % 4 != 0 || pad > 2) return std::nullopt;
  if (pad > 0 && (vals.size() % 4) + pad != 4) return std::nullopt;
  std::string out;
  out.reserve(vals.size() * 3 / 4);
  decodeGroups(vals, out);
  return out;
}

std::string decodeBase64Lenient(std::string_view in) {
  std::string vals;
  vals.reserve(in.size());
  for (char c : in) {
    int v = b64Value(c);
    if (v >= 0) vals.push_back(static_cast<char>(v));
  }
  if (vals.size() % 4 == 1) vals.pop_back();
  std::string out;
  out.reserve(vals.size() * 3 / 4);
  decodeGroups(vals, out);
  return out;
}

std::optional<std::string> decodeQP(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    char c = in[i];
    if (c == '=') {
      if (size_t next = qpEquals(in, i, out); next != std::string_view::npos) {
        i = next;
        continue;
      }
      if (in.find_first_not_of(" \t", i + 1) == std::string_view::npos) return out;  // "=" and blanks at the very end
      return std::nullopt;
    }
    if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
      out.append("\r\n");
      i += 2;
      continue;
    }
    if (c == ' ' || c == '\t') {
      // blanks at a line end are transport padding (RFC 2045 6.7 (3))
      size_t j = i;
      while (j < in.size() && (in[j] == ' ' || in[j] == '\t')) ++j;
      if (j == in.size() || in[j] == '\n' || (in[j] == '\r' && j + 1 < in.size() && in[j + 1] == '\n')) {
        i = j;
        continue;
      }
      out.append(in.substr(i, j - i));
      i = j;
      continue;
    }
    auto u = static_cast<unsigned char>(c);
    if (c != '\t' && c != '\n' && c != '\r' && (u < 0x20 || u == 0x7F)) return std::nullopt;
    out.push_back(c);
    ++i;
  }
  return out;
}

std::string decodeQPLenient(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    char c = in[i];
    if (c != '=') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (size_t next = qpEquals(in, i, out); next != std::string_view::npos) {
      i = next;
      continue;
    }
    if (in.find_first_not_of(" \t", i + 1) == std::string_view::npos) break;  // "=" and blanks at the end are dropped
    out.push_back('=');
    ++i;
  }
  return out;
}

std::string decodeTransfer(std::string_view encoding, std::string_view bytes) {
  std::string enc = base::ToLowerASCII(base::TrimASCII(encoding));
  if (enc == "base64") {
    std::optional<std::string> out;
    if (bytes.find_first_of(" \t") != std::string_view::npos) {
      std::string stripped;
      stripped.reserve(bytes.size());
      for (char c : bytes) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') stripped.push_back(c);
      }
      out = decodeBase64(stripped);
    } else {
      out = decodeBase64(bytes);
    }
    if (out) return std::move(*out);
    return decodeBase64Lenient(bytes);
  }
  if (enc == "quoted-printable") {
    if (auto out = decodeQP(bytes)) return std::move(*out);
    return decodeQPLenient(bytes);
  }
  return std::string(bytes);
}

std::string EncodeBase64(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out.push_back(kAlphabet[n >> 18]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  if (in.size() - i == 1) {
    uint32_t n = byte(i) << 16;
    out.push_back(kAlphabet[n >> 18]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.append("==");
  } else if (in.size() - i == 2) {
    uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8);
    out.push_back(kAlphabet[n >> 18]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

}  // namespace ostrel::mime
