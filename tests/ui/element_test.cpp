/*
 * Builds element trees, drives them with simulated input and checks what they show, report and
 * paint. Builders read signals through getters; a test sets a signal, calls Flush so that pending
 * updates run, and then finds elements by key paths such as "row-2/label". A Signal copied into a
 * lambda still refers to the same value, which lets handlers change what a text reads. The drawing
 * tests grab the window and compare its pixels with the theme's colours or with known ones.
 */
#include "ui/element.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/log.h"
#include "ui/controls.h"
#include "ui/core/async.h"
#include "ui/list/list.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"

namespace ostrel::ui {
namespace {

using namespace std::chrono_literals;

// The id is the row's identity in the keyed list. The name may change while the row lives on.
struct Item {
  int id;
  std::string name;
  bool operator==(const Item&) const = default;
};

TEST(Elements, ShowDynamicAndKeyedRowsKeepTheirState) {
  Harness h;
  Signal<bool> open(true);
  Signal<int> mode(1);
  Signal<std::vector<Item>> items(std::vector<Item>{{1, "uno"}, {2, "dos"}, {3, "tres"}});
  int rowsBuilt = 0;
  h.Mount([&] {
    Column(Style().Gap(4), [&] {
      Text("cabecera").Key("head");
      Show(open.Reader(), [] { Text("abierto").Key("open"); }, [] { Text("cerrado").Key("closed"); });
      Dynamic<int>(mode.Reader(), [](const int& m) { Text("modo " + std::to_string(m)).Key("mode"); });
      Column(Style(), [&] {
        // The row builder runs once for a key. Item and index arrive as getters, so a rename or a
        // move updates the row's texts in place, and the local click count is kept.
        For<Item, int>(
            items.Reader(), [](const Item& it) { return it.id; },
            [&](Getter<Item> item, Getter<size_t> index) {
              ++rowsBuilt;
              // Row-local state that a rebuild would lose.
              Signal<int> clicks(0);
              Row(Style(), [&] {
                Text([item, index] { return std::to_string(index()) + " " + item().name; }).Key("label");
                Text([clicks] { return std::to_string(clicks.Get()); }).Key("clicks");
              })
                  .Key("row-" + std::to_string(Untrack(item).id))
                  .OnClick([clicks] { clicks.Set(clicks.Peek() + 1); });
            });
      }).Key("list");
      Text("pie").Key("foot");
    });
  });
  // Show and Dynamic keep their place among their siblings.
  EXPECT_EQ(h.Text(""), "cabecera abierto modo 1 0 uno 0 1 dos 0 2 tres 0 pie");
  // Both signals change before one flush, so the two parts are rebuilt together, between siblings
  // that stay as they are.
  open.Set(false);
  mode.Set(2);
  h.Flush();
  EXPECT_EQ(h.Text(""), "cabecera cerrado modo 2 0 uno 0 1 dos 0 2 tres 0 pie");
  EXPECT_FALSE(h.Exists("open"));

  h.Click("row-2");
  h.Click("row-2/label");  // goes to the row's handler
  EXPECT_EQ(h.Text("row-2/clicks"), "2");
  // An assertion, because the count after the reorder below means nothing unless it starts from
  // three.
  ASSERT_EQ(rowsBuilt, 3);

  // Reorder, rename one, drop one, add one: rows 1 and 2 survive with their state.
  items.Set({{2, "DOS"}, {4, "cuatro"}, {1, "uno"}});
  h.Flush();
  // Three rows from the start and one for id 4. Rows 1 and 2 are moved, not built again.
  EXPECT_EQ(rowsBuilt, 4);
  EXPECT_EQ(h.ChildKeys("list"), (std::vector<std::string>{"row-2", "row-4", "row-1"}));
  // New index, new name, and the two clicks made before the move.
  EXPECT_EQ(h.Text("row-2"), "0 DOS 2");
  EXPECT_EQ(h.Text("row-1"), "2 uno 0");
  EXPECT_FALSE(h.Exists("row-3"));
  // Laid out in their new order.
  EXPECT_LT(h.Rect("row-2").y, h.Rect("row-4").y);
  EXPECT_LT(h.Rect("row-4").y, h.Rect("row-1").y);
  EXPECT_LT(h.Rect("row-1").y, h.Rect("foot").y);
}

TEST(Elements, RebuildFromTheClickedElementsOwnHandler) {
  Harness h;
  Signal<int> n(0);
  h.Mount([&] {
    Dynamic<int>(n.Reader(), [&](const int& v) {
      // The click sets the signal that Dynamic follows, so the handler asks for the replacement of
      // the very element it runs on. Deleting that element at once would pull it from under its
      // own handler.
      Box(Style().Size(50, 20), [&] { Text(std::to_string(v)); }).Key("btn").OnClick([&] { n.Set(n.Peek() + 1); });
    });
  });
  // A QPointer turns null when its object is deleted, so it can be checked afterwards, where a
  // plain pointer would dangle.
  QPointer<Element> first = h.Find("btn");
  h.Click("btn");
  EXPECT_EQ(h.Text("btn"), "1");
  EXPECT_TRUE(first.isNull());  // deleted, but only after its handler returned
  h.Click("btn");
  EXPECT_EQ(h.Text("btn"), "2");
  h.Type("btn", " ");  // the keyboard activates a clickable element too
  EXPECT_EQ(h.Text("btn"), "3");
}

// A card activates on a press anywhere in it, its own buttons still click,
// and children built later or native ones count too.
TEST(Elements, PressInsideSeesEveryPressWithin) {
  // The card gets one report for a press, wherever below it the press lands. The children cover
  // the different ways in: plain texts, a nested box, a clickable box, content built later, a text
  // field and a native widget.
  Harness h;
  Signal<int> version(1);
  Signal<bool> off(false);
  Signal<std::string> text;
  std::vector<std::string> log;
  auto* native = new QWidget();
  native->setMinimumSize(40, 20);
  h.Mount([&] {
    Column(Style().Gap(4).Padding(6), [&] {
      Text("título").Key("title");
      Box(Style().Padding(4), [&] { Text("fecha").Key("date"); }).Key("meta");
      Element& reply = Box(Style().Size(30, 16)).Key("reply");
      reply.OnClick([&] { log.push_back("reply"); });
      Dynamic<int>(version.Reader(), [](const int& v) { Text("v" + std::to_string(v)).Key("ver"); });
      TextInput(text).Key("field");
      Native(native).Key("web");
    })
        .Key("card")
        .Disabled(off.Reader())
        .OnPressInside([&] { log.push_back("card"); });
    Text("fuera").Key("outside");
  });
  // Takes a global point and maps it into the widget, so two presses on different widgets can
  // share the same place on screen. The events are sent straight to the widget, without the
  // harness choosing a target.
  auto pressAt = [&](QWidget* w, QPointF global) {
    QPointF at = w->mapFromGlobal(global);
    QMouseEvent down(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(w, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(w, &up);
    h.Flush();
  };
  auto press = [&](QWidget* w) { pressAt(w, w->mapToGlobal(QPointF(w->width() / 2.0, w->height() / 2.0))); };
  h.Click("card/title");
  h.Click("card/meta/date");  // handed up through two parents: still one press
  h.Click("card/reply");      // the child keeps its own click
  // The card reports on the press and the reply on the finished click, so "card" comes before
  // "reply".
  EXPECT_EQ(log, (std::vector<std::string>{"card", "card", "card", "reply"}));
  log.clear();
  version.Set(2);
  h.Flush();
  // This text was built after the handler was set, so the card must follow children that come
  // later.
  h.Click("card/ver");
  // Two presses at one place, the second straight on the parent: two presses.
  QPointF spot = h.Find("card/meta/date")->mapToGlobal(QPointF(2, 2));
  pressAt(h.Find("card/meta/date"), spot);
  pressAt(h.Find("card/meta"), spot);
  // The press goes to the Qt editor inside the field, since that is the widget a real press would
  // hit.
  press(EditorOf(*h.Find("card/field")));
  press(native);
  h.Click("outside");
  // One each for the rebuilt text, the date, its parent box, the field and the native widget. The
  // press outside the card adds nothing.
  EXPECT_EQ(log, (std::vector<std::string>{"card", "card", "card", "card", "card"}));
  log.clear();
  off.Set(true);
  h.Flush();
  h.Click("card/title");
  EXPECT_TRUE(log.empty());
}

TEST(Elements, ModifiersAndStates) {
  Harness h;
  Signal<bool> disabled(false), selected(false);
  Signal<std::string> tip("uno");
  Calls calls;
  const Style row = Style().Row().Padding(4, 8).Radius(6).Hover(Style().Background(Color(Role::Text, 6)));
  // The selected style has to bring its own hover. Without it the row's pale hover background
  // would replace the accent colour when the pointer is over a selected row.
  const Style sel = Style().Background(Color(Role::Accent)).Color(Color(Role::OnAccent)).Bold().Hover(
      Style().Background(Color(Role::Accent)));
  h.Mount([&] {
    Row(row, [&] { Text("Bandeja & más").Key("label"); })
        .Key("item")
        .StyleIf(selected.Reader(), sel)
        .Disabled(Getter<bool>(disabled.Reader()))
        .Tooltip(Getter<std::string>(tip.Reader()))
        .Label("Bandeja")
        .OnClick(calls.Fn("click"))
        .ContextMenu([&](Menu& m) {
          m.Item("Abrir", calls.Fn("open"), "Ctrl+O");
          m.Separator();
          m.Check("Favorito", true, calls.Fn("fav"));
          m.Submenu("Mover a", [&](Menu& s) { s.Item("Archivo", calls.Fn("archive")); });
        });
  });
  Theme light = Theme::Light();
  // Without hover or selection the row has no background of its own, which reads as a fully
  // transparent colour.
  EXPECT_EQ(h.Background("item"), Rgba{});
  h.Hover("item");
  EXPECT_EQ(h.Background("item"), light.Resolve(Color(Role::Text, 6)));
  // Taken before the selection makes the row bold. The label must then be measured again, or the
  // wider text would not fit its old box.
  const float plainWidth = h.Rect("item/label").w;
  selected.Set(true);
  h.Flush();
  // The text inherits the row's weight and is measured again.
  EXPECT_GT(h.Rect("item/label").w, plainWidth);
  // A selected row keeps its colour under the pointer, and its text follows.
  EXPECT_EQ(h.Background("item"), light.Resolve(Color(Role::Accent)));
  EXPECT_EQ(h.Foreground("item/label"), light.Resolve(Color(Role::OnAccent)));
  EXPECT_EQ(h.Tooltip("item"), "uno");
  tip.Set("dos");
  h.Flush();
  EXPECT_EQ(h.Tooltip("item"), "dos");
  EXPECT_EQ(h.AccessibleName("item"), "Bandeja");
  EXPECT_EQ(h.Text("item"), "Bandeja & más");

  h.Click("item");
  disabled.Set(true);
  h.Flush();
  // The label has no disabled state of its own and takes the row's. The click after it must leave
  // the log with its single entry.
  EXPECT_FALSE(h.Enabled("item/label"));
  h.Click("item");
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"click"}));

