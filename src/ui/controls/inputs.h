// Text inputs, text areas, the search field and date and time inputs, over
// Qt's editors. Each is bound to a signal: typing sets it (and calls onChange
// with the new text), and setting it from outside changes what is shown
// without calling onChange. Text is always plain.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "ui/controls/native.h"
#include "ui/controls/shortcuts.h"

namespace ostrel::ui {

struct InputOptions {
  Prop<std::string> placeholder;
  Prop<std::string> label;  // accessible name
  bool masked = false;      // passwords: shows bullets
  bool focusOnOpen = false; // takes the keyboard focus once built
  bool frameless = false;   // no field frame or background (subject lines)
  bool readOnly = false;
  std::function<void(const std::string&)> onChange;  // each edit by the user
  std::function<void(const std::string&)> onSubmit;  // Enter, with the current text
  // Once per edit by the user, with the text: on Enter or when the focus
  // leaves the field, whichever comes first; neither calls it again until the
  // next edit.
  std::function<void(const std::string&)> onCommit;
  // Sees keys first; returns true to consume one.
  std::function<bool(const KeyPress&)> onKey;
  // Two-way focus binding: true while the field has the focus; setting it
  // true moves the focus there, false takes it away.
  std::optional<Signal<bool>> focus;
};

// A one-line text input.
NativeElement& TextInput(Signal<std::string> text, InputOptions o = {}, const ui::Style& s = NoStyle());

struct AreaOptions {
  Prop<std::string> placeholder;
  Prop<std::string> label;
  int minLines = 3;  // the height follows the text between these
  int maxLines = 3;  // 0: no limit (grows with the text)
  bool readOnly = false;  // selectable and copyable, not editable
  bool monospace = false;
  std::function<void(const std::string&)> onChange;
  // Makes the area a target for dropped files (local paths), with the start
  // of its selection as the insertion point; text drops stay the editor's.
  std::function<void(const std::vector<std::string>& files, int at)> onDropFiles;
  std::optional<Signal<bool>> fileDragOver;  // true while files are dragged over it
};

// A multi-line plain-text area.
NativeElement& TextArea(Signal<std::string> text, AreaOptions o = {}, const ui::Style& s = NoStyle());

// The start of a text area's selection (the lesser of anchor and caret), in
// characters; 0 for other elements.
int SelectionStart(Element& area);

// A search field: a text input with a search look. Escape, when onKey leaves
// it, clears a non-empty text (calling onChange with "") or else gives up the
// focus.
NativeElement& SearchField(Signal<std::string> query, InputOptions o = {}, const ui::Style& s = NoStyle());

// A date input (with a calendar pop-up) bound to a time: shows its year,
// month and day in the time's own zone; a new date keeps the time of day and
// zone. A zero time shows today and a pick gives local midnight of the day.
NativeElement& DateInput(Signal<base::Time> value, const ui::Style& s = NoStyle());
// A time input (hours and minutes) bound to a time: a change keeps the date
// and zone and sets seconds to 0.
NativeElement& TimeInput(Signal<base::Time> value, const ui::Style& s = NoStyle());

// The Qt editor inside an input built here (tests type and read through it).
QWidget* EditorOf(Element& input);

}  // namespace ostrel::ui
