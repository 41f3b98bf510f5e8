#include <QApplication>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>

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
    const StyleData& own = e->LayoutStyle();
    // The state variants count only while their state holds (as PaintStyle
    // merges them); without one the laid-out style is the painted one.
    const bool states = paint && ((own.checked && e->IsChecked()) || (own.hover && e->Hovered()) ||
                                  (own.pressed && e->IsPressed()) || (own.focused && e->hasFocus()));
    if (states) {
      StyleData s = e->PaintStyle();
      if (s.*field) return s.*field;
    } else if (own.*field) {
      return own.*field;
    }
  }
  return std::nullopt;
}

// At small sizes hinting lifts the accents of capitals above the font's ascent; the first
// line's baseline goes down by that much, or the element's edge cuts the accents off.
float inkAscent(const QFontMetricsF& fm) {
  const qreal ink = -fm.tightBoundingRect(QStringLiteral("ÁÉÍÓÚÀÈÌÒÙÂÊÎÔÛÄËÏÖÜÅÃÑ")).top();
  return static_cast<float>(std::max(fm.ascent(), ink));
}

// The attributes a text's font is made of, as the element and those above it set them.
struct FontSpec {
  std::optional<std::vector<std::string>> families;
  int px = 0, weight = 400;
  bool italic = false, underline = false, strike = false;
  bool operator<(const FontSpec& o) const {
    return std::tie(families, px, weight, italic, underline, strike) <
           std::tie(o.families, o.px, o.weight, o.italic, o.underline, o.strike);
  }
};

FontSpec specOf(const Element* e) {
  std::optional<float> size;
  std::optional<int> weight;
  std::optional<bool> italic, underline, strike;
  FontSpec f;
  bool families = false;
  // One walk up for all of them; each takes the nearest element that sets it.
  for (; e && !(families && size && weight && italic && underline && strike); e = e->LayoutParent()) {
    const StyleData& s = e->LayoutStyle();
    if (!families && s.families) {
      f.families = s.families;
      families = true;
    }
    if (!size && s.fontSize) size = s.fontSize;
    if (!weight && s.weight) weight = s.weight;
    if (!italic && s.italic) italic = s.italic;
    if (!underline && s.underline) underline = s.underline;
    if (!strike && s.strike) strike = s.strike;
  }
  f.px = static_cast<int>(std::lround(size.value_or(kDefaultFontSize)));
  f.weight = weight.value_or(400);
  f.italic = italic.value_or(false);
  f.underline = underline.value_or(false);
  f.strike = strike.value_or(false);
  return f;
}

// Texts a font remembers something of, in two generations: when the newer
// is full it becomes the older and the older is dropped, and what is asked
// again moves back to the newer. What is on screen stays remembered, while
// the texts of a long session's new mail do not pile up.
template <class Map>
class Remembered {
 public:
  static constexpr size_t kGeneration = 512;

  const typename Map::mapped_type* find(const typename Map::key_type& k) {
    if (auto it = newer_.find(k); it != newer_.end()) return &it->second;
    auto it = older_.find(k);
    if (it == older_.end()) return nullptr;
    auto node = older_.extract(it);
    rotateIfFull();
    return &newer_.insert(std::move(node)).position->second;
  }
  const typename Map::mapped_type& put(typename Map::key_type k, typename Map::mapped_type v) {
    rotateIfFull();
    return newer_.insert_or_assign(std::move(k), std::move(v)).first->second;
  }

 private:
  void rotateIfFull() {
    if (newer_.size() < kGeneration) return;
    older_ = std::move(newer_);
    newer_ = Map();
  }
  Map newer_, older_;
};

// A font with what measuring and painting its texts keep asking of it.
struct FontInfo {
  explicit FontInfo(const QFont& f) : font(f), fm(f), ink(inkAscent(fm)) {
    static uint64_t made = 0;
    serial = ++made;
  }
  uint64_t serial;  // tells a font apart from one made later at the same address
  QFont font;
  QFontMetricsF fm;
  float ink;
  // Widths of texts measured in this font, and lines cut to a width.
  Remembered<std::unordered_map<std::string, qreal>> advances;
  Remembered<std::map<std::tuple<std::string, float, Elide>, std::string>> cuts;
};

