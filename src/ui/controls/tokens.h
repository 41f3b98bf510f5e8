// Fields that offer suggestions: the token field (addresses) and the
// autocomplete text field. Their suggestion lists are popovers that never
// take the focus from the text being typed. Up and Down move a highlight in
// the list, Enter takes the highlighted entry, Escape closes the list until
// the next edit, and a click takes an entry and keeps the focus in the field.
#pragma once

#include <string>
#include <vector>

#include "ui/controls/inputs.h"

namespace ostrel::ui {

struct TokenFieldProps {
  Signal<std::vector<std::string>> tokens;  // the field adds and removes entries itself
  Getter<std::vector<std::string>> suggestions;  // for the text typed so far
  Signal<std::string> query;                     // the text typed so far
  Prop<std::string> placeholder;
  Prop<std::string> label;  // accessible name of the input
};

// Chips for the tokens (keyed "token-<index>", each with a "remove" button)
// and an input (key "input"). Enter, Tab, "," or ";" turn the highlighted
// suggestion, else the trimmed text, into a token (an empty text or one
// already present adds nothing); Backspace in an empty input removes the
// last token. Suggestions are keyed "suggestion-<index>" in a popover keyed
// "suggestions".
Element& TokenField(TokenFieldProps p, const ui::Style& s = NoStyle());

struct AutocompleteProps {
  Signal<std::string> text;
  Getter<std::vector<std::string>> suggestions;
  InputOptions input;  // placeholder, label, onChange, onSubmit...
};

// A text input whose suggestions (popover keyed "suggestions", entries
// "suggestion-<index>") are shown while it has text and there are any.
// Taking one sets the text to it and calls onChange with it; Enter without a
// highlight calls onSubmit.
NativeElement& Autocomplete(AutocompleteProps p, const ui::Style& s = NoStyle());

}  // namespace ostrel::ui
