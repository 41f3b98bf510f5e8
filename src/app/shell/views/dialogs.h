// The main window's small modal dialogs (tag, folder, saved filter, outbox)
// and the mounting of the modal layers of the main window and the account
// dialog. Builders bind their inputs to the given signals and hand every
// action back; saving, validating beyond plain completeness and closing are
// the application's work. Every text from mail, servers or the user is plain.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/common/views/widgets.h"
#include "ui/controls/buttons.h"
#include "ui/controls/forms.h"
#include "ui/controls/inputs.h"
#include "ui/core/reactive.h"
#include "ui/element.h"

namespace ostrel::render {

// The content builder of a modal dialog, given the dialog's panel.
using DialogContent = std::function<void(ui::Element& dialog)>;

// Builds the tag dialog: name, colour swatches (keyed by their colour text)
// and the footer ("Guardar" needs a name that is not blank; Enter in the
// name saves as it would).
void TagDialog(ui::Signal<std::string> name, ui::Signal<std::string> colour, std::vector<std::string> colours,
               std::function<void()> cancel, std::function<void()> save);

// One message waiting in the outbox.
struct OutboxRow {
  int64_t ID = 0;
  std::string Subject;
  std::string Detail;
  std::string Warning;  // empty: none
  bool Retry = false;
  bool Send = false;
  bool Cancel = false;
  bool Edit = false;
  bool operator==(const OutboxRow&) const = default;
};

// 0 retry, 1 send now, 2 cancel, 3 edit.
using OutboxAction = uint8_t;

// Builds the outbox dialog; rows are keyed by their decimal ID, with the
// buttons "retry", "send" and "cancel".
void Outbox(ui::Getter<std::vector<OutboxRow>> rows, std::function<void(int64_t, OutboxAction)> act,
            std::function<void()> close);

// Mounts the filter, tag and outbox dialogs (keys "filter-dialog",
// "tag-dialog", "outbox-dialog"), each open while its signal is true.
void MailModals(ui::Signal<bool> filterOpen, ui::Signal<bool> tagOpen, ui::Signal<bool> outboxOpen,
                DialogContent filter, DialogContent tag, DialogContent outbox);

// Mounts the account dialog (key "account-dialog") and the confirmation
// before an account is deleted (key "delete-account").
void AccountModals(ui::Signal<bool> open, ui::Signal<bool> confirm, ui::Getter<std::string> address,
                   DialogContent content, std::function<void()> remove);

// Props of the folder dialog.
struct FolderView {
  std::string Title;
  ui::Getter<std::vector<Option<int64_t>>> Parents;
  ui::Signal<std::string> Name;
  ui::Getter<int64_t> Parent;
  std::function<void(int64_t)> SetParent;
  std::function<void()> Close;
  std::function<void()> Save;
};

// The folder dialog: name, parent and footer; Enter in the name saves while
// "Guardar" may.
void FolderDialog(const FolderView& v);

// One condition of a saved filter; ID is its row's key.
template <class F>
struct FilterCondition {
  int ID = 0;
  ui::Signal<std::string> Pattern;
  ui::Signal<F> Field;
  // By ID and the values shown; a row keeps the signals it was built with.
  bool operator==(const FilterCondition& o) const {
    return ID == o.ID && Pattern.Peek() == o.Pattern.Peek() && Field.Peek() == o.Field.Peek();
  }
};

// Props of the saved-filter dialog, generic over a condition's field type.
template <class F>
struct FilterForm {
  ui::Signal<std::string> Name;
  ui::Signal<bool> MatchAll;
  ui::Getter<std::vector<Option<F>>> Fields;
  ui::Signal<std::vector<FilterCondition<F>>> Conditions;
  ui::Svg CloseIcon;
  std::function<void()> Add;
  std::function<void()> Save;
  std::function<void()> Cancel;
  std::function<void(int)> Remove;
};

// The word before a condition: "Si" for the first, then "y" or "o".
std::string ConnectorWord(bool first, bool matchAll);
// True when text has something besides white space.
bool NotBlank(const std::string& text);

namespace detail {
// The dialog around the conditions: title, note, the name and match fields,
// conditions(), the add button and the footer. Enter in the name saves
// when canSave.
void filterDialog(ui::Signal<std::string> name, ui::Signal<bool> matchAll, ui::Getter<size_t> count,
                  const ui::Builder& conditions, std::function<void()> add, std::function<void()> cancel,
                  std::function<void()> save, ui::Getter<bool> canSave);
// One condition row around its field choice (key "cond-<id>"); Enter in its
// text saves the filter when canSave.
void filterConditionRow(int id, ui::Getter<std::string> word, const ui::Builder& field,
                        ui::Signal<std::string> pattern, const ui::Svg& closeIcon, std::function<void()> remove,
                        std::function<void()> save, ui::Getter<bool> canSave);
}  // namespace detail

// Builds the saved-filter dialog. Condition rows are keyed by ID, so adding
// or removing one keeps the others' inputs, text and focus.
template <class F>
void FilterDialog(const FilterForm<F>& f) {
  auto conds = f.Conditions;
  auto matchAll = f.MatchAll;
  auto name = f.Name;
  ui::Getter<bool> canSave = [conds, name] {
    if (!NotBlank(name.Get())) return false;
    for (const FilterCondition<F>& c : conds.Get())
      if (!NotBlank(c.Pattern.Get())) return false;
    return true;
  };
  auto fields = f.Fields;
  auto closeIcon = f.CloseIcon;
  auto remove = f.Remove;
  auto save = f.Save;
  detail::filterDialog(
      f.Name, f.MatchAll, [conds] { return conds.Get().size(); },
      [=] {
        ui::For<FilterCondition<F>, int>(
            conds, [](const FilterCondition<F>& c) { return c.ID; },
            [=](ui::Getter<FilterCondition<F>> item, ui::Getter<size_t>) {
              // The signals of a condition stay the same while its ID does.
              const FilterCondition<F> c = ui::Untrack([&] { return item(); });
              const int id = c.ID;
              auto word = [conds, matchAll, id] {
                const auto& list = conds.Get();
                return ConnectorWord(!list.empty() && list.front().ID == id, matchAll.Get());
              };
              auto field = c.Field;
              detail::filterConditionRow(
                  id, word,
                  [&] {
                    Choice<F>(field.Reader(), fields, [field](const F& v) { field.Set(v); })
                        .Key("field")
                        .Style(ui::Style().Width(140));
                  },
                  c.Pattern, closeIcon,
                  [remove, id] {
                    if (remove) remove(id);
                  },
                  save, canSave);
            });
      },
      f.Add, f.Cancel, f.Save, canSave);
}

}  // namespace ostrel::render
