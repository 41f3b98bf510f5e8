// Texts keep their shaped lines between paints: what they draw must stay
// what the painter draws for the same line, and follow every change.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/element.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"

namespace ostrel::ui {
namespace {

// The pixels that differ between two images of the same size.
int differing(const QImage& a, const QImage& b) {
  // A size mismatch gives -1, which is neither a pixel count nor 0, so the checks for equality
  // fail on it and the check for a visible change accepts it.
  if (a.size() != b.size()) return -1;
  QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
  int n = 0;
  for (int r = 0; r < x.height(); ++r)
    for (int c = 0; c < x.width(); ++c)
      if (x.pixel(c, r) != y.pixel(c, r)) ++n;
  return n;
}

// The runs with their colours and weights on one unwrapped line whose top is
// at top, as a text element lays them out.
std::unique_ptr<QTextLayout> runsLine(const std::vector<TextElement::Span>& spans, const QFont& f, qreal top) {
  QString all;
  QList<QTextLayout::FormatRange> formats;
  for (const TextElement::Span& s : spans) {
    QString q = QString::fromStdString(s.text);
    QTextLayout::FormatRange fr;
    // The start must be read before this run is appended to the string: for "uno " and "dos" the
    // ranges are 0 with length 4, then 4 with length 3.
    fr.start = static_cast<int>(all.size());
    // Lengths are counted on the QString, in UTF-16 units, not on the UTF-8 bytes of the span:
    // "Ñandú " has 8 bytes but 6 units. Counting bytes would shift the formats of the runs after
    // it.
    fr.length = static_cast<int>(q.size());
    // A run with no colour gets no foreground and so takes the pen of the painter that draws the
    // layout. The colour is resolved here, so the theme has to be set before the call. A span's
    // background is not carried over.
    if (s.color) fr.format.setForeground(ToQColor(CurrentTheme().Resolve(*s.color)));
    if (s.weight) fr.format.setFontWeight(*s.weight);
    formats.push_back(fr);
    all += q;
  }
  auto tl = std::make_unique<QTextLayout>(all, f);
  tl->setFormats(formats);
  QTextOption noWrap;
  noWrap.setWrapMode(QTextOption::NoWrap);
  tl->setTextOption(noWrap);
  tl->beginLayout();
  QTextLine line = tl->createLine();
  if (line.isValid()) {
    // The width is far beyond what the test texts need, so naturalTextWidth and cursorToX later
    // report the uncut line.
    line.setLineWidth(1e6);
    line.setPosition(QPointF(0, top));
  }
  tl->endLayout();
  return tl;
}

// The expected image is built by hand: the element's own shown text, font, colour and baseline are
// drawn with a bare QPainter on the same background, and not one pixel may differ from the grab.
TEST(TextPaint, PlainTextsDrawWhatThePainterDrawsForTheirShownLines) {
  struct Case {
    const char* name;
    std::string text;
    Style style;
  };
  const Style one = Style().Lines(1);
  const std::vector<Case> cases = {
      {"plain", "Presupuesto de marzo", one},
      {"accents at a small size", "MIÉ SÁB ÑÚ", one.FontSize(9)},
      {"bold and italic", "Reunión del equipo", one.Bold().Italic()},
      {"underline and strike", "enlace tachado", one.Underline().Strike()},
      {"a tab", "uno\tdos", one},
      {"right to left", "שלום עולם مرحبا", one},
      {"emoji and other scripts", "Hola 🙂 東京 e\u0301", one},
      {"cut at the end", "Un asunto bastante más largo de lo que cabe", one.Ellipsis().Width(140)},
      {"cut in the middle", "carpeta/muy/larga/de/verdad/archivo.pdf", one.MiddleEllipsis().Width(140)},
      {"wrapped", "Una línea que se parte en varias líneas al llegar al borde", Style().Width(150)},
      {"clamped", "Una línea que se parte en varias líneas al llegar al borde", Style().Lines(2).Width(150)},
  };
  for (bool dark : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (dark ? " (dark)" : ""));
      Harness h;
      // The reference image below resolves its colours through CurrentTheme(), so it depends on
      // the theme set here.
      h.SetTheme(dark ? Theme::Dark() : Theme::Light());
      h.Mount(
          [&] {
            Box(Style().FullSize().Background(Color(Role::Background)).Padding(10, 13),
                [&] { Text(c.text, c.style).Key("t"); });
          },
          QSize(240, 90));
      // The second grab draws from what the first one kept.
      h.Grab();
      QImage grab = h.Grab();
      auto* t = static_cast<TextElement*>(h.Find("t"));
      ASSERT_NE(t, nullptr);
      const RectF r = h.Rect("t");
      QImage want(grab.size(), grab.format());
      // With the grab's pixel ratio the painter works in the same logical units as the harness's
      // rectangles. At a ratio of 2, leaving it out would draw the reference at half the size.
      want.setDevicePixelRatio(grab.devicePixelRatio());
      want.fill(ToQColor(CurrentTheme().Resolve(Color(Role::Background))));
      {
        QPainter p(&want);
        p.setRenderHint(QPainter::Antialiasing);  // as elements paint
        p.setFont(textFont(t));
        p.setPen(ToQColor(CurrentTheme().Resolve(textColor(t))));
        // drawText with a point takes the baseline, not the top of the text, hence the box's top
        // plus the element's baseline.
        float y = r.y + t->Baseline();
        // Shown() supplies the text after wrapping and cutting, with a newline between lines. The
        // test therefore checks how those lines are drawn, not where they are cut.
        const std::string shown = t->Shown();
        // The exit comes after the drawing, so the last line, which has no newline after it, is
        // drawn too. For "ab\ncd" the first pass draws "ab" and moves to 3, the second finds no
        // newline, draws "cd" and stops. Going on from npos would wrap round to 0 and start over.
        for (size_t at = 0;;) {
          size_t end = shown.find('\n', at);
          p.drawText(QPointF(r.x, y), QString::fromStdString(shown.substr(at, end - at)));
          if (end == std::string::npos) break;
          at = end + 1;
          y += static_cast<float>(QFontMetricsF(textFont(t)).lineSpacing());
        }
      }
      EXPECT_EQ(differing(grab, want), 0);
    }
  }
}

