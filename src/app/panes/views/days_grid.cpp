/*
 * Builds one month's block: a clickable name, the weekday names and 42 day cells. A cell holds no
 * record of its own but looks it up by month and position each time it is read, so a new calendar
 * updates existing cells in place. Clicks and menu items report through SelectRange with a date
 * and a kind: day, week or month. A watcher scrolls the block into view when Reveal is on and the
 * selection starts in this month.
 */
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>

#include <fmt/format.h>

#include <string>

#include "app/common/views/widgets.h"
#include "app/panes/views/days.h"
#include "ui/controls/buttons.h"

namespace ostrel::render {
namespace {

using ui::Color;
using ui::Role;
using ui::Style;

// These head the seven grid columns, so cell i stands under name i % 7: cell 9 falls under MIÉ.
const char* const kWeekdays[7] = {"LUN", "MAR", "MIÉ", "JUE", "VIE", "SÁB", "DOM"};

const Style kCellStyle = Style().CenterBoth().MinHeight(22).Radius(4).Hover(
    Style().Background(Color(Role::Text, 6)));
const Style kWeekdayStyle = Style().FontSize(8).Color(Color(Role::SecondaryText)).AlignSelf(ui::Align::Center);

// Keeps the modifiers of the last mouse press on a cell, so the click that
// follows knows whether Shift was held then.
class ModsRecorder : public QObject {
 public:
  explicit ModsRecorder(QObject* parent) : QObject(parent) {}
  // Falls back to the live keyboard state when no mouse event was recorded, which covers a click
  // that came without one.
  Qt::KeyboardModifiers mods() const { return seen_ ? mods_ : QGuiApplication::keyboardModifiers(); }
  // Called after each click, so old modifiers cannot leak into a later click that has no mouse
  // event.
  void reset() { seen_ = false; }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease) {
      mods_ = static_cast<QMouseEvent*>(e)->modifiers();
      seen_ = true;
    }
    // The base filter returns false, so the cell still receives the event; the recorder only
    // observes.
    return QObject::eventFilter(o, e);
  }

 private:
  Qt::KeyboardModifiers mods_;
  bool seen_ = false;
};

// The cell's record now, or an empty one while no calendar is loaded.
model::DayCell cellOf(const DaysView& v, int m, int i) {
  // Months count from 1 and the grid from 0; i must stay within 0 to 41, as nothing here checks
  // it.
  const DaysGrid* grid = v.Calendar ? v.Calendar() : nullptr;
  return grid ? (*grid)[m - 1][i] : model::DayCell{};
}

// The zero check rejects the empty record that cellOf returns without a calendar; the month is
// compared in local time.
bool inMonth(const model::DayCell& c, int m) { return !c.Date.IsZero() && c.Date.Local().Month() == m; }

void dayCell(const DaysView& v, int m, int i) {
  auto& cell = ui::Clickable(kCellStyle, [v, m, i] {
    ui::Text([v, m, i] { return cellOf(v, m, i).Number; }, Style().FontSize(11))
        .Key("number")
        .StyleFrom([v, m, i] {
          const model::DayCell c = cellOf(v, m, i);
          // Tested before today, so today's date appearing in a neighbouring month's grid stays
          // muted.
          if (!inMonth(c, m)) return Style().Color(Color(Role::SecondaryText, 45));
          if (c.Date == v.Today.Get()) return Style().Color(Color(Role::OnAccent)).Bold();
          return Style();
        });
  }, nullptr);
  // The cell is the recorder's parent and deletes it, so the pointer held by the click handler
  // lasts as long as the cell.
  auto* recorder = new ModsRecorder(&cell);
  cell.installEventFilter(recorder);
  cell.OnClick([v, m, i, recorder] {
    const bool shift = recorder->mods().testFlag(Qt::ShiftModifier);
    recorder->reset();
    if (v.SelectRange) v.SelectRange(cellOf(v, m, i).Date, shift ? "week" : "day");
  });
  cell.Key(fmt::format("day-{}-{}", m, i))
      .Label([v, m, i] { return cellOf(v, m, i).Label; })
      .Tooltip([v, m, i] { return cellOf(v, m, i).Label; })
      .StyleFrom([v, m, i] {
        const model::DayCell c = cellOf(v, m, i);
        Style s;
        if (!inMonth(c, m)) return s;
        // A level outside 0 to 5, such as 7, falls back to 0 and keeps the index within the
        // palette.
        const int level = c.Level >= 0 && c.Level <= 5 ? c.Level : 0;
        s = s.Background(HeatColors[level]);
        const base::Time from = v.Selected.Get(), until = v.Until.Get();
        // The end is exclusive: a range from the 4th to the 11th frames the 4th to the 10th. A
        // month selection is marked on the month's name instead.
        if (v.Selection.Get() != "month" && !c.Date.Before(from) && c.Date.Before(until))
          s = s.Border(1, Color(Role::Accent));
        // Comes last, so for today the accent replaces the heat colour.
        if (c.Date == v.Today.Get()) s = s.Background(Color(Role::Accent));
        return s;
      })
      .ContextMenu([v, m, i](ui::Menu& menu) {
        // The date is taken when the menu opens, so all three items act on the same day even if
        // the calendar changes meanwhile.
        const base::Time d = cellOf(v, m, i).Date;
        auto pick = [v, d](const char* kind) {
          // Capturing the bare pointer is enough because pick is only given string literals.
          return [v, d, kind] {
            if (v.SelectRange) v.SelectRange(d, kind);
          };
        };
        menu.Item("Ver el día", pick("day")).Item("Ver la semana", pick("week")).Item("Ver el mes", pick("month"));
      });
}

}  // namespace

