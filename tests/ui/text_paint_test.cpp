// Texts keep their shaped lines between paints: what they draw must stay
// what the painter draws for the same line, and follow every change.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <string>
#include <vector>

#include "ui/element.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"

namespace ostrel::ui {
namespace {

// The pixels that differ between two images of the same size.
int differing(const QImage& a, const QImage& b) {
  // Images of different sizes give -1, so a check for 0 differing pixels fails on them, while a
  // check for "not 0" passes.
  if (a.size() != b.size()) return -1;
  QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
  int n = 0;
  for (int r = 0; r < x.height(); ++r)
    for (int c = 0; c < x.width(); ++c)
      if (x.pixel(c, r) != y.pixel(c, r)) ++n;
  return n;
}

// Each case is grabbed twice, then painted by hand with QPainter from what the element reports:
// its rectangle, baseline, font, colour and shown lines. Cuts and line breaks are taken from
// Shown(), so this checks how the chosen lines are drawn, not where they are cut.
TEST(TextPaint, PlainTextsDrawWhatThePainterDrawsForTheirShownLines) {
  struct Case {
    const char* name;
    std::string text;
    Style style;
  };
  const Style one = Style().Lines(1);
  // The last two cases leave out Lines(1), so their shown text can hold several lines joined by
  // '\n'; the drawing loop below splits them again.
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
      // A new harness for each case keeps the element and its earlier paint from carrying over to
      // the next one. The theme is set before mounting, and CurrentTheme() is read later to colour
      // the expected image.
      Harness h;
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
      // The cast is unchecked, so the key "t" must stay on a text element. A null from Find stays
      // null through the cast and is caught by the assertion.
      auto* t = static_cast<TextElement*>(h.Find("t"));
      ASSERT_NE(t, nullptr);
      const RectF r = h.Rect("t");
      QImage want(grab.size(), grab.format());
      // With the same pixel ratio, the painter maps logical coordinates such as r.x to the same
      // device pixels as the grab.
      want.setDevicePixelRatio(grab.devicePixelRatio());
      want.fill(ToQColor(CurrentTheme().Resolve(Color(Role::Background))));
      {
        // The inner block ends the painter before the image is compared.
        QPainter p(&want);
        p.setRenderHint(QPainter::Antialiasing);  // as elements paint
        p.setFont(textFont(t));
        p.setPen(ToQColor(CurrentTheme().Resolve(textColor(t))));
        // drawText with a point takes the baseline of the text, not its top, so the element's
        // baseline offset is added to its top edge.
        float y = r.y + t->Baseline();
        const std::string shown = t->Shown();
        // For "ab\ncd" the first pass finds end = 2 and draws "ab", then at becomes 3. The second
        // finds npos, and substr clamps the huge length to the rest, "cd", before the loop stops.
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
  // The width must leave room for every case below. A run line that overflowed would be cut by the
  // ellipsis and no longer match the uncut layout; the assertion on naturalTextWidth guards this.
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
      QString all;
      QList<QTextLayout::FormatRange> formats;
      for (const Span& s : c.spans) {
        QString q = QString::fromStdString(s.text);
        QTextLayout::FormatRange fr;
        // Format ranges count QString units, not the UTF-8 bytes of s.text, where an accented
        // letter takes more than one. The start is read before q is appended: "el ", "presupuesto"
        // and " de abril" start at 0, 3 and 14.
        fr.start = static_cast<int>(all.size());
        fr.length = static_cast<int>(q.size());
        // A run without a colour gets no foreground here and is drawn with the painter's pen, set
        // below to the text's own colour.
        if (s.color) fr.format.setForeground(ToQColor(CurrentTheme().Resolve(*s.color)));
        if (s.weight) fr.format.setFontWeight(*s.weight);
        formats.push_back(fr);
        all += q;
      }
      QTextLayout tl(all, f);
      // Formats go in before the layout begins because a heavier weight changes the widths of the
      // glyphs.
      tl.setFormats(formats);
      QTextOption noWrap;
      noWrap.setWrapMode(QTextOption::NoWrap);
      tl.setTextOption(noWrap);
      tl.beginLayout();
      QTextLine line = tl.createLine();
      ASSERT_TRUE(line.isValid());
      line.setLineWidth(1e6);
      // A QTextLine is placed by its top, so the font's ascent is taken off the baseline. The
      // element's own corner is added only when the layout is drawn.
      line.setPosition(QPointF(0, t->Baseline() - QFontMetricsF(f).ascent()));
      tl.endLayout();
      ASSERT_LE(line.naturalTextWidth(), r.w) << "the case fits its box";
      QImage want(grab.size(), grab.format());
      want.setDevicePixelRatio(grab.devicePixelRatio());
      want.fill(ToQColor(CurrentTheme().Resolve(Color(Role::Background))));
      {
        QPainter p(&want);
        p.setRenderHint(QPainter::Antialiasing);  // as elements paint
        p.setFont(f);
        p.setPen(ToQColor(CurrentTheme().Resolve(textColor(t))));
        tl.draw(&p, QPointF(r.x, r.y));
      }
      EXPECT_EQ(differing(grab, want), 0);
    }
  }
}

// One element is painted with the first look and then changed; a second harness mounts the final
// look directly. Equal grabs mean nothing kept from the first paint leaks into the second.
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
  // Joined, these runs read the same as the base text, so going to runs and back changes only the
  // formatting, not the characters.
  const std::vector<TextElement::Span> runs = {{"el ", std::nullopt, std::nullopt, std::nullopt},
                                               {"presupuesto", hi, 600, Color(Role::Accent, 25)},
                                               {" final del trimestre", std::nullopt, std::nullopt, std::nullopt}};
  std::vector<TextElement::Span> moved = runs;
  // The heavier run now covers characters 14 to 19 instead of 3 to 13, and the joined text changes
  // with it.
  moved[0].text = "el presupuesto";
  moved[1].text = " final";
  const Look base{.text = "el presupuesto final del trimestre"};
  struct Case {
    const char* name;
    Look before, after;
  };
  auto with = [&](auto f) {
    Look l = base;
    f(l);
    return l;
  };
  // The two looks of a case differ in a single field, so no other change can hide a kept line that
  // should have been dropped.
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
  // Text and style both read the signal with Get, so a later Set reaches them without mounting
  // again. The theme is only peeked at here, and the caller must set it again after a change.
  auto mount = [](Harness& h, const Signal<Look>& look) {
    h.SetTheme(look.Peek().dark ? Theme::Dark() : Theme::Light());
    h.Mount(
        [look] {
          Box(Style().FullSize().Background(Color(Role::Background)).Padding(10), [look] {
            TextElement& t = Text("");
            // The effect captures a pointer, as capturing t by value would copy the element.
            TextElement* tp = &t;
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
      // This grab also makes the element paint once, without which there would be no kept lines to
      // go stale.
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
    // If both looks drew alike, an element that ignored the change would still pass the next
    // check.
    EXPECT_NE(differing(before, want), 0) << "the change shows";
    EXPECT_EQ(differing(changed, want), 0);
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
        Column(Style(), [text] {
          // No width is set on "whole", so its rectangle can report the measured width, while
          // "cut" has a fixed 140 and reports the shortened string.
          Row(Style(), [text] { Text(Getter<std::string>(text.Reader()), Style().Lines(1)).Key("whole"); });
          Text(Getter<std::string>(text.Reader()), Style().Lines(1).Width(140)).Key("cut");
        });
      },
      QSize(900, 80));
  struct Seen {
    float width;
    std::string shown;
    // Widths are compared exactly, with no tolerance: measuring a text again must give the very
    // same float.
    bool operator==(const Seen&) const = default;
  };
  auto show = [&](const std::string& t) {
    text.Set(t);
    // The flush must come before the rectangle and the shown text are read, so that they belong to
    // t.
    h.Flush();
    return Seen{h.Rect("whole").w, h.Shown("cut")};
  };
  const std::string often = "Presupuesto del trimestre para la oficina de Sevilla";
  const std::string once = "Reunión del equipo de ventas con la agencia de viajes";
  const Seen oftenFirst = show(often), onceFirst = show(once);
  ASSERT_NE(oftenFirst.shown, often) << "the long text is cut";
  // The number makes each filler text distinct. The often text returns 8 times, every 250 fillers,
  // while the once text is not shown again until all 2000 have passed.
  for (int i = 1; i <= 2000; ++i) {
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