// A line of runs that fits its box is drawn from the layout that measured
// it: it must draw what a layout of the same runs draws on its baseline.
TEST(TextPaint, RunsThatFitDrawWhatALayoutOfTheSameRunsDraws) {
  using Span = TextElement::Span;
  struct Case {
    const char* name;
    std::vector<Span> spans;
    Style style;
  };
  const ColorRef hi = Color(Role::Accent);
  const Style one = Style().Lines(1).Ellipsis().Width(220);
  const std::vector<Case> cases = {
      {"plain runs", {{"uno ", std::nullopt, std::nullopt, std::nullopt}, {"dos", std::nullopt, std::nullopt, std::nullopt}}, one},
      {"a heavier coloured run",
       {{"el ", std::nullopt, std::nullopt, std::nullopt}, {"presupuesto", hi, 600, std::nullopt}, {" de abril", std::nullopt, std::nullopt, std::nullopt}},
       one},
      {"at a small size", {{"Ñandú ", hi, 700, std::nullopt}, {"y más", std::nullopt, std::nullopt, std::nullopt}}, one.FontSize(9)},
  };
  for (bool dark : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (dark ? " (dark)" : ""));
      Harness h;
      h.SetTheme(dark ? Theme::Dark() : Theme::Light());
      h.Mount(
          [&] {
            Box(Style().FullSize().Background(Color(Role::Background)).Padding(10, 13),
                [&] { Spans([spans = c.spans] { return spans; }).Style(c.style).Key("t"); });
          },
          QSize(260, 60));
      h.Grab();
      QImage grab = h.Grab();
      auto* t = static_cast<TextElement*>(h.Find("t"));
      ASSERT_NE(t, nullptr);
      const RectF r = h.Rect("t");
      const QFont f = textFont(t);
      // The baseline is measured from the text's top, so taking off the ascent gives the top of
      // the line: a baseline of 15 and an ascent of 12 put it at 3. Drawing at r.y later adds the
      // position of the box.
      const auto tl = runsLine(c.spans, f, t->Baseline() - QFontMetricsF(f).ascent());
      ASSERT_EQ(tl->lineCount(), 1);
      // The reference is uncut, so the comparison means something only while the runs fit. A case
      // that outgrows its box stops here instead of failing on pixels.
      ASSERT_LE(tl->lineAt(0).naturalTextWidth(), r.w) << "the case fits its box";
      QImage want(grab.size(), grab.format());
      want.setDevicePixelRatio(grab.devicePixelRatio());
      want.fill(ToQColor(CurrentTheme().Resolve(Color(Role::Background))));
      {
        QPainter p(&want);
        p.setRenderHint(QPainter::Antialiasing);  // as elements paint
        p.setFont(f);
        p.setPen(ToQColor(CurrentTheme().Resolve(textColor(t))));
        tl->draw(&p, QPointF(r.x, r.y));
      }
      EXPECT_EQ(differing(grab, want), 0);
    }
  }
}

