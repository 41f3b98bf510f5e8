/*
 * Checks the calendar side of the day view: how many columns the year grid gets, the header and
 * filter controls, how each day cell is painted, and what clicks and menus ask for. Tests set up
 * the fixture, publish a year with LoadYear where cells are needed, mount at a fixed size and read
 * styles, colours and texts by key path. Months in a path count from 1 and cells from 0, so
 * "days-grid/3/day-3-27" is the 28th cell of March. Signals changed after mounting take effect at
 * Flush, and the view's requests are read from the call log.
 */
#include "app/panes/views/days.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/views/widgets.h"
#include "app/panes/views/days_fixture.h"
#include "ui/controls/shortcuts.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"

namespace ostrel::render {
namespace {

using ui::Color;
using ui::Role;

// Turns a theme role into the actual colour, so expectations follow the current theme instead of
// fixed values.
ui::Rgba resolve(const ui::ColorRef& c) { return ui::CurrentTheme().Resolve(c); }

// The key is matched anywhere in the path, so it finds options nested below the control, in the
// order the harness lists them.
std::vector<std::string> optionsOf(ui::Harness& h, const std::string& key) {
  std::vector<std::string> out;
  for (const ui::SeenText& t : h.Texts())
    if (t.kind == "option" && t.path.find(key) != std::string::npos) out.push_back(t.text);
  return out;
}

// The column count depends on the window width minus the sidebar. The minimum height is 174 for
// each row of months: six rows in two columns make 1044, four rows in three make 696. A tall
// window raises it further, as the 970 case shows.
TEST(DaysLayout, ColumnsFollowTheWidthLeftBesideTheSidebar) {
  struct Case {
    int width, height;
    float sidebar;
    int columns;
    float minHeight;
  };
  const std::vector<Case> cases = {
      {1200, 900, 250.1f, 2, 1044},  // 949.9 wide
      {1200, 900, 250.f, 3, 696},    // exactly 950
      {1400, 1200, 250.f, 3, 970},
      {1400, 700, 250.f, 3, 696},
  };
  for (const Case& c : cases) {
    ui::Harness h;
    DaysFixture f;
    f.v.SidebarWidth.Set(c.sidebar);
    f.LoadYear();
    h.Mount([&] { Days(f.v); }, QSize(c.width, c.height));
    const ui::StyleData s = h.Style("days-grid");
    // Both are optional values; stopping here keeps the lines below from dereferencing an empty
    // one.
    ASSERT_TRUE(s.gridColumns && s.minHeight) << c.width;
    EXPECT_EQ(*s.gridColumns, c.columns) << c.width << " " << c.sidebar;
    EXPECT_FLOAT_EQ(s.minHeight->value, c.minHeight) << c.height;
  }
  // The same edge on the plain function, without any layout in between.
  EXPECT_EQ(DaysColumns(949.9f), 2);
  EXPECT_EQ(DaysColumns(950.f), 3);
}

// Widening the sidebar to 300 leaves 900, under the 950 needed for three columns. The view must
// follow the signal without a second mount, and December's last cell must still be there
// afterwards.
TEST(DaysLayout, TheSidebarDraggedWiderRebuildsTheGridInTwoColumns) {
  ui::Harness h;
  DaysFixture f;
  f.LoadYear();
  h.Mount([&] { Days(f.v); }, QSize(1200, 900));
  EXPECT_EQ(*h.Style("days-grid").gridColumns, 3);
  f.v.SidebarWidth.Set(300.f);
  h.Flush();
  EXPECT_EQ(*h.Style("days-grid").gridColumns, 2);
  EXPECT_TRUE(h.Exists("days-grid/12/day-12-41"));
}

// A null grid is a normal state: the header, filters and legend do not wait for it, and the twelve
// months appear once the pointer is set.
TEST(DaysLayout, WithoutACalendarTheFrameIsDrawnAndTheGridIsEmpty) {
  ui::Harness h;
  DaysFixture f;
  h.Mount([&] { Days(f.v); }, QSize(1200, 900));
  EXPECT_EQ(h.Text("days-year"), "2027");
  EXPECT_EQ(h.Text("days-summary"), "1234 correos en 2027");
  EXPECT_TRUE(h.Exists("days-filters/days-account"));
  EXPECT_EQ(h.Text("days-legend"), "Menos Más");
  EXPECT_TRUE(h.ChildKeys("days-grid").empty());
  f.LoadYear();
  h.Flush();
  EXPECT_EQ(h.ChildKeys("days-grid").size(), 12u);
  for (int level = 1; level <= 5; ++level)
    EXPECT_EQ(h.Background("days-legend/level-" + std::to_string(level)), resolve(HeatColors[level])) << level;
}

// The fixture's calendar stays at 2027 while Year is 2025, so the log shows that the buttons count
// from Year. Next gives 2026 although previous was clicked first, because a click only asks and
// the signal does not move.
TEST(DaysHeader, YearButtonsTodayAndTheAccountChoice) {
  ui::Harness h;
  DaysFixture f;
  f.v.Year.Set(2025);
  h.Mount([&] { Days(f.v); }, QSize(1200, 900));
  EXPECT_EQ(optionsOf(h, "days-account"), std::vector<std::string>{"Todas las cuentas"});
  h.Click("days-prev");
  h.Click("days-next");
  h.Click("days-today");
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"year:2024", "year:2026", "today"}));
  EXPECT_EQ(h.Tooltip("days-prev"), "Año anterior");
  // The entry for all accounts stays first once real ones arrive, and "&" and "<" must show as
  // plain characters.
  f.accounts.Set({{7, "ana@ejemplo.es"}, {9, "R&D <rd@ejemplo.es>"}});
  h.Flush();
  EXPECT_EQ(optionsOf(h, "days-account"),
            (std::vector<std::string>{"Todas las cuentas", "ana@ejemplo.es", "R&D <rd@ejemplo.es>"}));
}

