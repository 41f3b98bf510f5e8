// URL parsing never crashes, and what it serialises parses back to the same
// text; query strings survive a parse-encode-parse round.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  auto u = ostrel::base::ParseURL(s);
  if (u) {
    std::string out = u->String();
    auto again = ostrel::base::ParseURL(out);
    if (!again) std::abort();
    if (again->String() != out) std::abort();
    (void)u->Hostname();
    (void)u->RequestURI();
    auto base = ostrel::base::ParseURL("http://a/b/c/d;p?q");
    if (base) (void)base->ResolveReference(*u).String();
  }
  auto q = ostrel::base::ParseQuery(s);
  auto enc = ostrel::base::EncodeQuery(q);
  if (ostrel::base::ParseQuery(enc) != q) std::abort();
  return 0;
}
