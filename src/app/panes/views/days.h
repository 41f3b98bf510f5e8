// The "Por día" section: the year's month grids tinted by how much mail each
// day had, the filters above them, and the mail of the selected day, week or
// month beside them. Stateless builders over DaysView, which the
// application fills; every action goes back through one of its callbacks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/model/days.h"
#include "base/time.h"
#include "ui/core/reactive.h"
#include "ui/element.h"
#include "ui/menu.h"

namespace ostrel::render {

// The twelve month grids of 42 cells, January first.
using DaysGrid = std::array<std::array<model::DayCell, 42>, 12>;

struct DaysView {
  ui::Signal<int> Year;                 // the year in the header
  ui::Getter<int> CalendarYear;         // the year of the grids on screen
  ui::Signal<int> Direction;            // 0 received, 1 sent, 2 both
  ui::Getter<int64_t> Account;          // 0: all accounts
  ui::Signal<std::string> Sender;       // the person filter in force
  ui::Signal<std::string> Query;        // the text of the person field
  ui::Signal<std::vector<std::string>> Suggestions;
  ui::Getter<std::string> Summary;
  ui::Getter<std::string> Title;        // of the selected range
  ui::Getter<std::array<std::string, 2>> Stats;
  ui::Getter<std::vector<model::AccountChoice>> Accounts;
  ui::Signal<base::Time> Selected;      // start of the range, local midnight
  ui::Signal<base::Time> Until;         // end of the range, exclusive
  ui::Signal<base::Time> Today;
  ui::Signal<std::string> Selection;    // "day", "week" or "month"
  ui::Signal<float> SidebarWidth;
  float TitleHeight = 52;
  ui::Getter<const DaysGrid*> Calendar;  // null while none is loaded
  std::array<std::string, 12> MonthNames;
  ui::Getter<std::vector<model::DayMail>> Rows;
  ui::Getter<std::vector<model::DayPerson>> People;
  ui::Signal<int64_t> SelectedMail;
  ui::Getter<int> MessageCount;
  std::function<void(const ui::Builder&)> RangeBoundary;
  ui::Getter<bool> RangeReady;
  ui::Getter<bool> Pending;
  ui::Getter<bool> Capped;
  ui::Signal<bool> Expanded;
  ui::Signal<bool> Reveal;
  ui::Svg ChevronL;
  ui::Svg ChevronR;
  ui::Svg Close;
  std::function<void(int)> ChangeYear;
  std::function<void(int64_t)> ChangeAccount;
  std::function<void(base::Time, const std::string&)> SelectRange;
  std::function<void(const std::string&)> Filter;
  std::function<void()> Suggest;
  std::function<void()> SelectToday;
  std::function<void()> Expand;
  std::function<void()> Revealed;
  std::function<void(int64_t)> Open;
  std::function<void(const std::string& name, const std::string& email)> Avatar;
  std::function<void(ui::Menu&, int64_t)> MessageMenu;
  std::function<void(ui::Menu&, const std::string& name, const std::string& email)> PersonMenu;
};

// The whole section.
ui::Element& Days(const DaysView& v);
// The error line with a "Reintentar" button.
ui::Element& DaysError(std::function<void()> retry);
// A muted status line ("Cargando…").
ui::TextElement& DaysStatus(const std::string& text);

// The number of month columns for a content width less the sidebar's.
int DaysColumns(float width);
// The calendar grid's minimum height for a content height and column count.
float DaysGridMinHeight(float contentHeight, int columns);

// The block of month m (1 to 12), keyed by its number.
ui::Element& DaysMonth(int m, const DaysView& v);
// The range pane: title, counts, participant chips and the message list.
void DaysRange(const DaysView& v);
void DaysChips(const DaysView& v);
void DaysMessageList(const DaysView& v);

}  // namespace ostrel::render
