/*
 * Cuts the quoted older message off a reply, in HTML and in plain text, and reports whether
 * anything was cut. The HTML table goes through the marks that different mail programs leave
 * around a quote, mixed with lookalikes that must stay. Rows without an expected body demand the
 * input back unchanged; the others are compared with a whole document, since a trimmed mail is
 * written out again from its parsed tree.
 */
#include <gtest/gtest.h>

#include <string>

#include "mime/html_quotes.h"

namespace ostrel::mime {
namespace {

// A trimmed result carries html, head and body even when the input was a bare fragment, so each
// expected body needs this frame.
std::string wrap(std::string_view body) { return "<html><head></head><body>" + std::string(body) + "</body></html>"; }

TEST(TrimQuoteHTML, MailProgramForms) {
  // A cut needs the writer's own text before it, so a separator or quote at the very top stays.
  // After a plain blockquote, only a signature, hidden content or blanks may follow: with an
  // answer below q1 the search goes on and cuts at the later gmail_quote instead.
  struct Case {
    const char* name;
    const char* in;
    const char* want;  // the body after trimming; nullptr: not trimmed
  } cases[] = {
      {"gmail quote div", "<div>Mine</div><div class=\"gmail_quote\"><div class=\"gmail_attr\">On Mon, Ana wrote:</div><blockquote>old</blockquote></div>",
       "<div>Mine</div>"},
      {"attribution div and cite blockquote",
       "<div>Mine</div><div>On Tue, Mar 5, 2024 at 09:07 Ana Lopez &lt;ana@example.com&gt; wrote:</div><blockquote type=\"cite\">old</blockquote>",
       "<div>Mine</div>"},
      {"attribution wrapped over two lines",
       "<p>Mine</p><div>On Tue, Mar 5, 2024 at 09:07 Ana Lopez<br>&lt;ana@example.com&gt; wrote:</div><blockquote>old</blockquote>",
       "<p>Mine</p>"},
      {"first line ends in a full stop",
       "<p>Mine</p><div>On the road again.<br>Ana wrote:</div><blockquote>old</blockquote>", nullptr},
      {"outlook divRplyFwdMsg after hr",
       "<div>Mine</div><hr style=\"display:inline-block;width:98%\"><div id=\"DIVRPLYFWDMSG\"><b>From:</b> Ana</div><div>old</div>",
       "<div>Mine</div>"},
      {"top border header block",
       "<div>Mine</div><div style=\"border:none;border-top:solid #E1E1E1 1.0pt\"><p>From: Ana &lt;a@b&gt;<br>Sent: Monday</p></div><p>old</p>",
       "<div>Mine</div>"},
      {"header block without border", "<div>Mine</div><div><p>From: Ana &lt;a@b&gt;<br>Sent: Monday</p></div><p>old</p>",
       nullptr},
      {"separator text after own text", "<div>Mine<br>-----Original Message-----<br>From: x</div>", "<div>Mine</div>"},
      {"separator at the top", "-----Original Message-----<br>From: x", nullptr},
      {"inline answer keeps searching",
       "<div>Hi</div><blockquote type=\"cite\">q1</blockquote><div>answer</div><div class=\"gmail_quote\">old</div>",
       "<div>Hi</div><blockquote type=\"cite\">q1</blockquote><div>answer</div>"},
      {"signature separator after quote", "<div>Mine</div><blockquote type=\"cite\">old</blockquote><div>-- <br>Ana</div>",
       "<div>Mine</div>"},
      {"signature element after quote",
       "<div>Mine</div><blockquote type=\"cite\">old</blockquote><div class=\"gmail_signature\">Ana Lopez</div>",
       "<div>Mine</div>"},
      {"hidden element and pixel after quote",
       "<div>Mine</div><blockquote type=\"cite\">old</blockquote><div style=\"display:none\">x</div><img src=\"https://t/p\" width=\"1\" height=\"1\">",
       "<div>Mine</div>"},
      {"no-break space after quote", "<div>Mine</div><blockquote type=\"cite\">old</blockquote>&nbsp;", "<div>Mine</div>"},
      {"indentation blockquote", "<div>Mine</div><blockquote type=\"cite\" style=\"border:none\">indented</blockquote>",
       nullptr},
      {"forwarded gmail quote",
       "<div>FYI</div><div class=\"gmail_quote\">---------- Forwarded message ---------<br>From: Ana</div>", nullptr},
      {"only a quote", "<blockquote type=\"cite\">old</blockquote>", nullptr},
      {"nothing to cut", "<p>Just mine</p>", nullptr},
      {"yahoo quoted", "<div>Mine</div><div class=\"yahoo_quoted\">old</div>", "<div>Mine</div>"},
      {"moz cite prefix", "<p>Mine</p><div class=\"moz-cite-prefix\">Ana:</div><blockquote>old</blockquote>", "<p>Mine</p>"},
  };
  // Several rows differ from a trimmed one in a single detail. The From and Sent block is cut with
  // a top border and kept without it, and a blockquote with border:none counts as indentation. An
  // attribution may wrap over two lines, but not when the first ends in a full stop as a sentence
  // does.
  for (const Case& c : cases) {
    TrimResult r = TrimQuoteHTML(c.in);
    if (c.want == nullptr) {
      EXPECT_FALSE(r.Trimmed) << c.name << ": " << r.Text;
      // An untouched mail comes back as the very input, without the frame that wrap adds.
      EXPECT_EQ(r.Text, c.in) << c.name;
    } else {
      EXPECT_TRUE(r.Trimmed) << c.name;
      EXPECT_EQ(r.Text, wrap(c.want)) << c.name;
    }
  }
}

TEST(TrimQuoteHTML, DoctypeOnlyWhenTheInputHadOne) {
  TrimResult r = TrimQuoteHTML("<!DOCTYPE html><div>Mine</div><div class=\"gmail_quote\">old</div>");
  EXPECT_TRUE(r.Trimmed);
  // The doctype is carried over from the input; the rows above, which have none, must not gain
  // one.
  EXPECT_EQ(r.Text, "<!DOCTYPE html>" + wrap("<div>Mine</div>"));
}

TEST(TrimQuoteText, Cases) {
  // An attribution is cut together with all that follows it, unless it is the first line: then it
  // stays and just the quoted lines below it go. Below a forwarded-message line an attribution
  // belongs to the forwarded mail, so there too only the trailing quote lines are removed.
  struct Case {
    const char* name;
    const char* in;
    const char* want;
    // A text made of nothing but quote lines is returned whole, with its last line break, rather
    // than emptied.
    bool trimmed;
  } cases[] = {
      {"spanish attribution", "Mi texto\n\nEl lun, 4 mar 2024 a las 10:00, Ana escribió:\n> viejo\n> más", "Mi texto", true},
      {"attribution at the top", "El lun, 4 mar 2024 a las 10:00, Ana escribió:\n> viejo\n>\n", "El lun, 4 mar 2024 a las 10:00, Ana escribió:",
       true},
      {"forwarded before attribution", "FYI\n---------- Forwarded message ---------\nOn Mon, Ana wrote:\nhi\n> q\n",
       "FYI\n---------- Forwarded message ---------\nOn Mon, Ana wrote:\nhi", true},
      {"trailing quote lines and blanks", "Mine\r\n> a\r\n\r\n>b\r\n\r\n", "Mine", true},
      {"only quote lines", "> a\n> b\n", "> a\n> b\n", false},
      {"nothing", "Just text", "Just text", false},
      {"original message separator", "Mine\n\n-----Original Message-----\nFrom: x", "Mine", true},
  };
  for (const Case& c : cases) {
    TrimResult r = TrimQuoteText(c.in);
    EXPECT_EQ(r.Text, c.want) << c.name;
    EXPECT_EQ(r.Trimmed, c.trimmed) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::mime