  // Asking the label finds the menu of the row above it, and this works although the row is
  // disabled.
  Menu m = h.ContextMenu("item/label");
  EXPECT_EQ(m.Outline(), "Abrir\tCtrl+O\n-\n[x] Favorito\nMover a\n  Archivo\n");
  // A slash leads into a submenu. The submenu's own title is no action, so activating it gives
  // false.
  EXPECT_TRUE(m.Activate("Mover a/Archivo"));
  EXPECT_FALSE(m.Activate("Mover a"));
  EXPECT_EQ(calls.Log().back(), "archive");
}

TEST(Elements, TruncationTooltipsAndMiddleEllipsis) {
  Harness h;
  Signal<float> width(400);
  h.Mount([&] {
    Column(Style().Gap(2), [&] {
      // The width is read from the signal in StyleFrom, so one element can be checked with room to
      // spare and then squeezed.
      Row(Style(), [&] {
        Text("informe-trimestral-final-revisado.pdf", Style().MiddleEllipsis().MinWidth(0)).Key("file").FullTip();
      }).Key("box").StyleFrom([width] { return Style().Width(width.Get()); });
      Text("Un asunto bastante largo para una sola línea", Style().Ellipsis().MaxWidth(400)).Key("subject").FullTip();
      Text("uno dos tres cuatro cinco seis siete ocho nueve diez once doce", Style().Lines(2).Width(120))
          .Key("clamp");
    });
  });
  EXPECT_FALSE(h.Truncated("file"));
  // FullTip gives a tooltip when the text is cut, so there is none at 400 and the full name at
  // 120.
  EXPECT_EQ(h.Tooltip("file"), "");
  width.Set(120);
  h.Flush();
  ASSERT_TRUE(h.Truncated("file"));
  std::string shown = h.Shown("file");
  // The last "pdf" must start three characters before the end, which makes it the ending. The
  // offsets are in bytes, and this holds because "pdf" is plain ASCII.
  EXPECT_EQ(shown.rfind("pdf"), shown.size() - 3) << shown;  // the extension stays
  EXPECT_EQ(shown.find("inf"), 0u) << shown;                 // and the start
  EXPECT_NE(shown.find("…"), std::string::npos) << shown;
  EXPECT_EQ(h.Tooltip("file"), "informe-trimestral-final-revisado.pdf");
  EXPECT_FALSE(h.Truncated("subject"));
  EXPECT_TRUE(h.Truncated("clamp"));
  std::string clamp = h.Shown("clamp");
  // Shown() separates the drawn lines with a line break, so two lines hold exactly one.
  EXPECT_EQ(std::count(clamp.begin(), clamp.end(), '\n'), 1) << clamp;
}

// A single line that its row squeezes ends in "…" though its style names no
// ellipsis, rather than losing letters at the box's edge.
TEST(Elements, ASqueezedSingleLineEndsInAnEllipsis) {
  Harness h;
  Signal<float> width(400);
  h.Mount([&] {
    Row(Style(), [&] {
      // The two texts differ in their line limit: this one may use a single line, while the one
      // below has no limit and can wrap in its 40 pixels.
      Text("hace 1 mes", Style().Lines(1)).Key("date");
      Text("sin límite de líneas", Style().Width(40)).Key("wraps");
    }).Key("row").StyleFrom([width] { return Style().Width(width.Get()); });
  });
  EXPECT_FALSE(h.Truncated("date"));
  EXPECT_EQ(h.Shown("date"), "hace 1 mes");
  width.Set(80);
  h.Flush();
  ASSERT_TRUE(h.Truncated("date"));
  const std::string shown = h.Shown("date");
  EXPECT_TRUE(shown.ends_with("…")) << shown;
  // What comes before the "…" must be a true beginning of the text. The ellipsis takes three bytes
  // in UTF-8, so its size is asked for rather than taken as 1.
  EXPECT_TRUE(std::string("hace 1 mes").starts_with(shown.substr(0, shown.size() - std::string("…").size()))) << shown;
  EXPECT_FALSE(h.Truncated("wraps")) << "a text of several lines wraps instead";
}

TEST(Elements, FileDragPaintStepsAndDrops) {
  Harness h;
  Signal<bool> over(false);
  Calls calls;
  int repaints = 0;
  h.Mount([&] {
    Element& target = Box(Style().Size(200, 100)).Key("drop");
    target.OnFileDrag(over).OnDropFiles([&](const std::vector<std::string>& files) {
      calls.Arg<std::string>("drop")(files.at(0));
    });
    // Painting peeks at the signal and so doesn't depend on it. The effect below does the
    // subscribing and asks for the repaint; without it the tint would not follow the drag.
    target.PaintOver([&, over](Painter& p) {
      if (over.Peek()) p.p.fillRect(QRectF(0, 0, p.box.w, p.box.h), p.Color(Color(Role::Accent, 6)));
    });
    Effect([&, over, el = &target] {
      over.Get();
      ++repaints;
      el->Repaint();
    });
  });
  h.DragFiles("drop", {"/tmp/a.txt"});
  EXPECT_TRUE(over.Peek());
  h.DragLeave("drop");
  EXPECT_FALSE(over.Peek());
  // The harness's drop enters first, so the signal goes on and off once more. That accounts for
  // the last two of the five runs counted below.
  h.DropFiles("drop", {"/tmp/b.txt"});
  EXPECT_FALSE(over.Peek());
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"drop:/tmp/b.txt"}));
  EXPECT_EQ(repaints, 5);  // first run, enter, leave, enter, drop
}

