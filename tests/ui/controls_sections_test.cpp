// Tabs, collapsible sections, progress bars, badges and spinners; the split,
// keyed scroll views and window-drag areas.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include "ui/controls.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"

namespace ostrel::ui {
namespace {

using namespace std::chrono_literals;

// The event goes straight to the given widget, so a drag can run far outside its bounds and still
// reach it. Press and move report the left button as held, a release reports none, as Qt does for
// real input.
void mouse(QWidget* w, QEvent::Type t, QPoint global) {
  QPointF local = w->mapFromGlobal(QPointF(global));
  Qt::MouseButtons b = t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent ev(t, local, QPointF(global), Qt::LeftButton, b, Qt::NoModifier);
  QApplication::sendEvent(w, &ev);
}

TEST(Sections, TabsFollowTheirSignalAndLabels) {
  Harness h;
  Signal<int> tab{0};
  Signal<int> errors{0};
  int builds = 0;
  h.Mount([&] {
    // A label can be fixed text or a function that reads signals. The last field is the tab's key:
    // left empty, the tab is found by its index as tab-0 or tab-1, while the third one is found as
    // log-tab.
    Tabs(tab, {{"Cuentas", [&] { ++builds; Text("lista").Key("accounts"); }, ""},
               {[errors] { return "Errores (" + std::to_string(errors.Get()) + ")"; }, [] { Text("e").Key("errors"); }, ""},
               {"Registro", [] { Text("r").Key("log"); }, "log-tab"}})
        .Key("tabs");
  });
  EXPECT_TRUE(h.Exists("tabs/panel/accounts"));
  EXPECT_TRUE(h.Checked("tabs/strip/tab-0"));
  EXPECT_TRUE(AccessibleState(h.Find("tabs/strip/tab-0")).selected);
  EXPECT_EQ(AccessibleRole(h.Find("tabs/strip/tab-0")), QAccessible::PageTab);
  EXPECT_EQ(h.Text("tabs/strip/tab-1"), "Errores (0)");
  errors.Set(3);
  h.Flush();
  EXPECT_EQ(h.Text("tabs/strip/tab-1"), "Errores (3)");
  h.Click("tabs/strip/log-tab");
  EXPECT_EQ(tab.Peek(), 2);
  EXPECT_TRUE(h.Exists("tabs/panel/log"));
  EXPECT_FALSE(h.Exists("tabs/panel/accounts"));
  h.Press("tabs/strip", 0, kKeyRight);  // already last
  EXPECT_EQ(tab.Peek(), 2);
  h.Press("tabs/strip", 0, kKeyLeft);
  h.Flush();
  EXPECT_TRUE(h.Exists("tabs/panel/errors"));
  // The tabs run from 0 to 2, so 7 matches none: the panel is left empty instead of falling back
  // to a tab.
  tab.Set(7);
  h.Flush();
  EXPECT_EQ(h.ChildKeys("tabs/panel").size(), 0u);
  tab.Set(0);
  h.Flush();
  // The first panel was built at the mount and again on the return from 7 to 0. The label change
  // and the moves between the other tabs must not have built it, or the count would be above 2.
  EXPECT_EQ(builds, 2);
}

TEST(Sections, CompactTabsFitANarrowStripAndCutOnlyWithoutRoom) {
  const std::vector<std::string> labels = {"Resumen", "Historial (5)", "Archivos (9)"};
  auto mount = [&](Harness& h, TabStrip density, int width) {
    h.Mount([&] {
      std::vector<TabSpec> tabs;
      for (const std::string& l : labels) tabs.push_back({l, [] {}, ""});
      Tabs(Signal<int>{0}, std::move(tabs), Style().FullWidth(), density).Key("tabs");
    }, QSize(width, 200));
  };
  struct Case {
    TabStrip density;
    int width;
    bool cut;
  };
  // The width of 300 is the telling one: the same three labels are cut in the regular strip and
  // fit in the compact one. The 800 and 150 cases show the other side of each density.
  for (const Case& c : {Case{TabStrip::Regular, 800, false}, Case{TabStrip::Regular, 300, true},
                        Case{TabStrip::Compact, 300, false}, Case{TabStrip::Compact, 150, true}}) {
    SCOPED_TRACE(c.width);
    Harness h;
    mount(h, c.density, c.width);
    bool anyCut = false;
    for (size_t i = 0; i < labels.size(); ++i) {
      const std::string tab = "tabs/strip/tab-" + std::to_string(i);
      // Text gives the full label even when the tab is cut; Shown, further down, gives what is
      // drawn, with the ellipsis.
      EXPECT_EQ(h.Text(tab), labels[i]);
      EXPECT_LE(h.Rect(tab).x + h.Rect(tab).w, c.width + 0.5f);
      const bool cut = h.Truncated(tab + "/label");
      anyCut = anyCut || cut;
      // A cut label is shown whole on hover.
      EXPECT_EQ(h.Tooltip(tab + "/label"), cut ? labels[i] : "");
      if (cut) { EXPECT_NE(h.Shown(tab + "/label").find("…"), std::string::npos); }
    }
    EXPECT_EQ(anyCut, c.cut);
  }
  // The default strip keeps its roomier tabs.
  Harness regular, compact;
  // At 800 no regular label is cut, as the cases above show, so the widths compared are those the
  // tabs take by choice and not by shortage.
  mount(regular, TabStrip::Regular, 800);
  mount(compact, TabStrip::Compact, 800);
  EXPECT_GT(regular.Rect("tabs/strip/tab-0").w, compact.Rect("tabs/strip/tab-0").w + 4);
  EXPECT_EQ(regular.Style("tabs/strip/tab-0").fontSize, 13);
}

TEST(Sections, CollapsibleBuildsItsContentOnlyWhileOpen) {
  Harness h;
  Signal<bool> open{false};
  h.Mount([&] { Collapsible("Avanzado & más", open, [] { Text("dentro").Key("inner"); }).Key("adv"); });
  EXPECT_EQ(h.Text("adv/header"), "Avanzado & más");
  EXPECT_FALSE(h.Exists("adv/content"));
  // The chevron reads 0 degrees closed and 90 open. The static cast relies on the element under
  // this key being a TurningIconElement.
  EXPECT_EQ(static_cast<TurningIconElement*>(h.Find("adv/header/chevron"))->Angle(), 0.f);
  h.Click("adv/header");
  EXPECT_TRUE(open.Peek());
  EXPECT_TRUE(h.Exists("adv/content/inner"));
  EXPECT_EQ(static_cast<TurningIconElement*>(h.Find("adv/header/chevron"))->Angle(), 90.f);
  EXPECT_TRUE(AccessibleState(h.Find("adv/header")).pressed);
  h.Click("adv/header");
  EXPECT_FALSE(h.Exists("adv/content"));
}

TEST(Sections, SidebarIsBoundToTheSelectedPage) {
  Harness h;
  Signal<std::string> page{"general"};
  h.Mount([&] {
    // Sections are keyed by their title and entries by their id, so an entry can be reached
    // through both; the page signal holds the id alone.
    Sidebar(page, {{"Aplicación", {{"general", Svg(), "General"}, {"notify", Svg(), "Avisos"}}},
                   {"Correo", {{"accounts", Svg(), "Cuentas"}}}})
        .Key("pages");
  });
  EXPECT_EQ(h.Text("pages/Correo/title"), "Correo");
  EXPECT_TRUE(h.Checked("pages/Aplicación/general"));
  h.Click("pages/Correo/accounts");
  EXPECT_EQ(page.Peek(), "accounts");
  // The path may skip the section level: pages/accounts finds the entry under Correo.
  EXPECT_TRUE(h.Checked("pages/accounts"));
  EXPECT_FALSE(h.Checked("pages/general"));
  EXPECT_TRUE(AccessibleState(h.Find("pages/accounts")).selected);
  // Up goes from the first entry of Correo to the last of Aplicación: the arrows treat the
  // sections as one list.
  h.Press("pages", 0, kKeyUp);
  EXPECT_EQ(page.Peek(), "notify");
  h.Press("pages", 0, kKeyUp);
  h.Press("pages", 0, kKeyUp);  // stops at the first
  EXPECT_EQ(page.Peek(), "general");
  // An id that no entry has leaves nothing selected, and Down then starts at the first entry.
  page.Set("nothing");
  h.Flush();
  h.Press("pages", 0, kKeyDown);
  EXPECT_EQ(page.Peek(), "general");
}

// The selected page wears the main sidebar's neutral selection; with the
// keyboard focus in the list it takes the accent, and the list itself never
// gets an outline.
TEST(Sections, SidebarShowsItsSelectionAndFocusInBothThemes) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    Harness h;
    h.SetTheme(dark ? Theme::Dark() : Theme::Light());
    Signal<std::string> page{"general"};
    h.Mount([&] {
      Column(Style().FullSize().Padding(12).Gap(8), [&] {
        Sidebar(page, {{"Aplicación", {{"general", Svg(), "General"}, {"notify", Svg(), "Avisos"}}}},
                Style().Width(200))
            .Key("pages");
        Button("Otro", [] {}).Key("other");
      });
    });
    const Theme& t = CurrentTheme();
    const Rgba neutral = t.Resolve(Color(Role::Text, 10)), accent = t.Resolve(Color(Role::Accent, 14));
    // Expects general to be the selected page, in the neutral colour, and notify to have a fully
    // transparent background. The reason passed in tells the two calls apart when one fails.
    auto unfocused = [&](const char* why) {
      SCOPED_TRACE(why);
      EXPECT_EQ(h.Background("pages/general"), neutral);
      EXPECT_EQ(h.Foreground("pages/general"), t.Resolve(Color(Role::Text)));
      EXPECT_EQ(h.Background("pages/notify").a, 0);
    };
    h.Find("other")->setFocus(Qt::OtherFocusReason);
    h.Flush();
    unfocused("the focus elsewhere");
    h.Find("pages")->setFocus(Qt::TabFocusReason);
    h.Flush();
    EXPECT_EQ(h.Focused(), "pages");
    EXPECT_EQ(h.Background("pages/general"), accent);
    EXPECT_EQ(h.Foreground("pages/general"), t.Resolve(Color(Role::Accent)));
    EXPECT_FALSE(h.Style("pages").borderWidth.has_value());
    // The accent follows the selection moved by the keys.
    h.Press("pages", 0, kKeyDown);
    EXPECT_EQ(page.Peek(), "notify");
    EXPECT_EQ(h.Background("pages/notify"), accent);
    EXPECT_EQ(h.Background("pages/general").a, 0);
    h.Find("other")->setFocus(Qt::TabFocusReason);
    h.Flush();
    // The Down key left notify selected, and the helper looks for general, so the page is put back
    // first.
    page.Set("general");
    h.Flush();
    unfocused("the focus gone again");
  }
}

