// A body structure as the client reads it, written as the server writes it
// (with extension data when the record has it).
#include <cstddef>
#include <cstdint>

#include "imap/body_structure.h"
#include "imap_round_trip.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckRoundTrip(
      std::string(reinterpret_cast<const char*>(data), size),
      [](imap::Decoder& dec) -> std::optional<imap::BodyStructure> {
        auto r = imap::ReadBodyStructure(dec, nullptr);
        if (!r) return std::nullopt;
        return std::move(*r);
      },
      [](imap::Encoder& enc, const imap::BodyStructure& bs) {
        const auto* sp = bs.Single();
        const auto* mp = bs.Multi();
        bool extended = sp ? sp->Extended.has_value() : mp && mp->Extended.has_value();
        // A multipart without children, for one, has no wire form.
        return static_cast<bool>(imap::WriteBodyStructure(enc, bs, extended, nullptr));
      });
  return 0;
}
