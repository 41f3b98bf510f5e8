/*
 * Checks how errors wrap one another and how the printf-style formatter renders its verbs. Errorf
 * puts an outer error around an inner one with %w; Is then searches that chain by identity, and As
 * searches it for an attached detail by type. Errorf takes %s and %v as well, so its texts follow
 * the same style of format string as Sprintf.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace ostrel::base {
namespace {

const Error ErrSentinel("sentinel");

struct Code {
  int value;
};

TEST(Error, WrapKeepsChainAndIdentity) {
  Error inner = Errorf("read %s: %w", "x", ErrSentinel);
  Error outer = Errorf("select %s: %w", "INBOX", inner);
  EXPECT_EQ(outer.Text(), "select INBOX: read x: sentinel");
  EXPECT_TRUE(Is(outer, ErrSentinel));
  EXPECT_TRUE(Is(outer, inner));
  // %v shows the text but does not wrap
  Error flat = Errorf("flat: %v", ErrSentinel);
  EXPECT_EQ(flat.Text(), "flat: sentinel");
  EXPECT_FALSE(Is(flat, ErrSentinel));
  // same text is not the same error
  EXPECT_FALSE(Is(Error("sentinel"), ErrSentinel));
  // copies keep identity
  Error copy = ErrSentinel;
  EXPECT_TRUE(Is(copy, ErrSentinel));
}

TEST(Error, DetailsAreFoundThroughTheChain) {
  Error coded = Error("refused").WithDetail(Code{42});
  Error outer = Errorf("login: %w", coded);
  ASSERT_NE(As<Code>(outer), nullptr);
  EXPECT_EQ(As<Code>(outer)->value, 42);
  // A type that nobody attached gives a null pointer, so callers must test the result before
  // reading through it.
  EXPECT_EQ(As<int>(outer), nullptr);
  EXPECT_TRUE(Is(outer, coded));
}

TEST(Format, Verbs) {
  struct Case {
    std::string got, want;
  };
  // Argument mismatches show up in the text instead of failing: a missing one gives %!d(MISSING),
  // a spare one %!(EXTRA 1). Precision on %s counts characters, so %.3s keeps the four bytes of
  // "ñan".
  std::vector<Case> cases = {
      {Sprintf("%d items", 3), "3 items"},
      {Sprintf("%5d|%-4d|%03d", 42, 7, 5), "   42|7   |005"},
      {Sprintf("%s and %v", std::string("a"), "b"), "a and b"},
      {Sprintf("%v %v", true, 2.5), "true 2.5"},
      {Sprintf("%q", "a\"b\\c\n\t\r"), "\"a\\\"b\\\\c\\n\\t\\r\""},
      {Sprintf("%q", std::string("caf\xc3\xa9 \xff")), "\"café \\xff\""},
      {Sprintf("%q", "\x01"), "\"\\x01\""},
      {Sprintf("%x %X", 255, 255u), "ff FF"},
      {Sprintf("%.2f%%", 12.345), "12.35%"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("x", 1), "x%!(EXTRA 1)"},
      {Sprintf("%.3s", "ñandú"), "ñan"},
      {Sprintf("%c", 0x00e9), "é"},
      {Sprintf("%d", static_cast<int64_t>(-9000000000)), "-9000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, QuoteNonPrintable) {
  // U+200B has no visible form, so it comes out as an escape, while the emoji below stays as it
  // is.
  EXPECT_EQ(Quote("\u200b"), "\"\\u200b\"");
  EXPECT_EQ(Quote("ok 😀"), "\"ok 😀\"");
  EXPECT_EQ(Quote(""), "\"\"");
}

}  // namespace
}  // namespace ostrel::base
