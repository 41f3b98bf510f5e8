#include "net/sasl.h"

#include <gtest/gtest.h>

namespace ostrel::net {
namespace {

using namespace std::string_literals;

TEST(SASL, PlainAndLoginExchanges) {
  struct Case {
    std::unique_ptr<SASLClient> client;
    std::string mech;
    std::optional<std::string> initial;
    std::vector<std::string> challenges, answers;  // answers to the challenges in order
  };
  Case cases[] = {
      {NewPlainClient("", "ana", "pw"), "PLAIN", "\0ana\0pw"s, {}, {}},
      {NewPlainClient("admin", "ana", "p\xc3\xa1ss"), "PLAIN", "admin\0ana\0p\xc3\xa1ss"s, {}, {}},
      {NewLoginClient("ana@example.com", "pw"), "LOGIN", std::nullopt, {"Username:", "Password:"},
       {"ana@example.com", "pw"}},
      // The prompts' wording does not matter, only their order.
      {NewLoginClient("ana", "pw"), "LOGIN", std::nullopt, {"User Name\0"s, "Password\0"s}, {"ana", "pw"}},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.mech);
    auto start = tc.client->Start();
    ASSERT_TRUE(start);
    EXPECT_EQ(start->first, tc.mech);
    EXPECT_EQ(start->second, tc.initial);
    for (size_t i = 0; i < tc.challenges.size(); ++i) {
      auto a = tc.client->Next(tc.challenges[i]);
      ASSERT_TRUE(a) << a.error().Text();
      EXPECT_EQ(*a, tc.answers[i]);
    }
    // A challenge beyond the mechanism's steps is refused, naming it.
    auto extra = tc.client->Next("more?");
    ASSERT_FALSE(extra);
    EXPECT_EQ(extra.error().Text(), "sasl: unexpected server challenge for " + tc.mech);
  }
}

}  // namespace
}  // namespace ostrel::net