TEST(Elements, BoundariesWaitForAndCatchAsyncValues) {
  Harness h;
  Signal<int> key(1);
  h.Mount([&] {
    ErrorBoundary(
        [&] {
          LoadingBoundary(
              [&] {
                // Loads again when the key changes. A reader goes to the nearest loading boundary
                // while the value is pending and to the error boundary when the load fails, so the
                // text below needs no case for either.
                auto v = MakeAsync<int, std::string>(key.Reader(),
                                                     [](const base::Context&, const int& k) -> base::Result<std::string> {
                                                       if (k == 2) return base::Fail(base::Error("sin conexión"));
                                                       return "dato " + std::to_string(k);
                                                     });
                Text([v] { return v.Read(); }).Key("value");
              },
              [] { Text("Cargando").Key("spinner"); });
        },
        [&](const base::Error& err, std::function<void()> reset) {
          Text("Error: " + err.Text()).Key("error");
          Box(Style(), [] { Text("Reintentar"); }).Key("retry").OnClick([&key, reset] {
            // The key changes before the reset, so the rebuilt content loads 3. With the order
            // swapped, the content could be rebuilt while the key was still 2, the one that fails.
            key.Set(3);
            reset();
          });
        });
  });
  EXPECT_EQ(h.Text("value"), "dato 1");
  EXPECT_FALSE(h.Exists("spinner"));
  key.Set(2);
  h.Flush();
  EXPECT_EQ(h.Text("error"), "Error: sin conexión");
  EXPECT_FALSE(h.Exists("value"));
  h.Click("retry");
  EXPECT_EQ(h.Text("value"), "dato 3");
  EXPECT_FALSE(h.Exists("error"));
}

