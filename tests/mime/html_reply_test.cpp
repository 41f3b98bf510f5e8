#include <gtest/gtest.h>

#include <string>

#include "mime/html_from_text.h"
#include "mime/html_reply.h"

namespace ostrel::mime {
namespace {

const std::string kQuoteOpen =
    "<blockquote type=\"cite\" style=\"margin:0 0 0 .8ex;border-left:1px solid #ccc;padding-left:1ex\">";

Parsed message() {
  Parsed m;
  m.From = {{"Ana <Lopez> & Co", "ana@example.com"}};
  m.To = {{"", "bo@example.com"}, {"Cy", "cy@example.com"}};
  m.Subject = "Re: Fwd: plans & <dates>";
  m.Date = base::Time::DateOffset(2024, 3, 5, 9, 7, 0, 0, 3600);
  m.Text = "hello  there\n> old";
  return m;
}

TEST(QuoteHTML, AttributionForms) {
  Parsed m = message();
  EXPECT_EQ(QuoteHTML(m), "<div>On Tue, Mar 5, 2024 at 09:07, Ana &lt;Lopez&gt; &amp; Co wrote:</div>" + kQuoteOpen +
                              TextToHTML(m.Text) + "</blockquote>");
  m.From[0].Name.clear();
  m.Date = {};
  EXPECT_TRUE(QuoteHTML(m).starts_with("<div>ana@example.com wrote:</div><blockquote"));
  m.From.clear();
  EXPECT_TRUE(QuoteHTML(m).starts_with("<div>Unknown sender wrote:</div><blockquote"));
  // The date is printed in the zone the Date field gave.
  Parsed late = message();
  late.Date = base::Time::DateOffset(2024, 12, 31, 23, 59, 0, 0, -5 * 3600);
  EXPECT_EQ(attributionDate(late.Date), "Tue, Dec 31, 2024 at 23:59");
}

TEST(QuoteHTML, HTMLBodyLosesWhatTheQuotingPolicyRemoves) {
  Parsed m = message();
  m.HTML =
      "<html><head><style>p{color:red}</style><link rel=stylesheet href=https://x/s.css></head>"
      "<body bgcolor=\"#fff\"><p>Hi <a href=\"https://x.example\">there</a></p><script>x()</script></body></html>";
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
  m.Cc = {{"", "dee@example.com"}};
  m.Date = {};
  std::string out = ForwardHTML(m);
  EXPECT_EQ(out.find("Date:"), std::string::npos);
  EXPECT_NE(out.find("<br>Cc: dee@example.com<br></div>"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::mime