// Typing normally just asks for suggestions. It filters when the trimmed text equals a suggestion,
// taken as a pick from the list, or when nothing is left after trimming, which clears the filter.
// Thus "An" only suggests, but "  ana  " filters by "ana".
TEST(DaysFilters, ThePersonFieldFiltersOnlyOnASuggestionOrOnEnter) {
  struct Case {
    std::string typed;
    std::vector<std::string> suggestions;
    std::string last;  // the last call logged
  };
  const std::vector<Case> cases = {
      {"An", {"Ana López <ana@x.es>"}, "suggest"},
      {"ana", {"ana"}, "filter:ana"},
      {"  ana  ", {"ana"}, "filter:ana"},  // surrounding spaces are trimmed before comparing
      {"   ", {"ana"}, "filter:"},
  };
  for (const Case& c : cases) {
    ui::Harness h;
    DaysFixture f;
    f.v.Suggestions.Set(c.suggestions);
    h.Mount([&] { Days(f.v); }, QSize(1200, 900));
    h.Type("days-sender", c.typed);
    // back() on an empty log would be undefined, so the test stops here if typing called nothing.
    ASSERT_FALSE(f.calls.Log().empty()) << c.typed;
    EXPECT_EQ(f.calls.Log().back(), c.last) << c.typed;
    // The last call alone could hide a filter sent earlier, so every entry is checked.
    for (const std::string& call : f.calls.Log())
      if (c.last == "suggest") { EXPECT_EQ(call, "suggest") << c.typed; }
  }
  ui::Harness h;
  DaysFixture f;
  h.Mount([&] { Days(f.v); }, QSize(1200, 900));
  h.Type("days-sender", " @ejemplo.es ");
  // Typing has already logged calls of its own; only what Enter sends should remain.
  f.calls.Clear();
  // Enter passes the text exactly as typed, spaces included, unlike the comparison with
  // suggestions, which trims.
  h.Press("days-sender", 0, ui::kKeyEnter);
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"filter: @ejemplo.es "});
}

// The fixture's two statistic lines have text from the start, so it is the sender filter that
// makes them appear. The placeholder follows the direction and still shows with a filter set,
// because Query is empty. Clearing sends an empty filter.
TEST(DaysFilters, PlaceholderClearButtonAndStatisticLinesFollowTheFilter) {
  ui::Harness h;
  DaysFixture f;
  h.Mount([&] { Days(f.v); }, QSize(1200, 900));
  EXPECT_EQ(h.Shown("days-sender"), "Remitente · Intro para filtrar");
  EXPECT_FALSE(h.Exists("days-stats-0"));
  EXPECT_FALSE(h.Exists("days-sender-clear"));
  f.v.Direction.Set(2);
  f.v.Sender.Set("ana@x.es");
  h.Flush();
  EXPECT_EQ(h.Shown("days-sender"), "Persona o @dominio · Intro para filtrar");
  EXPECT_EQ(h.Text("days-stats-0"), "Primera línea");
  EXPECT_EQ(h.Text("days-stats-1"), "Segunda línea");
  h.Click("days-sender-clear");
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"filter:"});
}

