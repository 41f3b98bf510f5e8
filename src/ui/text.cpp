#include <QApplication>
#include <QHash>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

#include "ui/element.h"
#include "ui/theme.h"

namespace ostrel::ui {
namespace {

constexpr float kDefaultFontSize = 13;

// QTextLayout breaks lines only at the Unicode line separator.
QString layoutText(const std::string& s) {
  QString q = QString::fromStdString(s);
  q.replace(QChar('\n'), QChar::LineSeparator);
  return q;
}

// Text attributes come from the nearest element that sets them, as in CSS.
template <class T>
std::optional<T> inherited(const Element* e, std::optional<T> StyleData::*field, bool paint) {
  for (; e; e = e->LayoutParent()) {
    if (paint) {
      StyleData s = e->PaintStyle();
      if (s.*field) return s.*field;
    } else if (e->LayoutStyle().*field) {
      return e->LayoutStyle().*field;
    }
  }
  return std::nullopt;
}

// At small sizes hinting lifts the accents of capitals above the font's ascent; the first
// line's baseline goes down by that much, or the element's edge cuts the accents off.
float inkAscent(const QFont& f) {
  static QHash<QString, float> cache;
  const QString key = f.key();
  auto it = cache.constFind(key);
  if (it != cache.constEnd()) return *it;
  QFontMetricsF fm(f);
  const qreal ink = -fm.tightBoundingRect(QStringLiteral("ÁÉÍÓÚÀÈÌÒÙÂÊÎÔÛÄËÏÖÜÅÃÑ")).top();
  return cache.insert(key, static_cast<float>(std::max(fm.ascent(), ink))).value();
}

}  // namespace

QFont textFont(const Element* e) {
  QFont f = QApplication::font();
  if (auto fam = inherited(e, &StyleData::families, false)) {
    QStringList l;
    for (auto& s : *fam) l << QString::fromStdString(s);
    f.setFamilies(l);
  }
  f.setPixelSize(static_cast<int>(std::lround(inherited(e, &StyleData::fontSize, false).value_or(kDefaultFontSize))));
  f.setWeight(static_cast<QFont::Weight>(inherited(e, &StyleData::weight, false).value_or(400)));
  f.setItalic(inherited(e, &StyleData::italic, false).value_or(false));
  f.setUnderline(inherited(e, &StyleData::underline, false).value_or(false));
  f.setStrikeOut(inherited(e, &StyleData::strike, false).value_or(false));
  // Tabular digits need a font feature that Qt 6.4 cannot select: the font's default digits are drawn.
  return f;
}

ColorRef textColor(const Element* e) {
  return inherited(e, &StyleData::color, true).value_or(Color(Role::Text));
}

TextElement::TextElement(QWidget* parent) : Element(parent) {}

QFont TextElement::font() const { return textFont(this); }

void TextElement::SetText(std::string t) {
  if (t == text_ && spans_.empty()) return;
  text_ = std::move(t);
  spans_.clear();
  if (label_) static_cast<QLabel*>(label_)->setText(QString::fromStdString(text_));
  InvalidateLayout();
  Repaint();
}

void TextElement::SetSpans(std::vector<Span> spans) {
  if (spans == spans_) return;
  spans_ = std::move(spans);
  text_.clear();
  for (auto& s : spans_) text_ += s.text;
  InvalidateLayout();
  Repaint();
}


std::vector<std::string> TextElement::shownLines(float width, bool& truncated) const {
  truncated = false;
  const StyleData& s = LayoutStyle();
  int maxLines = s.lines.value_or(0);
  Elide elide = s.elide.value_or(Elide::None);
  QFont f = font();
  QFontMetricsF fm(f);
  if (maxLines == 1) {
    QString line = QString::fromStdString(text_);
    line.replace(QChar('\n'), QChar(' '));
    if (elide == Elide::None) return {line.toStdString()};
    QString cut = fm.elidedText(line, elide == Elide::Middle ? Qt::ElideMiddle : Qt::ElideRight, width + 0.5);
    truncated = cut != line;
    return {cut.toStdString()};
  }
  QTextLayout tl(layoutText(text_), f);
  QTextOption opt;
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  tl.setTextOption(opt);
  tl.beginLayout();
  std::vector<std::pair<int, int>> ranges;
  for (;;) {
    QTextLine l = tl.createLine();
    if (!l.isValid()) break;
    l.setLineWidth(width);
    ranges.emplace_back(l.textStart(), l.textLength());
  }
  tl.endLayout();
  QString all = tl.text();
  std::vector<std::string> out;
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (maxLines > 0 && static_cast<int>(i) == maxLines - 1 && ranges.size() > static_cast<size_t>(maxLines)) {
      QString rest = all.mid(ranges[i].first);
      rest.replace(QChar::LineSeparator, QChar(' '));
      out.push_back(fm.elidedText(rest, Qt::ElideRight, width + 0.5).toStdString());
      truncated = true;
      break;
    }
    QString line = all.mid(ranges[i].first, ranges[i].second);
    if (line.endsWith(QChar::LineSeparator)) line.chop(1);
    out.push_back(line.trimmed().isEmpty() && !line.isEmpty() ? line.toStdString() : line.toStdString());
  }
  return out;
}

