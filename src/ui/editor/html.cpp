/*
 * Writes a QTextDocument out as HTML or as Markdown by walking its blocks in order, and strips
 * Qt's own markup from HTML text. Both writers ask QuoteLevel for the quote depth, look at the
 * block's list and hand its fragments to an inline writer. The HTML side keeps a stack of open
 * containers and closes or opens only what differs from the block before; the Markdown side has no
 * stack and puts quote marks and indents on the lines themselves. Both take a run of code blocks
 * in one step and move the loop on to the last one. The clean-up works on text alone, with regular
 * expressions.
 */
#include "ui/editor/html.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ostrel::ui {
namespace {

// U+FFFC, which Qt puts in the text where an inline object such as an image sits.
constexpr char16_t kObject = 0xFFFC;
// U+2028, Qt's mark for a line break inside a block; it does not start a new block.
constexpr char16_t kLineBreak = 0x2028;

// Letter and roman styles count as numbered, though the writers pass on only "ol" or plain digits.
// Styles not listed here come out as bullets.
bool numbered(const QTextListFormat& f) {
  switch (f.style()) {
    case QTextListFormat::ListDecimal:
    case QTextListFormat::ListLowerAlpha:
    case QTextListFormat::ListUpperAlpha:
    case QTextListFormat::ListLowerRoman:
    case QTextListFormat::ListUpperRoman:
      return true;
    default:
      return false;
  }
}

std::string utf8(const QString& s) { return s.toStdString(); }

// A double quote is escaped only for attribute values, where it would end the value; in running
// text it stays as it is.
std::string escHTML(const QString& s, bool attr) {
  std::string out;
  for (QChar c : s) {
    switch (c.unicode()) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        out += attr ? "&quot;" : "\"";
        break;
      case kLineBreak: out += "<br>"; break;
      case kObject: break;  // an object without an image has no text
      default: out += QString(c).toStdString();
    }
  }
  return out;
}

// Surrogate pairs go through QString::toStdString as a whole, not per unit.
std::string escHTMLText(const QString& s, bool attr = false) {
  std::string out;
  qsizetype from = 0;
  // Copies the plain text between from and to in one piece. For "a<b" it writes "a" when the loop
  // meets the "<", then "&lt;" is added and from becomes 2, and the last flush writes "b".
  auto flush = [&](qsizetype to) {
    if (to > from) out += s.mid(from, to - from).toStdString();
  };
  for (qsizetype i = 0; i < s.size(); ++i) {
    char16_t c = s.at(i).unicode();
    if (c == '&' || c == '<' || c == '>' || c == '"' || c == kLineBreak || c == kObject) {
      flush(i);
      out += escHTML(QString(QChar(c)), attr);
      from = i + 1;
    }
  }
  // The text after the last special character is still pending here.
  flush(s.size());
  return out;
}

// Output knows one kind of bold, so demi-bold and anything heavier becomes that.
bool isBold(const QTextCharFormat& f) { return f.fontWeight() >= QFont::DemiBold; }
// Qt's readers mark inline code with a monospace family (Markdown also sets fixed pitch).
bool isCode(const QTextCharFormat& f) {
  return f.fontFixedPitch() || f.fontFamilies().toStringList().contains("monospace");
}
// Code blocks are recognised by their lines not being wrapped, not by their font.
bool isCodeBlock(const QTextBlock& b) { return b.blockFormat().nonBreakableLines(); }
// An anchor without a target gives an empty string, which the callers treat as no link.
QString linkOf(const QTextCharFormat& f) { return f.isAnchor() ? f.anchorHref() : QString(); }