TEST(Elements, ErrorBoundaryCatchesThrowingBuildersAndRetries) {
  Harness h;
  // The mount takes it from 2 to 1 and the first retry from 1 to 0, so the second retry is the
  // first build to reach "content".
  int failures = 2;  // the first build and the first retry throw
  Signal<bool> broken(false);
  h.Mount([&] {
    ErrorBoundary(
        [&] {
          // Built before the throw, so the boundary has to remove it again. A half-built tree
          // beside the fallback would show up here.
          Text("parcial").Key("partial");
          if (failures > 0) {
            --failures;
            throw std::runtime_error("sin datos");
          }
          Text("contenido").Key("content");
          // A part of the content that throws when it is built again later.
          Show(broken.Reader(), [] { throw std::runtime_error("roto"); }, [] { Text("sano").Key("healthy"); });
        },
        [&](const base::Error& err, std::function<void()> reset) {
          Text("Error: " + err.Text()).Key("error");
          Box(Style(), [] { Text("Reintentar"); }).Key("retry").OnClick([&broken, reset] {
            // The flag goes back first, otherwise the rebuilt content would meet the same throw in
            // Show.
            broken.Set(false);
            reset();
          });
        });
  });
  // The first build fails: the fallback shows and nothing built before the throw stays.
  EXPECT_EQ(h.Text("error"), "Error: sin datos");
  EXPECT_FALSE(h.Exists("partial"));
  h.Click("retry");
  h.Flush();
  EXPECT_EQ(h.Text("error"), "Error: sin datos");
  EXPECT_FALSE(h.Exists("partial"));
  h.Click("retry");
  h.Flush();
  EXPECT_EQ(h.Text("content"), "contenido");
  EXPECT_EQ(h.Text("healthy"), "sano");
  EXPECT_FALSE(h.Exists("error"));
  // This throw comes from a later update and not from the first build. The boundary must still
  // replace its whole content, including the "content" text that was fine.
  broken.Set(true);
  h.Flush();
  EXPECT_EQ(h.Text("error"), "Error: roto");
  EXPECT_FALSE(h.Exists("content"));
  h.Click("retry");
  h.Flush();
  EXPECT_EQ(h.Text("healthy"), "sano");
  EXPECT_FALSE(h.Exists("error"));
}

