/*
 * Checks how HTML and plain mail bodies become readable text, using tables of input and expected
 * output. HTMLToText turns markup into text with bullets, quote marks and link addresses. Snippet
 * and SearchText take both a text and an HTML body and give a short line or the searchable text,
 * while Unquote strips quoted replies from plain text. The tests share no state, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "mime/html_text.h"

namespace ostrel::mime {
namespace {

// A link's address is added in parentheses when the link text does not already show it: "the site"
// gains one, while a text that differs just by a final slash does not. An image's alt text stands
// alone, and the mailto, # and javascript rows add nothing.
TEST(HTMLToText, Cases) {
  struct Case {
    const char* html;
    const char* want;
  } cases[] = {
      {"<a href=\"https://example.com\">https://example.com</a>", "https://example.com"},
      {"<a href=\"https://example.com/\">https://example.com</a>", "https://example.com"},
      {"<a href=\"https://example.com/x\">the site</a>", "the site (https://example.com/x)"},
      {"<a href=\"https://example.com/x\"><img src=\"cid:l\" alt=\"Logo\"></a>", "Logo"},
      {"<a href=\"mailto:ana@example.com\">ana@example.com</a>", "ana@example.com"},
      {"<a href=\"#top\">up</a> <a href=\"JavaScript:x()\">run</a>", "up run"},
      {"<p>A <strong>bold</strong> <b>word</b></p>", "A bold word"},
      {"<h1>Title</h1><p>Body</p>", "Title\n\nBody"},
      {"<ul><li>one</li><li>two</li></ul>", "\xE2\x80\xA2 one\n\xE2\x80\xA2 two"},
      {"<ol><li>one</li></ol>", "\xE2\x80\xA2 one"},
      {"x<script>bad()</script><style>p{}</style><title>T</title><svg><text>s</text></svg>y", "xy"},
      {"<div>a   b\n\tc</div><div>d</div>", "a b c\nd"},
      {"line<br>next<br><br><br><br>far", "line\nnext\n\nfar"},
      {"<p>mine</p><blockquote><p>theirs</p><blockquote>older</blockquote></blockquote><p>after</p>",
       "mine\n\n> theirs\n\n>> older\n\nafter"},
      {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc"},
      {"<pre>  keep\n    this</pre>", "keep\n    this"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HTMLToText(c.html), c.want) << c.html;
}

// A line of adjoining > signs disappears, so the blank quoted line between a and b goes, while ">
// >" with its inner space stays.
TEST(HTMLToText, QuoteOnlyLinesDropped) {
  EXPECT_EQ(HTMLToText("<blockquote>a<br><br>b</blockquote>"), "> a\n> b");
  EXPECT_EQ(HTMLToText("<pre>&gt; &gt;\n&gt;&gt;\nx</pre>"), "> >\nx");
}

TEST(Snippet, Cases) {
  std::string longText(250, 'a');
  for (size_t i = 10; i < longText.size(); i += 11) longText[i] = ' ';
  // n counts characters, not bytes, and includes the ellipsis: four ñ with n = 3 give two ñ and
  // the ellipsis. The split literals end a hex escape before a letter such as b, which would
  // otherwise be read as one more hex digit.
  struct Case {
    std::string text, html;
    int n;
    std::string want;
  } cases[] = {
      {"", "<p>Hello <b>there</b></p><p>friend</p>", 200, "Hello there friend"},
      {"<html><body><p>As html</p></body></html>", "", 200, "As html"},
      {"Mine\n\nOn Tue, Mar 5, 2024 at 09:07, Ana wrote:\n> old\n> older", "", 200, "Mine"},
      {"Mine\nOn Tue, Mar 5, 2024 at 09:07, Ana Maria\n Lopez wrote:\n> old", "", 200, "Mine"},
      {"Mine\nEl mar, 5 mar 2024, Ana escribió:\n> old", "", 200, "Mine El mar, 5 mar 2024, Ana escribió:"},
      {"https://example.com/view\n=====\nReal line\nhttps://later.example", "", 200,
       "Real line https://later.example"},
      {"See (https://x.example/a) now <https://y.example>", "", 200, "See now"},
      {"version: 1", "", 200, "Mensaje cifrado con OpenPGP"},
      {"-----BEGIN PGP MESSAGE-----\nabc", "", 200, "Mensaje cifrado con OpenPGP"},
      {"a\xC2\xAD" "b\xE2\x80\x8B" "c\r\nd", "", 200, "abc d"},
      {std::string(200, 'x'), "", 200, std::string(200, 'x')},
      {"abc", "", 0, ""},
      {"\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1", "", 3, "\xC3\xB1\xC3\xB1\xE2\x80\xA6"},
      {"https://only.example", "", 200, "https://only.example"},
      {"Version: 1\nm\xC3\xA1s", "", 5, "Vers\xE2\x80\xA6"},
      {"uno\ndos\n> citado\ntres\ncuatro\ncinco\nseis\nsiete\nocho\nnueve", "", 12, "uno dos tre\xE2\x80\xA6"},
  };
  for (const Case& c : cases) EXPECT_EQ(Snippet(c.text, c.html, c.n), c.want) << c.text;
  std::string cut = Snippet(longText, "", 200);
  EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
  std::string body = cut.substr(0, cut.size() - 3);
  // The ellipsis takes one of the 200 places, which leaves 199 for the ASCII body.
  EXPECT_LE(body.size(), 199u);
  EXPECT_NE(body.back(), ' ');
  EXPECT_EQ(body, std::string(longText.substr(0, 199)).substr(0, body.size()));
}

// In the rows with Mine on top, everything from the attribution or header block on is cut. In the
// row that opens with the attribution, only the > line goes.
TEST(Unquote, Cases) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Mine\r\n\r\nOn Tue, Mar 5, 2024, Ana wrote:\r\n> old", "Mine"},
      {"On Tue, Mar 5, 2024, Ana wrote:\n> old\nmore", "On Tue, Mar 5, 2024, Ana wrote:\nmore"},
      {"Mine\n-----Original Message-----\nFrom: x", "Mine"},
      {"Mine\nFrom: Ana <a@b>\nSent: Monday\nold", "Mine"},
      {"a\n\n\n\n> q\nb", "a\n\nb"},
      {"Mine\nLe mar. 5 mars 2024, Ana a écrit :\n> vieux", "Mine"},
  };
  for (const Case& c : cases) EXPECT_EQ(Unquote(c.in), c.want) << c.in;
}

TEST(SearchText, UsesHTMLAndKeepsAllQuotedBodies) {
  EXPECT_EQ(SearchText("", "<p>Hola</p>"), "Hola");
  // Dropping the quoted lines would leave nothing to search here, so the whole text is kept.
  EXPECT_EQ(SearchText("> all\n> quoted", ""), "> all\n> quoted");
  EXPECT_EQ(SearchText("Mine\nOn Mon, Ana wrote:\n> q", "<p>ignored</p>"), "Mine");
}

// A doctype or html tag is enough by itself; the div counts only together with its end tag, and a
// digit after < starts no tag.
TEST(LooksHTML, Cases) {
  EXPECT_TRUE(looksHTML("  <!DOCTYPE html><p>"));
  EXPECT_TRUE(looksHTML("<HTML>"));
  EXPECT_TRUE(looksHTML("<div>x</div>"));
  EXPECT_FALSE(looksHTML("<div>x"));
  EXPECT_FALSE(looksHTML("<3 you </3"));
  EXPECT_FALSE(looksHTML("plain </b>"));
}

}  // namespace
}  // namespace ostrel::mime
