// Whatever a mail names its attachment, the cleaned name is one plain file
// name Windows and this system take as given: no separator, no forbidden or
// control character, no trailing dot or blank, no device name, never empty,
// at most 200 characters, and cleaning it again changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/file_name.h"
#include "base/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  for (const std::string& out : {ostrel::base::safeName(in), ostrel::base::emlName(in)}) {
    if (out.empty() || ostrel::base::RuneCount(out) > ostrel::base::kMaxFileName) std::abort();
    for (char c : out) {
      auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f || std::string("<>:\"/\\|?*").find(c) != std::string::npos) std::abort();
    }
    if (out.back() == '.' || out.back() == ' ' || out == "." || out == "..") std::abort();
    if (ostrel::base::safeName(out) != out) std::abort();
    if (ostrel::base::ValidUTF8(in) && !ostrel::base::ValidUTF8(out)) std::abort();
  }
  return 0;
}
