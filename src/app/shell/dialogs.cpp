/*
 * Builds the dialogs' start state and turns a stored filter into an editable form and back.
 * filterFormFrom copies the values into signals, the row functions edit the list, and
 * filterFromForm reads it out again. The stored filter is not touched by editing.
 */
#include "app/shell/dialogs.h"

#include <algorithm>
#include <utility>

#include "app/common/fixed.h"

namespace ostrel::app {

namespace {

bool offered(const std::string& field) {
  for (const Choice& c : filterFields)
    if (c.Value == field) return true;
  return false;
}

render::FilterCondition<std::string> conditionRow(int id, std::string pattern, std::string field) {
  return {id, ui::Signal<std::string>(std::move(pattern)), ui::Signal<std::string>(std::move(field))};
}

}  // namespace

Dialogs newDialogs() {
  Dialogs d;
  d.undo = ui::Signal<std::shared_ptr<UndoSend>>(nullptr);
  d.undoable = ui::Signal<std::shared_ptr<Undoable>>(nullptr);
  d.accountOpen = ui::Signal<bool>(false);
  d.removeOpen = ui::Signal<bool>(false);
  d.inSettings = ui::Signal<bool>(false);
  d.filterOpen = ui::Signal<bool>(false);
  d.tagOpen = ui::Signal<bool>(false);
  d.outboxOpen = ui::Signal<bool>(false);
  // An empty filter gives the form a valid object before the first opening, so the pointer is not
  // null.
  d.filterForm = filterFormFrom(store::Filter{});
  return d;
}

std::shared_ptr<FilterFormState> filterFormFrom(const store::Filter& f) {
  auto form = std::make_shared<FilterFormState>();
  form->name = ui::Signal<std::string>(f.Name);
  form->matchAll = ui::Signal<bool>(f.MatchAll);
  std::vector<render::FilterCondition<std::string>> rows;
  int id = 1;
  for (const store::FilterCondition& c : f.Conditions) {
    std::string field = offered(c.Field) ? c.Field : "from";
    rows.push_back(conditionRow(id++, c.Pattern, std::move(field)));
  }
  form->rows = ui::Signal<std::vector<render::FilterCondition<std::string>>>(std::move(rows));
  // Continues after the last row: three conditions get IDs 1 to 3 and nextID 4. Removing row 3 and
  // adding another gives 4, so an ID is not reused within a form.
  form->nextID = id;
  return form;
}

void addFilterRow(FilterFormState& form) {
  // This is a copy of the list; Set publishes the change.
  auto rows = form.rows.Peek();
  std::string field = rows.empty() ? "from" : rows.back().Field.Peek();
  rows.push_back(conditionRow(form.nextID++, "", std::move(field)));
  form.rows.Set(std::move(rows));
}

void removeFilterRow(FilterFormState& form, int id) {
  auto rows = form.rows.Peek();
  auto it = std::find_if(rows.begin(), rows.end(), [id](const auto& r) { return r.ID == id; });
  // Returns before Set, so an unknown ID does not publish an unchanged list.
  if (it == rows.end()) return;
  rows.erase(it);
  form.rows.Set(std::move(rows));
}

store::Filter filterFromForm(const FilterFormState& form, const store::Filter& base) {
  store::Filter f;
  f.ID = base.ID;
  f.Sort = base.Sort;
  f.Name = form.name.Peek();
  f.MatchAll = form.matchAll.Peek();
  // Rows are taken in display order, including those with an empty pattern.
  for (const auto& r : form.rows.Peek()) f.Conditions.push_back({r.Field.Peek(), r.Pattern.Peek()});
  return f;
}

}  // namespace ostrel::app
