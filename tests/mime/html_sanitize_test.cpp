/*
 * Filters the HTML of a mail down to the elements, attributes and values that a policy allows. One
 * table gives exact results for the viewer policy, which shows a mail, and the quoting policy,
 * which prepares it for a reply. A list of known script tricks is then run through both policies
 * and through the whole path of sanitising, parsing, finishing and rendering. The last tests cover
 * the CSS escapes that are resolved before a style is judged, the text of style elements, and
 * broken bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/strings.h"
#include "mime/html_sanitize.h"
#include "mime/html_serialize.h"
#include "mime/html_tree.h"

namespace ostrel::mime {
namespace {

// Sanitised, parsed, post-passed and rendered back: what a caller ends up with.
std::string finished(const Policy& pol, std::string_view html) {
  // The order matters: finishElement works on a parsed tree, so the sanitised text has to be
  // parsed first. Its changes to links are therefore not in the output of sanitizeHTML alone.
  Document doc = parseHTML(sanitizeHTML(pol, html));
  walkElements(doc.Root(), finishElement);
  // The parser adds html, head and body around a fragment, so rendering the children of body gives
  // the fragment back without that frame.
  return renderChildren(findElement(doc.Root(), "body"));
}

// Some elements lose just their tags, others go with all they contain. A link with a refused
// address leaves its text x behind, while script, title and object take their content with them:
// from the object row only "after" remains.
TEST(Sanitize, PolicyCases) {
  // A refused value drops its attribute and not the element, as the td with width 1e3 shows. The
  // elements a, img and font disappear too once no attribute is left: an img whose one src is
  // refused gives nothing, but with an alt it stays as an img with that alt. A source without
  // attributes stays.
  struct Case {
    // A srcset is accepted or refused as a whole: one data URL that is not an allowed image
    // removes the attribute, even next to a good https candidate. In an img src the base64 data
    // also loses its line breaks, so iVBO and Rw== on two lines join to iVBORw==.
    const char* in;
    const char* viewer;   // sanitised with the viewer policy
    // The policies part in four rows: style elements, the attributes of body, and both link
    // elements are kept for viewing but dropped from a quote.
    const char* quoting;  // with the quoting policy; nullptr: same as viewer
  } cases[] = {
      {"<a href=\"javascript:alert(1)\">x</a>", "x", nullptr},
      {"<a href=\" https://example.com/a \">x</a>", "<a href=\"https://example.com/a\">x</a>", nullptr},
      {"<a href=\"#top\">x</a><a href=\"/rel\">y</a>", "xy", nullptr},
      {"<a href=\"mailto:a@b.c\" title=\"Hi\">m</a>", "<a href=\"mailto:a@b.c\" title=\"Hi\">m</a>", nullptr},
      {"<img src=\"cid:part1@x\">", "<img src=\"cid:part1@x\"/>", nullptr},
      {"<img src=\"data:image/png;base64,not base64!\">", "", nullptr},
      {"<img src=\"data:image/png;base64,iVBO\r\nRw==\" alt=\"a\">", "<img src=\"data:image/png;base64,iVBORw==\" alt=\"a\"/>",
       nullptr},
      {"<img src=\"data:text/html;base64,PHNjcmlwdD4=\">", "", nullptr},
      {"<div style=\"width: expression(alert(1))\">d</div>", "<div>d</div>", nullptr},
      {"<div style=\"COLOR: Red\">d</div>", "<div style=\"COLOR: Red\">d</div>", nullptr},
      {"<td colspan=\"x\" nowrap>c</td>", "<td colspan=\"x\" nowrap=\"\">c</td>", nullptr},
      {"<li value=\"x\" type=\"disc\">i</li>", "<li type=\"disc\">i</li>", nullptr},
      {"<del datetime=\"2024-03-05T09:07:00Z\" cite=\"https://x\">d</del><ins datetime=\"soon\">i</ins>",
       "<del datetime=\"2024-03-05T09:07:00Z\">d</del><ins>i</ins>", nullptr},
      {"<style>p{color:red}</style><p>x</p>", "<style>p{color:red}</style><p>x</p>", "<p>x</p>"},
      {"<script>alert(1)</script><title>T</title>ok", "ok", nullptr},
      {"<body bgcolor=\"#ffeedd\"><p>x</p></body>", "<body bgcolor=\"#ffeedd\"><p>x</p></body>", "<p>x</p>"},
      {"<link rel=\"stylesheet\" href=\"https://x/s.css\">", "<link rel=\"stylesheet\" href=\"https://x/s.css\"/>", ""},
      {"<link rel=\"icon\" href=\"https://x/i.png\">", "<link href=\"https://x/i.png\"/>", ""},
      {"a<!-- c --><!--[if mso]><p>o</p><![endif]-->b", "ab", nullptr},
      {"  \n\t ", "  \n\t ", nullptr},
      {"<span>a & b < c \"q\"</span>", "<span>a &amp; b &lt; c &#34;q&#34;</span>", nullptr},
      {"<font>plain</font><font face=\"Arial\">f</font>", "plain<font face=\"Arial\">f</font>", nullptr},
      {"<a><b>x</b></a><a href=\"https://y\">y</a>", "<b>x</b><a href=\"https://y\">y</a>", nullptr},
      {"<object><param name=a><b>x</b></object>after", "after", nullptr},
      {"<p dir=\"RTL\" lang=\"es\" class=\"a b\" id=\"x:1\">p</p>", "<p dir=\"RTL\" lang=\"es\" class=\"a b\" id=\"x:1\">p</p>",
       nullptr},
      {"<table width=\"100%\" border=\"0\" bgcolor=\"rgb(1, 2, 3)\"><tr><td align=\"char\">c</td></tr></table>",
       "<table width=\"100%\" border=\"0\" bgcolor=\"rgb(1, 2, 3)\"><tr><td align=\"char\">c</td></tr></table>", nullptr},
      {"<td background=\"javascript:x\" width=\"1e3\">c</td>", "<td>c</td>", nullptr},
      {"<xmp><b>x</b></xmp>", "&lt;b&gt;x&lt;/b&gt;", nullptr},
      // A srcset holds data URLs only as an img src may.
      {"<img srcset=\"data:image/gif;base64,R0lGODlh 1x, https://x/b.png 2x\" alt=\"a\">",
       "<img srcset=\"data:image/gif;base64,R0lGODlh 1x, https://x/b.png 2x\" alt=\"a\"/>", nullptr},
      {"<img srcset=\"data:text/html;base64,PHNjcmlwdD4= 1x\" alt=\"a\">", "<img alt=\"a\"/>", nullptr},
      {"<img srcset=\"https://x/a.png 1x, data:image/svg+xml,%3Csvg%3E 2x\" alt=\"a\">", "<img alt=\"a\"/>", nullptr},
      {"<img srcset=\"DATA:image/png;base64,@@@@\" alt=\"a\">", "<img alt=\"a\"/>", nullptr},
      {"<img srcset=\"a.png 1x,data:application/octet-stream;base64,AAAA 2x\" alt=\"a\">", "<img alt=\"a\"/>", nullptr},
      {"<source srcset=\"data:image/png;base64,iVBORw==#x\">", "<source/>", nullptr},
      // Escaped CSS is the same CSS to the browser.
      {"<div style=\"width:\\65xpression(alert(1))\">d</div>", "<div>d</div>", nullptr},
      {"<div style=\"background:url(java\\73 cript:alert(1))\">d</div>", "<div>d</div>", nullptr},
      {"<style>p{-moz-\\62 inding:url(x)}</style><p>x</p>", "<p>x</p>", nullptr},
      {"<div style=\"content:&#39;\\2014&#39;\">d</div>", "<div style=\"content:&#39;\\2014&#39;\">d</div>", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitizeHTML(viewerPolicy(), c.in), c.viewer) << c.in;
    // Rows with nullptr still run under the quoting policy and must give the viewer's result.
    EXPECT_EQ(sanitizeHTML(quotingPolicy(), c.in), c.quoting ? c.quoting : c.viewer) << c.in;
  }
}

TEST(Sanitize, FinishElementOpensLinksOutside) {
  EXPECT_EQ(finished(quotingPolicy(), "<a href=\"https://example.com\">x</a>"),
            "<a href=\"https://example.com\" target=\"_blank\" rel=\"noopener noreferrer\">x</a>");
  // This markup goes to the parser directly, past the sanitiser, so finishElement meets a target,
  // rel and style that it has to deal with itself.
  Document doc = parseHTML("<a href=x target=_self rel=me style=\"a:b;-MOZ-binding:url(x)\" class=c>y</a>");
  Node* a = findElement(doc.Root(), "a");
  finishElement(a);
  // Both _self and me are overwritten where they stood instead of being added a second time. One
  // dangerous declaration costs the whole style attribute, including the harmless a:b, and the
  // match ignores case.
  EXPECT_EQ(renderHTML(a), "<a href=\"x\" target=\"_blank\" rel=\"noopener noreferrer\" class=\"c\">y</a>");
  // The word is found in the middle of a value and in mixed case.
  EXPECT_TRUE(dangerousCSS("x:JavaScript:y"));
  EXPECT_FALSE(dangerousCSS("color:red"));
}

// Known attack shapes: none may leave anything that runs, loads a frame or
// changes the page's base, and the output must be a fixed point.
TEST(Sanitize, AttackShapes) {
  const char* attacks[] = {
      "<script>alert(1)</script>",
      "<SCRIPT SRC=//evil/x.js></SCRIPT>",
      "<script/src=//evil></script>",
      "<scr<script>ipt>alert(1)</script>",
      "<<script>script>alert(1)<</script>/script>",
      "<img src=x onerror=alert(1)>",
      "<img src=\"https://x/a.png\" onload=\"alert(1)\">",
      "<img/src=\"https://x\"/onerror=alert(1)>",
      "<body onload=alert(1)>",
      "<div onmouseover=\"alert(1)\" ONCLICK=alert(1)>x</div>",
      "<a href=\"javascript:alert(1)\">x</a>",
      "<a href=\"JaVaScRiPt:alert(1)\">x</a>",
      "<a href=\"  javascript:alert(1)\">x</a>",
      "<a href=\"jav&#x09;ascript:alert(1)\">x</a>",
      "<a href=\"&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;alert(1)\">x</a>",
      "<a href=\"vbscript:msgbox(1)\">x</a>",
      "<a href=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\">x</a>",
      "<blockquote cite=\"javascript:alert(1)\">q</blockquote>",
      "<q cite=\"data:text/html,x\">q</q>",
      "<area href=\"javascript:alert(1)\" alt=\"a\">",
      "<img src=\"javascript:alert(1)\">",
      "<img srcset=\"javascript:alert(1) 1x, https://x/a.png 2x\">",
      "<source srcset=\"javascript:alert(1)\">",
      "<link rel=stylesheet href=\"javascript:alert(1)\">",
      "<table background=\"javascript:alert(1)\"><tr><td>x</td></tr></table>",
      "<div style=\"background:url(javascript:alert(1))\">x</div>",
      "<div style=\"width:expression(alert(1))\">x</div>",
      "<div style=\"-moz-binding:url(http://evil/x.xml#xss)\">x</div>",
      "<style>body{background:url(\"javascript:alert(1)\")}</style>",
      "<style>p{width:expression(alert(1))}</style>",
      "<iframe src=\"https://evil\"></iframe>",
      "<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>",
      "<frameset><frame src=\"javascript:alert(1)\"></frameset>",
      "<object data=\"javascript:alert(1)\"></object>",
      "<embed src=\"javascript:alert(1)\">",
      "<base href=\"javascript:alert(1)//\">",
      "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">",
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src *\">",
      "<form action=\"javascript:alert(1)\"><input type=submit><button formaction=\"javascript:alert(1)\">b</button></form>",
      "<svg onload=alert(1)>",
      "<svg><script>alert(1)</script></svg>",
      "<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>",
      "<svg><animate attributeName=href values=\"javascript:alert(1)\"/></svg>",
      "<math href=\"javascript:alert(1)\">x</math>",
      "<math><maction actiontype=statusline xlink:href=javascript:alert(1)>x</maction></math>",
      "<!--<img src=x onerror=alert(1)>-->",
      "<!-- --!><img src=x onerror=alert(1)> -->",
      "<![CDATA[><img src=x onerror=alert(1)>]]>",
      "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\">",
      "<svg></p><style><a id=\"</style><img src=1 onerror=alert(1)>\">",
      "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)></style>",
      "<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>",
      "<a href=\"https://ok\" <img src=x onerror=alert(1)>>x</a>",
      "<img src=\"https://x\" alt=\"\"onerror=alert(1)>",
      "<div title=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">x</div>",
      "<textarea><script>alert(1)</script></textarea>",
      "<title><script>alert(1)</script></title>",
      "<image src=x onerror=alert(1)>",
      "<isindex action=javascript:alert(1) type=image>",
      "<details open ontoggle=alert(1)>",
      "<video><source onerror=\"alert(1)\"></video>",
      "<a href=\"https://x\" style=\"behavior:url(#default#x);background:url(javascript:alert(1))\">x</a>",
      "<img src=\"https://x\"\x00onerror=alert(1)>",
      "<plaintext><script>alert(1)</script>",
      "<xmp></xmp><script>alert(1)</script>",
  };
  // Each input is run under both policies, since they allow different elements: a style or link
  // that the viewer policy admits has to pass the same checks.
  for (const Policy* pol : {&viewerPolicy(), &quotingPolicy()}) {
    for (const char* in : attacks) {
      std::string once = sanitizeHTML(*pol, in);
      // A second pass must change nothing. If it did, the first output would read differently when
      // parsed again, and a browser could then see elements that the first pass never judged.
      EXPECT_EQ(sanitizeHTML(*pol, once), once) << in;
      std::string page = finished(*pol, in);
      // Tag names and URL schemes ignore case, so the page is lowered once and the list below is
      // written in lower case.
      std::string lower = base::ToLowerASCII(page);
      // The search covers the whole rendered page. Markup that ended up as plain text does not
      // trip it on the tag names, because its < is written as &lt;.
      for (const char* bad : {"<script", "javascript:", "vbscript:", "<iframe", "<svg", "<math", "<base", "http-equiv",
                              "<form", "<object", "<embed", "<input", "<button", "expression(", "-moz-binding",
                              "data:text"}) {
        EXPECT_EQ(lower.find(bad), std::string::npos) << in << " -> " << page;
      }
      // Structure: only allowed elements, no event handler attributes.
      Document doc = parseHTML(page);
      // The page is parsed again because a text search cannot tell an onerror attribute from the
      // same word in visible text; in the tree just real attributes are looked at.
      walkElements(doc.Root(), [&](Node* el) {
        // The parser itself adds html, head, body and tbody where the markup omits them, so they
        // are accepted even if the policy does not list them.
        bool ok = pol->elements.count(el->tag) || el->tag == "html" || el->tag == "head" || el->tag == "body" ||
                  el->tag == "tbody";
        EXPECT_TRUE(ok) << in << " kept <" << el->tag << ">";
        for (const HTMLAttr& a : el->attrs) {
          // A prefix test covers event handlers with names that nobody has listed, such as
          // ontoggle.
          EXPECT_FALSE(a.name.starts_with("on")) << in << " kept " << a.name;
          EXPECT_NE(a.name, "srcdoc");
          EXPECT_NE(a.name, "formaction");
        }
      });
    }
  }
}

// A CSS escape is a backslash with up to six hex digits, or with one other character that then
// stands for itself. Checks that look for words such as url( or expression( need the resolved
// form, as the escaped spelling means the same to a browser.
TEST(Sanitize, CSSEscapesResolve) {
  struct Case {
    // In \75rl the digits end at r, which is no hex digit, so 0x75 gives u and rl follows. In
    // \0000751 the sixth digit ends the escape, and the 1 stays as text. In \e9t\E9 the code point
    // becomes two UTF-8 bytes and the case of the digits does not matter. A backslash at the very
    // end is dropped.
    std::string in, want;
  } cases[] = {
      {"\\75rl(", "url("},
      {"u\\72l(", "url("},
      {"\\75 rl(", "url("},                // one white space ends the escape
      {"\\75\r\nrl(", "url("},             // a CR LF counts as one
      {"\\75  rl", "u rl"},                 // a second one stays
      {"\\000075rl", "url"},                // at most six digits
      {"\\0000751", "u1"},
      {"@\\49MPORT", "@IMPORT"},
      {"\\\"\\\\\\:", "\"\\:"},
      {"\\0 \\d800\\110000", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // no NUL, surrogate or out of range
      {"\\e9t\\E9", "\xc3\xa9t\xc3\xa9"},
      {"'ht\\\ntp:'", "'http:'"},          // a line continuation
      {"a\\", "a"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolveCSSEscapes(c.in), c.want) << c.in;
}

TEST(Sanitize, CSSInAStyleElementStaysCSS) {
  // Markup inside a kept style element is CSS text to every HTML tokenizer.
  std::string out = sanitizeHTML(viewerPolicy(), "<svg><style><img src=x onerror=alert(1)></style></svg>");
  // Inside svg an HTML parser reads the content of style as markup, and the img would be a real
  // element. With the svg tags gone, style is an ordinary HTML element again and its content is
  // raw text, so it may be kept as it is.
  EXPECT_EQ(out, "<style><img src=x onerror=alert(1)></style>");
  Document doc = parseHTML(out);
  // Parsing the output again confirms this: no img element comes out of the style text.
  EXPECT_EQ(findElement(doc.Root(), "img"), nullptr);
}

TEST(Sanitize, InvalidUTF8AndNulBytes) {
  std::string in = "a\xff\xfe<b>\0x</b>";
  in.push_back('\0');
  std::string out = sanitizeHTML(viewerPolicy(), in);
  // The bytes FF and FE never occur in valid UTF-8, so they cannot pass through unchanged.
  EXPECT_TRUE(base::ValidUTF8(out));
  EXPECT_EQ(out.find('\0'), std::string::npos);
  // Repaired output has to be a fixed point as well: a second pass finds nothing left to repair.
  EXPECT_EQ(sanitizeHTML(viewerPolicy(), out), out);
}

}  // namespace
}  // namespace ostrel::mime
