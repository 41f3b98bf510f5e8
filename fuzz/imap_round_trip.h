// The property the record fuzz targets check: what the client's reader takes
// the server's writer writes, and that text reads back to a record that
// writes the same text again.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "imap/decoder.h"
#include "imap/encoder.h"

// read(decoder) gives the record or none; write(encoder, record) is false
// when the record has no wire form.
template <class Read, class Write>
void CheckRoundTrip(const std::string& input, Read read, Write write) {
  using namespace ostrel;
  auto readText = [&](const std::string& text) {
    base::StringReader src(text);
    base::BufferedReader br(&src);
    imap::Decoder dec(&br, imap::ConnSide::Client);
    dec.CheckBufferedLiteralFunc = [](int64_t n, bool) -> std::optional<base::Error> {
      if (n > (1 << 16)) return base::Error("too big");
      return std::nullopt;
    };
    return read(dec);
  };
  auto writeText = [&](const auto& record) -> std::optional<std::string> {
    base::StringWriter sw;
    base::BufferedWriter bw(&sw);
    imap::Encoder enc(&bw, imap::ConnSide::Server);
    if (!write(enc, record)) return std::nullopt;
    if (!enc.CRLF()) std::abort();
    return sw.Str();
  };
  auto first = readText(input);
  if (!first) return;
  auto text = writeText(*first);
  if (!text) return;
  auto second = readText(*text);
  if (!second) std::abort();
  if (writeText(*second) != text) std::abort();
}
