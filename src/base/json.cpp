/*
 * Wraps nlohmann's dump and parse so that bad UTF-8 on output and bad syntax on input don't
 * surface as exceptions.
 */
#include "base/json.h"

namespace ostrel::base {

std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string Dump(const OrderedJson& j) {
  return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string DumpPretty(const OrderedJson& j, int indent) {
  return j.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

// The library reports bad input by throwing, which becomes an Error here. Empty text fails, as
// does anything but whitespace after the document.
template <class J>
static Result<J> parseAs(std::string_view text) {
  try {
    return J::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return Fail(Error(std::string("json: ") + e.what()));
  }
}

Result<Json> ParseJson(std::string_view text) { return parseAs<Json>(text); }
Result<OrderedJson> ParseOrderedJson(std::string_view text) { return parseAs<OrderedJson>(text); }

}  // namespace ostrel::base
