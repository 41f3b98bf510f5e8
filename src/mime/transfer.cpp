#include "mime/transfer.h"

#include <cstdint>

#include "base/codecs.h"
#include "base/strings.h"

namespace ostrel::mime {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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
    if (auto out = base::DecodeBase64(bytes, base::Base64Gaps::Blanks)) return std::move(*out);
    return base::DecodeBase64Lenient(bytes);
  }
  if (enc == "quoted-printable") {
    if (auto out = decodeQP(bytes)) return std::move(*out);
    return decodeQPLenient(bytes);
  }
  return std::string(bytes);
}

}  // namespace ostrel::mime
