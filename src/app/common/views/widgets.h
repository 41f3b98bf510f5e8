// The views' common look and small shared building blocks: the style
// presets, the fixed colours and option lists filled once at start, and the
// widgets many screens reuse (choices, settings rows and groups, notices,
// banners, tool buttons, dialog titles and footers, form errors, file names,
// the file-drop highlight).
//
// Colours are theme roles (ui::Role) resolved when painting, so the presets
// built here at start stay right after the appearance changes. Every text
// these widgets show is plain text: text from mail or from the user is never
// read as markup, and "&" never becomes a mnemonic.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/model/days.h"
#include "ui/core/reactive.h"
#include "ui/core/style.h"
#include "ui/element.h"

namespace ostrel::render {

// ---- Shared values, filled once at start in this order.
//
// They are inline variables of this header, so any view's own start-up
// value defined after the include is built after them.

// Avatar initials and the disc behind logos.
inline const ui::ColorRef WhiteColor = ui::Hex("#ffffff");

// Clickable mail items of the context panel (on a bare button).
inline const ui::Style PanelItemStyle = ui::Style().Column().Gap(1).Padding(6, 8).Radius(6).Hover(
    ui::Style().Background(ui::Color(ui::Role::Text, 6)));
// The current item, added over PanelItemStyle while it is current.
inline const ui::Style PanelItemCurrentStyle = ui::Style()
                                                   .Background(ui::Color(ui::Role::Accent, 12))
                                                   .Hover(ui::Style().Background(ui::Color(ui::Role::Accent, 12)));
// Link, file and colleague rows of the context panel.
inline const ui::Style PanelRowStyle = ui::Style().Row().Gap(8).Center().Padding(4, 8).Radius(6).Hover(
    ui::Style().Background(ui::Color(ui::Role::Text, 6)));
// The ring round a person's avatar; invisible until AvatarRingOnStyle.
inline const ui::Style AvatarRingStyle = ui::Style().Padding(2).Radius(16).Border(2, ui::Color(ui::Role::Accent, 0));
inline const ui::Style AvatarRingOnStyle = ui::Style().BorderColor(ui::Color(ui::Role::Accent));
inline const ui::Style CaptionStyle = ui::Style().FontSize(11).Color(ui::Color(ui::Role::SecondaryText)).Lines(1);
inline const ui::Style SecondaryTextStyle = ui::Style().FontSize(12).Color(ui::Color(ui::Role::SecondaryText));

// The days calendar's colours by heat level 0 to 5.
inline const std::array<ui::ColorRef, 6> HeatColors = {
    ui::Color(ui::Role::Transparent), ui::Hex("#eed7b4").At(45), ui::Hex("#edbd83").At(60),
    ui::Hex("#eaa055").At(70),        ui::Hex("#ee8936").At(80), ui::Hex("#e87120").At(90),
};

// One entry of a choice: the value chosen and the text shown for it.
template <class T>
struct Option {
  T Value{};
  std::string Label;
  bool operator==(const Option&) const = default;
};

// A function yielding a choice's entries; it may read reactive values.
template <class T>
using OptionsFn = std::function<std::vector<Option<T>>()>;

namespace detail {
[[noreturn]] void optionsMismatch(size_t values, size_t labels);
ui::Element& choiceSelect(ui::Getter<std::string> shown, ui::Getter<std::vector<std::string>> labels,
                          std::function<size_t()> count, std::function<void(size_t)> pick);
}  // namespace detail

// The fixed entries pairing the n-th value with the n-th label, built once
// now. Lists of different lengths are a programming error and stop the program.
template <class T>
OptionsFn<T> Options(std::vector<T> values, std::vector<std::string> labels) {
  if (values.size() != labels.size()) detail::optionsMismatch(values.size(), labels.size());
  std::vector<Option<T>> list;
  list.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) list.push_back({std::move(values[i]), std::move(labels[i])});
  return [list = std::move(list)] { return list; };
}

