/*
 * Checks the complete page that PrepareHTML builds for the viewer from a mail's HTML, its inline
 * parts and optional additions. The tests follow the mail's markup through sanitising, the
 * swapping of cid addresses for data URLs, the detection of remote content and removal of tracking
 * pixels, and the wrapping in a page with its own policy and styles. Many of them search the page
 * text for exact fragments, so a change in attribute order or escaping shows up here. Others parse
 * the finished page again and judge the tree, which shows what a browser would take as live markup
 * and what is only text inside a style element.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/strings.h"
#include "mime/html_sanitize.h"
#include "mime/html_tree.h"
#include "mime/html_viewer.h"

namespace ostrel::mime {
namespace {

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Builds a part as PrepareHTML expects it: Data holds the raw bytes, which are encoded as base64
// only when the data URL is made.
Part inlinePart(std::string id, std::string type, std::string data) {
  Part p;
  p.ContentID = std::move(id);
  p.ContentType = std::move(type);
  p.Data = std::move(data);
  p.Inline = true;
  return p;
}

// Compares the page byte for byte, so any edit to the built-in styles or to the policy has to be
// made here too. With remote loading off, the policy lets images, fonts and media come from data
// URLs only. The quotes around none appear as &#39; because the serializer escapes them in
// attribute values.
TEST(PrepareHTML, EmptyBodyGivesTheFixedPage) {
  PreparedPage p = PrepareHTML("", {}, false, false, false);
  EXPECT_FALSE(p.Remote);
  EXPECT_EQ(p.Page,
            "<!DOCTYPE html><html data-theme=\"light\"><head><meta charset=\"utf-8\"/>"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src &#39;none&#39;; img-src data:; "
            "style-src &#39;unsafe-inline&#39;; font-src data:; media-src data:\"/>"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>"
            "<style>@layer ostrel;html{overflow:hidden;background:#fff}body{overflow-x:auto;overflow-y:hidden;margin:0;"
            "padding:16px 20px;font:14px/1.45 -apple-system,system-ui,sans-serif;color:#1d1d1f;background:#fff;word-wrap:break-word;overflow-wrap:"
            "break-word}pre{overflow-x:auto}img{max-width:100%;height:auto}blockquote{border-left:3px solid "
            "#ccc;padding-left:12px;margin-left:0;color:#555}</style></head><body></body></html>");
}

TEST(PrepareHTML, DarkFlagAndRemotePolicy) {
  PreparedPage p = PrepareHTML("<html data-theme=x><p>x</p>", {}, true, true, false);
  // The mail's own data-theme value is replaced, not kept beside the page's.
  EXPECT_TRUE(has(p.Page, "<html data-theme=\"dark\">"));
  EXPECT_TRUE(has(p.Page, "<style>@layer ostrel;:root{color-scheme:light}html{overflow:hidden;"));
  // With remote loading allowed, https: and http: are added to the image and style sources.
  EXPECT_TRUE(has(p.Page, "img-src data: https: http:; style-src &#39;unsafe-inline&#39; https: http:"));
}

TEST(PrepareHTML, InlineImagesBecomeDataURLs) {
  // Ids are compared without regard to letter case, percent escapes or enclosing angle brackets,
  // so "%3Clogo@X%3E" and "LOGO@x" both mean logo@x. Two parts share that id here, and the PNG one
  // is not used.
  std::vector<Part> parts = {inlinePart("Logo@X", "image/png", "\x89PNG"), inlinePart("raw", "", "ab"),
                             inlinePart("logo@x", "image/gif", "GIF")};
  PreparedPage p = PrepareHTML(
      "<img src=\"cid:LOGO@x\" alt=\"a\"><img src=\"cid:%3Clogo@X%3E\" alt=\"b\"><img src=\"cid:raw\" alt=\"c\">"
      "<img src=\"cid:missing\" alt=\"d\"><div style=\"background:url('cid:raw')\">x</div>",
      parts, false, false, false);
  EXPECT_TRUE(has(p.Page, "<img src=\"data:image/gif;base64,R0lG\" alt=\"a\"/>"));  // the later part wins
  EXPECT_TRUE(has(p.Page, "<img src=\"data:image/gif;base64,R0lG\" alt=\"b\"/>"));
  // A part without a type falls back to application/octet-stream; its bytes "ab" become "YWI=".
  EXPECT_TRUE(has(p.Page, "<img src=\"data:application/octet-stream;base64,YWI=\" alt=\"c\"/>"));
  // An id that no part has leaves the address as it was. It does not count as remote either, as
  // the last check shows.
  EXPECT_TRUE(has(p.Page, "<img src=\"cid:missing\" alt=\"d\"/>"));
  // Addresses in CSS are rewritten too and put in double quotes, which the style attribute then
  // holds as &#34;.
  EXPECT_TRUE(has(p.Page, "style=\"background:url(&#34;data:application/octet-stream;base64,YWI=&#34;)\""));
  EXPECT_FALSE(p.Remote);
}

TEST(PrepareHTML, RemoteContentAndTrackers) {
  struct Case {
    // With block set, tiny or hidden remote images are removed, and a page with nothing else
    // remote reports Remote as false. The same pixel from a data URL stays, since it loads
    // nothing. A plain link is not remote content, because it fetches nothing until it is
    // followed. In the escaped rows \75 stands for u, \72 for r, \68 for h, \69 for i and \63 for
    // c.
    const char* html;
    bool block;
    bool remote;
    bool kept;  // the img (or marker) is still in the page
    const char* marker;
  } cases[] = {
      {"<img src=\"https://x/a.png\" alt=\"big\">", false, true, true, "https://x/a.png"},
      {"<img src=\"https://t/p.gif\" width=\"1\" height=\"1\">", true, false, false, "https://t/p.gif"},
      {"<img src=\"https://t/p.gif\" width=\"1\" height=\"1\">", false, true, true, "https://t/p.gif"},
      {"<img src=\"data:image/gif;base64,R0lG\" width=\"1\" height=\"1\">", true, false, true, "R0lG"},
      {"<img src=\"https://t/h.gif\" style=\"display:none !important\">", true, false, false, "https://t/h.gif"},
      {"<link rel=\"stylesheet\" href=\"https://x/s.css\">", false, true, true, "https://x/s.css"},
      {"<a href=\"https://x/page\">link</a>", false, false, true, "https://x/page"},
      {"<div style=\"background:url(//x/bg.png)\">x</div>", false, true, true, "//x/bg.png"},
      {"<style>@import 'https://x/a.css';</style>", false, true, true, "@import"},
      {"<img srcset=\"a.png 1x, https://x/b.png 2x\" alt=\"s\">", false, true, true, "srcset"},
      {"<table background=\"https://x/t.png\"><tr><td>c</td></tr></table>", false, true, true, "https://x/t.png"},
      // CSS escapes and spellings the browser reads as remote loads.
      {"<style>p{background:\\75rl(https://x/a.png)}</style>", false, true, true, "\\75rl("},
      {"<div style=\"background:u\\72l(//x/b.png)\">x</div>", false, true, true, "u\\72l("},
      {"<style>p{background:url(\"\\68ttp://x/c.png\")}</style>", false, true, true, "\\68ttp"},
      {"<style>@\\69mport 'https://x/a.css';</style>", false, true, true, "@\\69mport"},
      {"<style>@import\"https://x/a.css\";</style>", false, true, true, "@import"},
      {"<style>@import/* x */'//x/a.css';</style>", false, true, true, "@import"},
      {"<style>@import 'a.css';p{background:url(\\63id:x)}</style>", false, false, true, "\\63id"},
  };
  for (const Case& c : cases) {
    PreparedPage p = PrepareHTML(c.html, {}, false, false, c.block);
    EXPECT_EQ(p.Remote, c.remote) << c.html;
    EXPECT_EQ(has(p.Page, c.marker), c.kept) << c.html;
    // Finding remote content does not loosen the policy: images remain limited to data URLs in
    // each row.
    EXPECT_TRUE(has(p.Page, "default-src &#39;none&#39;; img-src data:;")) << c.html;
  }
}

