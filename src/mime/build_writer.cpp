/*
 * Turns a MIME tree into the bytes of a message. writeMessage completes the top fields, then
 * writeBody walks the tree depth first and writes a separator, the folded fields and the body for
 * each child. A multipart's boundary is made just before its fields are written, because the same
 * string has to stand in its Content-Type and in its separators. Fields are set on copies, so the
 * caller's tree stays as it was. The first failed write ends the walk, which can leave part of a
 * message in the writer.
 */
#include "mime/build_writer.h"

#include <algorithm>

#include "base/codecs.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/strings.h"
#include "mime/media.h"

namespace ostrel::mime {

namespace {

// Shared by header folding and both body encoders. As a multiple of 4 it also keeps base64 groups
// whole: 76 characters carry 57 bytes.
constexpr size_t kFoldAt = 76;
constexpr size_t kHardLimit = 998;  // RFC 5322 line limit without CRLF
const char* const kUpperHex = "0123456789ABCDEF";

// The empty string is no token, so an empty parameter value is written as "" in quotes and a type
// such as "text/" is refused.
bool isToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar); }

bool needsEncoding(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    // Control characters count as well, so a CR or LF in a parameter value is percent-escaped and
    // cannot end the header line.
    return (b < ' ' || b > '~') && b != '\t';
  });
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void mimeHeader::Set(std::string_view name, std::string value) {
  std::erase_if(fields_, [&](const headerField& f) { return base::EqualFoldASCII(f.name, name); });
  // The newest field goes on top, so after several calls the last one set is written first.
  fields_.insert(fields_.begin(), headerField{std::string(name), std::move(value)});
}

std::string mimeHeader::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (base::EqualFoldASCII(f.name, name)) return f.value;
  }
  return "";
}

std::string formatMedia(std::string_view type, const Params& params) {
  size_t slash = type.find('/');
  // A value without a slash only has to be a token, which admits a disposition such as
  // "attachment" with its parameters.
  if (slash == std::string_view::npos) {
    if (!isToken(type)) return "";
  } else if (!isToken(type.substr(0, slash)) || !isToken(type.substr(slash + 1))) {
    return "";
  }
  std::string out = base::ToLowerASCII(type);
  // Params is ordered by name, which is the order we write.
  for (const auto& [name, value] : params) {
    if (!isToken(name)) return "";
    out += "; ";
    out += base::ToLowerASCII(name);
    // The bytes are escaped one by one under a utf-8 label, so the value must already be UTF-8:
    // "é.txt" gives *=utf-8''%C3%A9.txt.
    if (needsEncoding(value)) {
      out += "*=utf-8''";
      for (char c : value) {
        auto b = static_cast<unsigned char>(c);
        if (b <= ' ' || b >= 0x7f || c == '*' || c == '\'' || c == '%' || isTSpecial(c)) {
          out += '%';
          out += kUpperHex[b >> 4];
          out += kUpperHex[b & 15];
        } else {
          out += c;
        }
      }
    } else if (isToken(value)) {
      out += '=';
      out += value;
    } else {
      out += "=\"";
      for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
    }
  }
  return out;
}

std::string foldField(std::string_view name, std::string_view value) {
  std::string line = std::string(name) + ": " + std::string(value);
  size_t valueStart = name.size() + 2;
  // A fold goes before a blank that follows a non-blank, so that no line is
  // blank-only and the value reads back the same after unfolding; the blank
  // after the colon counts, for a first word too long to share the line.
  auto canBreak = [&](size_t i) {
    // The first term admits the blank after the colon, at valueStart - 1, but none before it. Both
    // loops below start above start, so i is at least 1 and line[i - 1] exists.
    return i + 1 >= valueStart && i + 1 < line.size() && isBlank(line[i]) && !isBlank(line[i - 1]);
  };
  std::string out;
  size_t start = 0;
  size_t extra = 0;  // 1 when the current line starts with a blank we added
  while (extra + line.size() - start > kFoldAt) {
    size_t brk = std::string::npos;
    // Looks backwards for the last usable blank. On a first line, a break at index 76 leaves the
    // characters 0 to 75, exactly 76.
    for (size_t i = start + kFoldAt - extra; i > start; i--) {
      if (canBreak(i)) {
        brk = i;
        break;
      }
    }
    // With no blank in reach, the first one further on is taken: a line over 76 is allowed, a cut
    // word is the last resort.
    for (size_t i = start + kFoldAt - extra + 1; brk == std::string::npos && i < line.size(); i++) {
      if (extra + i - start > kHardLimit) break;
      if (canBreak(i)) brk = i;
    }
    if (brk != std::string::npos) {
      out.append(line, start, brk - start);
      out += "\r\n";
      // The blank itself heads the next line, so unfolding restores it. As brk is above start,
      // each round makes progress.
      start = brk;
      extra = 0;
      continue;
    }
    if (extra + line.size() - start <= kHardLimit) break;
    // No blank for 998 characters: break anyway, as a longer line is
    // refused by servers; the continuation starts with a blank of its own.
    size_t cut = start + kHardLimit - extra;
    out.append(line, start, cut - start);
    out += "\r\n ";
    start = cut;
    // The added blank uses a column, so a following hard cut takes 997 characters of the text
    // instead of 998.
    extra = 1;
  }
  out.append(line, start);
  out += "\r\n";
  return out;
}

