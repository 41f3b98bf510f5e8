#include "base/encoded_words.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/strings.h"

namespace ostrel::base {
namespace {

// A hook that knows one charset, "x", whose bytes must be lower-case letters
// or blanks, and marks what it converts, repairs and passes outside words.
WordCharsets probe(bool repair) {
  WordCharsets cs;
  cs.Convert = [](std::string_view charset, std::string_view bytes) -> Result<std::string> {
    if (charset != "x") return Fail(Errorf("unknown %q", charset));
    for (char c : bytes) {
      if (c != ' ' && (c < 'a' || c > 'z')) return Fail(Errorf("bad bytes %q", bytes));
    }
    return "[" + std::string(bytes) + "]";
  };
  if (repair) cs.Repair = [](std::string_view, std::string_view bytes) { return "{" + std::string(bytes) + "}"; };
  cs.Outside = [](std::string_view text) { return ToUpperASCII(text); };
  return cs;
}

TEST(EncodedWords, SplitJoinAndRepair) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"plain", "PLAIN"},
      {"=?x?q?ab?=", "[ab]"},
      {"=?X*es?B?YWI=?=", "[ab]"},                           // charset case and language suffix
      {"=?x?q?a_b?= c =?x?q?d?=", "[a b] C [d]"},            // text between words stays
      {"=?x?q?ab?= \r\n =?x?b?Y2Q=?=", "[abcd]"},            // adjacent words join into one run
      {"=?x?q?ab?= =?x?q?C?=", "[ab]{C}"},                   // the run fails: word by word
      {"=?x?q?ab?= =?y?q?cd?= =?x?q?e?=", "[ab]{cd}[e]"},    // another charset breaks the run
      {"=?x?q?a?= =?x?q?b=ZZ?= =?x?q?c?=", "[a] =?X?Q?B=ZZ?= [c]"},  // a malformed word stays
      {"=?x?b?YW Jj?=", "=?X?B?YW JJ?="},
      {"=?x?q?a\r\nb?=", "=?X?Q?A\r\nB?="},
      {"=?x?z?ab?=", "=?X?Z?AB?="},
      {"=?x?q?ab?", "=?X?Q?AB?"},
      {"=??q?ab?=", "=??Q?AB?="},
      {"a=?x?q?b?=c", "A[b]C"},
  };
  auto cs = probe(true);
  for (const auto& c : cases) {
    auto got = DecodeEncodedWords(c.in, cs);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(EncodedWords, RefusalWithoutRepairFailsTheValue) {
  auto cs = probe(false);
  cs.Outside = nullptr;
  EXPECT_EQ(DecodeEncodedWords("a =?x?q?b?= c", cs).value(), "a [b] c");
  auto got = DecodeEncodedWords("=?x?q?ab?= =?x?q?C?=", cs);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "bad bytes \"C\"");
  got = DecodeEncodedWords("ok =?y?q?a?=", cs);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "unknown \"y\"");
}

}  // namespace
}  // namespace ostrel::base
