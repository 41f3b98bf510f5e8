// Mailbox names in modified UTF-7: any bytes encode to a wire form that
// decodes; a wire form that decodes encodes to one that decodes to the same
// name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "imap/utf7.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (!imap::utf7::Decode(imap::utf7::Encode(in))) std::abort();
  auto name = imap::utf7::Decode(in);
  if (!name) return 0;
  auto back = imap::utf7::Decode(imap::utf7::Encode(*name));
  if (!back || *back != *name) std::abort();
  return 0;
}