TEST(Elements, WindowSizeLoopsAndTimers) {
  Harness h;
  // Filled while mounting and called from outside afterwards, so it must not be called before
  // Mount has run.
  Getter<float> phase;
  int fired = 0;
  h.Mount([&] {
    auto size = WindowSize();
    // The limit is a width of 1150: there 1150 - 200 = 950 is no longer below 950, and the text
    // changes to "3".
    Text([size] { return size().w - 200 < 950 ? std::string("2") : std::string("3"); }).Key("cols");
    phase = Loop(1000ms);
    After(500ms, [&] { ++fired; });
  });
  EXPECT_EQ(h.Text("cols"), "2");
  h.Resize(QSize(1150, 600));
  EXPECT_EQ(h.Text("cols"), "3");
  EXPECT_FLOAT_EQ(phase(), 0.0f);
  h.Advance(250ms);
  EXPECT_FLOAT_EQ(phase(), 0.25f);
  EXPECT_EQ(fired, 0);
  // The total is 1250 ms, so a loop of 1000 ms is at 0.25 again. The timer passed its 500 ms once
  // and doesn't repeat.
  h.Advance(1000ms);
  EXPECT_FLOAT_EQ(phase(), 0.25f);
  EXPECT_EQ(fired, 1);
}

TEST(Elements, GridAndScrollIntoView) {
  Harness h;
  h.Mount(
      [&] {
        Scroll(Style().FullSize(), [&] {
          Box(Style().Grid(3, 50).Gap(16, 12).Padding(12), [&] {
            for (int i = 0; i < 30; ++i) Box(Style().Height(100)).Key("cell-" + std::to_string(i));
          }).Key("grid");
        }).Key("scroll");
      },
      QSize(400, 300));
  RectF c0 = h.Rect("cell-0"), c1 = h.Rect("cell-1");
  EXPECT_EQ(c0.x, 12);
  // The second gap value lies between columns and the first between rows, so neighbours in a row
  // are one cell width plus 12 apart.
  EXPECT_EQ(c1.x - c0.x, c0.w + 12);
  // The cast isn't checked, so the key has to name a Scroll element.
  auto* scroll = static_cast<ScrollElement*>(h.Find("scroll"));
  EXPECT_EQ(scroll->ScrollY(), 0);
  h.Find("cell-27")->ScrollIntoView();
  h.Flush();
  EXPECT_GT(scroll->ScrollY(), 0);
}

}  // namespace
}  // namespace ostrel::ui

namespace ostrel::ui {
namespace {

// Qt draws scroll bars from their palettes: those of a scroll view and of a
// virtual list take the theme's colours when built and when it changes.
TEST(Theme, ScrollBarsFollowTheTheme) {
  // The directory must exist before a screenshot is saved into it.
  QDir().mkpath(OSTREL_UI_SHOT_DIR);
  // The list uses the value itself as the key, so the 200 equal zeros are turned into 1 to 200
  // before anything is mounted.
  Signal<std::vector<int>> rows{std::vector<int>(200)};
  for (int i = 0; i < 200; ++i) rows.Update([i](std::vector<int>& v) { v[i] = i + 1; });
  auto mount = [&](Harness& h) {
    h.Mount(
        [&] {
          Row(Style().FullSize().Gap(12).Padding(12).Background(Color(Role::Background)), [&] {
            Scroll(Style().Grow().Basis(0).Background(Color(Role::Surface)), [&] {
              Column(Style().Padding(8).Gap(8), [&] {
                for (int i = 0; i < 40; ++i) Text("Elemento " + std::to_string(i + 1));
              });
            }).Key("scroll");
            VirtualList<int, int>(
                rows, [](const int& r) { return r; },
                [](const ListRow<int>&, Getter<int> r) {
                  Text([r] { return "Fila " + std::to_string(r()); }, Style().Padding(6));
                })
                .Style(Style().Grow().Basis(0).Background(Color(Role::Surface)))
                .Key("list");
          });
        },
        QSize(420, 260));
  };
  // The middle of the groove below the handle, which sits at the top.
  auto groove = [](Harness& h, std::string_view path) {
    QWidget* at = h.Find(path);
    QScrollBar* bar = nullptr;
    // An area can have several scroll bars, among them horizontal or hidden ones, so the visible
    // vertical one is picked.
    for (QScrollBar* b : at->findChildren<QScrollBar*>())
      if (b->isVisible() && b->orientation() == Qt::Vertical) bar = b;
    // The lambda returns a colour, and the ASSERT macros work just in functions that return
    // nothing. Hence an EXPECT that records the failure, followed by a check of its own.
    EXPECT_NE(bar, nullptr) << path;
    if (!bar) return QColor();
    // 30 pixels above the bar's lower end is groove, as long as the view is scrolled to the top.
    // The point is mapped to the window because the grab covers the whole window.
    QPoint p = bar->mapTo(at->window(), QPoint(bar->width() / 2, bar->height() - 30));
    return h.Grab().pixelColor(p);
  };
  // Dark grooves are dark, light ones light.
  auto shaded = [&](Harness& h, bool dark) {
    // Lightness runs from 0 to 255. The wide gap between the limits 90 and 180 leaves the theme's
    // exact shades free while telling dark from light.
    for (std::string_view path : {"scroll", "list"}) {
      const int lightness = groove(h, path).lightness();
      if (dark)
        EXPECT_LT(lightness, 90) << path;
      else
        EXPECT_GT(lightness, 180) << path;
    }
  };
  // Starting once in either theme covers both directions of the switch below.
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    Harness h;
    h.SetTheme(dark ? Theme::Dark() : Theme::Light());
    mount(h);
    EXPECT_TRUE(h.Screenshot(std::string(OSTREL_UI_SHOT_DIR) + "/scroll-bars-" + (dark ? "dark" : "light") + ".png"));
    shaded(h, dark);
    // Switched while shown.
    h.SetTheme(dark ? Theme::Light() : Theme::Dark());
    shaded(h, !dark);
  }
}

TEST(Theme, SystemAppearanceFollowsThePalette) {
  Harness h;  // makes the application
  // The palette belongs to the whole application and would leak into later tests, so it is put
  // back at the end. The checks in between are EXPECTs, which let the test run on to that point
  // when they fail.
  const QPalette saved = QApplication::palette();
  struct Case {
    QColor window, highlight;
    bool dark;
  };
  for (const Case& c : {Case{QColor("#202124"), QColor("#8ab4f8"), true}, Case{QColor("#f0f0f0"), QColor("#0b57d0"), false}}) {
    QPalette p = saved;
    p.setColor(QPalette::Window, c.window);
    p.setColor(QPalette::Highlight, c.highlight);
    QApplication::setPalette(p);
    // With no theme source set, the current theme comes from the palette: dark or light from the
    // window colour, and the accent from the highlight.
    SetThemeSource(nullptr);
    EXPECT_EQ(CurrentTheme().dark, c.dark) << c.window.name().toStdString();
    EXPECT_EQ(CurrentTheme().Resolve(Color(Role::Accent)),
              (Rgba{static_cast<uint8_t>(c.highlight.red()), static_cast<uint8_t>(c.highlight.green()),
                    static_cast<uint8_t>(c.highlight.blue()), 255}));
  }
  QApplication::setPalette(saved);
}

}  // namespace
}  // namespace ostrel::ui