std::optional<SizeF> TextElement::MeasureContent(std::optional<float> width) {
  const QFont f = font();
  QFontMetricsF fm(f);
  const int maxLines = LayoutStyle().lines.value_or(0);
  float lineH = static_cast<float>(std::ceil(inkAscent(f) + fm.descent()));
  QString q = QString::fromStdString(text_);
  float natural = 0;
  int paragraphs = 0;
  for (const QString& p : q.split('\n')) {
    natural = std::max(natural, static_cast<float>(std::ceil(fm.horizontalAdvance(p))));
    ++paragraphs;
  }
  if (maxLines == 1) {
    natural = static_cast<float>(std::ceil(fm.horizontalAdvance(q.replace('\n', ' '))));
    return SizeF{natural, lineH};
  }
  if (!width || *width >= natural) {
    int n = maxLines > 0 ? std::min(paragraphs, maxLines) : paragraphs;
    return SizeF{natural, lineH + static_cast<float>(n - 1) * static_cast<float>(fm.lineSpacing())};
  }
  bool cut;
  size_t n = shownLines(*width, cut).size();
  if (n == 0) n = 1;
  return SizeF{*width, lineH + static_cast<float>(n - 1) * static_cast<float>(fm.lineSpacing())};
}

float TextElement::Baseline() const { return inkAscent(font()); }

void TextElement::LaidOut(SizeF) {
  RectF c = contentRect();
  bool cut;
  shownLines(c.w, cut);
  truncated_ = cut;
  if (LayoutStyle().selectable.value_or(false)) {
    if (!label_) {
      auto* l = new QLabel(this);
      l->setTextFormat(Qt::PlainText);
      l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      l->setText(QString::fromStdString(text_));
      l->show();
      label_ = l;
    }
    auto* l = static_cast<QLabel*>(label_);
    l->setWordWrap(LayoutStyle().lines.value_or(0) != 1);
    l->setFont(font());
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, ToQColor(CurrentTheme().Resolve(textColor(this))));
    l->setPalette(pal);
    l->setGeometry(static_cast<int>(c.x), static_cast<int>(c.y), static_cast<int>(std::ceil(c.w)),
                   static_cast<int>(std::ceil(c.h)));
  }
}

