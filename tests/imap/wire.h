// A decoder over a fixed text and the text an encoder writes, for the codec
// tests.
#pragma once

#include <algorithm>
#include <functional>
#include <string>

#include "imap/decoder.h"
#include "imap/encoder.h"
#include "imap/words.h"

namespace ostrel::imap::testing {

// A source that hands out at most n bytes per read, so that tokens straddle
// the buffer's refills.
class ChunkReader : public base::Reader {
 public:
  ChunkReader(std::string s, size_t n) : s_(std::move(s)), n_(n) {}
  base::Result<size_t> Read(char* p, size_t n) override {
    if (pos_ >= s_.size()) return base::Fail(base::ErrEOF);
    size_t k = std::min({n, n_, s_.size() - pos_});
    std::copy_n(s_.data() + pos_, k, p);
    pos_ += k;
    return k;
  }

 private:
  std::string s_;
  size_t n_, pos_ = 0;
};

struct Wire {
  base::StringReader src;
  base::BufferedReader br;
  Decoder dec;
  explicit Wire(std::string s, ConnSide side = ConnSide::Client)
      : src(std::move(s)), br(&src), dec(&br, side) {}
};

// What f writes, without the closing CRLF; "error: …" when the encoder failed.
inline std::string Written(const std::function<void(Encoder&)>& f, ConnSide side = ConnSide::Server) {
  base::StringWriter sw;
  base::BufferedWriter bw(&sw);
  Encoder enc(&bw, side);
  f(enc);
  auto st = enc.CRLF();
  if (!st) return "error: " + st.error().Text();
  std::string s = sw.Str();
  return s.substr(0, s.size() - 2);
}

// What f writes on a client-side encoder (raw UTF-8 in quoted strings with
// utf8), with LITERAL+ on.
inline std::string ClientWritten(const std::function<void(Encoder&)>& f, bool utf8 = false) {
  return Written(
      [&](Encoder& enc) {
        enc.QuotedUTF8 = utf8;
        enc.LiteralPlus = true;
        f(enc);
      },
      ConnSide::Client);
}

// Encoded words decoded by the client's default decoder; the text itself
// when that fails.
inline std::string DecodeWords(std::string_view s) {
  auto r = DecodeWordsUTF8(s);
  return r ? *r : std::string(s);
}

// A Q-encoding of a whole UTF-8 text as one word, enough for round trips.
inline std::string QWord(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "=?utf-8?q?";
  for (unsigned char c : s) {
    if (c == ' ') {
      out += '_';
    } else if (c > ' ' && c < 0x7f && c != '=' && c != '?' && c != '_') {
      out += static_cast<char>(c);
    } else {
      out += '=';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out + "?=";
}

}  // namespace ostrel::imap::testing