struct FontCache {
  QFont app;  // the application font the fonts were made from
  std::map<FontSpec, std::unique_ptr<FontInfo>> fonts;
};

// Building a font and its metrics for every measure and paint of every text
// was a large part of building a list row or a card.
FontInfo& fontOf(const Element* e) {
  static auto& cache = *new FontCache();  // left to the process's end, as Qt is
  const QFont app = QApplication::font();
  if (!(app == cache.app)) {
    cache.fonts.clear();
    cache.app = app;
  }
  FontSpec spec = specOf(e);
  auto it = cache.fonts.find(spec);
  if (it != cache.fonts.end()) return *it->second;
  QFont f = app;
  if (spec.families) {
    QStringList l;
    for (auto& s : *spec.families) l << QString::fromStdString(s);
    f.setFamilies(l);
  }
  f.setPixelSize(spec.px);
  f.setWeight(static_cast<QFont::Weight>(spec.weight));
  f.setItalic(spec.italic);
  f.setUnderline(spec.underline);
  f.setStrikeOut(spec.strike);
  // Tabular digits need a font feature that Qt 6.4 cannot select: the font's default digits are drawn.
  return *cache.fonts.emplace(std::move(spec), std::make_unique<FontInfo>(f)).first->second;
}

qreal advance(FontInfo& fi, const std::string& s) {
  if (const qreal* w = fi.advances.find(s)) return *w;
  return fi.advances.put(s, fi.fm.horizontalAdvance(QString::fromStdString(s)));
}

// A single line cut by its box ends in "…" unless a style says how: clipped
// mid-word, "hace 1 mes" reads as "hace 1 m".
Elide shownElide(const StyleData& s) {
  Elide e = s.elide.value_or(Elide::None);
  return e == Elide::None && s.lines.value_or(0) == 1 ? Elide::End : e;
}

// The line as drawn in width: itself when it fits, else cut with "…".
std::string cutTo(FontInfo& fi, const std::string& line, Elide elide, float width, bool& truncated) {
  truncated = false;
  // A line whose whole width fits is drawn whole (as elidedText would return it).
  if (std::ceil(advance(fi, line)) <= width + 0.5) return line;
  auto key = std::make_tuple(line, width, elide);
  const std::string* shown = fi.cuts.find(key);
  if (!shown) {
    QString q = QString::fromStdString(line);
    QString cut = fi.fm.elidedText(q, elide == Elide::Middle ? Qt::ElideMiddle : Qt::ElideRight, width + 0.5);
    shown = &fi.cuts.put(std::move(key), cut == q ? line : cut.toStdString());
  }
  truncated = *shown != line;
  return *shown;
}

// A line shaped as QPainter::drawText shapes it, its glyphs on a baseline at y 0.
QList<QGlyphRun> shapedLine(const std::string& line, const QFont& f, QPaintDevice* device,
                            Qt::LayoutDirection direction) {
  QTextLayout tl(QString::fromStdString(line), f, device);
  QTextOption opt;
  opt.setWrapMode(QTextOption::NoWrap);
  opt.setTextDirection(direction);
  tl.setTextOption(opt);
  tl.beginLayout();
  QTextLine l = tl.createLine();
  if (l.isValid()) l.setLineWidth(1e6);
  tl.endLayout();
  if (!l.isValid()) return {};
  QList<QGlyphRun> runs = tl.glyphRuns();
  const qreal base = l.ascent();
  for (QGlyphRun& r : runs) {
    QList<QPointF> at = r.positions();
    for (QPointF& q : at) q.ry() -= base;
    r.setPositions(at);
  }
  return runs;
}

// The text on one line: its line breaks drawn as spaces.
std::string joinedLine(const std::string& s) {
  std::string out = s;
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

}  // namespace