// The marks of one cell, read as a person sees them.
struct Look {
  std::string number;
  bool tinted;    // any fill
  bool outlined;  // the accent border
  bool today;     // the accent fill
  bool faint;
};

// The month is counted from 1 and the cell from 0; both go into the cell's key.
Look lookOf(ui::Harness& h, const DaysFixture& f, int m, int i) {
  const std::string path = "days-grid/" + std::to_string(m) + "/day-" + std::to_string(m) + "-" + std::to_string(i);
  const ui::StyleData s = h.Style(path);
  const ui::Rgba bg = h.Background(path);
  (void)f;
  // A border counts only if it has width and the accent colour. A cell marked as today is also
  // tinted, since the accent is a fill too.
  return {h.Text(path), bg.a != 0, s.borderWidth.value_or(0) > 0 && s.borderColor == Color(Role::Accent),
          bg == resolve(Color(Role::Accent)),
          h.Foreground(path + "/number") == resolve(Color(Role::SecondaryText, 45))};
}

TEST(DaysGrid, CellsShowTheirDaysHeatSelectionAndToday) {
  ui::Harness h;
  DaysFixture f;
  // Level 3 every day, 5 on today (31 March 2027).
  f.year = MakeYear(2027, [](base::Time d) { return d.Month() == 3 && d.Day() == 31 ? 5 : 3; });
  // Level 3 also applies to the days of neighbouring months, so where such a cell is blank the
  // cause is its place in the block, not a lack of mail.
  f.LoadYear();
  h.Mount([&] { Days(f.v); }, QSize(1400, 1000));
  auto number = [&](int m, int i) {
    return h.Text("days-grid/" + std::to_string(m) + "/day-" + std::to_string(m) + "-" + std::to_string(i));
  };
  // February 2027 starts on a Monday and has 28 days: four whole weeks, then March.
  EXPECT_EQ(number(2, 0), "1");
  // With no leading days the cell number is the day minus one; cell 41 is day 42, which less 28 is
  // 14 March.
  EXPECT_EQ(number(2, 27), "28");
  EXPECT_EQ(number(2, 28), "1");
  EXPECT_EQ(number(2, 41), "14");
  // The last Sundays of March and October (clock changes in Madrid) sit on their own cells.
  EXPECT_EQ(number(3, 27), "28");
  EXPECT_EQ(number(3, 28), "29");
  // October 2027 starts on a Friday, so four September days come first and the 31st sits in cell 4
  // + 30 = 34. A day skipped or repeated at the clock change would shift it.
  EXPECT_EQ(number(10, 34), "31");
  EXPECT_EQ(number(10, 35), "1");
  EXPECT_EQ(h.AccessibleName("days-grid/3/day-3-27"), "28 mar · 3 correos");
  EXPECT_EQ(h.Tooltip("days-grid/3/day-3-27"), "28 mar · 3 correos");

  // Each row is a boundary. 1 April appears twice: faint and unmarked in the March block, tinted
  // and outlined in its own, so a selection crossing months is not drawn double. 5 April is the
  // range's end, which is excluded.
  struct Case {
    int m, i;
    bool tinted, outlined, today, faint;
    const char* what;
  };
  // The week of 29 March to 4 April is selected.
  const std::vector<Case> cases = {
      {3, 27, true, false, false, false, "28 March, before the week"},
      {3, 28, true, true, false, false, "29 March, in the week"},
      {3, 30, true, true, true, false, "today, level 5, in the week"},
      {3, 31, false, false, false, true, "1 April in the March block"},
      {4, 0, false, false, false, true, "29 March in the April block"},
      {4, 3, true, true, false, false, "1 April in its own block"},
      {4, 7, true, false, false, false, "5 April, after the week"},
      {2, 28, false, false, false, true, "a March day of level 3 in February"},
  };
  for (const Case& c : cases) {
    const Look l = lookOf(h, f, c.m, c.i);
    EXPECT_EQ(l.tinted, c.tinted) << c.what;
    EXPECT_EQ(l.outlined, c.outlined) << c.what;
    EXPECT_EQ(l.today, c.today) << c.what;
    EXPECT_EQ(l.faint, c.faint) << c.what;
  }
  EXPECT_EQ(h.Background("days-grid/3/day-3-27"), resolve(HeatColors[3]));
  // The number needs the colour meant for text on the accent fill.
  EXPECT_EQ(h.Foreground("days-grid/3/day-3-30/number"), resolve(Color(Role::OnAccent)));

  // A month selection tints its header and outlines no day.
  EXPECT_EQ(h.Background("days-grid/3/month-3").a, 0);
  // The kind and both ends change together before one Flush, so the view is read only with a
  // complete month selection.
  f.v.Selection.Set("month");
  f.v.Selected.Set(LocalDay(2027, 3, 1));
  f.v.Until.Set(LocalDay(2027, 4, 1));
  h.Flush();
  EXPECT_EQ(h.Background("days-grid/3/month-3"), resolve(Color(Role::Accent, 12)));
  EXPECT_EQ(h.Background("days-grid/4/month-4").a, 0);
  // Covers the whole block, including the April days at its end.
  for (int i = 0; i < 42; ++i) EXPECT_FALSE(lookOf(h, f, 3, i).outlined) << i;
  EXPECT_EQ(h.Tooltip("days-grid/3/month-3"), "Ver todo Marzo");
}

