/*
 * Follows HTML from source text to tree and back. The tokenizer tests fix what counts as a tag,
 * comment or reference; the depth and flattening tests fix how nesting is measured and limited;
 * the parse and render tests then check the tree and the markup written from it. The last tests
 * read sizes, addresses and visibility from style values and parsed elements. Several inputs are
 * very deep or very long, because the parser has to stay within bounds on them without losing text
 * where it can flatten.
 */
#include <gtest/gtest.h>

#include <string>

#include "mime/html_serialize.h"
#include "mime/html_tokenizer.h"
#include "mime/html_tree.h"

namespace ostrel::mime {
namespace {

// Drains the tokenizer into a list. Next refills the same t on each call and returns false at the
// end, so every token is copied out before the following call.
std::vector<HTMLToken> tokens(std::string_view s) {
  HTMLTokenizer tz(s);
  std::vector<HTMLToken> out;
  HTMLToken t;
  while (tz.Next(t)) out.push_back(t);
  return out;
}

TEST(HTMLTokenizer, TagsAttributesAndRawSource) {
  std::string src = "a<B Class=x id='y' data-z=\"&lt;q&gt;\" nowrap>t</b ><br/><!-- c -->";
  auto t = tokens(src);
  // The size check is an ASSERT because the lines below index into the list, and going on with
  // fewer tokens would read past its end.
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0].text, "a");
  EXPECT_EQ(t[1].type, TokenType::StartTag);
  EXPECT_EQ(t[1].tag, "b");
  ASSERT_EQ(t[1].attrs.size(), 4u);
  EXPECT_EQ(t[1].attrs[0].name, "class");
  EXPECT_EQ(*t[1].Attr("data-z"), "<q>");
  // An attribute written without a value is present with an empty string, not missing.
  EXPECT_EQ(*t[1].Attr("nowrap"), "");
  EXPECT_EQ(t[1].raw, "<B Class=x id='y' data-z=\"&lt;q&gt;\" nowrap>");
  EXPECT_EQ(t[3].type, TokenType::EndTag);
  EXPECT_EQ(t[4].type, TokenType::SelfClosingTag);
  EXPECT_EQ(t[5].type, TokenType::Comment);
  EXPECT_EQ(t[5].text, " c ");
}

TEST(HTMLTokenizer, RawTextEndsOnlyAtItsOwnEndTag) {
  // "</styl>" is too short and "</stylex>" too long to match, so both stay in the text; "</STYLE
  // >" ends it despite the capitals and the space.
  auto t = tokens("<style>a</styl></stylex><b></STYLE >x");
  ASSERT_EQ(t.size(), 4u);
  EXPECT_TRUE(t[1].rawText);
  EXPECT_EQ(t[1].text, "a</styl></stylex><b>");
  EXPECT_EQ(t[2].type, TokenType::EndTag);
  EXPECT_EQ(t[3].text, "x");
  // Title is RCDATA: references decode, tags do not open.
  auto r = tokens("<title>&amp;<b></title>");
  EXPECT_EQ(r[1].text, "&<b>");
  EXPECT_FALSE(r[1].rawText);
}

// Only the delimiters are taken off the text of these odd comments: "<![CDATA[x]]>" loses "<!" and
// ">" and leaves "[CDATA[x]]", and "<?php x ?>" keeps both question marks.
TEST(HTMLTokenizer, MarkupThatIsNotATag) {
  struct Case {
    const char* in;
    TokenType type;
    const char* text;
  } cases[] = {
      {"<!-->", TokenType::Comment, ""},
      {"<!--->", TokenType::Comment, ""},
      {"<!--a--!>", TokenType::Comment, "a"},
      {"<![CDATA[x]]>", TokenType::Comment, "[CDATA[x]]"},
      {"<?php x ?>", TokenType::Comment, "?php x ?"},
      {"</ x>", TokenType::Comment, " x"},
      {"<!DOCTYPE html>", TokenType::Doctype, "html"},
  };
  for (const Case& c : cases) {
    auto t = tokens(c.in);
    ASSERT_EQ(t.size(), 1u) << c.in;
    EXPECT_EQ(t[0].type, c.type) << c.in;
    EXPECT_EQ(t[0].text, c.text) << c.in;
  }
  // A < followed by a space or a digit, and a final "</", stay text and do not split it into
  // several tokens.
  auto lt = tokens("a < b <1 </");
  ASSERT_EQ(lt.size(), 1u);
  EXPECT_EQ(lt[0].text, "a < b <1 </");
  EXPECT_TRUE(tokens("<a href='x").empty());  // unfinished tag dropped
}