// One harness paints the first look and is then changed; a second one mounts the final look
// directly. Equal images mean that nothing kept from the first paint shows through after the
// change.
TEST(TextPaint, AChangeAfterAPaintDrawsAsANewTextWould) {
  struct Look {
    std::string text;
    std::vector<TextElement::Span> spans;  // drawn instead of text when set
    float width = 200;
    int weight = 400;
    int lines = 1;
    bool dark = false;
  };
  const ColorRef hi = Color(Role::Accent);
  const std::vector<TextElement::Span> runs = {{"el ", std::nullopt, std::nullopt, std::nullopt},
                                               {"presupuesto", hi, 600, Color(Role::Accent, 25)},
                                               {" final del trimestre", std::nullopt, std::nullopt, std::nullopt}};
  std::vector<TextElement::Span> moved = runs;
  // The spans keep their colours and weights by position while their texts change, so the
  // highlight moves from "presupuesto" to " final".
  moved[0].text = "el presupuesto";
  moved[1].text = " final";
  // This is the same text as the runs above joined together, so going to runs or back to text
  // changes the look and not the characters.
  const Look base{.text = "el presupuesto final del trimestre"};
  struct Case {
    const char* name;
    Look before, after;
  };
  // Works on a copy of base, so a case spells out just the fields in which it differs.
  auto with = [&](auto f) {
    Look l = base;
    f(l);
    return l;
  };
  const std::vector<Case> cases = {
      {"text", base, with([](Look& l) { l.text = "otro asunto"; })},
      {"width cuts it", base, with([](Look& l) { l.width = 90; })},
      {"weight", base, with([](Look& l) { l.weight = 700; })},
      {"wraps", with([](Look& l) { l.width = 120; }), with([](Look& l) { l.width = 120, l.lines = 0; })},
      {"theme", base, with([](Look& l) { l.dark = true; })},
      {"to runs", base, with([&](Look& l) { l.spans = runs; })},
      {"runs moved", with([&](Look& l) { l.spans = runs; }), with([&](Look& l) { l.spans = moved; })},
      {"runs cut", with([&](Look& l) { l.spans = runs; }), with([&](Look& l) { l.spans = runs, l.width = 110; })},
      {"runs in the other theme", with([&](Look& l) { l.spans = runs; }),
       with([&](Look& l) { l.spans = runs, l.dark = true; })},
      {"back to text", with([&](Look& l) { l.spans = runs; }), base},
  };
  // The builders capture the signal by value, and the test relies on a later Set on its own copy
  // reaching them.
  auto mount = [](Harness& h, const Signal<Look>& look) {
    h.SetTheme(look.Peek().dark ? Theme::Dark() : Theme::Light());
    h.Mount(
        [look] {
          Box(Style().FullSize().Background(Color(Role::Background)).Padding(10), [look] {
            TextElement& t = Text("");
            TextElement* tp = &t;
            // Text and spans are set on one lasting element instead of building a new one, so
            // whatever it kept from an earlier paint is still there when the content switches.
            Effect([tp, look] {
              const Look& l = look.Get();
              if (l.spans.empty())
                tp->SetText(l.text);
              else
                tp->SetSpans(l.spans);
            });
            t.StyleFrom([look] {
              const Look& l = look.Get();
              return Style().Width(l.width).Weight(l.weight).Lines(l.lines).Ellipsis();
            });
          });
        },
        QSize(240, 80));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage before, changed, want;
    {
      Harness h;
      Signal<Look> look(c.before);
      mount(h, look);
      // This grab makes the element paint the old look. Without it the change would come before
      // the first paint and there would be nothing stale to catch.
      before = h.Grab();
      look.Set(c.after);
      h.SetTheme(c.after.dark ? Theme::Dark() : Theme::Light());
      h.Flush();
      changed = h.Grab();
    }
    {
      Harness h;
      Signal<Look> look(c.after);
      mount(h, look);
      want = h.Grab();
    }
    // Guards the next check: if both looks painted the same, an element that ignored the change
    // would pass.
    EXPECT_NE(differing(before, want), 0) << "the change shows";
    EXPECT_EQ(differing(changed, want), 0);
  }
}

