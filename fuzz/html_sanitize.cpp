// Arbitrary HTML through both sanitiser policies: sanitising the output
// again must change nothing, and no output may hold a script element.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mime/html_sanitize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  for (const ostrel::mime::Policy* pol : {&ostrel::mime::viewerPolicy(), &ostrel::mime::quotingPolicy()}) {
    std::string once = ostrel::mime::sanitizeHTML(*pol, in);
    std::string twice = ostrel::mime::sanitizeHTML(*pol, once);
    if (once != twice) {
      std::fprintf(stderr, "not a fixed point (viewer=%d)\nonce:  %s\ntwice: %s\n", pol->viewer, once.c_str(),
                   twice.c_str());
      std::abort();
    }
    if (once.find("<script") != std::string::npos) std::abort();
  }
  return 0;
}
