/*
 * Lays the section out as two equal halves: header, summary, filters, legend and calendar on the
 * left, and what DaysRange draws on the right. The helpers take the view by reference, but their
 * callbacks capture a copy, because they run after the builder has returned. Signals and getters
 * are read inside lambdas so that the texts follow later changes. Actions leave through optional
 * callbacks that are tested before the call, except the direction, whose signal is handed straight
 * to its control.
 */
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/common/views/widgets.h"
#include "app/panes/views/days.h"
#include "ui/controls/buttons.h"
#include "ui/controls/choice.h"
#include "ui/controls/icons.h"
#include "ui/controls/tokens.h"

namespace ostrel::render {
namespace {

using ui::Color;
using ui::Role;
using ui::Style;

const Style kLineStyle =
    Style().FontSize(12).Color(Color(Role::SecondaryText)).Padding(0, 16).FullWidth().MinWidth(0).Shrink(0).Lines(1).Ellipsis();
// Derived from kLineStyle, so it has to stay below it: constants of one file are initialised from
// top to bottom.
const Style kStatStyle = kLineStyle.FontSize(11);
const Style kLegendText = Style().FontSize(10).Color(Color(Role::SecondaryText));

// Strips white space at both ends. For "  ana " first is 2 and last is 4, so 3 characters are
// kept; a blank string returns early, before npos could be used as a position.
std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

void header(const DaysView& v) {
  ui::Row(Style().Row().Center().Height(v.TitleHeight).Shrink(0).Gap(8).Padding(0, 16), [&] {
    ToolButton("days-prev", v.ChevronL, "Año anterior").OnClick([v] {
      // Peek reads the year at the moment of the click, so repeated clicks step on from the
      // current value.
      if (v.ChangeYear) v.ChangeYear(v.Year.Peek() - 1);
    });
    ui::Text([y = v.Year] { return std::to_string(y.Get()); }, Style().FontSize(28).Color(Color(Role::Accent)))
        .Key("days-year");
    ToolButton("days-next", v.ChevronR, "Año siguiente").OnClick([v] {
      if (v.ChangeYear) v.ChangeYear(v.Year.Peek() + 1);
    });
    ui::Box(Style().Grow());
    ui::Button("Hoy", [v] {
      if (v.SelectToday) v.SelectToday();
    }).Key("days-today");
  }).Key("days-header");
}

// Text in this field takes one of three ways: blank text drops the filter, text equal to a
// suggestion applies it, and other text only asks for new suggestions until Enter is pressed.
void personField(const DaysView& v) {
  ui::Row(Style().Row().Center().Gap(4).FullWidth(), [&] {
    // Reads the direction on each call, so the label and the placeholder built from it change
    // together when the direction does.
    auto base = [d = v.Direction] { return d.Get() == 0 ? std::string("Remitente") : std::string("Persona o @dominio"); };
    ui::AutocompleteProps p;
    p.text = v.Query;
    p.suggestions = [s = v.Suggestions] { return s.Get(); };
    p.input.label = ui::Getter<std::string>(base);
    p.input.placeholder = ui::Getter<std::string>([base] { return base() + " · Intro para filtrar"; });
    p.input.onChange = [v](const std::string& text) {
      const std::string t = trimmed(text);
      if (t.empty()) {
        if (v.Filter) v.Filter("");
        return;
      }
      const std::vector<std::string> offered = v.Suggestions.Peek();
      // An exact match is treated as a picked suggestion and filters at once. With "ana" and
      // "anabel" offered, typing "an" calls Suggest, while "ana" filters.
      if (std::find(offered.begin(), offered.end(), t) != offered.end()) {
        if (v.Filter) v.Filter(t);
      } else if (v.Suggest) {
        v.Suggest();
      }
    };
    // Enter applies the text whether or not it was among the suggestions.
    p.input.onSubmit = [v](const std::string& text) {
      if (v.Filter) v.Filter(text);
    };
    ui::Autocomplete(std::move(p), Style().Grow().MinWidth(0)).Key("days-sender");
    // Either condition is enough, so the button is there for half-typed text as well as for a
    // filter already in force.
    ui::Show([q = v.Query, s = v.Sender] { return !q.Get().empty() || !s.Get().empty(); }, [v] {
      ToolButton("days-sender-clear", v.Close, "Quitar filtro de persona").OnClick([v] {
        if (v.Filter) v.Filter("");
      });
    });
  }).Key("days-person");
}

void filters(const DaysView& v) {
  ui::Column(Style().Column().Padding(8, 16).Gap(6).Shrink(0), [&] {
    // An unset getter is replaced by one that returns 0, the value for all accounts.
    Choice<int64_t>(v.Account ? v.Account : ui::Getter<int64_t>([] { return int64_t{0}; }), AccountOptions(v.Accounts),
                    [v](const int64_t& id) {
                      if (v.ChangeAccount) v.ChangeAccount(id);
                    })
        .Style(Style().FullWidth())
        .Key("days-account")
        .Label("Cuenta");
    // The numbers are the codes that personField tests: 0 gives the sender label, 1 and 2 the
    // wider one.
    ui::Segmented(v.Direction, {{"Recibidos", 0}, {"Enviados", 1}, {"Ambos", 2}}, Style().FullWidth())
        .Key("days-direction")
        .Label("Dirección");
    personField(v);
  }).Key("days-filters");
}

void legend() {
  ui::Row(Style().Row().Center().Gap(4).Padding(0, 16, 8).Shrink(0), [] {
    ui::Text("Menos", kLegendText);
    // Starts at 1, so the colour of level 0, which dayCell uses for out-of-range levels, is not
    // part of the scale.
    for (int level = 1; level <= 5; ++level)
      ui::Box(Style().Size(12, 12).Shrink(0).Radius(2).Background(HeatColors[level]))
          .Key(fmt::format("level-{}", level));
    ui::Text("Más", kLegendText);
  }).Key("days-legend");
}

void calendar(const DaysView& v) {
  auto size = ui::WindowSize();
  // Reduces the width to 2 or 3 columns, so the Dynamic below depends on the count and not on
  // every change of width.
  ui::Memo<int> columns([size, w = v.SidebarWidth] { return DaysColumns(size().w - w.Get()); });
  ui::Scroll(Style().Grow().MinHeight(0), [v, size, columns] {
    ui::Dynamic<int>([columns] { return columns.Get(); }, [v, size](const int& cols) {
      ui::Box(Style().Grid(cols).Gap(16, 12).Padding(12), [&] {
        // The getter itself may be unset, so it is tested before its result; months are built only
        // while a grid exists.
        ui::Show([cal = v.Calendar] { return cal && cal() != nullptr; }, [v] {
          for (int m = 1; m <= 12; ++m) DaysMonth(m, v);
        });
      })
          .StyleFrom([size, cols] { return Style().MinHeight(DaysGridMinHeight(size().h, cols)); })
          .Key("days-grid");
    });
  }).Key("days-calendar");
}

}  // namespace

// A 1200 wide window with a 240 sidebar leaves 960 and gets three columns; at 1180 the remaining
// 940 gives two.
int DaysColumns(float width) { return width < 950.f ? 2 : 3; }

// Never less than 174 for each row of months. Three columns make 4 rows, or 696, which wins over
// 800 - 230 = 570; at a height of 1000 the 770 left wins. The column count must not be zero, and 2
// and 3 both divide 12 evenly.
float DaysGridMinHeight(float contentHeight, int columns) {
  return std::max(contentHeight - 230.f, static_cast<float>((12 / columns) * 174));
}

ui::TextElement& DaysStatus(const std::string& text) {
  return ui::Text(text, Style().Color(Color(Role::SecondaryText)).Padding(16));
}

ui::Element& DaysError(std::function<void()> retry) {
  return ui::Row(Style().Row().Center().Gap(8).Padding(16), [&] {
    ui::Text("No se pudieron cargar los correos", Style().Color(Color(Role::Danger)));
    ui::Button("Reintentar", [retry] {
      if (retry) retry();
    }).Key("retry");
  }).Key("days-error");
}

ui::Element& Days(const DaysView& v) {
  // Growing from a basis of 0 splits the width evenly whatever the two halves contain.
  const Style half = Style().Column().Grow().Basis(0).MinWidth(0).Height(ui::Pct(100));
  return ui::Row(Style().Row().FullSize().Background(Color(Role::Background)).Color(Color(Role::Text)), [&] {
    ui::Column(half, [&] {
      header(v);
      ui::Text(v.Summary ? v.Summary : ui::Getter<std::string>([] { return std::string(); }), kLineStyle)
          .Key("days-summary");
      ui::Show([s = v.Sender] { return !s.Get().empty(); }, [v] {
        // The bound matches the two-element Stats array, and the lines exist only while a person
        // filter is in force.
        for (size_t i = 0; i < 2; ++i)
          ui::Text([v, i] { return v.Stats ? v.Stats()[i] : std::string(); }, kStatStyle)
              .FullTip()
              .Key(fmt::format("days-stats-{}", i));
      });
      filters(v);
      legend();
      ui::Divider();
      calendar(v);
    }).Key("days-left");
    ui::Divider(true);
    ui::Column(half, [&] { DaysRange(v); }).Key("days-right");
  }).Key("days");
}

}  // namespace ostrel::render
