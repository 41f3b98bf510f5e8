// The .env reader never crashes, and what it reads, written back in double
// quotes with escapes, reads the same again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  auto vars = ostrel::base::ParseEnv(s);
  if (!vars) return 0;
  std::string out;
  for (const auto& [k, v] : *vars) {
    out += k + "=\"";
    for (char c : v) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '$': out += "\\$"; break;
        default: out += c;
      }
    }
    out += "\"\n";
  }
  auto again = ostrel::base::ParseEnv(out);
  if (!again || *again != *vars) std::abort();
  return 0;
}
