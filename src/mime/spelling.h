// The words a spell checker looks at, with their positions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::mime {

struct Word {
  int64_t Start = 0;  // offset of the first character, in code points
  int64_t End = 0;    // offset just past the last character, in code points
  std::string Text;

  bool operator==(const Word&) const = default;
};

// The words of a text in order: runs of letters (Unicode category L) that
// may go on with apostrophes (U+0027, U+2019); digits, hyphens and all else
// separate words. Offsets count code points (an invalid byte counts as one),
// as the composer's editor does.
std::vector<Word> Words(std::string_view text);

}  // namespace ostrel::mime