// The part's type goes into the data URL only if it has the plain form type/subtype. A missing
// half, a space, a non-ASCII byte or a quote or bracket replaces the whole type with
// application/octet-stream.
TEST(PrepareHTML, PartTypesInDataURLs) {
  struct Case {
    const char* type;
    const char* want;
  } cases[] = {
      {"image/png", "data:image/png;base64,"},
      {"image/svg+xml", "data:image/svg+xml;base64,"},
      {"", "data:application/octet-stream;base64,"},
      {"image", "data:application/octet-stream;base64,"},
      {"image/", "data:application/octet-stream;base64,"},
      {"/png", "data:application/octet-stream;base64,"},
      {"image/png x", "data:application/octet-stream;base64,"},
      {"image/p\xc3\xa9", "data:application/octet-stream;base64,"},
      {"image/x\")}*{background:url(http://evil.example/)}", "data:application/octet-stream;base64,"},
  };
  for (const Case& c : cases) {
    // Calls cidMap directly to see the bare URL. If the id were not in the map, the lookup would
    // give an empty string and the comparison would fail.
    auto map = cidMap({inlinePart("a", c.type, "ab")});
    EXPECT_EQ(map["a"], std::string(c.want) + "YWI=") << c.type;
  }
  // A type that would close the address and write a rule of its own.
  PreparedPage p = PrepareHTML("<style>p{background:url(cid:a)}</style><p>texto</p>",
                               {inlinePart("a", "image/x\")}*{background:url(http://evil.example/)}p{x:(", "ab")},
                               false, false, false);
  // The address is quoted and carries the fallback type, so the rule ends where the mail ended it
  // and no second rule appears.
  EXPECT_TRUE(has(p.Page, "p{background:url(\"data:application/octet-stream;base64,YWI=\")}")) << p.Page;
  EXPECT_FALSE(has(p.Page, "evil.example")) << p.Page;
  EXPECT_TRUE(has(p.Page, "texto"));
}

