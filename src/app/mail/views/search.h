// The search bar of the list pane: the field, the sender suggestions under
// it and, while a search is in force, its scope and result line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/model/search.h"
#include "ui/core/reactive.h"
#include "ui/element.h"

namespace ostrel::render {

struct SearchView {
  ui::Signal<std::string> Query;  // edited by the field
  ui::Signal<bool> Focus;         // bound both ways to the field's focus
  // Called once per build of the suggestions; the getter is read reactively.
  std::function<ui::Getter<std::vector<model::Sender>>()> Suggestions;
  ui::Signal<bool> ShowSuggest;  // the popover is open while true
  ui::Getter<bool> Searching;    // the scope row exists while true
  ui::Signal<int> Scope;         // 0 this folder, 1 all mail
  ui::Getter<int> Count;  // below 0 while not counted: the result line is empty
  ui::Getter<int64_t> Milliseconds;
  std::function<void()> Changed;    // may be absent
  std::function<void()> Submitted;  // may be absent
  std::function<void(const model::Sender&)> Choose;
  std::function<void(const model::Sender&)> Avatar;  // builds the row's avatar in place
};

// The bar, into the current parent. A failure of the suggestions shows
// nothing in their place; the field and the scope row keep working.
void Search(const SearchView& v);

// The popover's content: the heading and one row per sender, keyed by
// address; a click chooses the sender and gives the focus back to field.
// The row at active (↓/↑ in the field; Enter chooses it) is lit.
void searchSuggestions(ui::Getter<std::vector<model::Sender>> senders, const SearchView& v, ui::Element& field,
                       ui::Signal<int> active);

}  // namespace ostrel::render
