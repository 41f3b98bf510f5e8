// HTML and Markdown in and out of the rich-text document: round trips keep
// lists, quotes, links and images, and no Qt export markup comes out.
#include <gtest/gtest.h>

#include <QTextDocument>

#include "ui/editor/editor.h"
#include "ui/editor/html.h"
#include "ui/testing/harness.h"

namespace ostrel::ui {
namespace {

TEST(EditorHTML, RoundTripsKeepStructure) {
  Harness h;  // the application
  // The in and out strings differ in two cases: <pre> loses its inner <code> and the last line
  // break, and the align attribute becomes a text-align style.
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"paragraphs and marks", "<p>Hola <b>negrita</b> <i>cursiva</i> <u>sub</u> <s>tachado</s></p><p>otra</p>",
       "<p>Hola <b>negrita</b> <i>cursiva</i> <u>sub</u> <s>tachado</s></p><p>otra</p>"},
      {"link with query", "<p><a href=\"https://x.example/a?b=1&amp;c=&quot;d&quot;\">enlace</a></p>",
       "<p><a href=\"https://x.example/a?b=1&amp;c=&quot;d&quot;\">enlace</a></p>"},
      {"nested quotes", "<p>a</p><blockquote><p>b</p><blockquote><p>c</p></blockquote><p>d</p></blockquote>",
       "<p>a</p><blockquote><p>b</p><blockquote><p>c</p></blockquote><p>d</p></blockquote>"},
      {"nested lists", "<ul><li>uno</li><li>dos<ol><li>d1</li><li>d2</li></ol></li><li>tres</li></ul>",
       "<ul><li>uno</li><li>dos<ol><li>d1</li><li>d2</li></ol></li><li>tres</li></ul>"},
      {"image with cid", "<p>ver <img src=\"cid:ab@ostrel\" alt=\"imagen.png\"> aquí</p>",
       "<p>ver <img src=\"cid:ab@ostrel\" alt=\"imagen.png\"> aquí</p>"},
      {"code", "<p>usa <code>make</code></p><pre><code>a &lt; b\n  c\n</code></pre>",
       "<p>usa <code>make</code></p><pre>a &lt; b\n  c</pre>"},
      {"signature looks",
       "<p align=\"center\"><span style=\"color:#336699; font-size:18px; font-family:Georgia\">Ana</span></p>",
       "<p style=\"text-align:center\"><span style=\"color:#336699;font-size:18px;font-family:Georgia\">Ana</span></p>"},
      {"escapes and line break", "<p>1 &lt; 2 &amp; 3<br>línea \xF0\x9F\x98\x80</p>",
       "<p>1 &lt; 2 &amp; 3<br>línea \xF0\x9F\x98\x80</p>"},
  };
  for (const Case& c : cases) {
    RichDocument doc;
    doc.SetHTML(c.in);
    std::string out = doc.HTML();
    EXPECT_EQ(out, c.out) << c.name;
    // "qrichtext" and "-qt-" are marks that Qt leaves in the HTML it exports. Finding either would
    // mean that the output came from toHtml() and not from the document's own writer.
    EXPECT_EQ(out.find("qrichtext"), std::string::npos) << c.name;
    EXPECT_EQ(out.find("-qt-"), std::string::npos) << c.name;
    RichDocument again;
    // The first trip may normalise the input, but its result must be a fixed point. Otherwise a
    // text that is saved and opened again would drift.
    again.SetHTML(out);
    EXPECT_EQ(again.HTML(), out) << c.name << ": a second trip changes nothing";
  }
}

