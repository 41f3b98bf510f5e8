// Quoted history cut off replies, for the reader's folded view: the quoting
// forms of common mail programs (class and id markers, attribution lines in
// several languages, separators, header blocks) are recognised, while
// forwarded messages, indentation blocks and inline answers are left alone.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::mime {

struct TrimResult {
  std::string Text;
  bool Trimmed = false;  // false: Text is the input unchanged
};

// The HTML body without its quoted history, rendered as a whole document
// (a doctype only when the input had one). Untrimmed when nothing is found
// or when nothing of the sender's own would remain.
TrimResult TrimQuoteHTML(std::string_view html);

// The plain-text body without its quoted history: cut at an attribution
// line after own text (unless a forwarded-message marker is within 200 bytes
// before it), else trailing ">" lines dropped.
TrimResult TrimQuoteText(std::string_view text);

}  // namespace ostrel::mime