// The entries of an account filter: "Todas las cuentas" with 0, then each
// account's address with its ID, in the order given. A missing getter gives
// the first entry alone.
OptionsFn<int64_t> AccountOptions(ui::Getter<std::vector<model::AccountChoice>> accounts);

// A saved filter's match mode.
inline const OptionsFn<bool> MatchOptions = Options<bool>({false, true},
                                                          {"Cualquiera de las condiciones", "Todas las condiciones"});

// The explore view's period, one byte: 0 any date, 1 last week, 2 last month, 3 last year.
using ExplorePeriod = uint8_t;
inline const OptionsFn<ExplorePeriod> ExplorePeriods = Options<ExplorePeriod>(
    {0, 1, 2, 3}, {"Cualquier fecha", "Últimos 7 días", "Últimos 30 días", "Último año"});

// Conversation and message rows of the message list.
inline const ui::Style ListRowStyle = ui::Style()
                                          .Background(ui::Color(ui::Role::Transparent))
                                          .Hover(ui::Style().Background(ui::Color(ui::Role::Text, 5)));
// Selected rows keep their colour under the pointer.
inline const ui::Style ListRowSelectedStyle = ui::Style()
                                                  .Background(ui::Color(ui::Role::Accent))
                                                  .Hover(ui::Style().Background(ui::Color(ui::Role::Accent)))
                                                  .Color(ui::Color(ui::Role::OnAccent));
inline const ui::Style SidebarRowStyle =
    ui::Style().Row().Center().Justify(ui::Justify::Start).Gap(8).Radius(6).Hover(
        ui::Style().Background(ui::Color(ui::Role::Text, 5)));
inline const ui::Style SidebarRowSelectedStyle = ui::Style()
                                                     .Background(ui::Color(ui::Role::Text, 10))
                                                     .Hover(ui::Style().Background(ui::Color(ui::Role::Text, 10)));
// Counts at the end of sidebar rows; CountStrongStyle goes over it for a strong count.
inline const ui::Style CountStyle =
    ui::Style().FontSize(12).Lines(1).Tabular().Shrink(0).Color(ui::Color(ui::Role::SecondaryText));
inline const ui::Style CountStrongStyle = ui::Style().Bold().Color(ui::Color(ui::Role::Accent));
// The icon cell of a sidebar row.
inline const ui::Style IconBoxStyle = ui::Style().Width(18).Height(18).CenterBoth().Shrink(0);
inline const ui::Style ChevronStyle = ui::Style().Width(12).Height(12).Color(ui::Color(ui::Role::SecondaryText));
// Icon-only tool buttons and the icon inside them.
inline const ui::Style ToolButtonStyle = ui::Style().Width(30).Height(28).CenterBoth().Radius(6).Hover(
    ui::Style().Background(ui::Color(ui::Role::Text, 7)));
inline const ui::Style ToolIconStyle = ui::Style().Width(16).Height(16).Color(ui::Color(ui::Role::Text, 75));

// ---- Choices.

// A drop-down select of options(), showing the first entry whose value
// equals value() (the first entry, without calling set, when none does; no
// selection when there are no entries). Every pick calls set with the
// entry's value, also a pick of the entry already shown. An options list
// equal to the last one (same length, same values and labels in order)
// leaves the select untouched. Returns the select.
template <class T>
ui::Element& Choice(ui::Getter<T> value, OptionsFn<T> options, std::function<void(const T&)> set) {
  // Vector equality is the rule: length, then value and label entry by entry.
  ui::Memo<std::vector<Option<T>>> opts(std::move(options));
  auto shown = [opts, value = std::move(value)]() -> std::string {
    const std::vector<Option<T>>& list = opts.Get();
    if (list.empty()) return {};
    const T v = value();
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].Value == v) return std::to_string(i);
    return "0";
  };
  auto labels = [opts] {
    std::vector<std::string> out;
    for (const Option<T>& o : opts.Get()) out.push_back(o.Label);
    return out;
  };
  return detail::choiceSelect(
      std::move(shown), std::move(labels), [opts] { return opts.Peek().size(); },
      [opts, set = std::move(set)](size_t i) {
        if (set) set(opts.Peek()[i].Value);
      });
}

