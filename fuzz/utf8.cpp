// UTF-8 repair and quoting: repaired text is valid and stable, quoting never
// lets a raw control byte through.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "base/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  std::string fixed = ostrel::base::ToValidUTF8(s);
  if (!ostrel::base::ValidUTF8(fixed)) std::abort();
  if (ostrel::base::ToValidUTF8(fixed) != fixed) std::abort();
  std::string q = ostrel::base::Quote(s);
  for (unsigned char c : q) {
    if (c < 0x20 || c == 0x7f) std::abort();
  }
  (void)ostrel::base::TrimSpace(s);
  (void)ostrel::base::Fold(s);
  return 0;
}