std::string encodeQP(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t lineLen = 0;
  auto put = [&](std::string_view tok, bool lastOnLine) {
    // Room for the "=" of a soft break, unless nothing follows on this line.
    size_t room = lastOnLine ? kFoldAt : kFoldAt - 1;
    // Tokens are placed whole, so a soft break cannot split an escape such as =3D.
    if (lineLen + tok.size() > room) {
      out += "=\r\n";
      lineLen = 0;
    }
    out += tok;
    lineLen += tok.size();
  };
  char esc[3] = {'=', 0, 0};
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\n') {
      out += "\r\n";
      lineLen = 0;
      continue;
    }
    bool last = i + 1 == text.size() || text[i + 1] == '\n';
    auto b = static_cast<unsigned char>(c);
    // A blank at the end of a line is escaped as =20 or =09, because transports may strip trailing
    // blanks. A CR is not literal either and comes out as =0D.
    bool literal = (b >= 33 && b <= 126 && c != '=') || (isBlank(c) && !last);
    if (literal) {
      put(std::string_view(&c, 1), last);
    } else {
      esc[1] = kUpperHex[b >> 4];
      esc[2] = kUpperHex[b & 15];
      put(std::string_view(esc, 3), last);
    }
  }
  return out;
}

std::string encodeBase64Lines(std::string_view data) {
  std::string flat = base::EncodeBase64(data);
  std::string out;
  // Two bytes of CRLF per 76 characters make one per 38; the 2 covers a short last line. For 100
  // characters that is 100 + 2 + 2 = 104, the exact size.
  out.reserve(flat.size() + flat.size() / 38 + 2);
  for (size_t i = 0; i < flat.size(); i += kFoldAt) {
    out.append(flat, i, kFoldAt);
    out += "\r\n";
  }
  return out;
}

std::string randomHex(size_t n) {
  // Boundaries and message ids must not be guessable; with the system's
  // random source broken there is nothing safe left to write them with.
  auto raw = base::RandomBytes(n);
  if (!raw) base::Fatalf("%v", raw.error());
  return base::EncodeHex(*raw);
}

// Hex digits are token characters, so the boundary needs no quotes, and its length stays under the
// 70 characters RFC 2046 allows.
std::string newBoundary() { return randomHex(30); }

namespace {

base::Status writeFields(base::Writer& w, const mimeHeader& h) {
  std::string block;
  for (const auto& f : h.Fields()) block += foldField(f.name, f.value);
  block += "\r\n";
  return w.Write(block);
}

std::string withBoundary(const mimeNode& node, const std::string& boundary) {
  Params p = node.params;
  // Replaces a boundary already among the params, so the header agrees with the separators
  // writeBody writes.
  p["boundary"] = boundary;
  return formatMedia(node.mediaType, p);
}

base::Status writeBody(base::Writer& w, const mimeNode& node, const std::string& boundary) {
  if (node.children.empty()) {
    std::string cte = base::ToLowerASCII(node.header.Get("Content-Transfer-Encoding"));
    if (cte == "base64") return w.Write(encodeBase64Lines(node.content));
    if (cte == "quoted-printable") return w.Write(encodeQP(node.content));
    // Content under another encoding, or none, goes out unchanged and must already have the form
    // it needs on the wire.
    return w.Write(node.content);
  }
  for (size_t i = 0; i < node.children.size(); i++) {
    const mimeNode& child = node.children[i];
    // The CRLF before the dashes belongs to the separator and not to the part above it. The first
    // part needs none, since it follows the blank line of the header.
    std::string sep = (i > 0 ? "\r\n--" : "--") + boundary + "\r\n";
    if (auto st = w.Write(sep); !st) return st;
    std::string childBoundary;
    if (!child.children.empty()) {
      childBoundary = newBoundary();
      mimeHeader h = child.header;
      h.Set("Content-Type", withBoundary(child, childBoundary));
      if (auto st = writeFields(w, h); !st) return st;
    } else if (auto st = writeFields(w, child.header); !st) {
      return st;
    }
    if (auto st = writeBody(w, child, childBoundary); !st) return st;
  }
  return w.Write("\r\n--" + boundary + "--\r\n");
}

}  // namespace

base::Status writeMessage(base::Writer& w, mimeHeader header, const mimeNode& root) {
  header.Set("Mime-Version", "1.0");
  std::string boundary;
  // The fields of root.header are not written; writeBody only reads the transfer encoding there. A
  // leaf root therefore needs its Content-Type and Content-Transfer-Encoding in header too, or
  // readers cannot tell how to decode the body.
  if (!root.children.empty()) {
    boundary = newBoundary();
    header.Set("Content-Type", withBoundary(root, boundary));
  }
  if (auto st = writeFields(w, header); !st) return st;
  return writeBody(w, root, boundary);
}

}  // namespace ostrel::mime
