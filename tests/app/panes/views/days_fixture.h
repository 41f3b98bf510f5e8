// A "Por día" props record over plain signals, with callbacks that log what
// they are given, and a year of month grids built from civil dates.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "app/panes/views/days.h"
#include "ui/testing/harness.h"

namespace ostrel::render {

// Zero-based, so callers index it with Month() - 1.
inline const char* const kMonthShort[12] = {"ene", "feb", "mar", "abr", "may", "jun",
                                            "jul", "ago", "sep", "oct", "nov", "dic"};

// Local midnight of a civil date. MakeYear passes days below 1 or past the month's end and relies
// on them rolling into the neighbouring month.
inline base::Time LocalDay(int y, int m, int d) { return base::Time::Date(y, m, d, 0, 0, 0, 0, base::Zone::Local()); }
// The layout is a reference date, giving year-month-day text such as 2027-03-28, the form the
// logged selections are compared in.
inline std::string DayText(base::Time t) { return t.Local().Format("2006-01-02"); }

// Cell 0 is the Monday on or before the 1st; each cell is a civil date, so a
// clock change moves no day. level(date) gives the heat level.
inline DaysGrid MakeYear(int year, const std::function<int(base::Time)>& level = {}) {
  DaysGrid g;
  for (int m = 1; m <= 12; ++m) {
    // Days to show before the 1st, with Sunday as 0 turned into a Monday-first count: Monday gives
    // (1 + 6) % 7 = 0, Sunday 6. January 2027 starts on a Friday, so lead is 4 and cell 0 is day
    // -3, 28 December 2026.
    const int lead = (static_cast<int>(LocalDay(year, m, 1).WeekDay()) + 6) % 7;
    // Six weeks hold any month: at most 6 leading days plus 31 make 37.
    for (int i = 0; i < 42; ++i) {
      const base::Time d = LocalDay(year, m, 1 - lead + i);
      // An empty function would throw if called, so no function means level 0. The same number is
      // also the mail count in the label.
      const int n = level ? level(d) : 0;
      g[m - 1][i] = model::DayCell{d, fmt::format("{} {} · {} correos", d.Day(), kMonthShort[d.Month() - 1], n),
                                   std::to_string(d.Day()), n};
    }
  }
  return g;
}

// Tests change the outer signals and the view sees it through the getters built below. SelectRange
// captures this and grid may point at year, so a fixture must stay where it was built and not be
// copied or moved.
struct DaysFixture {
  ui::Calls calls;
  ui::Signal<int> calendarYear{2027};
  // Null until LoadYear, which stands for a calendar that has not arrived.
  ui::Signal<const DaysGrid*> grid{nullptr};
  ui::Signal<std::string> summary{std::string("1234 correos en 2027")};
  ui::Signal<std::string> title{std::string("Semana del 29 de marzo")};
  ui::Signal<std::array<std::string, 2>> stats{std::array<std::string, 2>{"Primera línea", "Segunda línea"}};
  ui::Signal<std::vector<model::AccountChoice>> accounts{std::vector<model::AccountChoice>{}};
  ui::Signal<std::vector<model::DayMail>> rows{std::vector<model::DayMail>{}};
  ui::Signal<std::vector<model::DayPerson>> people{std::vector<model::DayPerson>{}};
  ui::Signal<int> count{0};
  ui::Signal<bool> ready{true}, pending{false}, capped{false};
  DaysGrid year = MakeYear(2027);
  DaysView v;

  DaysFixture() {
    // Year is what the previous and next buttons count from; calendarYear is the year of the grid
    // on screen. They are separate signals so a test can make them differ.
    v.Year = ui::Signal<int>(2027);
    v.CalendarYear = [s = calendarYear] { return s.Get(); };
    v.Direction = ui::Signal<int>(0);
    v.Account = [] { return int64_t{0}; };
    v.Sender = ui::Signal<std::string>(std::string());
    v.Query = ui::Signal<std::string>(std::string());
    v.Suggestions = ui::Signal<std::vector<std::string>>(std::vector<std::string>{});
    v.Summary = [s = summary] { return s.Get(); };
    v.Title = [s = title] { return s.Get(); };
    v.Stats = [s = stats] { return s.Get(); };
    v.Accounts = [s = accounts] { return s.Get(); };
    v.Selected = ui::Signal<base::Time>(LocalDay(2027, 3, 29));
    // The range is half open: Monday 29 March up to, but not including, Monday 5 April. Today
    // falls inside it.
    v.Until = ui::Signal<base::Time>(LocalDay(2027, 4, 5));
    v.Today = ui::Signal<base::Time>(LocalDay(2027, 3, 31));
    v.Selection = ui::Signal<std::string>(std::string("week"));
    v.SidebarWidth = ui::Signal<float>(250.f);
    v.TitleHeight = 52;
    v.Calendar = [g = grid] { return g.Get(); };
    v.MonthNames = {"Enero", "Febrero", "Marzo", "Abril", "Mayo", "Junio",
                    "Julio", "Agosto", "Septiembre", "Octubre", "Noviembre", "Diciembre"};
    v.Rows = [s = rows] { return s.Get(); };
    v.People = [s = people] { return s.Get(); };
    v.SelectedMail = ui::Signal<int64_t>(0);
    v.MessageCount = [s = count] { return s.Get(); };
    v.RangeReady = [s = ready] { return s.Get(); };
    v.Pending = [s = pending] { return s.Get(); };
    v.Capped = [s = capped] { return s.Get(); };
    v.Expanded = ui::Signal<bool>(false);
    v.Reveal = ui::Signal<bool>(false);
    auto icon = [](const char* d) {
      return ui::Svg::FromData(std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d=")") +
                               d + R"(" fill="none" stroke="#000" stroke-width="2"/></svg>)");
    };
    v.ChevronL = icon("M10 3l-5 5 5 5");
    v.ChevronR = icon("M6 3l5 5-5 5");
    v.Close = icon("M4 4l8 8M12 4l-8 8");
    v.Avatar = [](const std::string&, const std::string&) {
      ui::Box(ui::Style().Size(30, 30).Shrink(0).Radius(15).Background(ui::Hex("#7c9cc4"))).Key("avatar");
    };
    v.ChangeYear = calls.Arg<int>("year");
    v.ChangeAccount = calls.Arg<int64_t>("account");
    // Joins both arguments into one log entry, such as "select:2027-03-28 day".
    v.SelectRange = [this](base::Time t, const std::string& kind) {
      calls.Arg<std::string>("select")(DayText(t) + " " + kind);
    };
    v.Filter = calls.Arg<std::string>("filter");
    v.Suggest = calls.Fn("suggest");
    v.SelectToday = calls.Fn("today");
    v.Expand = calls.Fn("expand");
    v.Revealed = calls.Fn("revealed");
    v.Open = calls.Arg<int64_t>("open");
    // The id goes into the item's text so that a test can tell which row the menu was built for.
    v.MessageMenu = [](ui::Menu& m, int64_t id) { m.Item("Archivar " + std::to_string(id), [] {}); };
    v.PersonMenu = [](ui::Menu& m, const std::string&, const std::string& email) {
      m.Item("Copiar " + email, [] {});
    };
  }
  // Publishes the address, not a copy. Tests that want other levels or another year assign year
  // first.
  void LoadYear() { grid.Set(&year); }
};

inline model::DayPerson Participant(int n, int count) {
  const std::string email = fmt::format("p{}@ejemplo.es", n);
  const std::string name = fmt::format("Persona {}", n);
  return {name, email, name, fmt::format("{}, {} correos", name, count), std::to_string(count), count};
}

}  // namespace ostrel::render
