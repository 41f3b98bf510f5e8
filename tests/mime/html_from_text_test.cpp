/*
 * Turns plain text into HTML, rewrites paragraphs as divs and collects the links of a mail, each
 * checked against exact output. The two converters run over tables of input and result. Links
 * takes the HTML and the text of the same mail, and its two tests show which of them it reads and
 * which addresses and labels it keeps.
 */
#include <gtest/gtest.h>

#include <string>

#include "mime/html_from_text.h"

namespace ostrel::mime {
namespace {

// Line breaks at the end of the text vanish, and each quote level becomes one nested blockquote.
// Runs of blanks alternate a plain space with a no-break one so that they keep their width: a tab
// counts as four, hence space, nbsp, space, nbsp.
TEST(TextToHTML, Cases) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "<div dir=\"auto\"></div>"},
      {"one\r\ntwo\n\n", "<div dir=\"auto\">one<br>\ntwo</div>"},
      {"a\n> b\n>> c\nd",
       "<div dir=\"auto\">a<blockquote type=\"cite\">b<blockquote type=\"cite\">c</blockquote></blockquote>d</div>"},
      {" > >  x", "<div dir=\"auto\"><blockquote type=\"cite\"><blockquote type=\"cite\"> x</blockquote></blockquote></div>"},
      {"a  b\tc <tag> & 'q' \"d\"\r",
       "<div dir=\"auto\">a &nbsp;b &nbsp; &nbsp;c &lt;tag&gt; &amp; &#39;q&#39; &#34;d&#34;&#13;</div>"},
      {"See https://example.com/a.", "<div dir=\"auto\">See <a href=\"https://example.com/a\">https://example.com/a</a>.</div>"},
      {"(https://x.org/wiki/A_(b)) and (https://x.org/c)",
       "<div dir=\"auto\">(<a href=\"https://x.org/wiki/A_(b)\">https://x.org/wiki/A_(b)</a>) and (<a "
       "href=\"https://x.org/c\">https://x.org/c</a>)</div>"},
      {"mail ana.l@example.com!", "<div dir=\"auto\">mail <a href=\"mailto:ana.l@example.com\">ana.l@example.com</a>!</div>"},
      {"https://x.org/?a=1&b=\"2\"", "<div dir=\"auto\"><a href=\"https://x.org/?a=1&amp;b=\">https://x.org/?a=1&amp;b=</a>&#34;2&#34;</div>"},
  };
  for (const Case& c : cases) EXPECT_EQ(TextToHTML(c.in), c.want) << c.in;
}

// Only the tag name changes, so attributes keep their own quoting. One unfinished tag leaves the
// whole input as it was, including the complete paragraph before it.
TEST(ParagraphsToDivs, Cases) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"<p class=\"x\" style='a'>one</p><P>two</P><p/>", "<div class=\"x\" style='a'>one</div><div>two</div><div/>"},
      {"<pre>p text</pre><span>a p</span>", "<pre>p text</pre><span>a p</span>"},
      {"<p>x</p><p class=\"unfinished", "<p>x</p><p class=\"unfinished"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ParagraphsToDivs(c.in), c.want) << c.in;
}

TEST(Links, FromHTML) {
  std::string html =
      "<a href=\"https://shop.example/item?utm_source=news&id=7&utm_medium=mail\">Item</a>"
      "<a href=\"https://shop.example/page#part\">https://shop.example/page</a>"
      "<a href=\"https://shop.example/item?id=7\">Second label</a>"
      "<a href=\"https://news.example/u?x=1\">Darse de BAJA</a>"
      "<a href=\"https://news.example/unsubscribe/1\">Manage</a>"
      "<a href=\"https://news.example/u?x=1\">Preferences</a>"
      "<a href=\"/relative\">rel</a><a href=\"mailto:a@b.c\">mail</a><a>no href</a>"
      "<a href=\"https://plain.example/?b=2&a=1\">  Two\n  words </a>";
  // Addresses lose utm_ parameters and the fragment before duplicates are compared, so both item
  // links become item?id=7 and the first label wins. A label that merely repeats the address is
  // blanked. The BAJA link is skipped without marking its address as seen, which is why the same
  // address still appears under Preferences.
  std::vector<Link> want = {
      {"https://shop.example/item?id=7", "Item"},
      {"https://shop.example/page", ""},
      {"https://news.example/u?x=1", "Preferences"},
      {"https://plain.example/?b=2&a=1", "Two words"},
  };
  EXPECT_EQ(Links(html, "https://text-only.example"), want);
  // HTML without links does not fall back to the text; in the next test the HTML is blank, and
  // there the text is used.
  EXPECT_TRUE(Links("<p>no links</p>", "https://text-only.example").empty());
}

TEST(Links, FromText) {
  std::vector<Link> want = {{"https://a.example/x", ""}, {"http://b.example/?q=1", ""}};
  EXPECT_EQ(Links("  ", "see https://a.example/x. and http://b.example/?q=1&utm_campaign=z, ana@c.example https://a.example/x"),
            want);
}

}  // namespace
}  // namespace ostrel::mime
