/*
 * Builds the commands for a multiple selection, either as captioned buttons or as icon tool
 * buttons; SelectionActions picks the form from v.Toolbar. Both forms draw on the same label,
 * tooltip and disabled getters, so they describe the selection alike and follow it as it changes.
 * SelectionPanel only lays out an icon, a text and the actions builder it is handed.
 */
#include "app/mail/views/selection.h"

#include <string>
#include <utility>

#include "app/common/views/widgets.h"
#include "app/mail/views/toolbar.h"
#include "app/shell/views/keys.h"
#include "ui/controls/buttons.h"

namespace ostrel::render {

namespace {

// A getter that was not given counts as false, so callers can pass the view's fields unchecked.
bool read(const ui::Getter<bool>& g) { return g && g(); }
std::string text(const ui::Getter<std::string>& g) { return g ? g() : std::string(); }

// Why the move control is disabled, or its tooltip when it is not.
ui::Getter<std::string> moveTip(const SelectionView& v) {
  // The getters are copied because the closure runs after this call, when v may be gone. Messages
  // is tested first: a selection that holds a single message and spans two accounts gets the
  // reason about whole conversations.
  return [messages = v.Messages, same = v.SameAccount, what = v.Text, toolbar = v.Toolbar]() -> std::string {
    if (read(messages)) return "Para mover a una carpeta, elige conversaciones enteras";
    if (!read(same)) return "Selecciona conversaciones de una misma cuenta para moverlas a una carpeta";
    return toolbar ? "Mover a… · " + text(what) : "Mover a…";
  };
}

// Must match the first two branches of moveTip, or a disabled control would show no reason. An
// absent SameAccount reads as false and so disables moving.
ui::Getter<bool> moveDisabled(const SelectionView& v) {
  return [messages = v.Messages, same = v.SameAccount] { return read(messages) || !read(same); };
}

// Names what a click will do, not the present state: unread items give "Marcar como leído".
ui::Getter<std::string> readLabel(ui::Getter<bool> unread) {
  return
      [unread = std::move(unread)] { return std::string(read(unread) ? "Marcar como leído" : "Marcar como no leído"); };
}

ui::Getter<std::string> starLabel(ui::Getter<bool> unstarred) {
  return [unstarred = std::move(unstarred)] { return std::string(read(unstarred) ? "Destacar" : "Quitar destacado"); };
}

// Read and star are one button each, whose caption changes through a getter. Junk is offered in
// the toolbar form only.
void panel(const SelectionView& v) {
  onClickIf(ui::Button("Archivar", {}), v.Archive).Key("archive").Tooltip(Hint("Archivar", KeyArchive));
  ui::Element& move = ui::Button("Mover a…", {});
  ui::OpensMenu(move, v.MoveMenu).Key("move").Tooltip(moveTip(v)).Disabled(moveDisabled(v));
  ui::Getter<std::string> readText = readLabel(v.Unread);
  onClickIf(ui::Button(readText, {}), v.Read).Key("read").Tooltip(readText);
  ui::Getter<std::string> starText = starLabel(v.Unstarred);
  // Computed inside the lambda so that the tooltip changes together with the caption.
  onClickIf(ui::Button(starText, {}), v.Star).Key("star").Tooltip([starText] { return Hint(starText(), KeyStar); });
  onClickIf(ui::Button("Eliminar", {}), v.Delete).Key("delete").Tooltip(Hint("Eliminar", KeyDelete));
}

// "%s · %s%s": the label, the selection's text and the hint.
ui::Getter<std::string> toolTip(ui::Prop<std::string> label, ui::Getter<std::string> what, Keys keys) {
  return [label = std::move(label), what = std::move(what), keys] {
    return label.Get() + " · " + text(what) + Hint("", keys);
  };
}

void toolbar(const SelectionView& v) {
  onClickIf(ToolButton("archive", v.ArchiveIcon, toolTip("Archivar", v.Text, KeyArchive)), v.Archive);
  ui::Element& move = ToolButton("move", v.MoveIcon, moveTip(v));
  // The label keeps naming the command and the selection while the tooltip may instead say why
  // moving is disabled.
  move.Label(toolTip("Mover a…", v.Text, {}));
  ui::OpensMenu(move, v.MoveMenu).Disabled(moveDisabled(v));
  // The icon differs between the two states, so two buttons take turns here. They share the key
  // "read" and the v.Read callback.
  ui::Show([unread = v.Unread] { return read(unread); },
           [v] { onClickIf(ToolButton("read", v.ReadIcon, toolTip("Marcar como leído", v.Text, {})), v.Read); },
           [v] { onClickIf(ToolButton("read", v.UnreadIcon, toolTip("Marcar como no leído", v.Text, {})), v.Read); });
  onClickIf(ToolButton("star", v.StarIcon, toolTip(starLabel(v.Unstarred), v.Text, KeyStar)), v.Star);
  onClickIf(ToolButton("delete", v.DeleteIcon, toolTip("Eliminar", v.Text, KeyDelete)), v.Delete);
  onClickIf(ToolButton("junk", v.JunkIcon, toolTip("No deseado", v.Text, {})), v.Junk);
}

}  // namespace

// The parameter text hides the helper of that name in here. The content lambdas refer to this
// call's parameters, so they have to run before it returns.
ui::Element& SelectionPanel(const ui::Svg& icon, ui::Getter<std::string> text, const ui::Builder& actions) {
  static const ui::Style column = ui::Style().Column().FullSize().CenterBoth().Padding(24).Gap(20);
  static const ui::Style iconStyle = ui::Style().Size(42, 42).Shrink(0).Color(ui::Color(ui::Role::SecondaryText));
  static const ui::Style textStyle = ui::Style().FontSize(20).Bold().Lines(2).MinWidth(0).MaxWidth(ui::Pct(100));
  static const ui::Style buttons = ui::Style().Column().Gap(8);
  return ui::Box(column,
                 [&] {
                   ui::Icon(icon, iconStyle).Key("icon");
                   ui::Text(std::move(text), textStyle).Key("text");
                   ui::Box(buttons, [&] {
                     if (actions) actions();
                   }).Key("actions");
                 })
      .Key("selection");
}

void SelectionActions(const SelectionView& v) {
  if (v.Toolbar) {
    toolbar(v);
  } else {
    panel(v);
  }
}

}  // namespace ostrel::render
