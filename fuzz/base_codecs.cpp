// The codecs never crash; encoded bytes decode back to themselves, text the
// strict base64 decoder accepts reads the same through the lenient one, and
// hex digits have their values.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/codecs.h"

using namespace ostrel::base;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);

  std::string enc = EncodeBase64(s);
  auto back = DecodeBase64(enc);
  if (!back || *back != s) std::abort();

  std::string url = EncodeBase64URL(s);
  for (char& c : url) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (url.size() % 4 != 0) url.push_back('=');
  if (url != enc) std::abort();

  if (EncodeBase32Lower(s).size() != (size * 8 + 4) / 5) std::abort();

  std::string lenient = DecodeBase64Lenient(s);
  if (lenient.size() > size) std::abort();
  for (auto gaps : {Base64Gaps::LineBreaks, Base64Gaps::Blanks}) {
    auto strict = DecodeBase64(s, gaps);
    if (strict && *strict != lenient) std::abort();
    if (!strict && strict.error().Text().rfind("base64: ", 0) != 0) std::abort();
  }
  // A digit's value names it again; every other byte has none.
  for (char c : s) {
    int v = HexValue(c);
    if (v < -1 || v > 15) std::abort();
    char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if ((v >= 0) != (std::string_view("0123456789abcdef").find(lower) != std::string_view::npos)) std::abort();
    if (v >= 0 && "0123456789abcdef"[v] != lower) std::abort();
  }
  return 0;
}
