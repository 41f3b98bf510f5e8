// Arbitrary HTML through both sanitiser policies: sanitising the output
// again must change nothing, and the output read as HTML may hold only
// allowed elements and no event handler.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mime/html_sanitize.h"
#include "mime/html_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel::mime;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  for (const Policy* pol : {&viewerPolicy(), &quotingPolicy()}) {
    std::string once = sanitizeHTML(*pol, in);
    std::string twice = sanitizeHTML(*pol, once);
    if (once != twice) {
      std::fprintf(stderr, "not a fixed point (viewer=%d)\nonce:  %s\ntwice: %s\n", pol->viewer, once.c_str(),
                   twice.c_str());
      std::abort();
    }
    Document doc = parseHTML(once);
    walkElements(doc.Root(), [&](Node* el) {
      bool ok = pol->elements.count(el->tag) || el->tag == "html" || el->tag == "head" || el->tag == "body" ||
                el->tag == "tbody";
      for (const HTMLAttr& a : el->attrs) {
        if (a.name.rfind("on", 0) == 0) ok = false;
      }
      if (!ok) {
        std::fprintf(stderr, "kept <%s> (viewer=%d): %s\n", el->tag.c_str(), pol->viewer, once.c_str());
        std::abort();
      }
    });
  }
  return 0;
}