ui::Element& DaysMonth(int m, const DaysView& v) {
  const std::string name = v.MonthNames[m - 1];
  // Local midnight on the first of the month, used both to select the month and to recognise it as
  // selected, so the two always agree.
  auto first = [v, m] {
    return base::Time::Date(v.CalendarYear ? v.CalendarYear() : 1970, m, 1, 0, 0, 0, 0, base::Zone::Local());
  };
  auto selected = [v, first] { return v.Selection.Get() == "month" && v.Selected.Get() == first(); };
  auto& block = ui::Column(Style().Column().MinWidth(0).Gap(5), [&] {
    ui::Clickable(Style().Row().Justify(ui::Justify::Start).Padding(2, 6).Margin(0, -6).Radius(5), [&] {
      ui::Text(name, Style().Bold().FontSize(14).Lines(1)).StyleFrom([selected] {
        return selected() ? Style().Color(Color(Role::Accent)) : Style();
      });
    }, [v, first] {
      if (v.SelectRange) v.SelectRange(first(), "month");
    })
        .StyleFrom([selected] { return selected() ? Style().Background(Color(Role::Accent, 12)) : Style(); })
        .Key(fmt::format("month-{}", m))
        .Label(name)
        .Tooltip("Ver todo " + name);
    // One row for the weekday names, then six for the days: 6 x 7 = 42 cells.
    std::vector<ui::Track> rows{{0, 0}};
    for (int r = 0; r < 6; ++r) rows.push_back({1, 22});
    ui::Box(Style().Grid(7).GridRows(rows).Grow(), [&] {
      for (const char* d : kWeekdays) ui::Text(d, kWeekdayStyle);
      for (int i = 0; i < 42; ++i) dayCell(v, m, i);
    }).Key("days");
  });
  block.Key(std::to_string(m));
  ui::Element* self = &block;
  ui::Watch<bool>(
      [v, m] {
        // True in at most one of the twelve blocks: a selection starting in May passes only for m
        // = 5, and only while the grids show its year.
        if (!v.Reveal.Get()) return false;
        const base::Time s = v.Selected.Get().Local();
        return !s.IsZero() && v.CalendarYear && v.CalendarYear() == s.Year() && s.Month() == m;
      },
      [self = QPointer<ui::Element>(self), v](const bool& now) {
        if (!now) return;
        // Queued: while the block is being built it is not yet inside the scroll view.
        QMetaObject::invokeMethod(
            self.data(),
            [self, v] {
              // The block may be destroyed before the queued call runs; the QPointer is then null
              // and Revealed is not called either.
              if (!self) return;
              self->ScrollIntoView();
              if (v.Revealed) v.Revealed();
            },
            Qt::QueuedConnection);
      });
  return block;
}

}  // namespace ostrel::render