TEST(Sections, ProgressBarsDeterminateIndeterminateAndEmpty) {
  Harness h;
  Signal<int> done{0}, total{0};
  Signal<bool> busy{false};
  h.Mount([&] {
    Column(Style().Padding(10).Gap(8), [&] {
      ProgressBar(
          [=] {
            // A known total wins over busy, and busy over the resting zero. With 50 of 200 this
            // gives 0.25; with a total of 0 the division is not reached.
            if (total.Get() > 0) return Progress{static_cast<float>(done.Get()) / static_cast<float>(total.Get())};
            if (busy.Get()) return Progress{std::nullopt};
            return Progress{0.f};
          },
          4, Hex("#f2994a"))
          .Key("bar");
      Badge("12").Key("badge");
      Spinner(16).Key("spin");
    });
  });
  // The same element is read after the signals change, so the bar has to update in place; a
  // rebuilt one would leave this pointer dangling.
  Element* bar = h.Find("bar");
  EXPECT_EQ(ShownFraction(*bar), 0.f);
  EXPECT_EQ(h.Rect("bar").h, 4);
  EXPECT_EQ(AccessibleRole(bar), QAccessible::ProgressBar);
  busy.Set(true);
  h.Flush();
  EXPECT_EQ(ShownFraction(*bar), std::nullopt);
  h.Advance(300ms);  // the stripe moves with the frame clock
  // busy is still true here: setting a total is enough to make the bar determinate.
  total.Set(200);
  done.Set(50);
  h.Flush();
  EXPECT_EQ(ShownFraction(*bar), 0.25f);
  done.Set(500);  // held at full
  h.Flush();
  EXPECT_EQ(ShownFraction(*bar), 1.f);
  EXPECT_EQ(h.Text("badge"), "12");
  EXPECT_EQ(h.Rect("spin").w, 16);
}