// Each fragment opens and closes its own tags, so nothing stays open from one fragment to the next
// and the block can be wrapped in any element.
std::string inlineHTML(const QTextBlock& block) {
  std::string out;
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    QTextFragment frag = it.fragment();
    QTextCharFormat cf = frag.charFormat();
    QString text = frag.text();
    if (cf.isImageFormat()) {
      QTextImageFormat img = cf.toImageFormat();
      // Equal images side by side can share one fragment, so there is one <img> for each object
      // character and not one for each fragment.
      for (QChar c : text) {
        if (c.unicode() != kObject) continue;
        out += "<img src=\"" + escHTMLText(img.name(), true) + "\"";
        QString alt = img.property(QTextFormat::ImageAltText).toString();
        if (!alt.isEmpty()) out += " alt=\"" + escHTMLText(alt, true) + "\"";
        // A size that was not set is 0 and is left out; fractions are cut off.
        if (img.width() > 0) out += " width=\"" + std::to_string(static_cast<int>(img.width())) + "\"";
        if (img.height() > 0) out += " height=\"" + std::to_string(static_cast<int>(img.height())) + "\"";
        out += ">";
      }
      continue;
    }
    QString href = linkOf(cf);
    // The names of the opened tags in order, so that they can be closed in reverse.
    std::vector<std::string> tags;
    std::string open;
    if (!href.isEmpty()) {
      open += "<a href=\"" + escHTMLText(href, true) + "\">";
      tags.push_back("a");
    }
    if (isBold(cf)) open += "<b>", tags.push_back("b");
    if (cf.fontItalic()) open += "<i>", tags.push_back("i");
    // Qt underlines links itself; that underline is the link's, not the user's.
    if (cf.fontUnderline() && href.isEmpty()) open += "<u>", tags.push_back("u");
    if (cf.fontStrikeOut()) open += "<s>", tags.push_back("s");
    if (isCode(cf)) open += "<code>", tags.push_back("code");
    // Looks a signature or pasted text sets for itself; a link's colour is Qt's.
    std::string css;
    if (href.isEmpty() && cf.hasProperty(QTextFormat::ForegroundBrush) && cf.foreground().style() != Qt::NoBrush)
      css += "color:" + utf8(cf.foreground().color().name()) + ";";
    if (cf.hasProperty(QTextFormat::BackgroundBrush) && cf.background().style() != Qt::NoBrush)
      css += "background-color:" + utf8(cf.background().color().name()) + ";";
    if (cf.hasProperty(QTextFormat::FontPixelSize)) css += "font-size:" + std::to_string(cf.intProperty(QTextFormat::FontPixelSize)) + "px;";
    // Rounded to whole points: 10.5 becomes 11pt. Should a pixel size be present as well, this
    // declaration comes later and wins in CSS.
    if (cf.hasProperty(QTextFormat::FontPointSize))
      css += "font-size:" + std::to_string(static_cast<int>(std::lround(cf.fontPointSize()))) + "pt;";
    QStringList families = cf.fontFamilies().toStringList();
    // The monospace family is already expressed by <code>; repeating it as a font would say the
    // same thing twice.
    families.removeAll("monospace");
    if (!families.isEmpty()) {
      QString f = families.join(",");
      // Names go into the declaration unquoted, so characters that would end the name, the
      // declaration or a tag are dropped.
      f.remove('"').remove(';').remove('<').remove('>');
      css += "font-family:" + utf8(f) + ";";
    }
    if (!css.empty()) {
      // Drops the last semicolon: "color:#ff0000;" becomes "color:#ff0000".
      css.pop_back();
      open += "<span style=\"" + escHTMLText(QString::fromStdString(css), true) + "\">";
      tags.push_back("span");
    }
    out += open + escHTMLText(text);
    for (auto t = tags.rbegin(); t != tags.rend(); ++t) out += "</" + *t + ">";
  }
  return out;
}

// One container that is open in the HTML output. The list pointer tells neighbouring lists of the
// same kind apart and is null for quotes; li says that an <li> inside it has not been closed yet.
struct Open {
  std::string tag;
  const QTextList* list = nullptr;
  bool li = false;
};

// ---- Markdown

struct Seg {
  // A segment is either a run of text in one style or a single image; a non-empty image name
  // decides which.
  QString text;
  bool bold = false, italic = false, strike = false, code = false;
  QString link, image, alt;
  // Images never match, not even each other, so none is merged into its neighbour.
  bool sameStyle(const Seg& o) const {
    return image.isEmpty() && o.image.isEmpty() && bold == o.bold && italic == o.italic && strike == o.strike &&
           code == o.code && link == o.link;
  }
};

// Handles characters that mean something anywhere in a line: "a*b" becomes "a\*b". Markers that
// count only at the start of a line are escaped at the end of inlineMarkdown, once the lines are
// known.
QString escMarkdown(const QString& s) {
  QString out;
  for (QChar c : s) {
    switch (c.unicode()) {
      case '\\': case '*': case '_': case '[': case ']': case '`': case '~': case '<':
        out += '\\';
        out += c;
        break;
      case kObject: break;
      default: out += c;
    }
  }
  return out;
}

