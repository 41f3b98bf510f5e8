// SQLite URI filenames for database paths.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::store {

// "file:" and the path percent-encoded as one URI path segment: every byte
// but ASCII letters, digits and - _ . ~ $ & + : = @ is encoded, so "?", "#",
// "%", "/", "\" and spaces in a data directory can never add URI parameters.
std::string fileURI(std::string_view path);

}  // namespace ostrel::store