// A line of runs cut with "…": the cut run's highlight reaches over the "…",
// which takes that run's colour; a run before the cut is highlighted up to
// its own end and a highlighted run past the cut leaves no highlight.
TEST(TextPaint, ACutLineHighlightsOnlyWhatItShows) {
  using Span = TextElement::Span;
  const ColorRef hi = Color(Role::Accent);
  const ColorRef back = Color(Role::Accent, 25);
  const Span lead{"el ", std::nullopt, std::nullopt, std::nullopt}, word{"presupuesto", hi, 600, back},
      tail{" final del trimestre", std::nullopt, std::nullopt, std::nullopt};
  enum Highlight { None, UpToTheWordsEnd, OverTheEllipsis };
  struct Case {
    const char* name;
    std::vector<Span> spans;
    float width;  // 0: the first run's width and half a "…", so the next run starts under the "…"
    Highlight highlight;
  };
  const std::vector<Case> cases = {
      {"cut inside the highlighted run", {lead, word, tail}, 80, OverTheEllipsis},
      {"cut after the highlighted run", {lead, word, tail}, 170, UpToTheWordsEnd},
      {"highlighted run just past the cut",
       {{"el presupuesto final del ", std::nullopt, std::nullopt, std::nullopt}, {"trimestre", hi, 600, back}},
       0, None},
  };
  // The grab's columns over the text's box where a pixel is the highlight
  // itself, and the last column where one is ink (neither background).
  struct Seen {
    int first = -1, last = -1, ink = -1;
    QRgb dot = 0;  // the strongest ink pixel of the rightmost two ink columns
  };
  // Mounts the case with its highlighted runs recoloured to wordColor, or left without a colour
  // for nullopt, then reads the grab. Returns what was seen together with the x where the
  // highlighted run would end on an uncut line.
  auto look = [&](const Case& c, bool dark, std::optional<ColorRef> wordColor) {
    Harness h;
    h.SetTheme(dark ? Theme::Dark() : Theme::Light());
    std::vector<Span> spans = c.spans;
    for (Span& s : spans)
      if (s.background) s.color = wordColor;
    // A case of width 0 depends on the font, which is known once the element is mounted, so it
    // starts at 240 and is narrowed below.
    Signal<float> width(c.width > 0 ? c.width : 240);
    h.Mount(
        [&] {
          Box(Style().FullSize().Background(Color(Role::Background)).Padding(10, 13), [&] {
            Spans([spans] { return spans; })
                .StyleFrom([width] { return Style().Lines(1).Ellipsis().Width(width.Get()); })
                .Key("t");
          });
        },
        QSize(260, 60));
    // Where the runs end on an uncut line of the same runs.
    const QFont f = textFont(static_cast<TextElement*>(h.Find("t")));
    // Positions in UTF-16 units: for "el ", "presupuesto" and the tail, firstEnd is 3 and wordEnd
    // is 14.
    int at = 0, firstEnd = -1, wordEnd = -1;
    for (const Span& s : spans) {
      at += static_cast<int>(QString::fromStdString(s.text).size());
      if (firstEnd < 0) firstEnd = at;
      if (s.background) wordEnd = at;
    }
    const auto tl = runsLine(spans, f, 0);
    const QTextLine line = tl->lineAt(0);
    if (c.width <= 0) {
      // If the first run ends at 150 and the "…" is 12 wide, the box is 156 wide: the highlighted
      // run would begin 6 inside it, where a stray highlight could be seen.
      width.Set(static_cast<float>(line.cursorToX(firstEnd) + QFontMetricsF(f).horizontalAdvance(QChar(0x2026)) / 2));
      h.Flush();
    }
    h.Grab();
    const QImage grab = h.Grab().convertToFormat(QImage::Format_RGB32);
    const QColor bg = ToQColor(CurrentTheme().Resolve(Color(Role::Background)));
    QImage one(1, 1, QImage::Format_RGB32);
    one.fill(bg);
    // The highlight is blended over the background by the painter itself, on a single pixel, so
    // the result can be compared exactly with the grab. The temporary painter ends with this
    // statement, before the pixel is read.
    QPainter(&one).fillRect(QRectF(0, 0, 1, 1), ToQColor(CurrentTheme().Resolve(back)));
    const QRgb plain = bg.rgb(), lit = one.pixel(0, 0);
    const RectF r = h.Rect("t");
    Seen seen;
    const int x0 = static_cast<int>(r.x), x1 = static_cast<int>(r.x + r.w), y0 = static_cast<int>(r.y),
              y1 = static_cast<int>(r.y + r.h);
    // Columns go from left to right, so first keeps the leftmost highlighted column while last and
    // ink end at their rightmost.
    for (int x = x0; x < x1; ++x)
      for (int y = y0; y < y1; ++y) {
        const QRgb px = grab.pixel(x, y);
        if (px == lit) {
          if (seen.first < 0) seen.first = x;
          seen.last = x;
        } else if (px != plain) {
          seen.ink = x;
        }
      }
    // Sums the distance in grey from both backgrounds, which favours the core of a glyph over its
    // blended edges. With backgrounds of 250 and 220, a pixel of 40 scores 390 and one of 200
    // scores 70.
    auto strength = [&](QRgb px) { return std::abs(qGray(px) - qGray(lit)) + std::abs(qGray(px) - qGray(plain)); };
    // With no ink found, seen.ink is -1 and the loop does not run.
    for (int x = std::max(x0, seen.ink - 1); x <= seen.ink; ++x)
      for (int y = y0; y < y1; ++y) {
        const QRgb px = grab.pixel(x, y);
        // A dot of 0 means none chosen yet; pixels of an RGB32 image are opaque, so none of them
        // is 0.
        if (px != lit && px != plain && (!seen.dot || strength(px) > strength(seen.dot))) seen.dot = px;
      }
    // The line was laid out from x 0, so the box's left edge is added to compare with columns of
    // the grab.
    return std::pair{seen, x0 + line.cursorToX(wordEnd)};
  };
  for (bool dark : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (dark ? " (dark)" : ""));
      const auto [seen, wordEnd] = look(c, dark, hi);
      ASSERT_GE(seen.ink, 0) << "the line shows";
      switch (c.highlight) {
        case None:
          EXPECT_EQ(seen.first, -1);
          break;
        case UpToTheWordsEnd:
          ASSERT_GE(seen.first, 0);
          // The tolerance covers whole columns against a fractional end: for a run ending at
          // 100.4, columns 101 to 103 pass.
          EXPECT_NEAR(seen.last, wordEnd + 2, 1.5);  // backgrounds reach 2 past their run
          EXPECT_LT(seen.last + 10, seen.ink) << "the text after the run and the \"…\" are not highlighted";
          break;
        case OverTheEllipsis: {
          ASSERT_GE(seen.first, 0);
          EXPECT_GE(seen.last, seen.ink) << "the highlight reaches over the \"…\"";
          // The "…" is in the run's colour: drawn in the text's colour instead
          // when the run has none.
          const Seen uncoloured = look(c, dark, std::nullopt).first;
          // The line ends in the "…", so the dot is taken from it. Both renderings differ just in
          // the run's colour; equal dots would mean that the "…" ignores it.
          EXPECT_NE(seen.dot, uncoloured.dot);
          break;
        }
      }
    }
  }
}