TEST(Split, DividerDragsWithinLimitsAndDoubleClickResets) {
  Harness h;
  Signal<float> sidebar{300};
  h.Mount([&] {
    Split(sidebar, [] { Text("barra").Key("side"); }, [] { Text("contenido").Key("main"); },
          {.min = 180, .max = 400, .resetWidth = 250})
        .Key("split");
  });
  EXPECT_EQ(h.Rect("split/first").w, 300);
  // The divider line takes one pixel; its grip overlaps both panes.
  EXPECT_EQ(h.Rect("split/second").x, 301);
  EXPECT_EQ(h.Rect("split/second").w, 499);
  Element* d = h.Find("split/divider");
  // Taken once before the drag and in global coordinates, so the offsets below are measured from
  // the press even if the divider moves with the pane.
  QPoint at = d->mapToGlobal(QPoint(2, 10));
  mouse(d, QEvent::MouseButtonPress, at);
  mouse(d, QEvent::MouseMove, at + QPoint(40, 0));
  EXPECT_EQ(sidebar.Peek(), 340);
  // 300 + 400 would be 700 and is held at the maximum; 300 - 400 is held at the minimum in the
  // same way.
  mouse(d, QEvent::MouseMove, at + QPoint(400, 0));
  EXPECT_EQ(sidebar.Peek(), 400);
  mouse(d, QEvent::MouseMove, at - QPoint(400, 0));
  EXPECT_EQ(sidebar.Peek(), 180);
  mouse(d, QEvent::MouseButtonRelease, at);
  mouse(d, QEvent::MouseMove, at + QPoint(40, 0));  // released: no more drag
  EXPECT_EQ(sidebar.Peek(), 180);
  h.Flush();
  EXPECT_EQ(h.Rect("split/first").w, 180);
  h.DoubleClick("split/divider");
  EXPECT_EQ(sidebar.Peek(), 250);
  EXPECT_EQ(h.Rect("split/first").w, 250);

  // Without a reset width a double click leaves the width alone.
  h.Mount([&] {
    Split(sidebar, [] { Text("barra"); }, [] { Text("contenido"); }, {.min = 180, .max = 400}).Key("split");
  });
  sidebar.Set(320);
  h.Flush();
  h.DoubleClick("split/divider");
  EXPECT_EQ(sidebar.Peek(), 320);
  EXPECT_EQ(h.Rect("split/first").w, 320);
}