namespace ostrel::ui {
namespace {

// A mark keeps its own colours in either theme; an icon takes the text colour.
TEST(Elements, SvgImagesKeepTheirColoursWhereIconsAreTinted) {
  // The drawing is 20 by 10, its left half red and its right half blue, so a sample from either
  // half tells whether the colours were kept.
  const char* kMark =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 10">)"
      R"(<rect width="10" height="10" fill="#e01010"/><rect x="10" width="10" height="10" fill="#1040e0"/></svg>)";
  for (bool dark : {false, true}) {
    Harness h;
    h.SetTheme(dark ? Theme::Dark() : Theme::Light());
    Svg mark = Svg::FromData(kMark);
    h.Mount(
        [&] {
          Row(Style().FullSize().Background(Color(Role::Background)).Gap(10).Padding(10), [&] {
            // The drawing keeps its 2:1 shape, so a height of 20 makes it 40 wide and leaves 20
            // pixels free on either side.
            SvgImage(mark, Style().Size(80, 20)).Key("mark");  // wider than the drawing: centred
            Icon(mark, Style().Size(40, 20)).Key("icon");
          });
        },
        QSize(200, 40));
    EXPECT_EQ(h.Rect("mark").w, 80);
    QImage img = h.Grab();
    auto px = [&](int x, int y) { return img.pixelColor(x, y).name().toStdString(); };
    // 10 of padding, 20 of free space and 10 into the red half, which is 20 wide: x = 40. The blue
    // half is sampled 20 further on, and x = 15 lies in the free space.
    EXPECT_EQ(px(10 + 20 + 10, 20), "#e01010") << dark;
    EXPECT_EQ(px(10 + 20 + 30, 20), "#1040e0") << dark;
    EXPECT_EQ(px(10 + 5, 20), QColor(ToQColor(CurrentTheme().Resolve(Color(Role::Background)))).name().toStdString());
    std::string text = QColor(ToQColor(CurrentTheme().Resolve(Color(Role::Text)))).name().toStdString();
    // The icon starts at 10 + 80 + 10 = 100 and fills its 40 pixels. Points in both halves must
    // show the text colour, since tinting replaces the fills.
    EXPECT_EQ(px(100 + 10, 20), text);
    EXPECT_EQ(px(100 + 30, 20), text);
  }
}

TEST(Elements, AnSvgThatDoesNotParseDrawsNothingAndIsLoggedOnce) {
  Harness h;
  // Counts the matching lines in the default log, which other tests may have written to. Hence the
  // comparison with an earlier count and not with 1.
  auto told = [] {
    int n = 0;
    for (const std::string& l : base::Logger::Default().Lines())
      if (l.find("SVG image of 17 bytes does not parse") != std::string::npos) ++n;
    return n;
  };
  int before = told();
  Svg bad = Svg::FromData("<svg><rect width=");
  EXPECT_FALSE(bad.Valid());
  // The same 17 bytes again. The second image is just as invalid but must not add another log
  // line.
  Svg again = Svg::FromData("<svg><rect width=");
  EXPECT_EQ(told(), before + 1);
  h.Mount(
      [&] {
        Box(Style().FullSize().Background(Color(Role::Background)), [&] {
          SvgImage(bad, Style().Size(20, 20)).Key("bad");
          Icon(again, Style().Size(20, 20));
        });
      },
      QSize(40, 40));
  QImage img = h.Grab();
  QColor bg = ToQColor(CurrentTheme().Resolve(Color(Role::Background)));
  // The two images must leave the window plain. The ASSERT stops at the first wrong pixel instead
  // of reporting a whole area of them.
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) ASSERT_EQ(img.pixelColor(x, y).rgb(), bg.rgb()) << x << "," << y;
}

TEST(Elements, RoundedClipPaintsTheCornersOverChildren) {
  Harness h;
  h.Mount(
      [&] {
        Box(Style().FullSize().Background(Color(Role::Background)).Padding(10), [&] {
          Box(Style().Size(100, 60).Radius(10).Clip(), [&] {
            // The child fills its parent and has square corners, so the corners can show the
            // background just when the parent's rounded clip covers the child.
            Box(Style().FullSize().Background(Color(Role::Accent))).Key("fill");
          }).Key("group");
        });
      },
      QSize(200, 100));
  QImage img = h.Grab();
  const Theme t = Theme::Light();
  // Reads a pixel as an opaque Rgba, so it can be compared with the theme's colours directly.
  auto px = [&](int x, int y) {
    QColor c = img.pixelColor(x, y);
    return Rgba{static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()), 255};
  };
  // The box spans (10,10)-(110,70): each corner over the child, the child
  // at the middle of each edge and inside.
  for (auto [x, y] : {std::pair{11, 11}, {108, 11}, {108, 68}, {11, 68}})
    EXPECT_EQ(px(x, y), t.Resolve(Color(Role::Background))) << x << "," << y;
  // The last column and row of the box are 109 and 69. Testing them shows that the clip takes no
  // straight edge with it. The corner at (11, 11), by contrast, is about 12 pixels from the arc's
  // centre (20, 20), beyond the radius of 10.
  for (auto [x, y] : {std::pair{60, 40}, {60, 10}, {60, 69}, {10, 40}, {109, 40}})
    EXPECT_EQ(px(x, y), t.Resolve(Color(Role::Accent))) << x << "," << y;
}

}  // namespace
}  // namespace ostrel::ui