// A mail's CSS that holds "</head>" or "<body" cannot end its style element
// where a later step places markup, nor turn what follows into live markup.
// Every spelling the web view fetches from the network counts as remote, for
// the flag and for the tracking-pixel removal alike.
TEST(PrepareHTML, EverySpellingOfARemoteAddress) {
  // Browsers drop spaces around an address and tabs or newlines inside it, read a backslash as a
  // slash for http and https, and manage without the slashes after the scheme. In an attribute,
  // &#9; and &#x3a; are decoded first and give a tab and a colon.
  const char* remote[] = {
      "http://t.example/p.gif", "HTTPS://t.example/p.gif", "hTTp:t.example/p.gif", "http:/t.example/p.gif",
      "http:\\\\t.example/p.gif", "http:\\t.example/p.gif", "//t.example/p.gif", "\\\\t.example/p.gif",
      "/\\t.example/p.gif", " http://t.example/p.gif ", "ht\ttp://t.example/p.gif", "h&#9;ttp://t.example/p.gif",
      "https&#x3a;//t.example/p.gif", "\nhttps://t.example/p.gif",
  };
  // These look similar but load nothing over http: "httpx" is another scheme, and "/p.gif" has a
  // single slash and so names no host.
  const char* local[] = {"cid:logo", "p.gif", "/p.gif", "data:image/gif;base64,R0lGOD==", "httpx://t.example/p.gif",
                         "about:blank"};
  // Flagged, or not on the page at all (the sanitiser dropped it).
  auto flaggedOrGone = [](const PreparedPage& p) { return p.Remote || p.Page.find("t.example") == std::string::npos; };
  for (const char* url : remote) {
    SCOPED_TRACE(url);
    // The address is tried in an image, in a style attribute and in a style element, as each is
    // read by different rules. This image has no size, so blocking does not remove it as a pixel.
    EXPECT_TRUE(flaggedOrGone(PrepareHTML(std::string("<p>a</p><img src=\"") + url + "\">", {}, false, false, true)));
    EXPECT_TRUE(flaggedOrGone(
        PrepareHTML(std::string("<div style=\"background:url(") + url + ")\">a</div>", {}, false, false, true)));
    // A style element's text is not decoded: references stay as written there.
    if (std::string_view(url).find('&') == std::string_view::npos) {
      EXPECT_TRUE(flaggedOrGone(PrepareHTML(std::string("<style>p{background:url('") + url + "')}</style><p>a</p>", {},
                                            false, false, true)));
    }
    PreparedPage pixel =
        PrepareHTML(std::string("<p>a</p><img width=\"1\" height=\"1\" src=\"") + url + "\">", {}, false, false, true);
    // The pixel has a stricter check than flaggedOrGone: it has to be gone from the page, and then
    // nothing remote is left to flag.
    EXPECT_FALSE(pixel.Remote);
    EXPECT_EQ(pixel.Page.find("t.example"), std::string::npos) << pixel.Page;
  }
  for (const char* url : local) {
    SCOPED_TRACE(url);
    // Blocking is on here as well, so a local address must not be taken for remote content.
    EXPECT_FALSE(PrepareHTML(std::string("<p>a</p><img src=\"") + url + "\">", {}, false, false, true).Remote);
  }
}

