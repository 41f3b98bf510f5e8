// The word splitter never crashes, and words it returns survive being
// single-quoted and split again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/shell_words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  auto words = ostrel::base::SplitWords(s);
  if (!words) return 0;
  std::string line;
  for (const auto& w : *words) {
    line += '\'';
    for (char c : w) {
      if (c == '\'') {
        line += "'\\''";
      } else {
        line += c;
      }
    }
    line += "' ";
  }
  auto again = ostrel::base::SplitWords(line);
  if (!again || *again != *words) std::abort();
  return 0;
}