namespace ostrel::ui {
namespace {

TEST(Menus, QtMenusShowAmpersandsAndHints) {
  Harness h;  // makes the application
  int ran = 0;
  Menu m;
  m.Item("Guardar & cerrar", [&] { ++ran; }, "Ctrl+S");
  m.Separator();
  m.Check("Negrita", true, [] {});
  m.Submenu("Etiquetas", [](Menu& s) { s.Item("R&D", [] {}, {}, false); });
  // The menu is made without a parent, so no Qt object deletes it and the pointer here has to.
  std::unique_ptr<QMenu> qm(ToQMenu(m, nullptr));
  QList<QAction*> acts = qm->actions();
  ASSERT_EQ(acts.size(), 4);
  // Qt shows what follows a tab in a menu text in the shortcut column, so the hint gets no key
  // binding from this text alone.
  EXPECT_EQ(acts[0]->text().toStdString(), "Guardar && cerrar\tCtrl+S");  // "&" drawn, not a mnemonic
  EXPECT_TRUE(acts[1]->isSeparator());
  EXPECT_TRUE(acts[2]->isCheckable() && acts[2]->isChecked());
  ASSERT_TRUE(acts[3]->menu());
  EXPECT_EQ(acts[3]->menu()->actions()[0]->text().toStdString(), "R&&D");
  // The last argument of Item turned this one off, and that must carry over into the Qt submenu.
  EXPECT_FALSE(acts[3]->menu()->actions()[0]->isEnabled());
  acts[0]->trigger();
  EXPECT_EQ(ran, 1);
}

TEST(Menus, SubtitlesAreASecondPlainLine) {
  Harness h;
  int ran = 0;
  Menu m;
  m.Item("Abrir", [] {});
  // The subtitle has a line break of its own to test both outputs: the outline keeps it, while the
  // Qt menu turns it into a space so the item has two lines.
  m.TwoLineItem("Bea & Co", "bea@x.es\nextra", [&] { ++ran; });
  m.Submenu("Más", [](Menu& s) { s.TwoLineItem("Rita", "rita@x.es", [] {}); });
  EXPECT_EQ(m.Outline(), "Abrir\nBea & Co · bea@x.es\nextra\nMás\n  Rita · rita@x.es\n");
  // An item is found by its title alone; the subtitle is not part of the path.
  EXPECT_TRUE(m.Activate("Bea & Co"));
  EXPECT_EQ(ran, 1);

  std::unique_ptr<QMenu> qm(ToQMenu(m, nullptr));
  // The menu isn't shown, so it has to be polished and sized by hand before the action geometries
  // are asked for.
  qm->ensurePolished();
  qm->adjustSize();
  QList<QAction*> acts = qm->actions();
  ASSERT_EQ(acts.size(), 3);
  // One line break only, between the two lines; "&" is drawn, not a mnemonic.
  EXPECT_EQ(acts[1]->text().toStdString(), "Bea && Co\nbea@x.es extra");
  EXPECT_EQ(acts[2]->menu()->actions()[0]->text().toStdString(), "Rita\nrita@x.es");
  const QRect one = qm->actionGeometry(acts[0]);
  const QRect two = qm->actionGeometry(acts[1]);
  // The item must be taller than a plain one by about a line of text, with one pixel of tolerance
  // for rounding.
  EXPECT_GE(two.height(), one.height() + qm->fontMetrics().height() - 1);
  // Both lines are drawn: each half of the item holds text.
  const QImage img = qm->grab().toImage();
  // The reference colour comes from the right end of the item, away from the text, which starts at
  // the left.
  const QRgb bg = img.pixel(two.right() - 2, two.top() + 1);
  auto inked = [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = two.left(); x < two.right(); ++x)
        if (img.pixel(x, y) != bg) return true;
    return false;
  };
  // The item is split at its centre and trimmed at the outer edges, so ink in both halves means
  // two drawn lines and not one tall one.
  EXPECT_TRUE(inked(two.top() + 2, two.center().y()));
  EXPECT_TRUE(inked(two.center().y(), two.bottom() - 1));
}

TEST(Harness, TextWalkSeesMenuSubtitles) {
  Harness h;
  h.Mount([] {
    Text("x").Key("t").ContextMenu([](Menu& m) { m.TwoLineItem("Bea", "bea@x.es", [] {}); });
  });
  std::vector<std::string> menu;
  // The walk reaches the menu without it being opened, and a two-line item counts as two texts.
  for (const SeenText& t : h.Texts())
    if (t.kind == "menu") menu.push_back(t.text);
  EXPECT_EQ(menu, (std::vector<std::string>{"Bea", "bea@x.es"}));
}

}  // namespace
}  // namespace ostrel::ui

