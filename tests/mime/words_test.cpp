/*
 * Checks decoding and encoding of MIME encoded words. The decoding table covers charsets,
 * malformed words and characters split between words, and requires valid UTF-8 for each row; two
 * long inputs cover words that are not closed. The encoding test feeds its output back into
 * DecodeWords and bounds the length of each encoded word.
 */
#include "mime/words.h"

#include <gtest/gtest.h>

#include "base/strings.h"

namespace ostrel::mime {
namespace {

TEST(DecodeWords, Table) {
  // Bytes of adjacent words in one charset are joined before conversion. In the base64 pair the
  // first word gives D0 9B D0 and the second B0, which together make two Cyrillic letters;
  // converted one by one, the middle character would be lost.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"=?utf-8?q?caf=C3=A9_con_leche?=", "café con leche"},
      {"=?UTF-8?Q?caf=c3=a9?=", "café"},
      {"=?utf-8?b?Y2Fmw6k=?=", "café"},
      {"=?utf-8?q?a?= =?utf-8?q?b?=", "ab"},
      {"=?utf-8?q?a?=\r\n =?utf-8?q?b?=", "ab"},
      {"=?utf-8?q?a?= x =?utf-8?q?b?=", "a x b"},
      {"Re: =?utf-8?q?hola?= mundo", "Re: hola mundo"},
      {"=?iso-8859-1?q?=E9t=E9?=", "été"},
      {"=?iso-8859-15?q?=A4?=", "€"},
      {"=?windows-1252?q?=80?=", "€"},
      {"=?koi8-r?b?8NLJ18XU?=", "Привет"},
      {"=?x-unknown?q?=C3=A9?=", "é"},  // unknown charset holding UTF-8
      {"=?x-unknown?q?=E9?=", "é"},     // unknown charset, Windows-1252 byte
      {"=?utf-8*es?q?hola?=", "hola"},  // RFC 2231 language
      {"=?utf-8?q?bad=ZZ?=", "=?utf-8?q?bad=ZZ?="},
      {"=?utf-8?b?!!!?=", "=?utf-8?b?!!!?="},
      {"=?utf-8?x?abc?=", "=?utf-8?x?abc?="},
      {"=?utf-8?q?unclosed", "=?utf-8?q?unclosed"},
      {"=?", "=?"},
      {"a=?utf-8?q?b?=c", "abc"},
      {"caf\xE9", "café"},  // raw Windows-1252 outside words
      {"caf\xE9 =?utf-8?q?caf=C3=A9?=", "café café"},
      {"=?utf-8?q?=FF?=", "ÿ"},  // invalid UTF-8 inside a word: Windows-1252
      // a character split across adjacent words of one charset
      {"=?utf-8?b?0JvQ?= =?utf-8?b?sA==?=", "Ла"},
      {"=?utf-8?q?caf=C3?= =?utf-8?q?=A9?=", "café"},
      {"=?UTF-8?q?caf=C3?=\r\n =?utf-8?Q?=A9?= ok", "café ok"},
      // a word of another charset, or a broken one, spoils only itself
      {"=?utf-8?q?caf=C3?= =?iso-8859-1?q?=E9?=", "cafÃé"},
      {"=?utf-8?q?a?= =?utf-8?q?=FF?= =?utf-8?q?=C3=A9?=", "aÿé"},
      {"=?utf-8?q?a?= =?utf-8?q?=ZZ?= =?utf-8?q?b?=", "a =?utf-8?q?=ZZ?= b"},
  };
  for (const auto& c : cases) {
    std::string got = DecodeWords(c.in);
    EXPECT_EQ(got, c.want) << "in: " << c.in;
    EXPECT_TRUE(base::ValidUTF8(got)) << c.in;
  }
}

TEST(DecodeWords, ManyUnclosedWordsStayAsWritten) {
  std::string v;
  while (v.size() < 300000) v += "=?a?q?x";
  // Closes the last of 42858 seven-byte pieces. The input is then 300008 bytes and the result
  // 300000, since nine bytes become one.
  v += "?=";
  EXPECT_EQ(DecodeWords(v).size(), v.size() - 8);  // only the last word decodes: "=?a?q?x?=" is "x"
  // Nothing here is closed, so the text must come back byte for byte.
  std::string open;
  while (open.size() < 300000) open += "=?utf-8?q?";
  EXPECT_EQ(DecodeWords(open), open);
}

TEST(EncodeWords, RoundTripsAndBoundsWordLength) {
  const char* texts[] = {
      "Plain ascii stays",
      "José Pérez",
      "Niño, \"quoted\" (and) more: ñ",
      "日本語のテキストは長くても単語ごとに分割されるべきですね、本当に長い長い件名",
      "emoji 😀 mixed with a much longer ascii tail that needs to be split over words",
  };
  for (auto enc : {WordEncoding::Q, WordEncoding::B}) {
    for (const char* t : texts) {
      std::string e = EncodeWords(t, enc);
      EXPECT_EQ(DecodeWords(e), t) << e;
      // An encoded word holds no blank, so splitting at blanks keeps each one whole.
      for (auto w : base::Split(e, " ")) {
        if (w.substr(0, 2) == "=?") {
          // RFC 2047 limits an encoded word to 75 characters, charset, encoding and delimiters
          // included.
          EXPECT_LE(w.size(), 75u) << w;
        }
      }
    }
  }
  EXPECT_EQ(EncodeWords("Plain ascii stays"), "Plain ascii stays");
  EXPECT_EQ(EncodeWords("é"), "=?utf-8?q?=C3=A9?=");
  EXPECT_EQ(EncodeWords("a b", WordEncoding::Q), "a b");
  // Inside a Q word a blank is written as an underscore; a raw blank would end the word.
  EXPECT_EQ(EncodeWords("é b", WordEncoding::Q), "=?utf-8?q?=C3=A9_b?=");
  // The two UTF-8 bytes C3 A9 fill two thirds of a base64 group, hence the single padding sign.
  EXPECT_EQ(EncodeWords("é", WordEncoding::B), "=?utf-8?b?w6k=?=");
}

}  // namespace
}  // namespace ostrel::mime
