#include "app/shell/dialogs.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/common/fixed.h"
#include "app/common/icons.h"
#include "app/shell/app.h"
#include "app/composer/composer.h"
#include "app/shell/views/dialogs.h"
#include "ui/controls/overlays.h"

namespace ostrel::app {

namespace {

constexpr std::chrono::milliseconds undoActionTime{8000};

bool offered(const std::string& field) {
  for (const Choice& c : filterFields)
    if (c.Value == field) return true;
  return false;
}

std::vector<render::Option<std::string>> fieldOptions() {
  std::vector<render::Option<std::string>> out;
  for (const Choice& c : filterFields) out.push_back({std::string(c.Value), std::string(c.Label)});
  return out;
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
  form->nextID = id;
  return form;
}

void addFilterRow(FilterFormState& form) {
  auto rows = form.rows.Peek();
  std::string field = rows.empty() ? "from" : rows.back().Field.Peek();
  rows.push_back(conditionRow(form.nextID++, "", std::move(field)));
  form.rows.Set(std::move(rows));
}

void removeFilterRow(FilterFormState& form, int id) {
  auto rows = form.rows.Peek();
  auto it = std::find_if(rows.begin(), rows.end(), [id](const auto& r) { return r.ID == id; });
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
  for (const auto& r : form.rows.Peek()) f.Conditions.push_back({r.Field.Peek(), r.Pattern.Peek()});
  return f;
}

// ---- App ----

void App::installDialogs() {
  seams.showToast = [this](const std::string& text) { showToast(text); };
  mounts.dialogs = [this] { buildDialogs(); };
}

void App::showToast(const std::string& text) {
  std::shared_ptr<ui::Notices> n = ui::CurrentNotices();
  if (!n) n = dialogs.notices.lock();
  if (!n && win && win->HasView()) {
    ui::Notice notice;
    notice.id = text;
    notice.title = text;
    win->Notices().Show(std::move(notice));
    return;
  }
  if (!n) {
    log->Print(text);
    return;
  }
  ui::Notice notice;
  notice.id = text;
  notice.title = text;
  n->Show(std::move(notice));
}

void App::buildDialogs() {
  std::shared_ptr<ui::Notices> notices = ui::CurrentNotices();
  dialogs.notices = notices;
  std::weak_ptr<ui::Notices> wn = notices;

  ui::Watch<std::shared_ptr<UndoSend>>([this] { return dialogs.undo.Get(); },
                                       [this, wn](const std::shared_ptr<UndoSend>& u) {
                                         auto n = wn.lock();
                                         if (!u || !n) return;
                                         ui::Notice notice;
                                         notice.id = "undo-" + std::to_string(u->id);
                                         notice.title = "Enviando…";
                                         auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                             u->until.Sub(core_->timings.Wall->Now()));
                                         // Past its time: the toolkit's default stay.
                                         notice.duration = left.count() > 0 ? left : std::chrono::milliseconds(0);
                                         notice.actionLabel = "Deshacer";
                                         notice.action = [this, u] {
                                           if (dialogs.restoreSend) dialogs.restoreSend(u);
                                         };
                                         n->Show(std::move(notice));
                                       });

  ui::Watch<std::shared_ptr<Undoable>>([this] { return dialogs.undoable.Get(); },
                                       [this, wn](const std::shared_ptr<Undoable>& u) {
                                         auto n = wn.lock();
                                         if (!u || u->what.empty() || !n) return;
                                         ui::Notice notice;
                                         notice.id = "undo-action";
                                         notice.title = u->what;
                                         notice.duration = undoActionTime;
                                         notice.actionLabel = "Deshacer";
                                         notice.action = [this, u] {
                                           if (dialogs.undoLast) dialogs.undoLast(u);
                                         };
                                         n->Show(std::move(notice));
                                       });

  ui::Show([this] { return !dialogs.inSettings.Get(); }, [this] { accountSetup->accountModals(); });

  render::MailModals(
      dialogs.filterOpen, dialogs.tagOpen, dialogs.outboxOpen, [this](ui::Element& d) { filterDialog(d); },
      [this](ui::Element& d) { tagDialog(d); }, [this](ui::Element& d) { outboxDialog(d); });
}

void App::openFilter(store::Filter f) {
  dialogs.filter = std::move(f);
  dialogs.filterOpen.Set(true);
}

void App::openTag(store::Tag t) {
  dialogs.tag = std::move(t);
  dialogs.tagOpen.Set(true);
}

void App::filterDialog(ui::Element& dialog) {
  dialog.Label("Filtro");
  // Each opening starts from the stored copy: an edit left by Cancel is gone.
  auto form = filterFormFrom(dialogs.filter);
  dialogs.filterForm = form;
  render::FilterForm<std::string> f;
  f.Name = form->name;
  f.MatchAll = form->matchAll;
  f.Fields = [] { return fieldOptions(); };
  f.Conditions = form->rows;
  f.CloseIcon = icon("x");
  f.Add = [form] { addFilterRow(*form); };
  f.Remove = [form](int id) { removeFilterRow(*form, id); };
  f.Save = [this, form] {
    store::Filter out = filterFromForm(*form, dialogs.filter);
    dialogs.filterOpen.Set(false);
    saveFilter(std::move(out));
  };
  f.Cancel = [this] { dialogs.filterOpen.Set(false); };
  render::FilterDialog(f);
}

void App::tagDialog(ui::Element& dialog) {
  dialog.Label("Etiqueta");
  ui::Signal<std::string> name(dialogs.tag.Name);
  ui::Signal<std::string> colour(dialogs.tag.Color);
  std::vector<std::string> colours(tagColors.begin(), tagColors.end());
  render::TagDialog(
      name, colour, std::move(colours), [this] { dialogs.tagOpen.Set(false); },
      [this, name, colour] {
        store::Tag t;
        t.ID = dialogs.tag.ID;
        t.Name = name.Peek();
        t.Color = colour.Peek();
        dialogs.tagOpen.Set(false);
        saveTag(std::move(t));
      });
}

void App::outboxDialog(ui::Element& dialog) {
  dialog.Label("Bandeja de salida");
  render::Outbox(
      [this] {
        std::vector<render::OutboxRow> rows;
        for (const model::OutboxDisplay& e : outbox.Get())
          rows.push_back({e.ID, e.Subject, e.Detail, e.Warning, e.Retry, e.Send, e.Cancel, e.Edit});
        return rows;
      },
      [this](int64_t id, render::OutboxAction a) { outboxAction(id, a); },
      [this] { dialogs.outboxOpen.Set(false); });
}

void App::outboxAction(int64_t id, uint8_t action) {
  // The row may have gone since it was drawn: act only on a listed entry.
  const auto& list = outbox.Peek();
  auto it = std::find_if(list.begin(), list.end(), [id](const auto& e) { return e.ID == id; });
  if (it == list.end()) return;
  switch (action) {
    case 0: retryOutbox(id, it->Status); break;
    case 1: sendOutbox(id); break;
    // Not yet claimed, a cancelled message becomes a draft: its text stays.
    case 2: it->Edit ? composers->outboxToDrafts(id, it->Status) : cancelOutbox(id, it->Status); break;
    case 3: composers->editOutbox(id, it->Status); break;
    default: break;
  }
}

}  // namespace ostrel::app
