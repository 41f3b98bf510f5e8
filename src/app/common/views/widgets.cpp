/*
 * Builds small pieces of screen by nesting builders: a function makes an element, fills it inside
 * the call, and in most cases returns it so that the caller can add a key, a handler or more
 * style. Builders that capture by reference run before the function returns, while closures kept
 * for later updates capture copies. Most styles are constants built on first use and shared by all
 * later calls, so a value that varies per call is applied to a derived style.
 */
#include "app/common/views/widgets.h"

#include <QPainter>
#include <QPointer>

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "ui/controls/buttons.h"
#include "ui/controls/choice.h"

namespace ostrel::render {

namespace detail {

// The option lists in the header are built at start, where no caller could handle an error, so a
// mismatch there stops the program at once.
void optionsMismatch(size_t values, size_t labels) {
  std::fprintf(stderr, "render: %zu option values but %zu labels\n", values, labels);
  std::abort();
}

// The select knows entries only by position: shown returns the position as text, or an empty
// string for no selection, and pick receives the position as a number. This lets Choice work with
// value types that have no text form.
ui::Element& choiceSelect(ui::Getter<std::string> shown, ui::Getter<std::vector<std::string>> labels,
                          std::function<size_t()> count, std::function<void(size_t)> pick) {
  // Entries are keyed by their position, so equal values never share a key.
  auto options = [labels = std::move(labels)] {
    std::vector<std::string> l = labels();
    std::vector<ui::SelectOption> out;
    out.reserve(l.size());
    for (size_t i = 0; i < l.size(); ++i) out.push_back({std::to_string(i), std::move(l[i])});
    return out;
  };
  return ui::Select(std::move(shown), std::move(options),
                    [count = std::move(count), pick = std::move(pick)](const std::string& key) {
                      size_t i = 0;
                      const char* end = key.data() + key.size();
                      auto [p, ec] = std::from_chars(key.data(), end, i);
                      // The whole key must be a number inside the current list, because pick
                      // indexes without a check. With two entries "1" passes, while "2", "1x" and
                      // an empty key are ignored. count is asked at the pick, as the list may have
                      // shrunk since it was shown.
                      if (key.empty() || ec != std::errc{} || p != end || i >= count()) return;
                      pick(i);
                    });
}

}  // namespace detail

OptionsFn<int64_t> AccountOptions(ui::Getter<std::vector<model::AccountChoice>> accounts) {
  return [accounts = std::move(accounts)] {
    // Choice shows the first entry when no value matches, so an account ID that has left the list
    // appears as all accounts, though the stored value is unchanged.
    std::vector<Option<int64_t>> out{{0, "Todas las cuentas"}};
    if (accounts)
      for (const model::AccountChoice& a : accounts()) out.push_back({a.ID, a.Email});
    return out;
  };
}

namespace {

const ui::Style& noteStyle() {
  static const ui::Style s = ui::Style().FontSize(12).Color(ui::Color(ui::Role::SecondaryText));
  return s;
}

}  // namespace

ui::Element& SettingsRow(std::string key, ui::Prop<std::string> title, ui::Prop<std::string> note,
                         const ui::Builder& control) {
  static const ui::Style row = ui::Style().Row().Gap(12).Center().Padding(10, 14).MinHeight(48);
  static const ui::Style texts = ui::Style().Column().Gap(2).Grow().MinWidth(0);
  ui::Element& e = ui::Row(row, [&] {
    ui::Column(texts, [&] {
      ui::Text(title).Key("title");
      // A fixed note is decided once, here. A reactive one can become empty or filled later, so
      // Show tests it again, and its closures hold copies of note because they outlive this call.
      if (note.Reactive()) {
        ui::Show([note] { return !note.Get().empty(); },
                 [note] { ui::Text([note] { return note.Get(); }, noteStyle()).Key("note"); });
      } else if (std::string fixed = note.Get(); !fixed.empty()) {
        ui::Text(std::move(fixed), noteStyle()).Key("note");
      }
    });
    if (control) control();
  });
  e.Key(std::move(key));
  return e;
}

ui::Element& SettingsSwitchRow(std::string key, ui::Prop<std::string> title, ui::Prop<std::string> note,
                               ui::Signal<bool> value, ui::Prop<bool> disabled,
                               std::function<void(bool)> onChange) {
  // title is copied rather than moved, because the builder below still uses it as the switch's
  // label.
  return SettingsRow(std::move(key), title, std::move(note), [&] {
    ui::Switch(value.Reader(), [value, onChange](bool on) {
      // Set before onChange, so a callback that reads the signal sees the new state.
      value.Set(on);
      if (onChange) onChange(on);
    })
        .Key("switch")
        .Label(title)
        .Disabled(disabled);
  });
}

ui::Element& SettingsGroup(const std::string& title, const std::string& note, const ui::Builder& rows) {
  static const ui::Style column = ui::Style().Column().Gap(6);
  static const ui::Style heading = ui::Style().FontSize(13).Bold();
  static const ui::Style box = ui::Style()
                                   .Column()
                                   .Radius(10)
                                   .Border(1, ui::Color(ui::Role::Border))
                                   .Background(ui::Color(ui::Role::Surface))
                                   .Clip();
  ui::Element& e = ui::Column(column, [&] {
    if (!title.empty()) ui::Text(title, heading).Key("title");
    if (!note.empty()) ui::Text(note, noteStyle()).Key("note");
    ui::Box(box, rows).Key("rows");
  });
  // The title is the key, so sibling groups with equal titles would share one.
  e.Key(title);
  return e;
}

ui::Element& SettingsNotice(const ui::Svg& icon, ui::Prop<std::string> text, ui::ColorRef tint, int strength,
                            const ui::Builder& actions) {
  static const ui::Style row = ui::Style().Row().Gap(12).Center().Padding(12, 14).Radius(10);
  // row is shared and const; Background gives a separate style, so one notice's tint does not
  // carry over to the next.
  return ui::Row(row.Background(tint.At(strength)), [&] {
    ui::Icon(icon, ui::Style().Size(18, 18).Shrink(0).Color(tint.At(100))).Key("icon");
    ui::Text(std::move(text), ui::Style().FontSize(13).Grow()).Key("text");
    // Called without a test, unlike the actions of Banner, so a builder must be given.
    actions();
  });
}

ui::Element& Banner(const ui::Svg& icon, ui::Prop<std::string> text, const ui::Builder& actions) {
  static const ui::Style banner = ui::Style()
                                      .Row()
                                      .Wrap()
                                      .Gap(10)
                                      .Center()
                                      .Padding(8, 12)
                                      .Radius(8)
                                      .Background(ui::Color(ui::Role::Accent, 10));
  // The basis of 180 decides when the actions wrap: with actions 120 wide and the gap of 10, the
  // line needs 310 inside the padding. Below that they move to their own line, and the body grows
  // to fill the first.
  static const ui::Style body = ui::Style().Row().Gap(10).Center().Grow().Basis(180).MinWidth(0);
  static const ui::Style iconStyle = ui::Style().Size(16, 16).Shrink(0).Color(ui::Color(ui::Role::Accent));
  static const ui::Style textStyle = ui::Style().FontSize(13).Grow().MinWidth(0);
  static const ui::Style actionsStyle = ui::Style().Row().Wrap().Gap(8).MinWidth(0).MarginLeft(ui::kAuto);
  return ui::Row(banner, [&] {
    ui::Row(body, [&] {
      ui::Icon(icon, iconStyle).Key("icon");
      ui::Text(std::move(text), textStyle).Key("text");
    }).Key("body");
    if (actions) ui::Row(actionsStyle, actions).Key("actions");
  });
}

ui::Element& ToolButton(std::string key, const ui::Svg& icon, ui::Prop<std::string> label) {
  ui::Element& e = ui::Clickable(ToolButtonStyle, [&] { ui::Icon(icon, ToolIconStyle).Key("icon"); }, {});
  e.Key(std::move(key));
  // Copied here and moved in the next call, so these two must keep their order.
  e.Label(label);
  e.Tooltip(std::move(label));
  return e;
}

ui::Element& SectionAddButton(ui::Prop<std::string> label, const ui::Svg& icon) {
  static const ui::Style button = ui::Style().Size(18, 18).Shrink(0).CenterBoth().Radius(4);
  static const ui::Style iconStyle = ui::Style().Size(13, 13).Color(ui::Color(ui::Role::SecondaryText));
  // The click handler is left empty and no key is set on the button; both are up to the caller.
  ui::Element& e = ui::Clickable(button, [&] { ui::Icon(icon, iconStyle).Key("icon"); }, {});
  e.Label(label);
  e.Tooltip(std::move(label));
  return e;
}

ui::TextElement& DialogTitle(ui::Prop<std::string> text) {
  static const ui::Style s = ui::Style().FontSize(17).Bold();
  return ui::Text(std::move(text), s);
}

ui::Element& DialogFooter(const ui::Builder& buttons) {
  static const ui::Style s = ui::Style().Row().Gap(8).Justify(ui::Justify::End).Padding(8, 0, 0, 0);
  return ui::Row(s, buttons);
}

void FormError(ui::Getter<std::string> error) {
  static const ui::Style s = ui::Style().FontSize(13).Color(ui::Color(ui::Role::Danger)).Selectable();
  // The closures run after this function has returned. They hold copies of error, and s needs no
  // capture because it is static.
  ui::Show([error] { return !error().empty(); }, [error] { ui::Text(error, s).Key("error"); });
}

ui::TextElement& FileName(ui::Prop<std::string> name, float maxWidth) {
  static const ui::Style s = ui::Style().FontSize(13).Lines(1).MiddleEllipsis().MinWidth(0);
  return ui::Text(std::move(name), s.MaxWidth(maxWidth));
}

ui::Element& showFileDrag(ui::Element& e) {
  ui::Signal<bool> over(false);
  e.OnFileDrag(over);
  e.PaintOver([over](ui::Painter& p) {
    // Peek, because painting only needs the current value; the effect below is what asks for a
    // repaint when it changes.
    if (!over.Peek()) return;
    const ui::ColorRef accent = ui::Color(ui::Role::Accent);
    QRectF box(p.box.x, p.box.y, p.box.w, p.box.h);
    p.p.fillRect(box, p.Color(accent.At(6)));
    // A 2 px line drawn wholly inside the box, square corners.
    QPen pen(p.Color(accent), 2);
    // Qt's default bevel join would cut the corners off.
    pen.setJoinStyle(Qt::MiterJoin);
    p.p.setPen(pen);
    p.p.setBrush(Qt::NoBrush);
    // The pen is centred on the rectangle's edge, 1 px to each side. For a 100 by 40 box the
    // rectangle is 98 by 38 at (1, 1), so the line's outer edge meets the box exactly.
    p.p.drawRect(box.adjusted(1, 1, -1, -1));
  });
  // The effect may run after the element is destroyed; QPointer is null by then and the repaint is
  // skipped.
  QPointer<ui::Element> target(&e);
  ui::Effect([target, over] {
    // Read only to subscribe: without it the effect would not run again, and the highlight would
    // not follow the drag.
    over.Get();
    if (target) target->Repaint();
  });
  return e;
}

}  // namespace ostrel::render