QFont textFont(const Element* e) { return fontOf(e).font; }

ColorRef textColor(const Element* e) {
  return inherited(e, &StyleData::color, true).value_or(Color(Role::Text));
}

// What the last paint drew, and what it was drawn from.
struct TextElement::Drawn {
  uint64_t font = 0;
  float width = -1;
  int lines = 0;
  Elide elide = Elide::None;
  Qt::LayoutDirection direction = Qt::LeftToRight;
  std::vector<QColor> colors;  // of the styled runs: text and background, invalid when unset
  bool same(const Drawn& o) const {
    return font == o.font && width == o.width && lines == o.lines && elide == o.elide &&
           direction == o.direction && colors == o.colors;
  }
  // A plain text: each shown line's glyph runs, or its text in a font with
  // lines through or under it (drawText draws those lines otherwise).
  std::vector<QList<QGlyphRun>> runs;
  std::vector<QString> texts;
  // Styled runs: the laid-out text and the backgrounds behind its runs.
  std::unique_ptr<QTextLayout> layout;
  // A cut line: the layout is drawn up to cut, then "…" there in the run's
  // font and colour (no colour: the pen's).
  std::optional<qreal> cut;
  QFont ellipsisFont;
  QColor ellipsisColor;
  qreal ellipsisY = 0;
  struct Back {
    qreal x0, x1, y, h;
    QColor color;
  };
  std::vector<Back> backs;
};

TextElement::TextElement(QWidget* parent) : Element(parent) {}
TextElement::~TextElement() = default;

QFont TextElement::font() const { return textFont(this); }

void TextElement::SetText(std::string t) {
  if (t == text_ && spans_.empty()) return;
  text_ = std::move(t);
  spans_.clear();
  drawn_.reset();
  if (label_) static_cast<QLabel*>(label_)->setText(QString::fromStdString(text_));
  InvalidateLayout();
  Repaint();
}

void TextElement::SetSpans(std::vector<Span> spans) {
  if (spans == spans_) return;
  spans_ = std::move(spans);
  drawn_.reset();
  text_.clear();
  for (auto& s : spans_) text_ += s.text;
  InvalidateLayout();
  Repaint();
}