QString linkTarget(const QString& url) {
  // A space or a parenthesis could end a bare target early, so such a target goes in angle
  // brackets: "a b" becomes "<a b>". Angle brackets within it are percent-encoded, as they would
  // close that form.
  if (url.contains(' ') || url.contains('(') || url.contains(')') || url.contains('<')) {
    QString u = url;
    u.replace("<", "%3C").replace(">", "%3E");
    return "<" + u + ">";
  }
  return url;
}

// Lines of a paragraph (split at hard line breaks), in Markdown.
QStringList inlineMarkdown(const QTextBlock& block) {
  // Works in two passes: fragments are first gathered into segments so that equal neighbours
  // merge, and only then are markers written.
  std::vector<Seg> segs;
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    QTextFragment frag = it.fragment();
    QTextCharFormat cf = frag.charFormat();
    if (cf.isImageFormat()) {
      QTextImageFormat img = cf.toImageFormat();
      for (QChar c : frag.text()) {
        if (c.unicode() != kObject) continue;
        Seg s;
        s.image = img.name();
        s.alt = img.property(QTextFormat::ImageAltText).toString();
        segs.push_back(s);
      }
      continue;
    }
    Seg s;
    s.text = frag.text();
    s.bold = isBold(cf);
    s.italic = cf.fontItalic();
    s.strike = cf.fontStrikeOut();
    s.link = linkOf(cf);
    s.code = isCode(cf);
    // Runs that differ only in what Markdown cannot say are one run: markers
    // back to back ("**a****b**") would not read back as bold.
    if (!segs.empty() && segs.back().sameStyle(s)) {
      segs.back().text += s.text;
    } else {
      segs.push_back(s);
    }
  }
  QString out;
  for (const Seg& s : segs) {
    if (!s.image.isEmpty()) {
      QString alt = s.alt;
      alt.remove(']');
      out += "![" + escMarkdown(alt) + "](" + linkTarget(s.image) + ")";
      continue;
    }
    // Emphasis markers must touch the text: spaces go outside them.
    const QString& t = s.text;
    // The range from a up to b is the text without its outer spaces. For " hi " it runs from 1 to
    // 3, and bold gives " **hi** ".
    qsizetype a = 0, b = t.size();
    while (a < b && t.at(a).isSpace()) ++a;
    while (b > a && t.at(b - 1).isSpace()) --b;
    if (s.code && a < b) {
      // A code span is literal: its fence is one backtick longer than any run inside.
      QString body = t.mid(a, b - a);
      // Finds the longest run of backticks: "a``b" has a run of 2, so the fence gets 3.
      int longest = 0, run = 0;
      for (QChar c : body) longest = std::max(longest, run = c == '`' ? run + 1 : 0);
      QString fence(longest + 1, '`');
      // Keeps a backtick at either end of the body from joining the fence. Markdown takes one
      // space off each side again when reading.
      QString pad = body.startsWith('`') || body.endsWith('`') ? " " : "";
      QString inner = fence + pad + body + pad + fence;
      if (!s.link.isEmpty()) inner = "[" + inner + "](" + linkTarget(s.link) + ")";
      out += t.left(a) + inner + t.mid(b);
      continue;
    }
    QString lead = t.left(a), trail = t.mid(b), core = escMarkdown(t.mid(a, b - a));
    // A run of spaces has nothing for the markers to touch, so it is written without any.
    if (core.isEmpty()) {
      out += t;
      continue;
    }
    QString marks = QString(s.bold ? "**" : "") + (s.italic ? "*" : "") + (s.strike ? "~~" : "");
    QString closing = marks;
    // Reversing the characters closes the markers in the opposite order: "**~~" is closed by
    // "~~**". This works because each marker reads the same both ways.
    std::reverse(closing.begin(), closing.end());
    QString inner = marks + core + closing;
    if (!s.link.isEmpty()) inner = "[" + inner + "](" + linkTarget(s.link) + ")";
    out += lead + inner + trail;
  }
  // Split only after everything is joined, because a line break can lie in the middle of a run.
  QStringList lines = out.split(QChar(kLineBreak));
  static const QRegularExpression ordered("^(\\d+)([.)])");
  for (QString& l : lines) {
    // Text that would read as a block marker at the start of a line.
    if (!l.isEmpty() && QString("#>-+=").contains(l.at(0))) l.prepend('\\');
    // The length of the digits is the index of the dot or bracket after them: "12. x" becomes
    // "12\. x" and is not read as a list item.
    if (auto m = ordered.match(l); m.hasMatch()) l.insert(m.capturedLength(1), '\\');
  }
  return lines;
}

}  // namespace

