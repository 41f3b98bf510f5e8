/*
 * Checks the sidebar from its smallest parts, the count text and the tag dot, up to the complete
 * column and the split workspace around it. The tests own the signals that drive the views: they
 * set a signal or send a click, flush where needed, and read elements back by key path. Expected
 * colours are resolved against the current theme, so they follow whichever theme is in force.
 * sampleSidebar assembles the parts once for both the layout test and the screenshots.
 */
#include "app/mail/views/sidebar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include <string>
#include <vector>

#include "app/common/views/widgets.h"
#include "ui/controls/split.h"
#include "app/common/views/shots.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"


namespace ostrel::render {
namespace {

using ui::Color;
using ui::Role;

// Shapes are given in the coordinates of a 16 by 16 view box.
ui::Svg icon(const char* shape) {
  return ui::Svg::FromData(std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">)") + shape +
                           "</svg>");
}
// The stroke runs (6,3), (11,8), (6,13) and so points right; the next one runs (3,6), (8,11),
// (13,6) and points down. The views take them in that order, right before down.
const ui::Svg kRight = icon(R"(<path d="M6 3l5 5-5 5" fill="none" stroke="#000" stroke-width="2"/>)");
const ui::Svg kDown = icon(R"(<path d="M3 6l5 5 5-5" fill="none" stroke="#000" stroke-width="2"/>)");
const ui::Svg kDot = icon(R"(<circle cx="8" cy="8" r="6"/>)");

// Looks the theme up at the time of the call, so a result kept across a theme change would be
// stale.
ui::Rgba resolve(const ui::ColorRef& c) { return ui::CurrentTheme().Resolve(c); }

// Drags the divider at path by dx with the primary button, as a person would.
void dragBy(ui::Harness& h, const std::string& path, int dx) {
  ui::Element* d = h.Find(path);
  // A fatal assertion leaves only this helper; the calling test carries on and fails at its next
  // width check.
  ASSERT_NE(d, nullptr) << path;
  // The point is fixed in global coordinates because the divider moves under the pointer during
  // the drag. A local point would shift along with it, so send maps back to local coordinates for
  // each event.
  const QPoint at = d->mapToGlobal(QPoint(2, 10));
  auto send = [d](QEvent::Type t, QPoint global) {
    // Qt's buttons() gives the state after the event: the left button is held during press and
    // move, and nothing is held once it is released.
    const Qt::MouseButtons held = t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent ev(t, d->mapFromGlobal(QPointF(global)), QPointF(global), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(d, &ev);
  };
  send(QEvent::MouseButtonPress, at);
  send(QEvent::MouseMove, at + QPoint(dx, 0));
  // Released where the move ended, so the release adds no distance of its own.
  send(QEvent::MouseButtonRelease, at + QPoint(dx, 0));
  h.Flush();
}

// Shortening starts at 10000 and has no unit above k, so a million reads "1000.0k". Negative
// numbers stay plain however large they are.
TEST(CompactCount, PlainBelowTenThousandThenThousandsWithOneDecimal) {
  // The last digit follows the rounding of n / 1000 as a binary double. 10.25 is exact and ties to
  // even, giving 10.2; 10.05 is stored slightly above its value and gives 10.1; 10.35 is stored
  // slightly below and gives 10.3.
  const std::vector<std::pair<int64_t, const char*>> cases = {
      {0, "0"},          {7, "7"},           {9999, "9999"},        {10000, "10.0k"},
      {10049, "10.0k"},  {10050, "10.1k"},   {10250, "10.2k"},      {10350, "10.3k"},
      {12345, "12.3k"},  {99999, "100.0k"},  {1000000, "1000.0k"}, {-5, "-5"},
      {-25000, "-25000"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(CompactCount(n), want) << n;
}

// The hash and surrounding spaces are optional, and 3, 4, 6 or 8 hex digits are accepted. Other
// lengths and non-hex characters fall back to the secondary text colour instead of failing.
TEST(TagDot, ReadsTheHexFormsAndDrawsAnUnreadableOneInTheSecondaryColour) {
  ui::Harness h;
  struct Case {
    const char* text;
    ui::Rgba want;
  };
  const ui::Rgba secondary = resolve(Color(Role::SecondaryText));
  // Short forms double each digit: "abcd" becomes aa, bb, cc and alpha dd. Forms without alpha are
  // opaque, ff.
  const std::vector<Case> cases = {
      {"#f2994a", {0xf2, 0x99, 0x4a, 0xff}},
      {"F2994A", {0xf2, 0x99, 0x4a, 0xff}},
      {"  #abc ", {0xaa, 0xbb, 0xcc, 0xff}},
      {"abcd", {0xaa, 0xbb, 0xcc, 0xdd}},
      {"#11223380", {0x11, 0x22, 0x33, 0x80}},  // alpha last, not first
      {"", secondary},
      {"#12", secondary},
      {"red", secondary},
      {"#ggg", secondary},
      {"#1234567", secondary},
  };
  h.Mount([&] {
    // Keyed by position so that the loop below can pair each dot with its case.
    for (size_t i = 0; i < cases.size(); ++i) TagDot(cases[i].text).Key("dot-" + std::to_string(i));
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string key = "dot-" + std::to_string(i);
    EXPECT_EQ(h.Background(key), cases[i].want) << cases[i].text;
    EXPECT_EQ(h.Rect(key).w, 10);
    EXPECT_EQ(h.Rect(key).h, 10);
    // A radius of 5 on a 10 by 10 box makes a full circle.
    EXPECT_EQ(h.Style(key).radius->at(0), 5);
  }
}

TEST(SidebarItem, CountsShowOnlyAboveZeroAndFollowTheirGetter) {
  ui::Harness h;
  ui::Signal<int64_t> plain{0}, strong{0};
  h.Mount([&] {
    ui::Column({}, [&] {
      SidebarItem(kRight, kDown, {.Key = "plain", .Label = [] { return std::string("Bandeja"); },
                                  .Count = plain.Reader()});
      SidebarItem(kRight, kDown, {.Key = "strong", .Label = [] { return std::string("Recibidos"); },
                                  .Count = strong.Reader(), .Strong = true});
      // A row without a Count getter must behave like one whose count is zero.
      SidebarItem(kRight, kDown, {.Key = "none", .Label = [] { return std::string("Archivo"); }});
    });
  });
  EXPECT_FALSE(h.Exists("plain/count"));
  EXPECT_FALSE(h.Exists("strong/count"));
  EXPECT_FALSE(h.Exists("none/count"));
  // Negative counts are hidden too, so the condition is "above zero" and not "other than zero".
  plain.Set(-3);
  strong.Set(-1);
  h.Flush();
  EXPECT_FALSE(h.Exists("plain/count"));
  EXPECT_FALSE(h.Exists("strong/count"));

  plain.Set(12345);
  strong.Set(4);
  h.Flush();
  EXPECT_EQ(h.Text("plain/count"), "12.3k");
  EXPECT_EQ(h.Text("strong/count"), "4");
  EXPECT_EQ(h.Foreground("plain/count"), resolve(Color(Role::SecondaryText)));
  // An unset weight passes as 400, the normal weight, so the row is free to leave it out.
  EXPECT_EQ(h.Style("plain/count").weight.value_or(400), 400);
  EXPECT_EQ(h.Foreground("strong/count"), resolve(Color(Role::Accent)));
  EXPECT_EQ(h.Style("strong/count").weight, 700);
  EXPECT_EQ(h.Style("strong/count").fontSize, 12);
  // The count element has to go away again, not just stay hidden until the first positive value.
  strong.Set(0);
  h.Flush();
  EXPECT_FALSE(h.Exists("strong/count"));
}

// A label too long for the row gives way; the count keeps the width it has
// beside a short label.
TEST(SidebarItem, ALongLabelEllipsizesAndTheCountStaysWhole) {
  ui::Harness h;
  h.Mount([&] {
    ui::Column(ui::Style().Width(200), [&] {
      // Builds four rows, keyed "plain-short" to "strong-long", that differ only in weight and
      // label length.
      for (bool strong : {false, true}) {
        for (bool longLabel : {false, true}) {
          SidebarItem(kRight, kDown,
                      {.Key = std::string(strong ? "strong" : "plain") + (longLabel ? "-long" : "-short"),
                       .Label = [longLabel] { return std::string(longLabel ? "Todas las bandejas de entrada" : "Bandeja"); },
                       .Count = [] { return int64_t{10100}; },
                       .Strong = strong});
        }
      }
    });
  });
  for (const std::string key : {"plain", "strong"}) {
    EXPECT_EQ(h.Text(key + "-long/count"), "10.1k");
    // Without this check, the equality below would also pass if both counts had shrunk to nothing.
    EXPECT_GT(h.Rect(key + "-short/count").w, 0) << key;
    EXPECT_EQ(h.Rect(key + "-long/count").w, h.Rect(key + "-short/count").w) << key;
    EXPECT_LT(h.Rect(key + "-long/label").w, h.Rect(key + "-long").w) << key;
  }
}

TEST(SidebarItem, IndentChevronIconLabelSelectionClickAndMenu) {
  ui::Harness h;
  ui::Calls calls;
  ui::Signal<bool> fold{true}, selected{false};
  // The ampersand shows whether the label is taken literally; read as a Qt mnemonic or as markup,
  // it could vanish or change.
  ui::Signal<std::string> label{"Proyectos & ideas"};
  h.Mount([&] {
    ui::Column(ui::Style().Width(220), [&] {
      SidebarItem(kRight, kDown,
                  {.Key = "folder",
                   .Icon = SidebarIcon(kDot),
                   .Label = label.Reader(),
                   .Selected = selected.Reader(),
                   .Indent = 22,
                   .Fold = fold,
                   .OnClick = calls.Fn("open"),
                   .Menu = [&](ui::Menu& m) { m.Item("Renombrar…", calls.Fn("rename")); }});
      SidebarItem(kRight, kDown, {.Key = "flat", .Label = label.Reader()});
    });
  });
  // The indent adds to the base padding on the left only: 10 + 22 = 32, while the right side stays
  // at 10.
  EXPECT_EQ(h.Style("folder").padLeft, 32);
  EXPECT_EQ(h.Style("folder").padRight, 10);
  EXPECT_EQ(h.Style("folder").padTop, 5);
  EXPECT_EQ(h.Style("flat").padLeft, 10);
  // The icon cell stays without an icon, and only a row with Fold has a chevron.
  EXPECT_FALSE(h.Exists("flat/fold"));
  // The empty cell keeps its 18 px, which lines up the labels of rows with and without an icon.
  // The icon itself is 16 px wide inside it.
  EXPECT_EQ(h.Rect("flat/icon").w, 18);
  EXPECT_EQ(h.Rect("flat/icon").x - h.Rect("flat").x, 10);
  EXPECT_EQ(h.Rect("folder/icon/icon").w, 16);
  EXPECT_EQ(h.Foreground("folder/icon/icon"), resolve(Color(Role::SecondaryText)));

  EXPECT_EQ(h.AccessibleName("folder/fold"), "Desplegar");
  EXPECT_TRUE(h.Exists("folder/fold/open"));
  EXPECT_FALSE(h.Exists("folder/fold/closed"));
  h.Click("folder/fold");
  // The row was given a copy of the signal, yet the click shows up here: copies share one value.
  // True means open.
  EXPECT_FALSE(fold.Peek());
  EXPECT_TRUE(h.Exists("folder/fold/closed"));
  EXPECT_FALSE(h.Exists("folder/fold/open"));
  // Setting the signal from outside has to move the chevron just as a click does.
  fold.Set(true);
  h.Flush();
  EXPECT_TRUE(h.Exists("folder/fold/open"));
  EXPECT_TRUE(calls.Log().empty());  // the chevron is not a click on the row

  // Labels are plain text, kept current as text and accessible name; cut ones show a tooltip.
  EXPECT_EQ(h.Text("folder/label"), "Proyectos & ideas");
  EXPECT_EQ(h.AccessibleName("folder"), "Proyectos & ideas");
  // The tooltip is empty as long as the label fits, since it would only repeat what is visible.
  EXPECT_EQ(h.Tooltip("folder/label"), "");
  label.Set("Una carpeta con un nombre larguísimo que no cabe en la barra");
  h.Flush();
  EXPECT_EQ(h.AccessibleName("folder"), "Una carpeta con un nombre larguísimo que no cabe en la barra");
  EXPECT_TRUE(h.Truncated("folder/label"));
  EXPECT_EQ(h.Tooltip("folder/label"), "Una carpeta con un nombre larguísimo que no cabe en la barra");

  // An unselected row paints nothing of its own, so the sidebar's background shows through.
  EXPECT_EQ(h.Background("folder").a, 0);
  selected.Set(true);
  h.Flush();
  EXPECT_EQ(h.Background("folder"), resolve(Color(Role::Text, 10)));
  // Clicking the label has to reach the row's OnClick, so the label must not swallow the click.
  h.Click("folder/label");
  EXPECT_TRUE(h.ContextMenu("folder").Activate("Renombrar…"));
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"open", "rename"}));
  // A row without a Menu builder offers an empty context menu.
  EXPECT_TRUE(h.ContextMenu("flat").Empty());
}

// The section adds its rows to the parent column rather than to a container of its own. Folding
// removes those elements and opening runs the row builder again, so state kept only in a row
// element does not survive.
TEST(SidebarSection, FoldedShowsOnlyTheHeaderAndOpeningBuildsTheRowsAgain) {
  ui::Harness h;
  ui::Calls calls;
  ui::Signal<bool> open{true};
  // Counts runs of the row builder: one at mounting and one at reopening make the 2 expected at
  // the end. Folding must not run it.
  int builds = 0;
  h.Mount([&] {
    ui::Column({}, [&] {
      SidebarSection(
          "tags", "Etiquetas", open, kRight, kDown,
          [&] { SectionAddButton("Nueva etiqueta", kDot).Key("add").OnClick(calls.Fn("add")); },
          [&] {
            ++builds;
            SidebarItem(kRight, kDown, {.Key = "tag-1", .Icon = [] { TagDot("#f2994a"); },
                                        .Label = [] { return std::string("Viajes"); }});
          });
      ui::Text("después").Key("after");
    });
  });
  // The column has no key, so the root lists its single child as an empty string.
  EXPECT_EQ(h.ChildKeys(""), std::vector<std::string>{""});
  // The pointer is used again after folding, which holds only because the toggle changes the
  // column's children and not the column itself.
  ui::Element* column = h.Root().Children().front();
  // Fatal on purpose, since the lines below index into the list. The three are the header, one row
  // and the trailing text.
  ASSERT_EQ(column->Children().size(), 3u);
  EXPECT_EQ(column->Children()[0]->KeyName(), "section-tags");
  EXPECT_EQ(column->Children()[1]->KeyName(), "tag-1");  // the rows follow the header as siblings
  EXPECT_EQ(h.AccessibleName("section-tags/toggle"), "Etiquetas");
  EXPECT_EQ(h.Text("section-tags/toggle/title"), "Etiquetas");
  EXPECT_EQ(h.Style("section-tags/toggle/title").weight, 700);
  EXPECT_EQ(h.Foreground("section-tags/toggle/title"), resolve(Color(Role::SecondaryText)));
  EXPECT_TRUE(h.Exists("section-tags/toggle/open"));
  EXPECT_EQ(h.Rect("section-tags/toggle/open").w, 12);

  h.Click("section-tags/toggle");
  EXPECT_FALSE(open.Peek());
  EXPECT_FALSE(h.Exists("tag-1"));
  EXPECT_TRUE(h.Exists("section-tags/toggle/closed"));
  // The header and the trailing text remain.
  EXPECT_EQ(column->Children().size(), 2u);
  // The add button still works while the section is folded, and clicking it must not toggle the
  // section it sits in.
  h.Click("section-tags/add");
  EXPECT_EQ(calls.Log(), std::vector<std::string>{"add"});
  EXPECT_TRUE(open.Peek() == false);

  h.Click("section-tags/toggle");
  EXPECT_TRUE(h.Exists("tag-1"));
  EXPECT_EQ(builds, 2);
}

TEST(SyncIndicator, ThreeKindsWithIconTooltipAndAFailureOutranksASync) {
  ui::Harness h;
  ui::Calls calls;
  ui::Signal<SyncState> state{{}};
  h.Mount([&] {
    // Takes two callbacks: the first starts a sync, the second opens the operations.
    SyncIndicator(state.Reader(), kDot, kDown, calls.Fn("sync"), calls.Fn("operations")).Key("sync");
  });
  struct Case {
    SyncState s;
    const char* icon;
    const char* tooltip;
  };
  // Each state pairs a running flag with a failure text. A text that is not empty decides the kind
  // whatever the flag says, and it appears in the tooltip literally, with its tags and ampersand.
  const std::vector<Case> cases = {
      {{false, ""}, "refresh", "Sincronizar ahora"},
      {{true, ""}, "spinner", "Sincronizando…"},
      {{true, "Sin conexión con <b>imap.ejemplo.com</b> & co"}, "alert", "Sin conexión con <b>imap.ejemplo.com</b> & co"},
      {{false, "Contraseña rechazada"}, "alert", "Contraseña rechazada"},
      {{false, ""}, "refresh", "Sincronizar ahora"},
  };
  // One mounted indicator runs through the cases in order, so each also tests the change from the
  // kind before it. The last repeats the first to cover the way back from a failure.
  for (const Case& c : cases) {
    state.Set(c.s);
    h.Flush();
    SCOPED_TRACE(c.icon);
    // Comparing the whole list also shows that the previous icon is gone.
    EXPECT_EQ(h.ChildKeys("sync"), std::vector<std::string>{c.icon});
    EXPECT_EQ(h.Tooltip("sync"), c.tooltip);
  }
  // The refresh icon exists here only because the loop ended in the idle state.
  EXPECT_EQ(h.Foreground("sync/refresh"), resolve(Color(Role::SecondaryText)));
  EXPECT_EQ(h.Rect("sync/refresh").w, 15);
  EXPECT_EQ(h.Rect("sync").w, 28);
  EXPECT_EQ(h.AccessibleName("sync"), "Sincronizar");

  // A new failure text of the same kind keeps the icon element.
  state.Set({false, "uno"});
  h.Flush();
  EXPECT_EQ(h.Foreground("sync/alert"), resolve(Color(Role::Danger)));
  EXPECT_EQ(h.Rect("sync/alert").w, 16);
  ui::Element* alert = h.Find("sync/alert");
  // The running flag changes as well, and the indicator still counts as the same kind.
  state.Set({true, "dos"});
  h.Flush();
  // Comparing pointers tells an element that was kept from one rebuilt under the same key.
  EXPECT_EQ(h.Find("sync/alert"), alert);
  EXPECT_EQ(h.Tooltip("sync"), "dos");

  // While failing, a click leads to the operations window; else it syncs.
  h.Click("sync");
  state.Set({false, ""});
  h.Flush();
  h.Click("sync");
  // The menu leads to the operations even when nothing has failed and a plain click would sync.
  EXPECT_EQ(h.ContextMenu("sync").Outline(), "Operaciones…\n");
  EXPECT_TRUE(h.ContextMenu("sync").Activate("Operaciones…"));
  // In order: the click while failing, the click when idle, and the menu entry.
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"operations", "sync", "operations"}));
}

// The widths live in signals owned by the caller. The dividers write to them and the layout reads
// from them, so a drag, a reset and an outside Set all take the same path.
TEST(Workspace, SplitFollowsADragAndADoubleClickResetsTo250) {
  ui::Harness h;
  ui::Signal<float> width{300}, panes{360};
  h.Mount([&] {
    Workspace(
        width, [] { ui::Text("barra").Key("bar"); },
        [&] {
          MailPanes(panes, [] { ui::Text("lista").Key("list"); }, [] { ui::Text("lector").Key("reader"); })
              .Key("panes");
        })
        .Key("ws");
  }, QSize(1200, 700));
  EXPECT_EQ(h.Rect("ws").w, 1200);
  EXPECT_EQ(h.Rect("ws").h, 700);
  EXPECT_EQ(h.Rect("ws/first").w, 300);
  EXPECT_EQ(h.Background("ws/second/content"), resolve(Color(Role::Background)));
  EXPECT_EQ(h.Rect("ws/second/content").h, 700);
  EXPECT_EQ(h.Rect("panes/first").w, 360);

  // A drag sets the application's width and the panes follow.
  dragBy(h, "ws/divider", 40);
  // 300 + 40 = 340; the signal and the laid-out pane must agree.
  EXPECT_EQ(width.Peek(), 340);
  EXPECT_EQ(h.Rect("ws/first").w, 340);
  dragBy(h, "panes/divider", -60);
  EXPECT_EQ(panes.Peek(), 300);
  EXPECT_EQ(h.Rect("panes/first").w, 300);
  // The inner split sits inside the outer one, so its drag must leave the outer width alone.
  EXPECT_EQ(width.Peek(), 340);
  // The application keeps the width: a new value moves the divider.
  width.Set(200);
  h.Flush();
  EXPECT_EQ(h.Rect("ws/first").w, 200);
  h.DoubleClick("ws/divider");
  EXPECT_EQ(width.Peek(), 250);
  EXPECT_EQ(h.Rect("ws/first").w, 250);

  EXPECT_EQ(h.Background("panes").a, 0);
  h.DoubleClick("panes/divider");
  // Still the 300 left by the drag, 360 - 60: a double click here changes nothing.
  EXPECT_EQ(panes.Peek(), 300);  // no reset width
}

// Signals come by value because copies share state and the builders keep them. calls is held by
// reference, so it has to outlive the mounted tree. The element is returned so that the caller can
// give it a key.
ui::Element& sampleSidebar(bool translucent, ui::Signal<SyncState> sync, ui::Calls& calls,
                           ui::Signal<bool> favOpen, ui::Signal<bool> tagsOpen, ui::Signal<bool> fold) {
  return Sidebar(
      kDot,
      [&] {
        SyncIndicator(sync.Reader(), kDot, kDown, calls.Fn("sync"), calls.Fn("ops")).Key("sync");
      },
      calls.Fn("compose"),
      [&calls, favOpen, tagsOpen, fold] {
        // fold is captured by value because this builder runs again whenever the section is
        // reopened, long after sampleSidebar has returned. The empty braces leave the header
        // without an extra button.
        SidebarSection("favorites", "Favoritos", favOpen, kRight, kDown, {}, [&calls, fold] {
          SidebarItem(kRight, kDown,
                      {.Key = "inbox", .Icon = SidebarIcon(kDot), .Label = [] { return std::string("Recibidos"); },
                       .Count = [] { return int64_t{12345}; }, .Strong = true, .Selected = [] { return true; },
                       .Fold = fold, .OnClick = calls.Fn("inbox")});
          // The nested row is a sibling of the inbox row, not its child. Show ties its presence to
          // the inbox chevron, and only the indent makes it look nested.
          ui::Show(fold.Reader(), [] {
            SidebarItem(kRight, kDown,
                        {.Key = "work", .Icon = SidebarIcon(kDot), .Label = [] { return std::string("trabajo@ejemplo.com"); },
                         .Count = [] { return int64_t{3}; }, .Indent = 22});
          });
          SidebarItem(kRight, kDown,
                      {.Key = "sent", .Icon = SidebarIcon(kDot), .Label = [] { return std::string("Enviados"); }});
        });
        // Shares favOpen with the favorites, so folding either section folds both.
        SidebarSection("filters", "Filtros", favOpen, kRight, kDown,
                       [] { SectionAddButton("Nuevo filtro", kDot); }, [] { FilterSidebarHint().Key("hint"); });
        SidebarSection("tags", "Etiquetas", tagsOpen, kRight, kDown, [] { SectionAddButton("Nueva etiqueta", kDot); },
                       [] {
                         SidebarItem(kRight, kDown, {.Key = "tag-1", .Icon = [] { TagDot("#f2994a"); },
                                                     .Label = [] { return std::string("Viajes & ocio"); },
                                                     .Count = [] { return int64_t{10250}; }});
                         // Not a readable colour, so this dot takes the secondary text colour.
                         SidebarItem(kRight, kDown, {.Key = "tag-2", .Icon = [] { TagDot("no es un color"); },
                                                     .Label = [] { return std::string("Sin color"); }});
                       });
      },
      [] { ui::Text("ana@ejemplo.com", SecondaryTextStyle).Key("who"); }, 52, translucent);
}

TEST(Sidebar, TitleRowComposeRowsFooterAndBackdrop) {
  ui::Harness h;
  ui::Calls calls;
  ui::Signal<SyncState> sync{{}};
  ui::Signal<bool> favOpen{true}, tagsOpen{true}, fold{true};
  h.Mount([&] { sampleSidebar(false, sync, calls, favOpen, tagsOpen, fold).Key("bar"); }, QSize(250, 600));
  EXPECT_EQ(h.Background("bar"), resolve(Color(Role::Surface)));
  EXPECT_EQ(h.Rect("bar/title").h, 52);
  // The inset comes from the window class, so the expectation follows whatever room it reserves at
  // the leading edge.
  EXPECT_EQ(h.Style("bar/title").padLeft, 8 + ui::Window::LeadingInset());
  // The title builder sits at the row's right end, 10 px in.
  EXPECT_EQ(h.Rect("bar/title/sync").x + h.Rect("bar/title/sync").w, 240);
  EXPECT_EQ(h.AccessibleName("bar/compose"), "Nuevo mensaje");
  EXPECT_EQ(h.Text("bar/compose"), "Nuevo mensaje");
  // 250 less 10 px on either side.
  EXPECT_EQ(h.Rect("bar/compose").w, 230);
  EXPECT_EQ(h.Rect("bar/compose/icon").w, 15);
  h.Click("bar/compose");
  h.Click("bar/rows/inbox");
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"compose", "inbox"}));
  EXPECT_EQ(h.Text("bar/footer"), "ana@ejemplo.com");
  // The footer ends at the window's lower edge even though the few rows do not fill the height.
  EXPECT_EQ(h.Rect("bar/footer").y + h.Rect("bar/footer").h, 600);

  // Mounted again with the same signals and only translucent changed. The sidebar must then paint
  // no background, leaving what lies behind it visible.
  h.Mount([&] { sampleSidebar(true, sync, calls, favOpen, tagsOpen, fold).Key("bar"); }, QSize(250, 600));
  EXPECT_EQ(h.Background("bar").a, 0);
}