// Levels run from 0 to 5. A 9 is not lowered to 5 but left without fill. Cell 10 is 10 June, in
// its own month, so the missing fill comes from the level alone.
TEST(DaysGrid, ALevelOutOfRangeIsDrawnAsNoMail) {
  ui::Harness h;
  DaysFixture f;
  f.year = MakeYear(2027, [](base::Time) { return 9; });
  f.LoadYear();
  h.Mount([&] { Days(f.v); }, QSize(1400, 1000));
  EXPECT_EQ(h.Background("days-grid/6/day-6-10").a, 0);
}

// Shift turns a day click into a week request, but the clicked date is passed on as it is: Sunday
// 28 March, not that week's Monday. A neighbouring month's cell reports its real date, here in
// 2026, and the month header reports the 1st. May 2027 has five leading days, so cell 10 is the
// 6th.
TEST(DaysGrid, ClicksShiftClicksMenusAndTheMonthHeaderSelectRanges) {
  ui::Harness h;
  DaysFixture f;
  f.LoadYear();
  h.Mount([&] { Days(f.v); }, QSize(1400, 1000));
  h.Click("days-grid/3/day-3-27");               // Sunday 28 March
  h.Click("days-grid/3/day-3-27", ui::kModShift);
  h.Click("days-grid/1/day-1-0");                // Monday 28 December 2026 in January's block
  h.Click("days-grid/10/month-10");
  h.ContextMenu("days-grid/5/day-5-10").Activate("Ver la semana");
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"select:2027-03-28 day", "select:2027-03-28 week",
                                                     "select:2026-12-28 day", "select:2027-10-01 month",
                                                     "select:2027-05-06 week"}));
  EXPECT_EQ(h.ContextMenu("days-grid/5/day-5-10").Outline(), "Ver el día\nVer la semana\nVer el mes\n");
}

// Reveal is a request that stays set until its owner clears it. The view scrolls to the selected
// month and calls Revealed, but only while calendarYear matches the selection's year.
TEST(DaysGrid, TheSelectedMonthIsRevealedOncePerRequest) {
  ui::Harness h;
  DaysFixture f;
  f.calendarYear.Set(2026);
  f.year = MakeYear(2026);
  f.LoadYear();
  f.v.Selected.Set(LocalDay(2026, 12, 28));
  f.v.Reveal.Set(true);
  // Replaces the fixture's plain logger: it records the call and then clears the request, as the
  // owner must.
  f.v.Revealed = [&] {
    f.calls.Fn("revealed")();
    f.v.Reveal.Set(false);
  };
  h.Mount([&] { Days(f.v); }, QSize(1200, 800));
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"revealed"});
  auto* scroll = dynamic_cast<ui::ScrollElement*>(h.Find("days-calendar"));
  // The cast gives null if the element is absent or of another type; the scroll check needs it.
  ASSERT_NE(scroll, nullptr);
  // December is at the bottom of the grid and does not fit in 800 pixels, so revealing it must
  // scroll down.
  EXPECT_GT(scroll->ScrollY(), 0);
  // Another year on screen than the selection's: nothing to reveal.
  f.calendarYear.Set(2027);
  f.v.Reveal.Set(true);
  h.Flush();
  EXPECT_EQ(f.calls.Log().size(), 1u);
  // Once the selection's year is on screen, it is revealed.
  f.calendarYear.Set(2026);
  // Reveal is still set from before, so the year change alone completes the waiting request.
  h.Flush();
  EXPECT_EQ(f.calls.Log().size(), 2u);
}

}  // namespace
}  // namespace ostrel::render
