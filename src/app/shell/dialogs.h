// The main window's dialog layer: the undo bars (of a send waiting to go out
// and of the last undoable mail action), short notices, the account dialog
// with the removal confirmation, and the filter, tag and outbox dialogs.
// The view shell draws them; this holds their state and actions. UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/views/widgets.h"
#include "app/shell/views/dialogs.h"
#include "base/time.h"
#include "store/records.h"
#include "ui/controls/overlays.h"
#include "ui/core/reactive.h"

namespace ostrel::app {

struct Composer;

// A message sent at once, during its undo period. Written by the composer's
// send; the undo notice lives until `until`.
struct UndoSend {
  int64_t id = 0;                 // the outbox entry
  std::shared_ptr<Composer> cmp;  // reopened by an undo
  base::Time until;               // the entry's send time
  bool taking = false;            // an undo is under way: a second one does nothing
};

// The last mail action that can be undone. Written by the mail actions.
struct Undoable {
  std::string what;          // the undo bar's title; empty for flag changes (no bar)
  std::function<void()> run; // undoes the action (on a background thread)
  bool done = false;         // set once its undo started; never cleared
  bool flags = false;        // a flag change: undone in the flag changes' order
};

// The colours offered for tags, in this order; a new tag takes the entry at
// the number of tags modulo 8.
inline constexpr std::array<std::string_view, 8> tagColors = {"#e8505b", "#f2994a", "#d9a514", "#27ae60",
                                                              "#2f80ed", "#9b51e0", "#d6409f", "#16a3a3"};

// The filter dialog's form, built afresh from `Dialogs::filter` at each opening.
struct FilterFormState {
  ui::Signal<std::string> name;
  ui::Signal<bool> matchAll;
  ui::Signal<std::vector<render::FilterCondition<std::string>>> rows;
  int nextID = 1;
};

struct Dialogs {
  // Set by the composer after an immediate send: shows the undo-send bar.
  ui::Signal<std::shared_ptr<UndoSend>> undo;
  // Set by the mail actions: shows the undo bar (id "undo-action") for a
  // record with a `what`; a newer one replaces the bar.
  ui::Signal<std::shared_ptr<Undoable>> undoable;
  ui::Signal<bool> accountOpen;
  ui::Signal<bool> removeOpen;
  store::Account confirmRemove;
  // The account dialog and the confirmation show in the settings window.
  ui::Signal<bool> inSettings;
  ui::Signal<bool> filterOpen;
  store::Filter filter;  // a private copy; ID 0 for a new one
  ui::Signal<bool> tagOpen;
  store::Tag tag;  // ID 0 for a new one
  ui::Signal<bool> outboxOpen;

  // The open filter dialog's form (rebuilt at each opening).
  std::shared_ptr<FilterFormState> filterForm;
  // The main window's notices, taken when the layer is built.
  std::weak_ptr<ui::Notices> notices;
};

// The record with its signals at their start values (all closed, empty).
Dialogs newDialogs();

// Copies a filter for the dialog: a condition whose field the dialog does
// not offer opens on "from"; rows get IDs 1, 2, 3 … in order.
std::shared_ptr<FilterFormState> filterFormFrom(const store::Filter& f);
// Appends a row with the next ID, an empty pattern and the last row's field
// ("from" when there is none).
void addFilterRow(FilterFormState& form);
// Drops the row with this ID; an unknown ID changes nothing.
void removeFilterRow(FilterFormState& form, int id);
// The filter the form stands for: ID and sort of base, the form's values.
store::Filter filterFromForm(const FilterFormState& form, const store::Filter& base);

}  // namespace ostrel::app
