// Buttons: the bare clickable element, standard, primary and icon buttons,
// toggle buttons, menu buttons and the split button. Every builder returns the
// outermost element, so the usual modifiers (Key, Tooltip, Label, Disabled,
// Style) apply. A button takes Tab focus and runs its click on Space or Enter;
// labels are plain text ("&" is shown as is).
#pragma once

#include <functional>
#include <string>

#include "ui/element.h"
#include "ui/menu.h"

class QMenu;

namespace ostrel::ui {

// A box that takes clicks (pointer, Space, Enter) and Tab focus, announced as a
// button; it has no look of its own (rows, chips, pills, swatches).
Element& Clickable(const ui::Style& s, const Builder& children, std::function<void()> onClick);

enum class ButtonKind { Standard, Primary, Danger };

// A labelled button with the toolkit's look: standard (surface with a border),
// primary (accent) or danger (danger colour).
Element& Button(Prop<std::string> label, std::function<void()> onClick, ButtonKind kind = ButtonKind::Standard,
                const ui::Style& s = NoStyle());
inline Element& PrimaryButton(Prop<std::string> label, std::function<void()> onClick,
                              const ui::Style& s = NoStyle()) {
  return Button(std::move(label), std::move(onClick), ButtonKind::Primary, s);
}

// An icon-only button: the icon is drawn in the text colour; label is its
// tooltip and accessible name.
Element& IconButton(const Svg& icon, Prop<std::string> label, std::function<void()> onClick,
                    const ui::Style& s = NoStyle());

// A button whose checked state (look and accessible pressed state) follows
// checked(); a click only calls onClick, which is expected to change what
// checked() reads.
Element& ToggleButton(Prop<std::string> label, Getter<bool> checked, std::function<void()> onClick,
                      const ui::Style& s = NoStyle());

// Takes e out of the focus chain: clicking it or its children leaves the
// keyboard focus where it is (editor toolbars).
Element& KeepFocus(Element& e);

// A click on e opens the menu that fill builds at that moment, below e; a
// secondary click opens the same menu. Returns e.
Element& OpensMenu(Element& e, std::function<void(Menu&)> fill);
// A standard button with a drop-down mark that opens its menu.
Element& MenuButton(Prop<std::string> label, std::function<void(Menu&)> fill, const ui::Style& s = NoStyle());

// Shows m below anchor as a Qt menu (deleted when it closes); returns it.
QMenu* PopupMenu(Element& anchor, const Menu& m);

// A button in two parts: the main part (key "main") runs onClick and is
// disabled alone while mainDisabled() is true; the arrow part (key "arrow")
// opens the menu built by menu on each click.
struct SplitButtonProps {
  Prop<std::string> label;
  std::function<void()> onClick;
  std::function<void(Menu&)> menu;
  Getter<bool> mainDisabled;           // empty: always enabled
  Prop<std::string> tooltip;           // of the main part
  Prop<std::string> arrowLabel = "Más opciones";  // tooltip and accessible name of the arrow
  bool primary = false;
};
Element& SplitButton(const SplitButtonProps& p, const ui::Style& s = NoStyle());

// The looks, shared so views can build variants.
struct ButtonLooks {
  ui::Style standard, primary, danger, icon, toggle, disabledVeil;
};
const ButtonLooks& Buttons();

}  // namespace ostrel::ui