// A narrow row: the first pane gives way to keep the second's least width,
// down to its own minimum (past that the row overflows), and takes its width
// back when there is room; the width the person chose stays in the signal.
TEST(Split, TheFirstPaneGivesWayToTheSecondsLeastWidth) {
  Harness h;
  Signal<float> list{400};
  h.Mount(
      [&] {
        Split(list, [] { Text("lista").Key("list"); }, [] { Text("lector").Key("reader"); },
              {.min = 160, .max = 480, .secondMin = 430})
            .Key("split");
      },
      QSize(1000, 300));
  struct Case {
    int width;
    float first, second;
  } cases[] = {{1000, 400, 599}, {831, 400, 430}, {700, 269, 430}, {500, 160, 430}, {1200, 400, 799}};
  // The second pane gets the width less the first pane and the 1 pixel line. At 831 both fit
  // exactly (400 + 1 + 430); at 700 the first shrinks to 700 - 1 - 430 = 269; at 500 that would
  // leave 69, so it stops at 160 and the row needs 591. The 1200 case comes last to show the 400
  // returning after the squeeze.
  for (const Case& c : cases) {
    h.Resize(QSize(c.width, 300));
    h.Flush();
    EXPECT_EQ(h.Rect("split/first").w, c.first) << c.width;
    EXPECT_EQ(h.Rect("split/second").w, c.second) << c.width;
    EXPECT_EQ(list.Peek(), 400) << c.width;
  }
}

TEST(Split, KeyedScrollStartsAtTheTopForANewKey) {
  Harness h;
  Signal<std::string> conv{"a"};
  h.Mount(
      [&] {
        KeyedScroll(conv.Reader(), Style().FullSize(), [] {
          Column(Style().Gap(4), [] {
            // 60 boxes of 30 with 59 gaps of 4 make 2036, in a view 200 high, so a scroll to 500
            // is well within reach and is not cut back.
            for (int i = 0; i < 60; ++i) Box(Style().Height(30).Background(Color(Role::Surface)));
          });
        }).Key("reader");
      },
      QSize(300, 200));
  // The pointer is used after the key changes to b, so the scroll element must stay the same one
  // and just go back to the top.
  auto* view = static_cast<ScrollElement*>(h.Find("reader"));
  ScrollTo(*view, 500);
  EXPECT_EQ(view->ScrollY(), 500);
  conv.Set("a");  // the same key keeps the place
  h.Flush();
  EXPECT_EQ(view->ScrollY(), 500);
  conv.Set("b");
  h.Flush();
  EXPECT_EQ(view->ScrollY(), 0);
}

TEST(Split, DragAreaMovesTheWindowButNotOverButtons) {
  Harness h;
  int clicks = 0;
  h.Mount([&] {
    DragsWindow(Row(Style().Height(40).FullWidth().Gap(8), [&] {
      Text("Título").Key("title");
      Button("B", [&] { ++clicks; }).Key("b");
    })).Key("bar");
  });
  QWidget* win = h.Root().window();
  QPoint start = win->pos();
  Element* bar = h.Find("bar");
  QPoint at = bar->mapToGlobal(QPoint(200, 20));
  mouse(bar, QEvent::MouseButtonPress, at);
  mouse(bar, QEvent::MouseMove, at + QPoint(30, 15));
  mouse(bar, QEvent::MouseButtonRelease, at + QPoint(30, 15));
  h.Flush();
  EXPECT_EQ(win->pos(), start + QPoint(30, 15));
  // The button lies inside the drag area but takes its click itself: the handler runs once and the
  // window stays where the drag left it.
  h.Click("bar/b");
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(win->pos(), start + QPoint(30, 15));
}

}  // namespace
}  // namespace ostrel::ui