// The attr flag matters for names without a semicolon: in text "&notit;" starts with a decoded
// "&not", but in an attribute a following letter or = leaves the source as written, which keeps
// query strings whole. Zero, a surrogate and a number past 0x10FFFF become U+FFFD, and references
// without digits are left alone.
TEST(HTMLTokenizer, CharacterReferences) {
  struct Case {
    const char* in;
    bool attr;
    const char* want;
  } cases[] = {
      {"&amp;&lt;&gt;&quot;&#39;", false, "&<>\"'"},
      {"&#x41;&#66;&#x;&#", false, "AB&#x;&#"},
      {"&#0;&#xD800;&#x110000;", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&#150;", false, "\xE2\x80\x93"},
      {"&notit;", false, "\xC2\xACit;"},
      {"&notit;", true, "&notit;"},
      {"a&nbsp=b", true, "a&nbsp=b"},
      {"&nosuch;", false, "&nosuch;"},
      {"java&#115;cript:", true, "javascript:"},
      {"&NotNestedGreaterGreater;", false, "\xE2\xAA\xA2\xCC\xB8"},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeEntities(c.in, c.attr), c.want) << c.in;
}

TEST(HTMLOpenDepth, CountsImpliedEndTags) {
  std::string list;
  for (int i = 0; i < 1000; i++) list += "<li>x<p>para<td>c";
  // Each new li ends the one before it along with its open contents, so 1000 items stay within a
  // depth of 6 and do not add up.
  EXPECT_LE(htmlOpenDepth("<ul>" + list, 512), 6u);
  std::string deep;
  for (int i = 0; i < 600; i++) deep += "<div>";
  EXPECT_GT(htmlOpenDepth(deep, 512), 512u);
  // Misnested formatting end tags leave the block open, as the tree builder does.
  std::string mis;
  for (int i = 0; i < 600; i++) mis += "<b><div></b>";
  EXPECT_GT(htmlOpenDepth(mis, 512), 512u);
  std::string selfClose;
  for (int i = 0; i < 600; i++) selfClose += "<path/>";
  // Inside svg a self-closing tag really closes, so the 600 path elements add no depth.
  EXPECT_LT(htmlOpenDepth("<svg>" + selfClose, 512), 3u);
}

// Counts the nodes from each element up to the root, both ends included, and returns the largest
// count. The const_cast is there because walkElements takes a mutable node; the callback only
// reads.
int maxDepth(const Node* root) {
  int best = 0;
  walkElements(const_cast<Node*>(root), [&](Node* n) {
    int d = 0;
    for (Node* p = n; p; p = p->parent) d++;
    best = std::max(best, d);
  });
  return best;
}

TEST(ParseHTML, DeepNestingIsFlattenedAndKeepsText) {
  std::string in;
  for (int i = 0; i < 600; i++) in += "<div>" + std::to_string(i);
  for (int i = 0; i < 600; i++) in += "</div>";
  Document doc = parseHTML(in);
  Node* body = findElement(doc.Root(), "body");
  ASSERT_NE(body, nullptr);
  std::string text = textContent(body);
  EXPECT_NE(text.find("599"), std::string::npos);
  // The range from 200 to 204 leaves room for ancestors such as html and body above the divs that
  // are kept.
  EXPECT_LE(maxDepth(doc.Root()), 204);
  EXPECT_GE(maxDepth(doc.Root()), 200);
}

TEST(ParseHTML, HostileNestingStaysCheap) {
  std::string in;
  for (int i = 0; i < 20000; i++) in += "<div><span>";
  in += "end";
  Document doc = parseHTML(in);
  EXPECT_NE(textContent(doc.Root()).find("end"), std::string::npos);
  std::string out = renderHTML(doc.Root());
  EXPECT_NE(out.find("end"), std::string::npos);
  // Self-closing non-void tags open elements; nothing flattens them, so the
  // parse gives up with an empty document rather than a deep one.
  std::string sc;
  for (int i = 0; i < 20000; i++) sc += "<div/>";
  Document d2 = parseHTML(sc);
  // Even the document given back after giving up has a body, so code that looks one up still finds
  // it.
  EXPECT_NE(findElement(d2.Root(), "body"), nullptr);
}

TEST(ParseHTML, ReopenedFormattingElementsStayBounded) {
  // Each paragraph re-opens every formatting element still in effect; the
  // parse gives up past its memory budget instead of growing without end.
  for (int open : {150, 400}) {
    std::string in = "<p>";
    // The distinct classes matter: the HTML standard keeps at most three identical formatting
    // elements for re-opening, so equal b tags would not pile up. With 150 of them, nearly 25,000
    // paragraphs would otherwise make about 3.7 million elements.
    for (int i = 0; i < open; i++) in += "<b class=c" + std::to_string(i) + ">";
    while (in.size() < 200000) in += "</p><p>x";
    Document doc = parseHTML(in);
    size_t nodes = 0;
    walkElements(doc.Root(), [&](Node*) { nodes++; });
    EXPECT_LT(nodes, 100000u) << open;
  }
}

// Past the given depth tags are dropped but their text stays, except for tags named in the last
// argument: at depth 1 the a survives inside the div while the inner div goes. Void elements and
// unmatched end tags pass through unchanged.
TEST(FlattenHTML, DropsTagsBeyondDepth) {
  EXPECT_EQ(flattenHTML("<div><div><b>x</b></div></div>", 1, {}), "<div>x</div>");
  EXPECT_EQ(flattenHTML("<div><a href=x><div>y</div></a></div>", 1, {"a"}), "<div><a href=x>y</a></div>");
  EXPECT_EQ(flattenHTML("</div></div><p>x<br><img src=a>", 1, {}), "</div></div><p>x<br><img src=a>");
}

TEST(RenderHTML, EscapesAndVoidElements) {
  Document doc = parseHTML("<p title='a\"b'>x &amp; &lt;y&gt; 'z'\r</p><br><style>a>b{}</style><img src=q>");
  Node* body = findElement(doc.Root(), "body");
  EXPECT_EQ(renderChildren(body),
            "<p title=\"a&#34;b\">x &amp; &lt;y&gt; &#39;z&#39;\n</p><br/><style>a>b{}</style><img src=\"q\"/>");
  Node* head = findElement(doc.Root(), "head");
  EXPECT_EQ(renderHTML(head), "<head></head>");
  Document withType = parseHTML("<!doctype html><p>x");
  EXPECT_EQ(renderHTML(withType.Root()), "<!DOCTYPE html><html><head></head><body><p>x</p></body></html>");
}

TEST(RenderHTML, RawTextThatWouldCloseEarlyIsEscaped) {
  // The tree is built by hand because parsing this text would end the style element at its first
  // end tag. The whole text is then escaped, the script tag included.
  Document doc;
  Node* style = doc.NewNode(NodeType::Element, "style");
  style->Append(doc.NewNode(NodeType::Text, "a{}</style><script>"));
  EXPECT_EQ(renderHTML(style), "<style>a{}&lt;/style&gt;&lt;script&gt;</style>");
}

TEST(StyleHelpers, StylePropPixelValueZeroLength) {
  EXPECT_EQ(styleProp("Display: NONE !important; color:red", "display"), "none");
  // The last declaration of a property wins, as in CSS, and the property name matches in any
  // letter case.
  EXPECT_EQ(styleProp("width:1px;width: 3px", "WIDTH"), "3px");
  EXPECT_FALSE(styleProp("color red", "color"));
  struct P {
    const char* in;
    std::optional<double> want;
  } px[] = {{" 12 ", 12}, {"1PX", 1}, {"1.5px", 1.5}, {"1%", std::nullopt}, {"px", std::nullopt},
            {"1.2.3", std::nullopt}, {"auto", std::nullopt}};
  for (const P& p : px) EXPECT_EQ(pixelValue(p.in), p.want) << p.in;
  EXPECT_TRUE(isZeroLength("0"));
  EXPECT_TRUE(isZeroLength("0px"));
  EXPECT_TRUE(isZeroLength("0%"));
  EXPECT_FALSE(isZeroLength("none"));
  // Unlike pixelValue, which accepts " 12 ", isZeroLength does not trim its input.
  EXPECT_FALSE(isZeroLength(" 0"));
  EXPECT_TRUE(isRemote("  HTTPS://x"));
  EXPECT_TRUE(isRemote("//cdn"));
  EXPECT_FALSE(isRemote("cid:a"));
  EXPECT_TRUE(isRemote("http:x"));
  EXPECT_TRUE(isRemote("\\\\x"));
  EXPECT_FALSE(isRemote("x:http://y"));
}

// A style width overrides the attribute, so width=1 with width:100px is not tiny, and 1% is no
// pixel size. A zero height hides a node only together with overflow:hidden, since its content
// would otherwise still show.
TEST(StyleHelpers, TinyAndHidden) {
  struct Case {
    const char* html;
    bool tiny, hidden;
  } cases[] = {
      {"<img width=1 height=1px>", true, false},
      {"<img width=1 height=1 style='width:100px'>", false, false},
      {"<img width=1% height=1>", false, false},
      {"<img style='width:0;height:1px'>", true, false},
      {"<img src=x style='display:none !important'>", false, true},
      {"<div HIDDEN>", false, true},
      {"<div style='visibility:hidden'>", false, true},
      {"<div style='mso-hide:all'>", false, true},
      {"<div style='opacity:0.0'>", false, true},
      {"<div style='opacity:0.5'>", false, false},
      {"<div style='overflow:hidden;max-height:0px'>", false, true},
      {"<div style='overflow:hidden;height:none'>", false, false},
      {"<div style='height:0'>", false, false},
  };
  for (const Case& c : cases) {
    Document doc = parseHTML(c.html);
    Node* body = findElement(doc.Root(), "body");
    // The parser supplies html and body around each fragment, so the element under test is the
    // first child of body.
    Node* el = body->first;
    ASSERT_NE(el, nullptr) << c.html;
    EXPECT_EQ(isTinyImage(el), c.tiny) << c.html;
    EXPECT_EQ(isHiddenNode(el), c.hidden) << c.html;
  }
}

}  // namespace
}  // namespace ostrel::mime