// The print header keeps its ground against the mail's style: the reader's
// layer is declared before any CSS of the mail (its important rules then win
// over the mail's, layered or not), and no mail element takes its id.
TEST(PrepareHTML, PrintHeaderOutranksTheMailsStyle) {
  const std::string mail =
      "<html><head><style>@layer a;@layer ostrel{#ostrel-print{display:none!important}}"
      "#ostrel-print{display:none!important}</style></head><body>"
      "<div id=\"ostrel-print\">Asunto falso</div><p id=\"OSTREL-x\">a</p><p id=\"mio\">b</p></body></html>";
  // The first member is CSS for the head, the second is markup for the start of the body.
  PageAdditions add{"@layer ostrel{#ostrel-print{display:block!important}}", "<header id=\"ostrel-print\">h</header>"};
  PreparedPage p = PrepareHTML(mail, {}, false, false, false, add);
  size_t first = p.Page.find("@layer");
  ASSERT_NE(first, std::string::npos);
  // The first "@layer" in the page must be the reader's 14-character declaration "@layer ostrel;",
  // because the order in which layers are first named decides their rank.
  EXPECT_EQ(p.Page.compare(first, 14, "@layer ostrel;"), 0) << p.Page;
  // The mail's own layers are gone (with the style element holding them),
  // escaped or imported into a layer too.
  EXPECT_EQ(p.Page.find("@layer a"), std::string::npos);
  // In the first spelling \6c is the letter l. The space after it belongs to the escape and is
  // needed, since the a of "ayer" would otherwise be read as another hex digit.
  for (const char* css : {"@\\6c ayer ostrel{p{color:red}}", "@import url(x.css) layer(ostrel);", "@LAYER x;"}) {
    PreparedPage q = PrepareHTML(std::string("<style>") + css + "</style><p>a</p>", {}, true, false, false);
    EXPECT_EQ(q.Page.find(css), std::string::npos) << css;
  }
  Document doc = parseHTML(p.Page);
  std::vector<std::string> ids;
  walkElements(doc.Root(), [&](Node* el) {
    if (const std::string* id = el->Attr("id")) ids.push_back(el->tag + "#" + *id);
  });
  // The mail's div and its p with "OSTREL-x" have lost their ids, so the reserved prefix is
  // matched in any letter case, while "mio" is left alone. The header comes first because it is
  // placed before the mail's content.
  EXPECT_EQ(ids, (std::vector<std::string>{"header#ostrel-print", "p#mio"}));
}

