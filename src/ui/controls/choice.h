// Choice controls: switch, checkbox, select, segmented control and toggle
// group. Each shows the state its getter reads and reports a change through
// its callback; a click never changes the shown state by itself.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/element.h"

namespace ostrel::ui {

// A switch drawn as a track and a knob; Space, Enter or a click calls
// change(!on()). Announced as a check box with the checked state.
Element& Switch(Getter<bool> on, std::function<void(bool)> change, const ui::Style& s = NoStyle());

// A check box with a label (plain text); a click on the box or the label calls change(!on()).
Element& Checkbox(Prop<std::string> label, Getter<bool> on, std::function<void(bool)> change,
                  const ui::Style& s = NoStyle());

struct SelectOption {
  std::string key;    // what pick receives
  std::string label;  // shown, plain text
  bool operator==(const SelectOption&) const = default;
};

// A drop-down select showing the option whose key value() returns (the first
// one when none matches). pick runs on every choice, also of the entry already
// shown, so a "choose again" re-applies it. Options follow their getter.
Element& Select(Getter<std::string> value, Getter<std::vector<SelectOption>> options,
                std::function<void(const std::string&)> pick, const ui::Style& s = NoStyle());

// Chooses the entry at index i of a select (as a person would in its list).
void PickIndex(Element& select, int i);

struct Segment {
  std::string label;
  int value = 0;
};

// A row of segments bound to value: a click on a segment sets value to the
// segment's value; Left and Right move the choice. Segments are keyed
// "seg-<value>" and announced as radio buttons.
Element& Segmented(Signal<int> value, std::vector<Segment> segments, const ui::Style& s = NoStyle());

// A row grouping toggle buttons under an accessible name (editor toolbars).
Element& ToggleGroup(Prop<std::string> name, const Builder& children, const ui::Style& s = NoStyle());

}  // namespace ostrel::ui