int QuoteLevel(const QTextBlockFormat& f) {
  int level = f.intProperty(QTextFormat::BlockQuoteLevel);
  // Deeper quotes show only in the margin, at 40 px a level: a block marked level 1 with a margin
  // of 80 gives 2, and the larger of the two numbers counts.
  int byMargin = static_cast<int>(std::lround(f.leftMargin() / 40.0));
  if (level > 0) return std::max(level, byMargin);
  // A paragraph after a nested quote inside a quote loses the mark but keeps
  // the quote's even margins (a plain indent has none on the right).
  bool quoteMargins = f.leftMargin() > 0 && f.leftMargin() == f.rightMargin() && byMargin * 40.0 == f.leftMargin();
  return quoteMargins ? byMargin : 0;
}

std::string DocumentHTML(const QTextDocument& doc) {
  std::string out;
  // Mirrors the containers still open in out, outermost first. What is pushed here must have been
  // written as an opening tag.
  std::vector<Open> st;
  // Closes containers from the innermost until n are left, ending an open list item before its
  // list.
  auto closeTo = [&](size_t n) {
    while (st.size() > n) {
      if (st.back().li) out += "</li>";
      out += "</" + st.back().tag + ">";
      st.pop_back();
    }
  };
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    int q = QuoteLevel(block.blockFormat());
    const QTextList* list = block.textList();
    int depth = list ? std::max(1, list->format().indent()) : 0;
    // The containers this block needs: its quotes outermost, then one list for each level of
    // indent.
    std::vector<Open> want(static_cast<size_t>(q), Open{"blockquote"});
    for (int d = 1; d <= depth; ++d) {
      size_t i = want.size();
      if (d == depth) {
        want.push_back(Open{numbered(list->format()) ? "ol" : "ul", list});
      } else if (i < st.size() && st[i].tag != "blockquote") {
        // The block belongs only to its innermost list, so for the outer levels whatever list is
        // already open there is kept. With none open, a plain "ul" fills the level: a numbered
        // item at depth 3 after a paragraph gets ul, ul, ol.
        want.push_back(Open{st[i].tag, st[i].list});
      } else {
        want.push_back(Open{"ul"});
      }
    }
    size_t common = 0;
    // Lists must be the same object and not just the same tag, so two separate lists in a row are
    // closed and reopened. Quotes carry no list and run on from block to block.
    while (common < want.size() && common < st.size() && st[common].tag == want[common].tag &&
           st[common].list == want[common].list)
      ++common;
    closeTo(common);
    // A deeper list opens while the <li> above it is still open, which nests it inside that item.
    for (size_t i = common; i < want.size(); ++i) {
      out += "<" + want[i].tag + ">";
      st.push_back(want[i]);
    }
    if (!list && isCodeBlock(block)) {
      // Consecutive code paragraphs are one <pre>; a trailing empty line is the
      // reader's, from the newline before </pre>.
      QStringList lines;
      QTextBlock last = block;
      for (QTextBlock b = block; b.isValid() && isCodeBlock(b) && !b.textList() &&
                                 QuoteLevel(b.blockFormat()) == q;
           b = b.next()) {
        lines << b.text();
        last = b;
      }
      while (lines.size() > 1 && lines.back().isEmpty()) lines.pop_back();
      out += "<pre>" + escHTMLText(lines.join('\n')) + "</pre>";
      // The loop's step then moves on to the block after the run.
      block = last;
      continue;
    }
    std::string content = inlineHTML(block);
    if (list) {
      // The previous item is closed only now, since a nested list could still have followed it.
      if (st.back().li) out += "</li>";
      out += "<li>" + content;
      st.back().li = true;
    } else {
      int h = block.blockFormat().headingLevel();
      std::string tag = h >= 1 && h <= 6 ? "h" + std::to_string(h) : "p";
      std::string align;
      Qt::Alignment a = block.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
      // Left and justified text get no style and fall back to the reader's default.
      if (a & Qt::AlignHCenter) align = " style=\"text-align:center\"";
      if (a & Qt::AlignRight) align = " style=\"text-align:right\"";
      // An empty paragraph would collapse when shown; the <br> keeps its line.
      out += "<" + tag + align + ">" + (content.empty() ? "<br>" : content) + "</" + tag + ">";
    }
  }
  closeTo(0);
  return out;
}

