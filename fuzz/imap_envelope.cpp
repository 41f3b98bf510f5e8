// An envelope as the client reads it; what reads is written as the server
// writes it and must read back to a record that writes the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "imap/envelope.h"

using namespace ostrel;

namespace {

bool read(const std::string& text, imap::Envelope* out) {
  net::StringReader src(text);
  net::BufferedReader br(&src);
  imap::Decoder dec(&br, imap::ConnSide::Client);
  dec.CheckBufferedLiteralFunc = [](int64_t n, bool) -> std::optional<base::Error> {
    if (n > (1 << 16)) return base::Error("too big");
    return std::nullopt;
  };
  auto r = imap::ReadEnvelope(dec, nullptr);
  if (!r) return false;
  *out = std::move(*r);
  return true;
}

std::string write(const imap::Envelope& env) {
  net::StringWriter sw;
  net::BufferedWriter bw(&sw);
  imap::Encoder enc(&bw, imap::ConnSide::Server);
  imap::WriteEnvelope(enc, env, nullptr);
  if (!enc.CRLF()) std::abort();
  return sw.Str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  imap::Envelope first, second;
  if (!read(std::string(reinterpret_cast<const char*>(data), size), &first)) return 0;
  std::string text = write(first);
  if (!read(text, &second)) std::abort();
  if (write(second) != text) std::abort();
  return 0;
}
