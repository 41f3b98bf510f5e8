// A body structure as the client reads it; what reads is written as the server
// writes it and must read back to a record that writes the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "imap/body_structure.h"

using namespace ostrel;

namespace {

bool read(const std::string& text, imap::BodyStructure* out) {
  net::StringReader src(text);
  net::BufferedReader br(&src);
  imap::Decoder dec(&br, imap::ConnSide::Client);
  dec.CheckBufferedLiteralFunc = [](int64_t n, bool) -> std::optional<base::Error> {
    if (n > (1 << 16)) return base::Error("too big");
    return std::nullopt;
  };
  auto r = imap::ReadBodyStructure(dec, nullptr);
  if (!r) return false;
  *out = std::move(*r);
  return true;
}

// With extension data when the record has it; none when it cannot be written
// (a multipart without children, for one).
std::optional<std::string> write(const imap::BodyStructure& bs) {
  const auto* sp = bs.Single();
  const auto* mp = bs.Multi();
  bool extended = sp ? sp->Extended.has_value() : mp && mp->Extended.has_value();
  net::StringWriter sw;
  net::BufferedWriter bw(&sw);
  imap::Encoder enc(&bw, imap::ConnSide::Server);
  if (!imap::WriteBodyStructure(enc, bs, extended, nullptr)) return std::nullopt;
  if (!enc.CRLF()) std::abort();
  return sw.Str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  imap::BodyStructure first, second;
  if (!read(std::string(reinterpret_cast<const char*>(data), size), &first)) return 0;
  auto text = write(first);
  if (!text) return 0;
  if (!read(*text, &second)) std::abort();
  if (write(second) != text) std::abort();
  return 0;
}