std::string DocumentMarkdown(const QTextDocument& doc) {
  QString out;
  bool first = true;
  int prevQuote = 0;
  const QTextList* prevList = nullptr;
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    int q = QuoteLevel(block.blockFormat());
    const QTextList* list = block.textList();
    QTextBlock last = block;
    QStringList lines;
    bool code = !list && isCodeBlock(block);
    if (code) {
      for (QTextBlock b = block; b.isValid() && isCodeBlock(b) && !b.textList() && QuoteLevel(b.blockFormat()) == q;
           b = b.next()) {
        lines << b.text();
        last = b;
      }
      while (lines.size() > 1 && lines.back().isEmpty()) lines.pop_back();
      // The run carries on from one line to the next, which can only make the fence longer than
      // needed. A run of 3 backticks in the code gives a fence of 4.
      int longest = 0, run = 0;
      for (const QString& l : lines)
        for (QChar c : l) longest = std::max(longest, run = c == '`' ? run + 1 : 0);
      QString fence(std::max(3, longest + 1), '`');
      lines.prepend(fence);
      lines.append(fence);
    } else {
      lines = inlineMarkdown(block);
      // Skipping leaves prevQuote and prevList alone, so two list items with an empty paragraph
      // between them still count as neighbours.
      if (!list && lines.size() == 1 && lines[0].trimmed().isEmpty()) continue;  // empty paragraphs say nothing
    }
    QString quote;
    for (int i = 0; i < q; ++i) quote += "> ";
    if (!first) {
      // Items in the same quote depth follow on the next line. Other blocks need a blank line
      // between them, and that line carries ">" for the levels both sides share, so the common
      // quote is not broken: going from depth 1 to 2 gives ">".
      if (list && prevList && q == prevQuote) {
        out += "\n";
      } else {
        QString between;
        for (int i = 0; i < std::min(q, prevQuote); ++i) between += ">";
        out += "\n" + between + "\n";
      }
    }
    first = false;
    // lead starts the block's first line and cont the others, which must line up under the item's
    // text to stay in it.
    QString lead = quote, cont = quote;
    if (list) {
      int depth = std::max(1, list->format().indent());
      QString indent(4 * (depth - 1), ' ');
      // Qt counts items from 0. The tenth item gets "10. ", and its further lines are indented by
      // 4 spaces.
      QString marker = numbered(list->format()) ? QString::number(list->itemNumber(block) + 1) + ". " : "- ";
      lead += indent + marker;
      cont += indent + QString(marker.size(), ' ');
      if (block.blockFormat().marker() == QTextBlockFormat::MarkerType::Unchecked) lead += "[ ] ";
      if (block.blockFormat().marker() == QTextBlockFormat::MarkerType::Checked) lead += "[x] ";
    } else if (int h = block.blockFormat().headingLevel(); h >= 1 && h <= 6) {
      lead += QString(h, '#') + " ";
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
      // A backslash before the newline is Markdown's hard line break; inside a code block it would
      // show up as text.
      if (i > 0) out += code ? "\n" : "\\\n";
      out += (i == 0 ? lead : cont) + lines[i];
    }
    prevQuote = q;
    prevList = list;
    block = last;
  }
  if (!out.isEmpty()) out += "\n";
  return out.toStdString();
}

std::string CleanQtHTML(std::string_view html) {
  // The size is passed along because a string_view need not end in a null character.
  QString s = QString::fromUtf8(html.data(), static_cast<qsizetype>(html.size()));
  static const QRegularExpression doctype("<!DOCTYPE[^>]*>\\s*", QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression meta("<meta\\s+name=\"qrichtext\"[^>]*>", QRegularExpression::CaseInsensitiveOption);
  // The shortest match is taken, across line breaks, so text between two style sheets survives.
  static const QRegularExpression style("<style[^>]*>.*?</style>",
                                        QRegularExpression::CaseInsensitiveOption |
                                            QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression qtProp("\\s*-qt-[a-z-]+\\s*:[^;\"]*;?");
  static const QRegularExpression emptyStyle("\\s+style=\"\\s*\"");
  // The -qt- declarations must go before the empty styles: style="-qt-block-indent:0;" first
  // becomes style="" and is then removed.
  s.remove(doctype).remove(meta).remove(style).remove(qtProp).remove(emptyStyle);
  return s.toStdString();
}

}  // namespace ostrel::ui
