// Splitting a line into words by the POSIX shell's quoting rules, without
// any expansion: the search bar and command settings read words this way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ostrel::base {

// The two ways a line can fail to split; compared with Is.
extern const Error ErrUnclosedQuote;      // "unclosed quote"
extern const Error ErrTrailingBackslash;  // "trailing backslash"

// Splits s into words: blanks, tabs and newlines separate words; single
// quotes take their content literally; double quotes group and let a
// backslash escape only " \ $ ` and a newline (elsewhere the backslash stays);
// outside quotes a backslash escapes the next byte and a backslash-newline
// joins lines. Quotes may make an empty word (''). No expansion, no comments.
// Refuses an unclosed quote and a backslash at the very end.
Result<std::vector<std::string>> SplitWords(std::string_view s);

}  // namespace ostrel::base