// ---- Settings pages.

// A getter of v's text: a text gives a getter returning it, a getter of
// text is returned as it is, any other value is printed once ("{}" form).
template <class T>
ui::Getter<std::string> stringOf(T v) {
  if constexpr (std::is_invocable_r_v<std::string, T>) {
    return ui::Getter<std::string>(std::move(v));
  } else if constexpr (std::is_convertible_v<T, std::string>) {
    return [s = std::string(std::move(v))] { return s; };
  } else {
    return [s = fmt::format("{}", v)] { return s; };
  }
}

// One row of a settings page (element key key): the title, the note under it
// at 12 px in the secondary colour, then what control adds at the row's end.
// A fixed empty note adds no note line; a note getter's line (key "note")
// exists only while it returns text.
ui::Element& SettingsRow(std::string key, ui::Prop<std::string> title, ui::Prop<std::string> note,
                         const ui::Builder& control);

// A settings row whose control is a switch (key "switch") bound to value,
// named by the title and disabled while disabled holds. A toggle sets value
// and then calls onChange, when given.
ui::Element& SettingsSwitchRow(std::string key, ui::Prop<std::string> title, ui::Prop<std::string> note,
                               ui::Signal<bool> value, ui::Prop<bool> disabled,
                               std::function<void(bool)> onChange = {});

// A titled group of settings rows, keyed by its title: the title and note
// when not empty, then a bordered surface box (key "rows") holding the rows.
ui::Element& SettingsGroup(const std::string& title, const std::string& note, const ui::Builder& rows);

// A tinted notice row of a settings page: the icon in the tint, the text
// (key "text"), then what actions adds (required). The background is the
// tint at strength percent.
ui::Element& SettingsNotice(const ui::Svg& icon, ui::Prop<std::string> text, ui::ColorRef tint, int strength,
                            const ui::Builder& actions);

// ---- Notices, buttons and dialogs.

// A notice banner in the accent tint: icon and text (key "text") in a part
// that grows (key "body"), then, when actions is given, the actions (key
// "actions") at the end of the line, wrapping onto a line of their own on a
// narrow window. text may be fixed, a getter or a signal.
ui::Element& Banner(const ui::Svg& icon, ui::Prop<std::string> text, const ui::Builder& actions = {});

// An icon-only button without the standard button look; label is its
// accessible name and tooltip. For an action with a shortcut, pass
// Hint(label, keys) (keys.h). The caller adds the click handler.
ui::Element& ToolButton(std::string key, const ui::Svg& icon, ui::Prop<std::string> label);

// The small add button of a sidebar section header or a settings group.
ui::Element& SectionAddButton(ui::Prop<std::string> label, const ui::Svg& icon);

ui::TextElement& DialogTitle(ui::Prop<std::string> text);
// A row of buttons at the end, 8 px below the dialog's content.
ui::Element& DialogFooter(const ui::Builder& buttons);

// A form's error (key "error", in the danger colour, selectable to copy),
// present only while error() returns text.
void FormError(ui::Getter<std::string> error);

// A file name on one line, at most maxWidth wide; a longer name is cut in the
// middle so its start and its extension stay visible.
ui::TextElement& FileName(ui::Prop<std::string> name, float maxWidth);

// Makes a text show its full content as a tooltip while it is drawn cut.
inline ui::Element& FullTip(ui::Element& e) { return e.FullTip(); }

// Marks e while files are dragged over it: a light accent fill and a 2 px
// accent border, gone when they leave or are dropped. The caller makes e a
// drop target itself. Returns e.
ui::Element& showFileDrag(ui::Element& e);

}  // namespace ostrel::render
