/*
 * Checks two ways of reading message IDs. ParseMsgID and ParseMsgIDList hold to the grammar and
 * refuse the whole text on one stray word, while FindMsgIDs salvages what it can and returns an
 * empty list when nothing fits. Results come without their angle brackets.
 */
#include "base/msgid.h"

#include <gtest/gtest.h>

namespace ostrel::base {
namespace {

TEST(MsgID, Strict) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"<abc.123@example.com>", "abc.123@example.com"},
      {"  (comment) <a@b> (another)\r\n ", "a@b"},
      {"<\"quoted id\"@example.com>", "\"quoted id\"@example.com"},
      {"<a@[192.0.2.1]>", "a@[192.0.2.1]"},
      {"<ñ@example.es>", "ñ@example.es"},
      {"<abc>", nullptr},
      {"abc@example.com", nullptr},
      {"<a@b> <c@d>", nullptr},
      {"<a..b@c>", nullptr},
      {"<a@b", nullptr},
      {"<a b@c>", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto got = ParseMsgID(c.in);
    if (!c.want) {
      EXPECT_FALSE(got) << c.in;
    } else {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
}

TEST(MsgID, Lists) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ParseMsgIDList("<a@b> <c@d>\r\n\t<e@f>").value(), (V{"a@b", "c@d", "e@f"}));
  EXPECT_EQ(ParseMsgIDList("<a@b>(x)<c@d>").value(), (V{"a@b", "c@d"}));
  // Blank input is a valid list with no entries, unlike in ParseMsgID, which refuses an empty
  // text.
  EXPECT_EQ(ParseMsgIDList("  ").value(), V{});
  EXPECT_FALSE(ParseMsgIDList("<a@b> stray <c@d>"));
  EXPECT_FALSE(ParseMsgIDList("<a@b>, <c@d>"));

  EXPECT_EQ(FindMsgIDs("<a@b> stray <c@d>"), (V{"a@b", "c@d"}));
  // Brackets are enough here even without an @, though the strict parser refuses this same text.
  EXPECT_EQ(FindMsgIDs("<abc>"), V{"abc"});
  EXPECT_EQ(FindMsgIDs("<<a@b>>"), V{"a@b"});
  EXPECT_EQ(FindMsgIDs("<a b@c>"), V{"b@c"});  // no bracketed match: pieces
  // No bracket pair closes, so the text is taken in pieces: the comma and the open bracket are
  // trimmed off, and "e" is dropped for having no @.
  EXPECT_EQ(FindMsgIDs("a@b, <c@d, e"), (V{"a@b", "c@d"}));
  EXPECT_EQ(FindMsgIDs("abc"), V{});
  EXPECT_EQ(FindMsgIDs(""), V{});
}

}  // namespace
}  // namespace ostrel::base
