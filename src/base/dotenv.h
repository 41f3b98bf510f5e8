// The ".env" file: KEY=value lines that fill in environment variables the
// real environment leaves unset.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace ostrel::base {

// Parses .env text. Each non-blank line that is not a "#" comment is
// [export ]KEY=VALUE, KEY being letters, digits, "_" and "." not starting
// with a digit. VALUE is trimmed; 'single quotes' are literal; "double
// quotes" may span lines and understand \n \r \t \" \\ and \$; an unquoted
// value ends at " #" (a comment). Nothing is expanded. Refuses, with the line
// number, a line without "=", a bad key and an unclosed quote.
Result<std::vector<std::pair<std::string, std::string>>> ParseEnv(std::string_view text);

// Reads the file at path and sets each variable that is not set yet (an
// empty value counts as set), in file order; the first occurrence of a key
// wins. Returns how many variables it set. A missing file sets nothing and
// returns 0; other read errors and parse errors are returned and then
// nothing is set. Reads at most 1 MiB (a larger file is refused).
Result<int> LoadEnvFile(const std::string& path);

}  // namespace ostrel::base