namespace ostrel::ui {
namespace {

TEST(Elements, ImagesCoverOrContainInsideTheirRadius) {
  Harness h;
  // The image is twice as wide as high and goes into square boxes. Contain draws it 40 by 20 with
  // bands of 10 above and below; Cover scales it to 80 by 40 and cuts 20 from either side.
  QImage red(40, 20, QImage::Format_ARGB32);
  red.fill(QColor("#ff0000"));
  h.Mount(
      [&] {
        Row(Style().FullSize().Background(Color(Rgba{255, 255, 255, 255})).Gap(10).Padding(10), [&] {
          Image(red, Fit::Contain, Style().Size(40, 40)).Key("contain");
          Image(red, Fit::Cover, Style().Size(40, 40)).Key("cover");
          Image(red, Fit::Cover, Style().Size(40, 40).Radius(20)).Key("round");
        });
      },
      QSize(200, 80));
  QImage img = h.Grab();
  // Takes points relative to the element's own corner, so the same numbers work for the three
  // boxes in the row.
  auto isRed = [&](std::string_view key, int x, int y) {
    RectF r = h.Rect(key);
    return img.pixelColor(static_cast<int>(r.x) + x, static_cast<int>(r.y) + y) == QColor("#ff0000");
  };
  EXPECT_FALSE(isRed("contain", 20, 5));  // bands above and below
  EXPECT_TRUE(isRed("contain", 20, 20));
  EXPECT_TRUE(isRed("cover", 20, 5));
  EXPECT_TRUE(isRed("cover", 1, 1));
  EXPECT_FALSE(isRed("round", 1, 1));  // outside the circle
  EXPECT_TRUE(isRed("round", 20, 20));
}

// Accents on capitals rise above the font's ascent at small sizes; the element
// must be tall enough, and its baseline low enough, that none of them is cut.
TEST(Elements, AccentedCapitalsAreDrawnWholeAtSmallSizes) {
  const QString text = QStringLiteral("MIÉ SÁB ÑÚ");
  // Goes through the sizes one by one, because font metrics are rounded differently at each and a
  // cut may appear at a single size.
  for (int px = 6; px <= 16; ++px) {
    Harness h;
    h.Mount(
        [&] {
          Box(Style().FullSize().Background(Color(Role::Background)).Padding(10), [&] {
            Text(text.toStdString(), Style().FontSize(static_cast<float>(px)).Color(Color(Role::Text))).Key("t");
          });
        },
        QSize(200, 60));
    auto* t = static_cast<TextElement*>(h.Find("t"));
    ASSERT_NE(t, nullptr);
    QFont f = QApplication::font();
    f.setPixelSize(px);
    // This rectangle is measured from the baseline, so its top is negative: -ink.top() is how far
    // the accents rise above the baseline, and ink.bottom() how far the ink reaches below it.
    const QRectF ink = QFontMetricsF(f).tightBoundingRect(text);
    const RectF r = h.Rect("t");
    EXPECT_GE(t->Baseline(), -ink.top()) << px;
    EXPECT_GE(r.h, t->Baseline() + ink.bottom()) << px;

    // The same text drawn with nothing around it, at the same baseline, shows as many rows of ink.
    const QColor bg = ToQColor(CurrentTheme().Resolve(Color(Role::Background)));
    QImage grab = h.Grab();
    // Same size, format and background as the grab, so any difference in the ink comes from the
    // element cutting its text.
    QImage free(grab.size(), grab.format());
    free.fill(bg);
    {
      // The block ends the painter before the image is read below.
      QPainter p(&free);
      p.setFont(f);
      p.setPen(ToQColor(CurrentTheme().Resolve(Color(Role::Text))));
      p.drawText(QPointF(r.x, r.y + t->Baseline()), text);
    }
    // Counts the rows with at least one pixel off the background, leaving a row at its first hit.
    // An accent cut at the top would cost the grab one or more rows against the free drawing.
    auto inkRows = [&](const QImage& img) {
      int n = 0;
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
          if (img.pixelColor(x, y).rgb() != bg.rgb()) {
            ++n;
            break;
          }
      return n;
    };
    EXPECT_EQ(inkRows(grab), inkRows(free)) << px;
  }
}

}  // namespace
}  // namespace ostrel::ui
