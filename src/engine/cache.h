// Helpers of the message cache that need no engine.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::engine {

// The identifier of the header's Message-ID field (without brackets), or the
// empty text when there is none.
std::string headerMessageID(std::string_view raw);

}  // namespace ostrel::engine
