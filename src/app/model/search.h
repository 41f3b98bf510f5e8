// Search results as the views show them: highlighted excerpts and sender suggestions.
#pragma once

#include <string>
#include <vector>

namespace ostrel::model {

// One piece of a search excerpt.
struct MatchSpan {
  std::string Text;
  bool Highlight = false;  // the piece matched the search
  bool operator==(const MatchSpan&) const = default;
};

// A search excerpt: Text as the store returned it (marker bytes 0x02 and
// 0x03 included) and its pieces.
struct Match {
  std::string Text;
  std::vector<MatchSpan> Spans;
  bool operator==(const Match&) const = default;
};

// One sender suggestion of the search bar.
struct Sender {
  std::string Name;     // empty when none is known
  std::string Display;  // Name, or Email when Name is empty
  std::string Email;
  std::string Count;    // messages exchanged, in decimal digits
  bool operator==(const Sender&) const = default;
};

}  // namespace ostrel::model
