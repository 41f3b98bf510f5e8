// Content-rule lists come from the network: the compiler and the matcher
// meet whatever a list holds. Input: a URL on the first line, then the list.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/core/content_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string_view url = nl == std::string_view::npos ? in : in.substr(0, nl);
  std::string_view json = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  auto rules = ostrel::ui::ContentRules::Compile("fuzz", json);
  if (!rules) return 0;
  using ostrel::ui::ResourceType;
  for (ResourceType t : {ResourceType::Image, ResourceType::Document, ResourceType::Script}) {
    (void)(*rules)->Match({url, "example.com", t, true});
    (void)(*rules)->Match({url, "", t, false});
  }
  (void)(*rules)->StyleSheet(url, "mail.example.com");
  return 0;
}