TEST(EditorHTML, MarkdownRoundTrips) {
  Harness h;
  // The output equals the input in these cases except for the image, whose leading blank line is
  // dropped.
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"marks", "Hola **negrita** *cursiva* ~~tachado~~\n", "Hola **negrita** *cursiva* ~~tachado~~\n"},
      {"link", "ver [la web](https://x.example/a?b=1) hoy\n", "ver [la web](https://x.example/a?b=1) hoy\n"},
      {"quotes", "> uno\n>\n> > dos\n", "> uno\n>\n> > dos\n"},
      {"lists", "- uno\n- dos\n    1. d1\n    2. d2\n- tres\n", "- uno\n- dos\n    1. d1\n    2. d2\n- tres\n"},
      {"image", "\n![imagen.png](cid:ab@ostrel)\n", "![imagen.png](cid:ab@ostrel)\n"},
      {"paragraphs", "uno\n\ndos\n", "uno\n\ndos\n"},
      {"code", "usa `a*b` y ``x`y``\n\n```\nint a = 1;\n\n  b *c*\n```\n",
       "usa `a*b` y ``x`y``\n\n```\nint a = 1;\n\n  b *c*\n```\n"},
      {"tasks", "- [ ] uno\n- [x] dos\n", "- [ ] uno\n- [x] dos\n"},
      {"escaped text", "2 \\* 3 \\_x\\_ \\[y\\]\n", "2 \\* 3 \\_x\\_ \\[y\\]\n"},
  };
  // In the code case the span holding a backtick needs a fence of two, and the asterisks inside
  // code must come back without a backslash, unlike those in the escaped text.
  for (const Case& c : cases) {
    RichDocument doc;
    doc.SetMarkdown(c.in);
    EXPECT_EQ(doc.Markdown(), c.out) << c.name;
    RichDocument again;
    again.SetMarkdown(doc.Markdown());
    EXPECT_EQ(again.Markdown(), c.out) << c.name << ": a second trip changes nothing";
  }
}

TEST(EditorHTML, MarkdownOfRichTextReadsBackTheSame) {
  Harness h;
  RichDocument doc;
  // Here the blank sits inside <b>. Markdown doesn't close bold right after a blank, so it has to
  // move out: "**mundo** y". The last two paragraphs start like a heading and a list, and must be
  // escaped to stay paragraphs.
  doc.SetHTML(
      "<p>Hola <b>mundo </b>y <a href=\"https://x.example/\">más</a></p>"
      "<blockquote><p>citado</p></blockquote><ol><li>uno</li><li>dos</li></ol>"
      "<p># no es título</p><p>1. no es lista</p>");
  std::string md = doc.Markdown();
  EXPECT_EQ(md,
            "Hola **mundo** y [más](https://x.example/)\n\n> citado\n\n1. uno\n2. dos\n\n\\# no es título\n\n"
            "1\\. no es lista\n");
  RichDocument back;
  back.SetMarkdown(md);
  // Text() holds neither quote nor list markers, so "# " and "1. " appear here just because they
  // are real text. Had an escape been missed, they would be gone.
  EXPECT_EQ(back.Text(), "Hola mundo y más\ncitado\nuno\ndos\n# no es título\n1. no es lista");
  EXPECT_EQ(back.Markdown(), md);
}

TEST(EditorHTML, CleansQtExport) {
  Harness h;
  QTextDocument d;
  d.setHtml("<p>Hola <b>mundo</b></p><ul><li>uno</li></ul>");
  // The input is Qt's raw export, with its doctype, style block and private properties.
  std::string clean = CleanQtHTML(d.toHtml().toStdString());
  EXPECT_EQ(clean.find("qrichtext"), std::string::npos);
  EXPECT_EQ(clean.find("-qt-"), std::string::npos);
  EXPECT_EQ(clean.find("DOCTYPE"), std::string::npos);
  EXPECT_EQ(clean.find("<style"), std::string::npos);
  // Qt writes bold as a styled span, and the cleaning keeps that span instead of turning it into
  // <b>.
  EXPECT_NE(clean.find("mundo</span>"), std::string::npos);
  EXPECT_NE(clean.find("<li"), std::string::npos);
  // When the private properties were the whole style, the attribute goes too. When others remain,
  // as in the next line, they stay and end in a semicolon.
  EXPECT_EQ(CleanQtHTML("<p style=\"-qt-block-indent:0;\">x</p>"), "<p>x</p>");
  EXPECT_EQ(CleanQtHTML("<p style=\"margin:0; -qt-user-state:1\">x</p>"), "<p style=\"margin:0;\">x</p>");
}

}  // namespace
}  // namespace ostrel::ui
