/*
 * Wraps the caller's children in boxes with a fixed base layout, then applies the caller's style
 * and adds what each kind needs, such as window dragging for a toolbar or an accessible name for a
 * field.
 */
#include "ui/controls/forms.h"

#include "ui/controls/access.h"
#include "ui/controls/split.h"

namespace ostrel::ui {

Element& Toolbar(const ui::Style& s, const Builder& children) {
  static const Style bar = Style().Row().Center().Shrink(0);
  Element& e = Box(bar, children);
  e.Style(s);
  DragsWindow(e);
  Role(e, AccessRole::Group);
  return e;
}

Element& Form(const Builder& fields, const ui::Style& s) {
  static const Style form = Style().Column().Gap(12);
  Element& e = Box(form, fields);
  e.Style(s);
  return e;
}

Element& Field(Prop<std::string> label, const Builder& content, const ui::Style& s) {
  static const Style field = Style().Column().Gap(4);
  static const Style caption = Style().FontSize(12).Weight(600).Color(Color(Role::SecondaryText)).Lines(1).Ellipsis();
  // The caption is built before content() runs, which puts it first in the column.
  Element& e = Box(field, [&] {
    Text(label, caption).Key("label");
    content();
  });
  e.Label(label);
  Role(e, AccessRole::Group);
  e.Style(s);
  return e;
}

}  // namespace ostrel::ui