std::string TextElement::Shown() const {
  bool cut;
  auto lines = shownLines(contentRect().w, cut);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

void TextElement::paintContent(QPainter& p, const StyleData&, const RectF& c) {
  if (label_) {
    // The label draws a selectable text; it follows a theme change here, once.
    auto* l = static_cast<QLabel*>(label_);
    QColor want = ToQColor(CurrentTheme().Resolve(textColor(this)));
    if (l->palette().color(QPalette::WindowText) != want) {
      QPalette pal = l->palette();
      pal.setColor(QPalette::WindowText, want);
      l->setPalette(pal);
    }
    return;
  }
  const Theme& theme = CurrentTheme();
  QFont f = font();
  QColor color = ToQColor(theme.Resolve(textColor(this)));
  p.setFont(f);
  p.setPen(color);
  QFontMetricsF fm(f);
  if (spans_.empty()) {
    bool cut;
    auto lines = shownLines(c.w, cut);
    float y = c.y + inkAscent(f);
    for (auto& line : lines) {
      p.drawText(QPointF(c.x, y), QString::fromStdString(line));
      y += static_cast<float>(fm.lineSpacing());
    }
    return;
  }
  // Styled runs: one layout with a format per run; backgrounds drawn first.
  QString all = layoutText(text_);
  const bool oneLine = LayoutStyle().lines.value_or(0) == 1;
  QList<QTextLayout::FormatRange> formats;
  int at = 0;
  for (const Span& s : spans_) {
    int len = static_cast<int>(QString::fromStdString(s.text).size());
    QTextLayout::FormatRange r;
    r.start = at;
    r.length = len;
    if (s.color) r.format.setForeground(ToQColor(theme.Resolve(*s.color)));
    if (s.weight) r.format.setFontWeight(*s.weight);
    formats.push_back(r);
    at += len;
  }
  if (oneLine && LayoutStyle().elide.value_or(Elide::None) != Elide::None) {
    // A cut line keeps the runs up to the cut, measured with their own weights, and ends with "…".
    QTextLayout probe(all, f);
    probe.setFormats(formats);
    QTextOption noWrap;
    noWrap.setWrapMode(QTextOption::NoWrap);
    probe.setTextOption(noWrap);
    probe.beginLayout();
    QTextLine line = probe.createLine();
    if (line.isValid()) line.setLineWidth(1e6);
    probe.endLayout();
    if (line.isValid() && line.naturalTextWidth() > c.w) {
      QFont bold = f;
      bold.setWeight(QFont::Bold);
      qreal room = c.w - QFontMetricsF(bold).horizontalAdvance(QChar(0x2026));
      int pos = room > 0 ? line.xToCursor(room, QTextLine::CursorOnCharacter) : 0;
      while (pos > 0 && line.cursorToX(pos) > room) --pos;
      all = all.left(pos) + QChar(0x2026);
    }
  }
  QTextLayout tl(all, f);
  tl.setFormats(formats);
  QTextOption opt;
  opt.setWrapMode(oneLine ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
  tl.setTextOption(opt);
  tl.beginLayout();
  float y = inkAscent(f) - static_cast<float>(fm.ascent());
  int maxLines = LayoutStyle().lines.value_or(0);
  int count = 0;
  for (;;) {
    QTextLine l = tl.createLine();
    if (!l.isValid()) break;
    if (maxLines > 0 && count >= maxLines) break;
    l.setLineWidth(opt.wrapMode() == QTextOption::NoWrap ? 1e6 : c.w);
    l.setPosition(QPointF(0, y));
    y += static_cast<float>(l.height());
    ++count;
  }
  tl.endLayout();
  p.save();
  p.setClipRect(QRectF(c.x, c.y, c.w, c.h));
  at = 0;
  for (const Span& s : spans_) {
    int len = static_cast<int>(QString::fromStdString(s.text).size());
    if (s.background) {
      for (int i = 0; i < tl.lineCount(); ++i) {
        QTextLine l = tl.lineAt(i);
        int a = std::max(at, l.textStart()), b = std::min(at + len, l.textStart() + l.textLength());
        if (a >= b) continue;
        qreal x0 = l.cursorToX(a), x1 = l.cursorToX(b);
        QRectF r(c.x + x0 - 2, c.y + l.y(), x1 - x0 + 4, l.height());
        QPainterPath path;
        path.addRoundedRect(r, 3, 3);
        p.fillPath(path, ToQColor(theme.Resolve(*s.background)));
      }
    }
    at += len;
  }
  tl.draw(&p, QPointF(c.x, c.y));
  p.restore();
}

}  // namespace ostrel::ui
