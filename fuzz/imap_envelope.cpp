// An envelope as the client reads it, written as the server writes it.
#include <cstddef>
#include <cstdint>

#include "imap/envelope.h"
#include "imap_round_trip.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckRoundTrip(
      std::string(reinterpret_cast<const char*>(data), size),
      [](imap::Decoder& dec) -> std::optional<imap::Envelope> {
        auto r = imap::ReadEnvelope(dec, nullptr);
        if (!r) return std::nullopt;
        return std::move(*r);
      },
      [](imap::Encoder& enc, const imap::Envelope& env) {
        imap::WriteEnvelope(enc, env, nullptr);
        return true;
      });
  return 0;
}
