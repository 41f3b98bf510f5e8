// JSON over nlohmann: ordered objects where a format fixes the key order,
// dumping that never throws on bad UTF-8, parsing that returns errors.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace ostrel::base {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact text; invalid UTF-8 in strings becomes U+FFFD; "<", ">" and "&"
// are not escaped.
std::string Dump(const Json& j);
std::string Dump(const OrderedJson& j);
// Indented text, for files a person may read.
std::string DumpPretty(const OrderedJson& j, int indent = 2);

// Parses a JSON document; fails with "json: …" on syntax errors.
Result<Json> ParseJson(std::string_view text);
Result<OrderedJson> ParseOrderedJson(std::string_view text);

}  // namespace ostrel::base
