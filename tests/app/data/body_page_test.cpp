/*
 * Checks how a parsed mail body becomes the HTML page that is shown and printed. bodyDocument
 * builds the document from the body and the page flags, StyleDocument and PrintEnvelope make the
 * reading style and the print header, and BodyPage returns a page with these in place. BodyPage
 * can also be handed the previous document, which it reuses as long as only the reading style has
 * changed. Much of the expected output is spelled out in full, so a change of wording or spacing
 * in the page shows up here. The expected dates carry CET or CEST, so the tests need a matching
 * local time zone.
 */
#include "app/data/body_page.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/strings.h"
#include "mime/html_from_text.h"
#include "mime/html_tree.h"

namespace ostrel::data {
namespace {

bool has(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
int count(std::string_view text, std::string_view what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A parsed body of one kind, with nothing cut from it.
data::Body parsedBody(std::string mime::Parsed::*kind, std::string text) {
  // kind is a pointer to a member and picks the field to fill, Text or HTML; the other stays
  // empty, which is how the page code tells the two kinds of body apart.
  auto p = std::make_shared<mime::Parsed>();
  (*p).*kind = std::move(text);
  data::Body b;
  // Copied while p still owns the parsed body; the next line moves it away.
  b.Own = (*p).*kind;
  b.Parsed = std::move(p);
  return b;
}
data::Body textBody(std::string text) { return parsedBody(&mime::Parsed::Text, std::move(text)); }
data::Body htmlBody(std::string html) { return parsedBody(&mime::Parsed::HTML, std::move(html)); }

store::Message message() {
  store::Message m;
  m.ID = 7;
  m.Subject = "Informe";
  m.From = {"Ana", "ana@x.es"};
  m.To = {{"Luis", "luis@x.es"}};
  // Given in the local zone, so the header shows 09:30 wherever the test runs; only the zone's
  // abbreviation depends on the machine.
  m.Date = base::Time::Date(2026, 1, 5, 9, 30, 0, 0, base::Zone::Local());
  return m;
}

// Taken from the function under test, so comparisons with it prove where the style is placed, not
// what it says. Its rules are checked in PrintHeaderEscapesItsTexts.
const std::string kPrintStyle = PrintEnvelope(message()).Style;

TEST(BodyPage, PlainTextPageByteForByteInBothThemes) {
  struct Case {
    bool dark;
    const char *text, *link, *quote;
  };
  // The quote colour is used twice: as it is for the text, and with 55 appended for the border,
  // where "#6b7280" becomes "#6b728055", the same colour with an alpha value.
  const Case cases[] = {{false, "#1d1d1f", "#2563eb", "#6b7280"}, {true, "#e8e8ea", "#8ab4ff", "#9ca3af"}};
  const std::string text = "Hola, mira https://x.es\n> lo que dijiste\n";
  const std::string fragment = mime::TextToHTML(text);
  for (const Case& c : cases) {
    const std::string head = std::string("<!doctype html><html><head><meta charset=\"utf-8\">\n") +
                             "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                             "style-src 'unsafe-inline'\">\n"
                             "<style>html,body{overflow:hidden;background:transparent;margin:0}\n"
                             "body{padding:4px 2px;font:14px/1.5 -apple-system,system-ui,sans-serif;color:" +
                             c.text +
                             ";white-space:normal;word-wrap:break-word;overflow-wrap:anywhere}\n"
                             "a{color:" +
                             c.link + "}blockquote{margin:6px 0;padding-left:12px;border-left:3px solid " + c.quote +
                             "55;color:" + c.quote + "}</style>\n";
    PageOptions o;
    o.Dark = c.dark;
    const data::Body body = textBody(text);
    BodyDocument doc = bodyDocument(o, body);
    ASSERT_TRUE(doc.html);
    EXPECT_EQ(*doc.html, head + "</head><body>" + fragment + "</body></html>") << c.dark;
    EXPECT_FALSE(doc.HasRemote);

    // The whole page: reading style and print style end the head, the print
    // header starts the body.
    Page p = BodyPage({body, message()}, nullptr, o);
    EXPECT_EQ(p.HTML, head + "<style>html{zoom:1}</style>" + kPrintStyle +
                          "</head><body><header id=\"ostrel-print\"><h1>Informe</h1><p>De: Ana &lt;ana@x.es&gt;"
                          "<br>Para: Luis<br>Fecha: 05/01/2026 09:30 CET</p></header>" +
                          fragment + "</body></html>")
        << c.dark;
  }
}

TEST(BodyPage, EmptyTextSaysSo) {
  BodyDocument doc = bodyDocument({}, textBody(""));
  // The placeholder takes the same way through TextToHTML as a real text, so it gets the same
  // markup.
  EXPECT_TRUE(has(*doc.html, mime::TextToHTML("(sin contenido)")));
  // No body at all (nothing parsed) reads the same.
  EXPECT_EQ(*bodyDocument({}, data::Body{}).html, *doc.html);
}

TEST(BodyPage, PolicyAllowsRemoteContentOnlyWhenAllowed) {
  const data::Body body = htmlBody("<p>Hola <img src=\"https://cdn.x.es/logo.png\" width=\"200\" height=\"80\"></p>");
  const char local[] = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:; media-src data:";
  const char remote[] =
      "default-src 'none'; img-src data: https: http:; style-src 'unsafe-inline' https: http:; "
      "font-src data: https: http:; media-src data: https: http:";
  for (bool allow : {false, true}) {
    PageOptions o;
    o.Remote = allow;
    Page p = BodyPage({body, message()}, nullptr, o);
    // The serialiser writes the quotes of attribute values as references.
    const std::string policy = base::ReplaceAll(allow ? remote : local, "'", "&#39;");
    EXPECT_TRUE(has(p.HTML, "content=\"" + policy + "\"")) << p.HTML;
    // The other policy must be absent, or a page could carry both and this test would still find
    // the one it wants.
    EXPECT_FALSE(has(p.HTML, base::ReplaceAll(allow ? local : remote, "'", "&#39;")));
    // HasRemote says that the mail refers to remote content, whether or not it may load, while
    // remote records the choice the document was built with. The first is therefore true in both
    // rounds and the second follows the option.
    EXPECT_TRUE(p.Document.HasRemote);
    EXPECT_EQ(p.Document.remote, allow);
  }
  EXPECT_FALSE(BodyPage({htmlBody("<p>solo texto</p>"), message()}, nullptr, {}).Document.HasRemote);
}

TEST(BodyPage, QuotedHistoryOnlyWhenUnfolded) {
  data::Body body = textBody("Vale.\n\nEl lunes, Ana escribió:\n> ¿Vienes?\n");
  // The helper makes Own the whole text. Cutting it by hand gives the state of a body with a
  // quote: Own holds the reply, Parsed still holds everything, and ShowQuote chooses between them.
  body.Own = "Vale.";
  body.HasQuote = true;
  PageOptions o;
  EXPECT_FALSE(has(*bodyDocument(o, body).html, "Vienes"));
  o.ShowQuote = true;
  EXPECT_TRUE(has(*bodyDocument(o, body).html, "Vienes"));

  data::Body html = htmlBody("<p>Vale.</p><blockquote>¿Vienes?</blockquote>");
  html.Own = "<p>Vale.</p>";
  html.HasQuote = true;
  EXPECT_FALSE(has(*bodyDocument({}, html).html, "Vienes"));
  // o still has ShowQuote set from the text case above.
  EXPECT_TRUE(has(*bodyDocument(o, html).html, "Vienes"));
}

TEST(BodyPage, ReadingStyleAloneReusesTheDocument) {
  const data::Body body = htmlBody("<p>Hola <img src=\"https://cdn.x.es/logo.png\" width=\"200\" height=\"80\"></p>");
  const PageSource src{body, message()};
  PageOptions o;
  Page first = BodyPage(src, nullptr, o);

  // Zoom, font and size: the same document, only the style differs.
  o.Style = {125, "Georgia", 16};
  Page zoomed = BodyPage(src, &first.Document, o);
  // html is a shared pointer, so this compares identity: the same string object must come back,
  // not an equal one built again.
  EXPECT_EQ(zoomed.Document.html, first.Document.html);
  EXPECT_TRUE(zoomed.Document.HasRemote);
  EXPECT_TRUE(has(zoomed.HTML, "html{zoom:1.25}"));
  // Swapping the new style element for the default one has to give back the first page exactly,
  // which shows that nothing else in it moved.
  EXPECT_EQ(base::ReplaceAll(zoomed.HTML, StyleDocument(o.Style), StyleDocument({})), first.HTML);

  // Every flag is part of the test.
  for (bool PageOptions::*flag : {&PageOptions::Dark, &PageOptions::Blocking, &PageOptions::ShowQuote,
                                  &PageOptions::Remote}) {
    PageOptions changed = o;
    changed.*flag = true;
    EXPECT_NE(BodyPage(src, &first.Document, changed).Document.html, first.Document.html);
  }

  // A body without quote rebuilds once when the toggle changes, to the same
  // content, and is reused from then on.
  const PageSource text{textBody("Sin cita."), message()};
  Page folded = BodyPage(text, nullptr, o);
  o.ShowQuote = true;
  Page unfolded = BodyPage(text, &folded.Document, o);
  // The pointers differ because the document was built again, while the text compared on the next
  // line is equal.
  EXPECT_NE(unfolded.Document.html, folded.Document.html);
  EXPECT_EQ(*unfolded.Document.html, *folded.Document.html);
  EXPECT_EQ(unfolded.HTML, folded.HTML);
  EXPECT_EQ(BodyPage(text, &unfolded.Document, o).Document.html, unfolded.Document.html);
}

TEST(BodyPage, ReadingStyleRules) {
  struct Case {
    BodyStyle style;
    const char* want;
  };
  const Case cases[] = {
      {{100, "", 14}, "<style>html{zoom:1}</style>"},
      {{100, "", 30}, "<style>html{zoom:1}</style>"},  // a size needs a family
      {{50, "", 14}, "<style>html{zoom:0.5}</style>"},
      {{110, "", 14}, "<style>html{zoom:1.1}</style>"},
      {{200, "", 14}, "<style>html{zoom:2}</style>"},
      {{125, "Georgia", 16}, "<style>html{zoom:1.25}body,body *{font-family:\"Georgia\"!important;font-size:16px!important}</style>"},
      // No family can end the element or the string.
      {{100, "A\"</style><script>x&y", 8},
       "<style>html{zoom:1}body,body *{font-family:\"A\\\"\\u003c/style\\u003e\\u003cscript\\u003ex\\u0026y\"!important;"
       "font-size:8px!important}</style>"},
  };
  for (const Case& c : cases) EXPECT_EQ(StyleDocument(c.style), c.want) << c.style.Zoom << " " << c.style.Font;
}

TEST(BodyPage, PrintHeaderEscapesItsTexts) {
  store::Message m = message();
  m.Subject = "<b>R&D</b> 'ya' \"hoy\"";
  m.From = {"Pérez, Ana", "ana@x.es"};
  m.To = {{"", "luis@x.es"}, {"Eva <jefa>", "eva@x.es"}};
  m.Date = base::Time::Date(2026, 7, 5, 18, 5, 0, 0, base::Zone::Local());
  Envelope e = PrintEnvelope(m);
  // The sender appears with name and address, a recipient with the name alone, or the address
  // where there is no name. The name with a comma is quoted first and escaped afterwards, which is
  // why its quotes arrive as &#34;. The July date shows summer time, CEST.
  EXPECT_EQ(e.Header,
            "<header id=\"ostrel-print\"><h1>&lt;b&gt;R&amp;D&lt;/b&gt; &#39;ya&#39; &#34;hoy&#34;</h1>"
            "<p>De: &#34;Pérez, Ana&#34; &lt;ana@x.es&gt;<br>Para: luis@x.es, Eva &lt;jefa&gt;"
            "<br>Fecha: 05/07/2026 18:05 CEST</p></header>");
  // Every print rule is in the page's own layer and important, so no style
  // of the mail can hide or restyle the header.
  ASSERT_TRUE(e.Style.starts_with("<style>@layer ostrel{")) << e.Style;
  std::string rules = e.Style.substr(std::string("<style>@layer ostrel{").size());
  int declarations = 0;
  // Visits every opening brace. If another one comes before the next closing brace, this one opens
  // a block of rules and is skipped; the rules inside are reached in the following rounds.
  for (size_t open = rules.find('{'); open != std::string::npos; open = rules.find('{', open + 1)) {
    size_t close = rules.find('}', open);
    size_t nested = rules.find('{', open + 1);
    if (nested != std::string::npos && nested < close) continue;  // a media block
    // A semicolon after the last declaration would leave an empty piece here and fail the check,
    // so the rules have to be written without one.
    for (std::string_view d : base::Split(std::string_view(rules).substr(open + 1, close - open - 1), ";")) {
      declarations++;
      EXPECT_TRUE(d.ends_with("!important")) << d;
    }
  }
  // Makes sure the loop really found declarations; with none, the checks above would pass without
  // testing anything.
  EXPECT_GT(declarations, 20);

  // An empty subject stays empty; a message without date has no date.
  store::Message bare;
  bare.From = {"", "ana@x.es"};
  EXPECT_EQ(PrintEnvelope(bare).Header,
            "<header id=\"ostrel-print\"><h1></h1><p>De: ana@x.es<br>Para: (sin destinatarios)<br>Fecha: </p></header>");
}

TEST(BodyPage, AdditionsOnlyWhereTheDocumentHasTheirPlace) {
  BodyDocument doc;
  doc.html = std::make_shared<const std::string>("<p>x</p>");
  // Neither offset is set, so both additions are dropped and the document comes back unchanged.
  EXPECT_EQ(placeAdditions(doc, "<style>s</style>", "<header>h</header>"), "<p>x</p>");
  doc.html = std::make_shared<const std::string>("<head></head><p>x</p>");
  // The length of "<head>", so the style goes right before "</head>".
  doc.headEnd = 6;
  EXPECT_EQ(placeAdditions(doc, "<style>s</style>", "<header>h</header>"), "<head><style>s</style></head><p>x</p>");
  doc.headEnd = BodyDocument::npos;
  // The length of "<head></head>", the point where the body's content starts. With headEnd
  // cleared, the style is left out and only the header goes in.
  doc.bodyStart = 13;
  EXPECT_EQ(placeAdditions(doc, "<style>s</style>", "<header>h</header>"), "<head></head><header>h</header><p>x</p>");
  // A document without html gives an empty page; the null pointer must not be followed.
  EXPECT_EQ(placeAdditions(BodyDocument{}, "s", "h"), "");
}

// A mail whose style text and attributes spell the words a text search for
// the head's end and the body's start would find: the reading style still
// ends the real head and the header still starts the real body.
TEST(BodyPage, MailTextCannotMoveTheAdditions) {
  // Inside a style element everything up to its closing tag is plain text, so the first
  // "</head><body>" here is not markup, and neither is the one in the title attribute.
  const data::Body body = htmlBody(
      "<html><head><style>/*</head><body>*/p{color:red}</style></head>"
      "<body><p title=\"</head><body>\">Texto &lt;/head&gt;&lt;body&gt;</p><style>/*<body>*/</style></body></html>");
  PageOptions o;
  o.Style = {150, "Georgia", 20};
  Page p = BodyPage({body, message()}, nullptr, o);
  // Matches only the id attribute of the header element; the style rules write the name as
  // #ostrel-print, without the quote and bracket.
  EXPECT_EQ(count(p.HTML, "ostrel-print\">"), 1);
  EXPECT_EQ(count(p.HTML, "html{zoom:1.5}"), 1);

  // The finished page is parsed again, so the places are judged by the tree a parser sees and not
  // by another text search.
  mime::Document doc = mime::parseHTML(p.HTML);
  mime::Node* head = mime::findElement(doc.Root(), "head");
  mime::Node* page = mime::findElement(doc.Root(), "body");
  ASSERT_TRUE(head && page);
  // The last two children of the head must be the reading style and then the print style, in that
  // order.
  ASSERT_TRUE(head->last && head->last->prev);
  EXPECT_EQ(mime::textContent(head->last->prev), "html{zoom:1.5}body,body *{font-family:\"Georgia\"!important;font-size:20px!important}");
  EXPECT_TRUE(has(mime::textContent(head->last), "#ostrel-print{display:none!important}"));
  ASSERT_TRUE(page->first && page->first->Is("header"));
  EXPECT_EQ(mime::textContent(page->first), "InformeDe: Ana <ana@x.es>Para: LuisFecha: 05/01/2026 09:30 CET");
  EXPECT_TRUE(page->first->next && page->first->next->Is("p"));
  // The markers that found the places are gone: what is left is the print
  // header and the page's own style layer.
  EXPECT_EQ(count(p.HTML, "ostrel"), count(p.HTML, "ostrel-print") + count(p.HTML, "@layer ostrel"));
  // The page has exactly two style elements more than the stored document, the reading style and
  // the print style, so the document kept for reuse contains neither.
  EXPECT_EQ(count(*p.Document.html, "<style>"), count(p.HTML, "<style>") - 2);
}

}  // namespace
}  // namespace ostrel::data