std::vector<std::string> TextElement::shownLines(float width, bool& truncated) const {
  truncated = false;
  const StyleData& s = LayoutStyle();
  int maxLines = s.lines.value_or(0);
  Elide elide = shownElide(s);
  FontInfo& fi = fontOf(this);
  const QFontMetricsF& fm = fi.fm;
  if (maxLines == 1) return {cutTo(fi, joinedLine(text_), elide, width, truncated)};
  QTextLayout tl(layoutText(text_), fi.font);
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
  FontInfo& fi = fontOf(this);
  const QFontMetricsF& fm = fi.fm;
  const int maxLines = LayoutStyle().lines.value_or(0);
  float lineH = static_cast<float>(std::ceil(fi.ink + fm.descent()));
  if (maxLines == 1) {
    float natural = static_cast<float>(std::ceil(advance(fi, joinedLine(text_))));
    return SizeF{natural, lineH};
  }
  float natural = 0;
  int paragraphs = 0;
  for (size_t at = 0;;) {
    size_t end = text_.find('\n', at);
    std::string p = text_.substr(at, end == std::string::npos ? std::string::npos : end - at);
    natural = std::max(natural, static_cast<float>(std::ceil(advance(fi, p))));
    ++paragraphs;
    if (end == std::string::npos) break;
    at = end + 1;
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

float TextElement::Baseline() const { return fontOf(this).ink; }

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
  FontInfo& fi = fontOf(this);
  QColor color = ToQColor(theme.Resolve(textColor(this)));
  p.setFont(fi.font);
  p.setPen(color);
  if (!spans_.empty()) {
    paintSpans(p, c);
    return;
  }
  const StyleData& ls = LayoutStyle();
  Drawn want{fi.serial, c.w, ls.lines.value_or(0), shownElide(ls), p.layoutDirection(), {}};
  if (!drawn_ || !drawn_->same(want)) {
    bool cut;
    auto lines = shownLines(c.w, cut);
    drawn_ = std::make_unique<Drawn>(std::move(want));
    const QFont& f = fi.font;
    if (f.underline() || f.strikeOut() || f.overline()) {
      for (auto& line : lines) drawn_->texts.push_back(QString::fromStdString(line));
    } else {
      drawn_->runs.reserve(lines.size());
      for (auto& line : lines) drawn_->runs.push_back(shapedLine(line, f, p.device(), drawn_->direction));
    }
  }
  float y = c.y + fi.ink;
  for (const QString& line : drawn_->texts) {
    p.drawText(QPointF(c.x, y), line);
    y += static_cast<float>(fi.fm.lineSpacing());
  }
  for (const QList<QGlyphRun>& line : drawn_->runs) {
    for (const QGlyphRun& run : line) p.drawGlyphRun(QPointF(c.x, y), run);
    y += static_cast<float>(fi.fm.lineSpacing());
  }
}

void TextElement::paintSpans(QPainter& p, const RectF& c) {
  const Theme& theme = CurrentTheme();
  FontInfo& fi = fontOf(this);
  const QFont& f = fi.font;
  const QFontMetricsF& fm = fi.fm;
  const StyleData& ls = LayoutStyle();
  Drawn want{fi.serial, c.w, ls.lines.value_or(0), shownElide(ls), p.layoutDirection(), {}};
  want.colors.reserve(spans_.size() * 2);
  for (const Span& s : spans_) {
    want.colors.push_back(s.color ? ToQColor(theme.Resolve(*s.color)) : QColor());
    want.colors.push_back(s.background ? ToQColor(theme.Resolve(*s.background)) : QColor());
  }
  if (!drawn_ || !drawn_->same(want)) {
    drawn_ = std::make_unique<Drawn>(std::move(want));
    const std::vector<QColor>& colors = drawn_->colors;
    // One layout with a format per run.
    QString all = layoutText(text_);
    const bool oneLine = drawn_->lines == 1;
    QList<QTextLayout::FormatRange> formats;
    int at = 0;
    for (size_t i = 0; i < spans_.size(); ++i) {
      const Span& s = spans_[i];
      int len = static_cast<int>(QString::fromStdString(s.text).size());
      QTextLayout::FormatRange r;
      r.start = at;
      r.length = len;
      if (s.color) r.format.setForeground(colors[2 * i]);
      if (s.weight) r.format.setFontWeight(*s.weight);
      formats.push_back(r);
      at += len;
    }
    const float top = fi.ink - static_cast<float>(fm.ascent());
    if (oneLine && drawn_->elide != Elide::None) {
      // A cut line keeps the runs up to the cut, measured with their own weights, and ends with "…".
      auto probe = std::make_unique<QTextLayout>(all, f);
      probe->setFormats(formats);
      QTextOption noWrap;
      noWrap.setWrapMode(QTextOption::NoWrap);
      probe->setTextOption(noWrap);
      probe->beginLayout();
      QTextLine line = probe->createLine();
      if (line.isValid()) line.setLineWidth(1e6);
      probe->endLayout();
      if (line.isValid() && line.naturalTextWidth() > c.w) {
        QFont bold = f;
        bold.setWeight(QFont::Bold);
        qreal room = c.w - QFontMetricsF(bold).horizontalAdvance(QChar(0x2026));
        int pos = room > 0 ? line.xToCursor(room, QTextLine::CursorOnCharacter) : 0;
        while (pos > 0 && line.cursorToX(pos) > room) --pos;
        // The runs before the cut are drawn from this layout rather than
        // shaped again as a shorter text; "…" takes the run it replaces.
        line.setPosition(QPointF(0, top));
        const qreal cut = line.cursorToX(pos);
        drawn_->cut = cut;
        drawn_->ellipsisFont = f;
        drawn_->ellipsisY = top + line.ascent();
        // Runs past the cut draw nothing, so the walk stops at the one it falls in.
        int from = 0;
        for (size_t i = 0; i < spans_.size() && from <= pos; ++i) {
          const Span& s = spans_[i];
          const int len = formats[static_cast<qsizetype>(i)].length;
          const bool under = pos < from + len;
          if (under) {
            if (s.weight) drawn_->ellipsisFont.setWeight(QFont::Weight(*s.weight));
            if (s.color) drawn_->ellipsisColor = colors[2 * i];
          }
          if (s.background && (from < pos || under)) {
            // The run's background reaches over the "…" that ends it.
            const qreal x1 = under ? cut + QFontMetricsF(drawn_->ellipsisFont).horizontalAdvance(QChar(0x2026))
                                   : line.cursorToX(from + len);
            drawn_->backs.push_back({line.cursorToX(from), x1, line.y(), line.height(), colors[2 * i + 1]});
          }
          from += len;
        }
        drawn_->layout = std::move(probe);
      } else if (line.isValid()) {
        // A line that fits is the layout drawn: shaped once, not again below.
        line.setPosition(QPointF(0, top));
        drawn_->layout = std::move(probe);
      }
    }
    if (!drawn_->layout) {
      drawn_->layout = std::make_unique<QTextLayout>(all, f);
      QTextLayout& tl = *drawn_->layout;
      tl.setFormats(formats);
      QTextOption opt;
      opt.setWrapMode(oneLine ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
      tl.setTextOption(opt);
      tl.beginLayout();
      float y = top;
      int count = 0;
      for (;;) {
        QTextLine l = tl.createLine();
        if (!l.isValid()) break;
        if (drawn_->lines > 0 && count >= drawn_->lines) break;
        l.setLineWidth(opt.wrapMode() == QTextOption::NoWrap ? 1e6 : c.w);
        l.setPosition(QPointF(0, y));
        y += static_cast<float>(l.height());
        ++count;
      }
      tl.endLayout();
    }
    QTextLayout& tl = *drawn_->layout;
    at = 0;
    for (size_t i = 0; i < spans_.size() && !drawn_->cut; ++i) {
      const Span& s = spans_[i];
      int len = static_cast<int>(QString::fromStdString(s.text).size());
      if (s.background) {
        for (int j = 0; j < tl.lineCount(); ++j) {
          QTextLine l = tl.lineAt(j);
          int a = std::max(at, l.textStart()), b = std::min(at + len, l.textStart() + l.textLength());
          if (a >= b) continue;
          drawn_->backs.push_back({l.cursorToX(a), l.cursorToX(b), l.y(), l.height(), colors[2 * i + 1]});
        }
      }
      at += len;
    }
  }
  p.save();
  p.setClipRect(QRectF(c.x, c.y, c.w, c.h));
  // Backgrounds first, under the text.
  for (const Drawn::Back& b : drawn_->backs) {
    QRectF r(c.x + b.x0 - 2, c.y + b.y, b.x1 - b.x0 + 4, b.h);
    QPainterPath path;
    path.addRoundedRect(r, 3, 3);
    p.fillPath(path, b.color);
  }
  if (drawn_->cut) {
    p.save();
    p.setClipRect(QRectF(c.x, c.y, std::min<qreal>(*drawn_->cut, c.w), c.h), Qt::IntersectClip);
    drawn_->layout->draw(&p, QPointF(c.x, c.y));
    p.restore();
    p.setFont(drawn_->ellipsisFont);
    if (drawn_->ellipsisColor.isValid()) p.setPen(drawn_->ellipsisColor);
    p.drawText(QPointF(c.x + *drawn_->cut, c.y + drawn_->ellipsisY), QString(QChar(0x2026)));
  } else {
    drawn_->layout->draw(&p, QPointF(c.x, c.y));
  }
  p.restore();
}

}  // namespace ostrel::ui
