/*
 * Builds the quoted or forwarded original that goes under a new mail, as HTML and as plain text.
 * The tests start from one sample message, change the fields they are about and compare the
 * output. The HTML forms escape names and subject and pass an HTML body through the quoting
 * policy, which also removes what would load from the network; the text forms use the same
 * attribution and header lines unescaped.
 */
#include <gtest/gtest.h>

#include <string>

#include "mime/html_from_text.h"
#include "mime/html_reply.h"

namespace ostrel::mime {
namespace {

const std::string kQuoteOpen =
    "<blockquote type=\"cite\" style=\"margin:0 0 0 .8ex;border-left:1px solid #ccc;padding-left:1ex\">";

// The sample holds what needs care: markup characters in the name and subject, one recipient
// without a name, a double space, and a line that is already quoted. HTML stays empty, so a test
// that wants an HTML body has to set it.
Parsed message() {
  Parsed m;
  m.From = {{"Ana <Lopez> & Co", "ana@example.com"}};
  m.To = {{"", "bo@example.com"}, {"Cy", "cy@example.com"}};
  m.Subject = "Re: Fwd: plans & <dates>";
  // The last argument is the zone offset in seconds. The time prints as 09:07, the sender's clock,
  // and not as 08:07 UTC.
  m.Date = base::Time::DateOffset(2024, 3, 5, 9, 7, 0, 0, 3600);
  m.Text = "hello  there\n> old";
  return m;
}

TEST(QuoteHTML, AttributionForms) {
  Parsed m = message();
  EXPECT_EQ(QuoteHTML(m), "<div>On Tue, Mar 5, 2024 at 09:07, Ana &lt;Lopez&gt; &amp; Co wrote:</div>" + kQuoteOpen +
                              TextToHTML(m.Text) + "</blockquote>");
  // The attribution falls back from the name to the address and then to a fixed phrase, and an
  // unset date drops the whole "On ..." part.
  m.From[0].Name.clear();
  m.Date = {};
  EXPECT_TRUE(QuoteHTML(m).starts_with("<div>ana@example.com wrote:</div><blockquote"));
  m.From.clear();
  EXPECT_TRUE(QuoteHTML(m).starts_with("<div>Unknown sender wrote:</div><blockquote"));
  // The date is printed in the zone the Date field gave.
  Parsed late = message();
  // In UTC this moment is already 04:59 on January 1, 2025, so printing it in the wrong zone would
  // change the day and the year too.
  late.Date = base::Time::DateOffset(2024, 12, 31, 23, 59, 0, 0, -5 * 3600);
  EXPECT_EQ(attributionDate(late.Date), "Tue, Dec 31, 2024 at 23:59");
}

TEST(QuoteHTML, HTMLBodyLosesWhatTheQuotingPolicyRemoves) {
  Parsed m = message();
  m.HTML =
      "<html><head><style>p{color:red}</style><link rel=stylesheet href=https://x/s.css></head>"
      "<body bgcolor=\"#fff\"><p>Hi <a href=\"https://x.example\">there</a></p><script>x()</script></body></html>";
  // The HTML body is preferred although Text is set as well. Only the content of body remains, and
  // the link gains its target and rel.
  EXPECT_EQ(htmlBody(m),
            "<p>Hi <a href=\"https://x.example\" target=\"_blank\" rel=\"noopener noreferrer\">there</a></p>");
}

TEST(ForwardHTML, HeaderBlock) {
  Parsed m = message();
  EXPECT_EQ(ForwardHTML(m),
            "<div>---------- Forwarded message ---------<br>From: Ana &lt;Lopez&gt; &amp; Co &lt;ana@example.com&gt;"
                "<br>Date: Tue, Mar 5, 2024 at 09:07<br>Subject: Re: Fwd: plans &amp; &lt;dates&gt;<br>"
                "To: bo@example.com, Cy &lt;cy@example.com&gt;<br></div><br>" +
                TextToHTML(m.Text));
  // Cc follows To when it is present, and without a date the Date line is left out instead of
  // being printed empty.
  m.Cc = {{"", "dee@example.com"}};
  m.Date = {};
  std::string out = ForwardHTML(m);
  EXPECT_EQ(out.find("Date:"), std::string::npos);
  EXPECT_NE(out.find("<br>Cc: dee@example.com<br></div>"), std::string::npos);
}

// What would load from the network leaves the quote; the structure and the
// message's own parts stay.
TEST(QuoteHTML, NothingLoadsFromTheNetwork) {
  struct Case {
    std::string html, want;
  };
  // In a style attribute just the declaration that would load something goes, so color:red
  // survives next to a removed background. The escaped \75rl is read as url before the check, and
  // cid: addresses stay because they name parts of the message itself.
  const Case cases[] = {
      {"<p>a</p><img src=\"https://t.example/p.gif\" width=\"1\" height=\"1\"><p>b</p>", "<p>a</p><p>b</p>"},
      {"<img src=\"cid:logo@x\" alt=\"logo\">", "<img src=\"cid:logo@x\" alt=\"logo\"/>"},
      {"<table background=\"http://x.example/bg.png\"><tr><td>1</td><td>2</td></tr></table>",
       "<table><tbody><tr><td>1</td><td>2</td></tr></tbody></table>"},
      {"<div style=\"color:red;background:url(https://x.example/bg.png)\">t</div>", "<div style=\"color:red\">t</div>"},
      {"<div style=\"background-image:\\75rl(//x.example/a)\">t</div>", "<div>t</div>"},
      {"<div style=\"background:url('cid:bg@x')\">t</div>", "<div style=\"background:url(&#39;cid:bg@x&#39;)\">t</div>"},
      {"<ul><li>uno</li><li>dos</li></ul>", "<ul><li>uno</li><li>dos</li></ul>"},
  };
  for (const Case& c : cases) {
    Parsed m = message();
    m.HTML = c.html;
    EXPECT_EQ(htmlBody(m), c.want) << c.html;
    EXPECT_EQ(QuoteHTML(m).find("//x.example"), std::string::npos) << c.html;
  }
}

TEST(QuoteText, EveryLineQuotedUnderTheAttribution) {
  Parsed m = message();
  m.Text = "hello\n\n> old\r\n>> older\n\n";
  // Each line gets one "> " in front, even an empty one and those already quoted, so "> old"
  // becomes "> > old". The CR and the blank lines at the end are gone.
  EXPECT_EQ(QuoteText(m), "On Tue, Mar 5, 2024 at 09:07, Ana <Lopez> & Co wrote:\n> hello\n> \n> > old\n> >> older");
  // An HTML-only original is quoted as its text.
  m.Text.clear();
  m.HTML = "<p>uno</p><blockquote><p>dos</p></blockquote><img src=\"https://t.example/p.gif\">";
  const std::string q = QuoteText(m);
  EXPECT_NE(q.find("\n> uno\n"), std::string::npos) << q;
  EXPECT_NE(q.find("> > dos"), std::string::npos) << q;
  EXPECT_EQ(q.find("t.example"), std::string::npos) << q;
}

TEST(ForwardText, HeaderLinesThenTheOriginal) {
  Parsed m = message();
  // The original follows after a blank line and without quote marks, so its own "> old" keeps a
  // single level.
  EXPECT_EQ(ForwardText(m),
            "---------- Forwarded message ---------\nFrom: Ana <Lopez> & Co <ana@example.com>\n"
            "Date: Tue, Mar 5, 2024 at 09:07\nSubject: Re: Fwd: plans & <dates>\n"
            "To: bo@example.com, Cy <cy@example.com>\n\nhello  there\n> old");
}

}  // namespace
}  // namespace ostrel::mime
