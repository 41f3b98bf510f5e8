// Accessibility roles and states of elements. Qt gives every QWidget the
// generic "client" role; these set what assistive technology announces.
#pragma once

#include <QAccessible>

#include "ui/element.h"

namespace ostrel::ui {

enum class AccessRole {
  None,  // Qt's default for a widget
  Button,
  ToggleButton,  // its checked state is announced as pressed
  CheckBox,
  Switch,  // announced as a check box: Qt has no switch role
  RadioButton,
  ComboBox,
  Tab,
  TabList,
  TabPanel,
  Group,
  Dialog,
  Alert,
  ProgressBar,
  Separator,
  List,
  ListItem,
  Link,
  StaticText,
};

// Sets the role announced for e.
Element& Role(Element& e, AccessRole role);
// Marks e selected (rows, tabs, segments) while selected() is true.
Element& SelectedState(Element& e, Getter<bool> selected);
// Marks e read-only while readOnly() is true. On a native editor (a text
// input, text area or the rich editor) the editor itself becomes read-only
// (selectable, not editable), as that is what accessibility reads there.
Element& ReadOnlyState(Element& e, Prop<bool> readOnly = true);

// What is announced for w: its role and the states set above (checked or
// pressed from Element::Checked, selected, read-only, disabled).
QAccessible::Role AccessibleRole(QWidget* w);
QAccessible::State AccessibleState(QWidget* w);

}  // namespace ostrel::ui
