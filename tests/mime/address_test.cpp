/*
 * Tests reading and writing mail addresses. Each list goes through both ParseAddressList, which
 * also recovers what it can from malformed text, and the strict parser, which accepts or refuses
 * the text as a whole. The second table checks the four written forms of an address and parses two
 * of them again, tying writing and reading together. The remaining tests cover validEmail, which
 * decides where that round trip is expected, and the JSON form of a list.
 */
#include "mime/address.h"

#include <gtest/gtest.h>

namespace ostrel::mime {

// Lets GoogleTest print an address when a comparison fails. The call is found through the
// namespace of Address, so it must stay outside the unnamed namespace below.
void PrintTo(const Address& a, std::ostream* os) { *os << "{" << a.Name << "|" << a.Email << "}"; }

namespace {

using List = std::vector<Address>;

TEST(ParseAddressList, Table) {
  struct Case {
    const char* name;
    const char* in;
    // What ParseAddressList returns, whichever of the two readings produced it. An empty list
    // alone does not mean refusal: the empty text and the empty group are valid.
    List want;
    bool strict;  // the strict parser accepts the text
  } cases[] = {
      {"empty", "", {}, true},
      {"bare", "ana@example.com", {{"", "ana@example.com"}}, true},
      {"named", "Ana Pérez <ana@example.com>", {{"Ana Pérez", "ana@example.com"}}, true},
      {"quoted comma", "\"Pérez, Ana\" <ana@example.com>, bo@example.com",
       {{"Pérez, Ana", "ana@example.com"}, {"", "bo@example.com"}}, true},
      {"comment comma", "ana@example.com (Ana, jefa), bo@example.com",
       {{"Ana, jefa", "ana@example.com"}, {"", "bo@example.com"}}, true},
      {"group", "Equipo: ana@example.com, Bo <bo@example.com>;",
       {{"", "ana@example.com"}, {"Bo", "bo@example.com"}}, true},
      {"empty group", "undisclosed-recipients:;", {}, true},
      {"encoded name", "=?utf-8?q?Jos=C3=A9?= <jose@example.com>", {{"José", "jose@example.com"}}, true},
      {"adjacent encoded words", "=?utf-8?q?Jos=C3=A9?= =?utf-8?q?_P=C3=A9rez?= <j@example.com>",
       {{"José Pérez", "j@example.com"}}, true},
      {"unknown charset cp1252", "=?x-unknown?q?Jos=E9?= <jose@example.com>", {{"José", "jose@example.com"}}, true},
      {"quoted encoded word", "\"=?utf-8?q?Jos=C3=A9?=\" <jose@example.com>", {{"José", "jose@example.com"}}, true},
      {"name equals email", "\"ana@example.com\" <ana@example.com>", {{"", "ana@example.com"}}, true},
      {"single quotes", "'Ana' <ana@example.com>", {{"Ana", "ana@example.com"}}, true},
      {"domain literal", "x@[192.0.2.1]", {{"", "x@[192.0.2.1]"}}, true},
      {"obs phrase dot", "John Q. Public <jqp@example.com>", {{"John Q. Public", "jqp@example.com"}}, true},
      {"obs route", "<@relay.example:ana@example.com>", {{"", "ana@example.com"}}, true},
      {"utf-8 local part", "josé@example.es", {{"", "josé@example.es"}}, true},
      {"empty elements", "a@example.com,, b@example.com,", {{"", "a@example.com"}, {"", "b@example.com"}}, true},
      // a quoted local part stays quoted when its text needs the quotes
      {"quoted local part", "\"a b\"@example.org, c@example.com", {{"", "\"a b\"@example.org"}, {"", "c@example.com"}},
       true},
      {"quoted local part in brackets", "<\"John Smith\"@example.com>", {{"", "\"John Smith\"@example.com"}}, true},
      {"quoted local part with escape", "Ann <\"ann.o\\\"x\"@example.org>", {{"Ann", "\"ann.o\\\"x\"@example.org"}},
       true},
      {"needless quotes go", "\"ana\"@example.com", {{"", "ana@example.com"}}, true},
      // not a dot-atom without its quotes: an at sign, a parenthesis, a backslash, a doubled dot
      {"quoted at sign", "\"a@b\"@example.org", {{"", "\"a@b\"@example.org"}}, true},
      {"quoted parentheses", "\"a(b)\"@example.org", {{"", "\"a(b)\"@example.org"}}, true},
      {"quoted backslash", "\"a\\\\b\"@example.org", {{"", "\"a\\\\b\"@example.org"}}, true},
      {"quoted doubled dot", "\"a..b\"@example.org", {{"", "\"a..b\"@example.org"}}, true},
      {"quoted and dotted words", "\"a b\".c@example.com, d@example.com", {{"", "d@example.com"}}, true},
      {"bare blank in quoted mix", "\"a\" b@example.com, d@example.com", {{"", "d@example.com"}}, false},
      // the strict grammar refuses these; the lenient reading recovers the rest
      {"bare word", "Ana ana@example.com, bo@example.com", {{"", "bo@example.com"}}, false},
      {"unbalanced quote", "bo@example.com, \"Ana <ana@example.com>",
       {{"", "bo@example.com"}, {"Ana", "ana@example.com"}}, false},
      {"semicolons", "a@example.com; b@example.com", {{"", "a@example.com"}, {"", "b@example.com"}}, false},
      {"mailto", "mailto:ana@example.com", {{"", "ana@example.com"}}, false},
      {"no at", "nobody", {}, false},
      {"blank inside brackets", "Ana <ana @example.com>, bo@example.com", {{"", "bo@example.com"}}, false},
      {"unclosed bracket swallows the rest", "Ana <ana@example.com, bo@example.com", {}, false},
      {"lenient name decoded", "=?utf-8?q?Jos=C3=A9?= <jose@example.com> junk, x",
       {{"José", "jose@example.com"}}, false},
      {"lenient group name dropped", "Equipo: a@example.com; b@example.com, bad <",
       {{"", "a@example.com"}, {"", "b@example.com"}}, false},
      {"lenient quotes stripped", "\"a@example.com\"", {{"", "a@example.com"}}, false},
      {"unicode junk", "«x» <x@example.com> y", {{"«x»", "x@example.com"}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseAddressList(c.in), c.want) << c.name;
    // Only acceptance is compared here; the addresses themselves are checked through
    // ParseAddressList above.
    EXPECT_EQ(parseAddressListStrict(c.in).has_value(), c.strict) << c.name;
  }
}

// The forms differ in how they treat the name. String quotes it or, when it is not ASCII, encodes
// it; Human writes it bare; Editable quotes it only where needed. So Ana is quoted in String
// alone, while Dr. Who is quoted in Editable as well because of the dot. Display gives the name by
// itself, or the email when there is no name.
TEST(Address, Forms) {
  struct Case {
    Address a;
    const char* string, *display, *human, *editable;
  } cases[] = {
      {{"", "ana@example.com"}, "ana@example.com", "ana@example.com", "ana@example.com", "ana@example.com"},
      {{"Ana", "ana@example.com"}, "\"Ana\" <ana@example.com>", "Ana", "Ana <ana@example.com>",
       "Ana <ana@example.com>"},
      {{"Pérez, Ana", "ana@example.com"}, "=?utf-8?b?UMOpcmV6LCBBbmE=?= <ana@example.com>", "Pérez, Ana",
       "Pérez, Ana <ana@example.com>", "\"Pérez, Ana\" <ana@example.com>"},
      {{"José Pérez", "j@example.com"}, "=?utf-8?q?Jos=C3=A9_P=C3=A9rez?= <j@example.com>", "José Pérez",
       "José Pérez <j@example.com>", "José Pérez <j@example.com>"},
      {{"Say \"hi\" \\ o", "x@example.com"}, "\"Say \\\"hi\\\" \\\\ o\" <x@example.com>", "Say \"hi\" \\ o",
       "Say \"hi\" \\ o <x@example.com>", "\"Say \\\"hi\\\" \\\\ o\" <x@example.com>"},
      {{"x@example.com", "x@example.com"}, "\"x@example.com\" <x@example.com>", "x@example.com", "x@example.com",
       "x@example.com"},
      {{"Dr. Who", "who@example.com"}, "\"Dr. Who\" <who@example.com>", "Dr. Who", "Dr. Who <who@example.com>",
       "\"Dr. Who\" <who@example.com>"},
      // a local part that is no dot-atom is kept with its quotes, and written so
      {{"A", "\"a..b\"@example.com"}, "\"A\" <\"a..b\"@example.com>", "A", "A <\"a..b\"@example.com>",
       "A <\"a..b\"@example.com>"},
      {{"John", "\"John Smith\"@example.com"}, "\"John\" <\"John Smith\"@example.com>", "John",
       "John <\"John Smith\"@example.com>", "John <\"John Smith\"@example.com>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.String(), c.string);
    EXPECT_EQ(c.a.Display(), c.display);
    EXPECT_EQ(c.a.Human(), c.human);
    EXPECT_EQ(c.a.Editable(), c.editable);
    // the editable and header forms read back to the same address
    Address want = c.a;
    if (want.Name == want.Email) want.Name.clear();
    // Text that validEmail refuses is not expected to survive parsing.
    if (validEmail(want.Email)) {
      // Comparing whole lists also catches a name that is split in two: without its quotes, the
      // comma in "Pérez, Ana" would end the first element.
      EXPECT_EQ(ParseAddressList(c.a.Editable()), List{want}) << c.editable;
      EXPECT_EQ(ParseAddressList(c.a.String()), List{want}) << c.string;
    }
  }
}

// A loose check rather than the full grammar: a domain without a dot passes, and so does a second
// at sign. What it keeps out are characters that would break an address list or a header, such as
// commas, semicolons, angle brackets, blanks and line ends, unless a quoted local part may hold
// them.
TEST(Address, ValidEmail) {
  EXPECT_TRUE(validEmail("a@b"));
  // The two bytes are the UTF-8 form of ñ.
  EXPECT_TRUE(validEmail("\xC3\xB1@b.es"));
  EXPECT_TRUE(validEmail("a@b@c"));
  EXPECT_TRUE(validEmail("\"John Smith\"@example.com"));
  // The same at sign, comma and brackets that are refused bare are accepted between quotes.
  EXPECT_TRUE(validEmail("\"a@b, <c>\"@example.org"));
  EXPECT_TRUE(validEmail("\"ann.o\\\"x\"@example.org"));
  // The quoted rows probe where the quotes end. In "a\"@c the backslash escapes the second quote,
  // so the local part is not closed; "a"b"@c has a bare quote in the middle; and ""@c is closed
  // but empty. A line end is refused even inside quotes, and a blank after the at sign is refused
  // whatever the local part is.
  for (const char* bad : {"", "@b", "a@", "ab", "a b@c", "a@b,c", "a@b;", "<a@b>", "a\"@b", "a@b\n", "\"a b@c",
                          "a b\"@c", "\"a\"b\"@c", "\"a\\\"@c", "\"\"@c", "\"a\" b@c", "\"a\nb\"@c", "\"a\"@b c"}) {
    EXPECT_FALSE(validEmail(bad)) << bad;
  }
}

TEST(Address, JSON) {
  List list = {{"Ana", "ana@example.com"}, {"", "bo@example.com"}};
  std::string text = AddressListJSON(list);
  // The comparison is on exact text, so the order of the keys counts, and an empty name is written
  // as "" instead of being left out.
  EXPECT_EQ(text, R"([{"name":"Ana","email":"ana@example.com"},{"name":"","email":"bo@example.com"}])");
  // An empty list is an empty array, not null or empty text.
  EXPECT_EQ(AddressListJSON({}), "[]");
  auto back = ParseAddressListJSON(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, list);
  // The first text is not complete JSON. The second is valid JSON, but its element is a number
  // where an object is needed, and that fails the whole list instead of being skipped.
  EXPECT_FALSE(ParseAddressListJSON("{"));
  EXPECT_FALSE(ParseAddressListJSON("[1]"));
}

}  // namespace
}  // namespace ostrel::mime
