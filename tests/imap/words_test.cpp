/*
 * Checks that encoded words in header text become UTF-8, and separates malformed words, which stay
 * as written, from well-formed ones that cannot be converted, which are errors.
 */
#include "imap/words.h"

#include <gtest/gtest.h>

namespace ostrel::imap {
namespace {

TEST(DecodeWordsUTF8, WordsAndPlainText) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Space between two adjacent encoded words is dropped, but space next to plain text stays.
  const Case cases[] = {
      {"plain subject", "plain subject"},
      {"=?utf-8?q?caf=C3=A9_con_leche?=", "café con leche"},
      {"=?UTF-8?B?w7FhbmR1?=", "ñandu"},
      {"Re: =?utf-8?q?a?= =?utf-8?q?b?= end", "Re: ab end"},
      {"=?us-ascii?Q?hello?= world", "hello world"},
      {"=?utf-8*es?q?hola?=", "hola"},
      {"not =? a word", "not =? a word"},
      {"=?utf-8?x?what?=", "=?utf-8?x?what?="},
      {"=?iso-8859-1?q?caf=E9?=", "café"},
      {"=?ISO-8859-1?B?qUFi?=", "©Ab"},
      {"=?utf-8?b?0JvQ?= =?utf-8?b?sA==?=", "Ла"},  // one character over two words
      {"=?utf-8?b?***?=", "=?utf-8?b?***?="},        // malformed: kept as written
  };
  for (const Case& tc : cases) {
    auto r = DecodeWordsUTF8(tc.in);
    ASSERT_TRUE(r) << tc.in << ": " << r.error().Text();
    EXPECT_EQ(*r, tc.want) << tc.in;
  }
  // An unsupported charset fails, as does byte FF, which never occurs in UTF-8, even after a good
  // word.
  for (const char* bad : {"=?koi8-r?q?=E1?=", "=?utf-8?q?=FF?=", "=?utf-8?q?a?= =?utf-8?q?=FF?="}) {
    EXPECT_FALSE(DecodeWordsUTF8(bad)) << bad;
  }
}

}  // namespace
}  // namespace ostrel::imap
