#include "base/strings.h"

#include <gtest/gtest.h>

namespace ostrel::base {
namespace {

TEST(Strings, TrimUsesUnicodeWhiteSpace) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  hola \t\n", "hola"},
      {"\u00a0\u2003texto\u3000", "texto"},  // no-break, em and ideographic spaces
      {"\u200bcero\u200b", "\u200bcero\u200b"},  // U+200B is not White_Space
      {"\ufeffbom", "\ufeffbom"},
      {"   ", ""},
      {"\xff x \xff", "\xff x \xff"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(Strings, CaseMappingAndFolding) {

  EXPECT_EQ(ToLower("ÁRBOL ÑANDÚ"), "árbol ñandú");
  EXPECT_EQ(ToUpper("straße"), "STRAßE");  // simple mapping: ß stays
  EXPECT_TRUE(EqualFold("Straße", "STRAßE"));
  EXPECT_TRUE(EqualFold("ΣΊΣΥΦΟΣ", "σίσυφος"));
  EXPECT_FALSE(EqualFold("abc", "abd"));
  EXPECT_EQ(ToLower("A\xff" "B"), "a\xff" "b");  // invalid bytes kept
  EXPECT_TRUE(EqualFoldASCII("INBOX", "inbox"));
  EXPECT_FALSE(EqualFoldASCII("İNBOX", "inbox"));
}

TEST(Strings, ClassesAndCounting) {
  EXPECT_TRUE(IsLetter(U'ñ'));
  EXPECT_TRUE(IsLetter(U'漢'));
  EXPECT_FALSE(IsLetter(U'1'));
  EXPECT_TRUE(IsNumber(U'½'));
  EXPECT_TRUE(IsDigit(U'٣'));
  EXPECT_FALSE(IsDigit(U'½'));
  EXPECT_TRUE(IsSpace(U'\u2028'));
  EXPECT_FALSE(IsSpace(U'\u200b'));
  EXPECT_EQ(RuneCount("año😀"), 4u);
  EXPECT_EQ(RuneCount("a\xff" "b"), 3u);
}

TEST(Strings, UTF8Repair) {
  struct Case {
    std::string in, replaced, dropped;
    bool valid;
  } cases[] = {
      {"plain", "plain", "plain", true},
      {"a\xff\xfe" "b", "a\uFFFD" "b", "ab", false},
      {"\xc3", "\uFFFD", "", false},                      // truncated
      {"\xc0\xaf", "\uFFFD", "", false},                  // overlong
      {"\xed\xa0\x80x", "\uFFFDx", "x", false},           // surrogate
      {"\xf4\x90\x80\x80", "\uFFFD", "", false},          // past U+10FFFF
      {"ok \xe2\x82\xac", "ok €", "ok €", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidUTF8(c.in), c.valid);
    EXPECT_EQ(ToValidUTF8(c.in), c.replaced);
    EXPECT_EQ(ToValidUTF8(c.in, true), c.dropped);
  }
  EXPECT_EQ(EncodeRune(0xD800), "\uFFFD");
  EXPECT_EQ(FromUTF32(ToUTF32("año😀")), "año😀");
  // the same cases after ASCII runs of every length the eight-byte steps meet
  for (size_t k = 1; k < 18; ++k) {
    std::string lead(k, 'a');
    for (const auto& c : cases) EXPECT_EQ(ValidUTF8(lead + c.in + lead), c.valid) << k << " " << c.in;
    EXPECT_FALSE(ValidUTF8(lead + "\xc3")) << k;
  }
}

TEST(Strings, SplitFieldsJoin) {
  auto f = Fields(" uno\u00a0 dos\ttres ");
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[1], "dos");
  auto s = Split("a,,b", ",");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[1], "");
  EXPECT_EQ(Join({"a", "b"}, ", "), "a, b");
  EXPECT_EQ(ReplaceAll("aXbXc", "X", "--"), "a--b--c");
  EXPECT_EQ(TrimASCII("\r\n x \t"), "x");
}

}  // namespace
}  // namespace ostrel::base
