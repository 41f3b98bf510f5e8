// Toolbars and labelled-field forms.
#pragma once

#include "ui/element.h"

namespace ostrel::ui {

// A toolbar row: items centred vertically, not shrinking; dragging its free
// area moves the window.
Element& Toolbar(const ui::Style& s, const Builder& children);

// A form: a column of fields with a gap of 12.
Element& Form(const Builder& fields, const ui::Style& s = NoStyle());
// A labelled field: the label (key "label", 12 px, secondary text colour)
// over the content; the field's accessible name is the label.
Element& Field(Prop<std::string> label, const Builder& content, const ui::Style& s = NoStyle());

}  // namespace ostrel::ui