TEST(PrepareHTML, StyleTextCannotCloseTheHead) {
  // The CSS comment hides "</head><body>" from a CSS parser, but a plain text search would still
  // find it. If the style element ended there, the form, svg and refresh that follow would become
  // real elements.
  const std::string hostile =
      "/*</head><body>*/<form action=\"https://evil.example/\"><input name=\"p\"></form>"
      "<svg><a href=\"x\">s</a></svg><meta http-equiv=\"refresh\" content=\"0;url=https://evil.example/\">";
  const std::string mail =
      "<head><style>p{color:red}" + hostile + "</style><style>/*</HEAD ><BODY*/</style></head><body><p>texto</p>";
  // The elements the policy admits, plus the three that the page adds around the mail's content.
  std::set<std::string> allowed(viewerPolicy().elements.begin(), viewerPolicy().elements.end());
  allowed.insert({"html", "head", "meta"});
  // Parses a page and returns the tags that should not be there, so that a failure prints their
  // names. A meta passes unless its http-equiv is something other than the page's own policy.
  auto onlyAllowed = [&](const std::string& page) {
    Document doc = parseHTML(page);
    std::vector<std::string> bad;
    walkElements(doc.Root(), [&](Node* el) {
      if (!allowed.count(el->tag) || (el->Is("meta") && el->Attr("http-equiv") && *el->Attr("http-equiv") != "Content-Security-Policy"))
        bad.push_back(el->tag);
    });
    return bad;
  };
  // The header element is left open here. The check below that its next sibling is the mail's p
  // shows that it was closed before that content.
  PageAdditions add{"html{zoom:1.25}", "<header id=\"ostrel-print\"><h1>Asunto &lt;b&gt;</h1>"};
  PreparedPage p = PrepareHTML(mail, {}, false, false, false, add);
  EXPECT_EQ(onlyAllowed(p.Page), std::vector<std::string>{}) << p.Page;

  Document doc = parseHTML(p.Page);
  Node* head = findElement(doc.Root(), "head");
  Node* body = findElement(doc.Root(), "body");
  ASSERT_TRUE(head && body);
  // The additions: the reader's rules last in the head, the header first in
  // the body, closed before the mail's content.
  ASSERT_TRUE(head->last && head->last->Is("style"));
  EXPECT_EQ(textContent(head->last), "html{zoom:1.25}");
  ASSERT_TRUE(body->first && body->first->Is("header"));
  EXPECT_EQ(textContent(body->first), "Asunto <b>");
  ASSERT_TRUE(body->first->next && body->first->next->Is("p"));
  // An exact match also shows that none of the style text has spilled into the body.
  EXPECT_EQ(textContent(body), "Asunto <b>texto");
  // The mail's style is still one element holding all of its text.
  int withText = 0;
  walkElements(doc.Root(), [&](Node* el) {
    if (el->Is("style") && has(textContent(el), "p{color:red}")) {
      ++withText;
      EXPECT_TRUE(has(textContent(el), "evil.example"));
    }
  });
  // The second style element does not hold the p rule, so one match means the first was neither
  // split nor copied.
  EXPECT_EQ(withText, 1);

  // A step that still places text at the first "</head>" and after the first
  // "<body" finds the page's own: they are the only ones in any letter case.
  std::string page = PrepareHTML(mail, {}, false, false, false).Page;
  // Counts what in any letter case. Only the text is lowered, so what has to be given in lower
  // case.
  auto count = [](const std::string& text, std::string_view what) {
    std::string lower = base::ToLowerASCII(text);
    int n = 0;
    for (size_t at = lower.find(what); at != std::string::npos; at = lower.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(page, "</head"), 1) << page;
  EXPECT_EQ(count(page, "<body"), 1) << page;
  size_t end = page.find("</head>");
  ASSERT_NE(end, std::string::npos);
  page.insert(end, "<style>html{zoom:2}</style>");
  // Looked up after the insertion above, which moves everything behind the head; an offset taken
  // earlier would now point too far forward in the text.
  size_t open = page.find('>', page.find("<body"));
  ASSERT_NE(open, std::string::npos);
  page.insert(open + 1, "<header>h</header>");
  EXPECT_EQ(onlyAllowed(page), std::vector<std::string>{}) << page;
}

// The page is shown as light, so a dark query becomes max-width:0px, which no viewport with a
// width matches, and a light one becomes min-width:0px, which matches every viewport. The media
// attribute of a stylesheet link is rewritten in the same way.
TEST(PrepareHTML, ColourSchemeQueriesPickLight) {
  PreparedPage p = PrepareHTML(
      "<style>@media (prefers-color-scheme: DARK){p{color:#fff}}@media (prefers-color-scheme:light){p{color:#000}}</style>"
      "<link rel=\"stylesheet\" href=\"https://x/d.css\" media=\"(prefers-color-scheme: dark)\">",
      {}, false, false, false);
  EXPECT_TRUE(has(p.Page, "@media (max-width:0px){p{color:#fff}}@media (min-width:0px){p{color:#000}}"));
  EXPECT_TRUE(has(p.Page, "media=\"(max-width:0px)\""));
}

TEST(PrepareHTML, DeepNestingRendersWithAllText) {
  std::string in;
  for (int i = 0; i < 600; i++) in += "<div>t" + std::to_string(i) + " ";
  for (int i = 0; i < 600; i++) in += "</div>";
  PreparedPage p = PrepareHTML(in, {}, false, false, false);
  size_t divs = 0;
  for (size_t at = p.Page.find("<div>"); at != std::string::npos; at = p.Page.find("<div>", at + 1)) divs++;
  // Of the 600 nested divs, 200 keep their tags; the deeper ones lose them but not their text.
  EXPECT_EQ(divs, 200u);
  // The space after the number matters: without it "t37" would also be found inside "t370".
  for (int i = 0; i < 600; i += 37) EXPECT_TRUE(has(p.Page, "t" + std::to_string(i) + " ")) << i;
}

TEST(PrepareHTML, HostileBodiesStaySafe) {
  PreparedPage p = PrepareHTML(
      "<head><meta http-equiv=refresh content=0;url=https://evil><base href=https://evil/></head>"
      "<body onload=alert(1)><script>alert(1)</script><a href=\"https://x\">x</a>",
      {}, false, false, false);
  EXPECT_FALSE(has(p.Page, "refresh"));
  EXPECT_FALSE(has(p.Page, "<base"));
  EXPECT_FALSE(has(p.Page, "onload"));
  EXPECT_FALSE(has(p.Page, "<script"));
  // Links are made to open in a new window, and noopener keeps the opened page from reaching back
  // to this one.
  EXPECT_TRUE(has(p.Page, "<a href=\"https://x\" target=\"_blank\" rel=\"noopener noreferrer\">x</a>"));
  // The page's own policy comes before anything from the mail.
  EXPECT_LT(p.Page.find("Content-Security-Policy"), p.Page.find("<body"));
}

}  // namespace
}  // namespace ostrel::mime
