#include "net/dns.h"

#include <gtest/gtest.h>

namespace ostrel::net {
namespace {

// Only what needs no outside resolver: the answers themselves come from the
// system and are stood in for by the logo finder's tests.
TEST(LookupTXT, RefusedBeforeAnyQuery) {
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  auto r = LookupTXT(ctx, "default._bimi.example.org");
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled)) << r.error().Text();
  for (std::string name : {std::string(), std::string(254, 'a'), std::string("a\0b", 3)}) {
    r = LookupTXT(base::Context(), name);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find("bad name"), std::string::npos) << r.error().Text();
  }
}

}  // namespace
}  // namespace ostrel::net
