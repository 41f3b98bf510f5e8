// Sequence sets as both sides read them: a set that parses is written in its
// canonical form, which parses back to the same set; a set built from the
// parsed ranges one by one is the same set again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "imap/numset.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto [set, err] = imap::ParseSet(in);
  if (err) return 0;
  auto [again, err2] = imap::ParseSet(set.String());
  if (err2 || again != set) std::abort();
  imap::Set built;
  for (const auto& r : set.Ranges()) built.AddRange(r.Stop, r.Start);
  if (built != set) std::abort();
  return 0;
}