TEST(Sidebar, EmptyAndFilterHint) {
  ui::Harness h;
  ui::Calls calls;
  h.Mount([&] {
    EmptySidebar(calls.Fn("add")).Key("empty");
    FilterSidebarHint().Key("hint");
  });
  // The container's text joins the sentence and the label of the link, which has the key "add" of
  // its own.
  EXPECT_EQ(h.Text("empty"), "Añade una cuenta para empezar. Añadir cuenta…");
  h.Click("empty/add");
  EXPECT_EQ(calls.Log(), std::vector<std::string>{"add"});
  EXPECT_EQ(h.Text("hint"), "Agrupa el correo por remitente, asunto o destinatario.");
  EXPECT_EQ(h.Style("hint").fontSize, 12);
  EXPECT_EQ(h.Foreground("hint"), resolve(Color(Role::SecondaryText)));
}

// The callback runs once per theme; mode goes into the file names so that one theme's pictures do
// not overwrite the other's.
TEST(Sidebar, ScreenshotsInLightAndDark) {
  InBothThemes([](ui::Harness& h, const std::string& dir, const std::string& mode) {
    ui::Calls calls;
    // Both running and failed, so the picture shows the alert icon.
    ui::Signal<SyncState> sync{{true, "Sin conexión con imap.ejemplo.com"}};
    ui::Signal<bool> open{true}, fold{true};
    ui::Signal<float> width{250}, panes{380};
    h.Mount([&] {
      Workspace(
          width, [&] { sampleSidebar(false, sync, calls, open, open, fold); },
          [&] {
            MailPanes(
                panes, [] { ui::Text("Lista de mensajes", ui::Style().Padding(16)); },
                [] { ui::Text("Lector", ui::Style().Padding(16)); });
          });
    }, QSize(1100, 640));
    // Only the success of the capture is checked; the pixels are not compared with anything.
    EXPECT_TRUE(h.Screenshot(dir + "/workspace-" + mode + ".png"));
    // Puts the full and the empty sidebar next to each other, 250 px each in a window of 500.
    h.Mount([&] {
      ui::Row(ui::Style().FullSize(), [&] {
        ui::Box(ui::Style().Width(250).Height(ui::Pct(100)), [&] {
          sampleSidebar(false, sync, calls, open, open, fold);
        });
        // This box paints the Surface colour that the sidebar beside it paints for itself when it
        // is not translucent.
        ui::Box(ui::Style().Width(250).Height(ui::Pct(100)).Background(Color(Role::Surface)),
                [&] { EmptySidebar(calls.Fn("add")); });
      });
    }, QSize(500, 640));
    EXPECT_TRUE(h.Screenshot(dir + "/sidebar-" + mode + ".png"));
  });
}

}  // namespace
}  // namespace ostrel::render
