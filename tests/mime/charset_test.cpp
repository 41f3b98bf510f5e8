/*
 * Checks how text in a declared, wrong or unknown charset becomes UTF-8 and how transfer encodings
 * are undone. convertCharset and decodeQP are strict and can report failure, while toUTF8 and
 * decodeTransfer return text for each input here, falling back to a guess or keeping what cannot
 * be decoded.
 */
#include "mime/charset.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "mime/transfer.h"

namespace ostrel::mime {
namespace {

// Labels are trimmed and matched in any letter case. The results are WHATWG names, so a label can
// lead to a wider charset: latin1 gives windows-1252 and gb2312 gives gbk. An empty result means
// unknown.
TEST(Charset, LabelsResolve) {
  struct Case {
    const char* label;
    const char* want;
  } cases[] = {
      {"UTF-8", "utf-8"}, {" utf8 ", "utf-8"}, {"ISO-8859-1", "windows-1252"}, {"latin1", "windows-1252"},
      {"ks_c_5601-1987", "euc-kr"}, {"Shift_JIS", "shift_jis"}, {"x-sjis", "shift_jis"}, {"gb2312", "gbk"},
      {"csISOLatin2", "iso-8859-2"}, {"isolatin2", "iso-8859-2"}, {"csUTF8", "utf-8"}, {"UTF8", "utf-8"},
      {"iso-8859-9", "windows-1254"}, {"tis-620", "windows-874"}, {"x-unknown", ""}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(charsetName(c.label), c.want) << c.label;
}

TEST(Charset, Convert) {
  struct Case {
    const char* label;
    std::string in;
    const char* want;
  } cases[] = {
      {"windows-1252", "\x80\x81\x9F\xE9", "€\xC2\x81Ÿé"},  // WHATWG keeps 0x81 as U+0081
      {"iso-8859-1", "\x93hi\x94", "“hi”"},                // Latin-1 labels read as Windows-1252
      {"iso-8859-2", "\xB1", "ą"},
      {"iso-8859-15", "\xA4", "€"},
      {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {"shift_jis", "\x93\xFA\x96\x7B", "日本"},
      {"euc-jp", "\xC6\xFC\xCB\xDC", "日本"},
      {"iso-2022-jp", "\x1B$BF|K\\\x1B(B", "日本"},
      {"gb2312", "\xD6\xD0\xCE\xC4", "中文"},
      {"big5", "\xA4\xA4\xA4\xE5", "中文"},
      {"ks_c_5601-1987", "\xC7\xD1\xB1\xDB", "한글"},
      {"utf-16le", std::string("h\0i\0", 4), "hi"},
      {"utf-16", std::string("\xFE\xFF\0h\0i", 6), "hi"},
      {"windows-1251", "\xCF\xF0\xE8", "При"},
      {"iso-8859-8", "\xFF", "\xEF\xBF\xBD"},  // unassigned: U+FFFD, not U+001A
  };
  for (const auto& c : cases) {
    auto got = convertCharset(c.in, c.label);
    ASSERT_TRUE(got) << c.label << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.label;
  }
  // UTF-7 and ISO-2022-KR are refused just like an unknown label, although both are real charsets.
  EXPECT_FALSE(convertCharset("x", "x-unknown"));
  EXPECT_FALSE(convertCharset("+ADw-script", "utf-7"));
  EXPECT_FALSE(convertCharset("x", "iso-2022-kr"));
}

TEST(Charset, ToUTF8Fallbacks) {
  // Literals such as "\xF1" "a" are split because a is a hex digit and would be read into the
  // escape.
  struct Case {
    const char* name;
    std::string in;
    const char* label;
    bool html;
    const char* want;
  } cases[] = {
      {"utf-8 label, Latin-1 bytes", "Espa\xF1" "a", "utf-8", false, "España"},
      {"unknown label, valid utf-8", "Espa\xC3\xB1" "a", "x-unknown", false, "España"},
      {"unknown label, cp1252", "Espa\xF1" "a", "x-unknown", false, "España"},
      {"no label, cp1252", "\x93q\x94", "", false, "“q”"},
      {"bom dropped", "\xEF\xBB\xBFhola", "utf-8", false, "hola"},
      {"bom dropped, no label", "\xEF\xBB\xBFhola", "", true, "hola"},
      {"declared charset", "\xE9t\xE9", " ISO-8859-1 ", false, "été"},
      {"html meta shift_jis", "<html><head><meta charset=\"Shift_JIS\"></head><body>\x93\xFA\x96\x7B</body>", "",
       true, "<html><head><meta charset=\"Shift_JIS\"></head><body>日本</body>"},
      {"html http-equiv", "<meta http-equiv=Content-Type content='text/html; charset=koi8-r'>\xF0", "", true,
       "<meta http-equiv=Content-Type content='text/html; charset=koi8-r'>П"},
      {"html meta iso-8859-1", "<meta charset=iso-8859-1><p>\x80</p>", "", true, "<meta charset=iso-8859-1><p>€</p>"},
      {"html meta inside comment ignored", "<!-- <meta charset=koi8-r> --><p>\xE9</p>", "", true,
       "<!-- <meta charset=koi8-r> --><p>é</p>"},
      {"html content without pragma ignored", "<meta content='text/html; charset=koi8-r'>\xE9", "", true,
       "<meta content='text/html; charset=koi8-r'>é"},
      {"not html: meta ignored", "<meta charset=koi8-r>\xF0", "", false, "<meta charset=koi8-r>ð"},
  };
  // Bytes that are not valid UTF-8 are read as Windows-1252 even under a utf-8 label. With an
  // unknown label, valid UTF-8 is kept. A meta tag counts only when the html flag is set, outside
  // comments, and its content attribute only together with http-equiv.
  for (const auto& c : cases) {
    std::string got = toUTF8(c.in, c.label, c.html);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_TRUE(base::ValidUTF8(got)) << c.name;
  }
}

TEST(Charset, Sniff) {
  EXPECT_EQ(sniffHTMLCharset("\xFE\xFF"), "utf-16be");
  // With no tag or byte order mark, pure ASCII is reported as windows-1252; utf-8 needs non-ASCII
  // bytes to show it.
  EXPECT_EQ(sniffHTMLCharset("<p>plain</p>"), "windows-1252");
  // valid UTF-8 in the first 1024 bytes even when a later byte is not
  std::string s = "<p>ñ</p>" + std::string(1100, 'a') + "\xE9";
  EXPECT_EQ(sniffHTMLCharset(s), "utf-8");
  // a character cut at byte 1024 does not spoil the test
  std::string cut = std::string(1023, 'a') + "ñ\xE9";
  // The limit falls between the two bytes of ñ. The half character is ignored and only ASCII is
  // left, hence windows-1252.
  EXPECT_EQ(sniffHTMLCharset(cut), "windows-1252");
  std::string cut2 = "ñ" + std::string(1020, 'a') + "ñ\xE9";
  // 2 + 1020 + 2 bytes fill the 1024 exactly, so the stray byte is outside and the characters
  // inside show UTF-8.
  EXPECT_EQ(sniffHTMLCharset(cut2), "utf-8");
  // A tag that can be read byte by byte cannot be in UTF-16, so this label is taken as utf-8.
  EXPECT_EQ(sniffHTMLCharset("<meta charset=utf-16le>"), "utf-8");
}

// Damaged base64 is read by skipping foreign characters and "=". In "aG9sYQ=x" the rest YQx holds
// 18 bits, which give the bytes 97 ('a') and 12 (\f). In "aG9sY" the fifth character has only 6
// bits, too few for a byte, so "hol" is left.
TEST(Transfer, Decode) {
  struct Case {
    const char* enc;
    std::string in;
    std::string want;
  } cases[] = {
      {"base64", "aG9sYQ==", "hola"},
      {"BASE64 ", "aG9s\r\nYQ==\r\n", "hola"},
      {"base64", "aG9s YQ =="},
      {"base64", "aG9s*YQ==", "hola"},
      {"base64", "aG9sYQ", "hola"},      // no padding: lenient path
      {"base64", "aG9sYQ=x", "hola\f"},
      {"base64", "aG9sYWE", "holaa"},
      {"base64", "aG9sY", "hol"},         // 4n+1 useful characters
      {"quoted-printable", "caf=C3=A9", "café"},
      {"quoted-printable", "caf=c3=a9", "café"},
      {"quoted-printable", "soft=  \r\nbreak", "softbreak"},
      {"quoted-printable", "soft=\nbreak", "softbreak"},
      {"quoted-printable", "a=zb", "a=zb"},
      {"quoted-printable", "end=", "end"},
      {"quoted-printable", "end=  ", "end"},
      {"quoted-printable", "a\r\nb", "a\r\nb"},
      {"quoted-printable", "pad  \r\nnext \t\nend  ", "pad\r\nnext\nend"},
      {"quoted-printable", "in the middle", "in the middle"},
      {"7bit", "=C3", "=C3"},
      {"x-uuencode", "aG9sYQ==", "aG9sYQ=="},
      {"", "raw", "raw"},
  };
  // The third entry has only two initialisers, so its want starts empty and gets its value here.
  cases[2].want = "hola";
  for (const auto& c : cases) EXPECT_EQ(decodeTransfer(c.enc, c.in), c.want) << c.enc << " " << c.in;
  // decodeQP fails on the same input that decodeTransfer passes through as it stands.
  EXPECT_FALSE(decodeQP("a=zb"));
  EXPECT_FALSE(decodeQP("a long line with a \x01 control"));
  EXPECT_EQ(decodeQP("a line with a lone \r inside  ").value(), "a line with a lone \r inside");
}

// Padding before a line end goes wherever it falls in the reader's blocks of
// eight, and only padding: escaped blanks and blanks before a soft break stay.
TEST(Transfer, QuotedPrintablePaddingAtEveryOffset) {
  // Leads of 0 to 19 characters move the padding through more than two blocks of eight.
  for (size_t k = 0; k < 20; ++k) {
    std::string lead(k, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {lead + " \t \r\nnext", lead + "\r\nnext"},
        {lead + "  \nnext  ", lead + "\nnext"},
        {lead + " =20 \r\n", lead + "  \r\n"},
        {lead + "  =\r\nmore", lead + "  more"},
        {lead + "=C3=A9  tail  \r\n", lead + "\xC3\xA9  tail\r\n"},
        {lead + " a b c d e f g h\r\n", lead + " a b c d e f g h\r\n"},
    };
    for (const auto& [in, want] : cases) {
      auto got = decodeQP(in);
      ASSERT_TRUE(got) << in;
      EXPECT_EQ(*got, want) << in;
    }
  }
}

}  // namespace
}  // namespace ostrel::mime
