// Arbitrary HTML made into a viewer page: no crash, no hang, and a page
// whose size stays proportional to the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mime/html_viewer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<ostrel::mime::Part> parts(1);
  parts[0].ContentID = "img@x";
  parts[0].ContentType = "image/png";
  parts[0].Data = "\x89PNG";
  bool flag = size > 0 && (data[0] & 1);
  ostrel::mime::PreparedPage page = ostrel::mime::PrepareHTML(in, parts, flag, !flag, true);
  // Escaping grows text at most fivefold; implied table and formatting
  // elements add tags. Far past that is a runaway tree.
  size_t bound = (1 << 20) + 64 * size;
  if (page.Page.size() > bound) {
    std::fprintf(stderr, "page of %zu bytes for %zu bytes of input\n", page.Page.size(), size);
    std::abort();
  }
  if (page.Page.rfind("<!DOCTYPE html>", 0) != 0) std::abort();
  return 0;
}