// A font remembers widths and cuts of a bounded number of texts: a text
// shown again after many others, or now and then among them, measures and
// cuts as it did the first time.
TEST(TextPaint, TextsShownAgainAfterManyOthersMeasureAndCutAsAtFirst) {
  Harness h;
  Signal<std::string> text(std::string{});
  h.Mount(
      [text] {
        // The two elements show the same text: the one in the row gives its natural width, the
        // other is held to 140 and cut.
        Column(Style(), [text] {
          Row(Style(), [text] { Text(Getter<std::string>(text.Reader()), Style().Lines(1)).Key("whole"); });
          Text(Getter<std::string>(text.Reader()), Style().Lines(1).Width(140)).Key("cut");
        });
      },
      QSize(900, 80));
  struct Seen {
    float width;
    std::string shown;
    bool operator==(const Seen&) const = default;
  };
  auto show = [&](const std::string& t) {
    text.Set(t);
    h.Flush();
    return Seen{h.Rect("whole").w, h.Shown("cut")};
  };
  const std::string often = "Presupuesto del trimestre para la oficina de Sevilla";
  const std::string once = "Reunión del equipo de ventas con la agencia de viajes";
  // Both texts are measured before the others arrive. One comes back every 250 texts, 8 times in
  // the loop; the other not until all 2000 have passed.
  const Seen oftenFirst = show(often), onceFirst = show(once);
  ASSERT_NE(oftenFirst.shown, often) << "the long text is cut";
  for (int i = 1; i <= 2000; ++i) {
    // The number makes each text new, so none can be answered from an earlier one.
    show("Aviso " + std::to_string(i) + " de la prueba larga, que sigue");
    if (i % 250 == 0) {
      SCOPED_TRACE(i);
      EXPECT_EQ(show(often), oftenFirst);
    }
  }
  EXPECT_EQ(show(once), onceFirst);
  EXPECT_EQ(show(often), oftenFirst);
}

}  // namespace
}  // namespace ostrel::ui
