/*
 * Puts the main window's dialogs and short notices on screen, all driven by the shared record
 * s_.dialogs. build() sets up watchers on that record's undo signals and hands its open flags to
 * the modal views. openFilter and openTag store a copy of what is to be edited and then raise a
 * flag, and the matching builder reads that copy when it runs. Edits live in the dialog's own
 * state until Save passes a finished record to the mail operations. Outbox buttons go through
 * outboxAction, which looks the entry up again before a command is sent.
 */
#include "app/shell/main_dialogs.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/accounts/account_setup.h"
#include "app/common/fixed.h"
#include "app/common/icons.h"
#include "app/common/services.h"
#include "app/composer/composer.h"
#include "app/mail/actions.h"
#include "app/mail/mail_ops.h"
#include "app/shell/dialogs.h"
#include "app/shell/views/dialogs.h"
#include "ui/controls/overlays.h"

namespace ostrel::app {

namespace {

// How long the undo bar of a mail action stays. A delayed send does not use it: its bar follows
// the send's own deadline.
constexpr std::chrono::milliseconds undoActionTime{8000};

// Copies value and label into owned strings, in the order of filterFields, which is the order the
// view receives.
std::vector<render::Option<std::string>> fieldOptions() {
  std::vector<render::Option<std::string>> out;
  for (const Choice& c : filterFields) out.push_back({std::string(c.Value), std::string(c.Label)});
  return out;
}

}  // namespace

// The features are kept as references and the callbacks made below capture this, so both must
// outlive the window's content.
MainDialogs::MainDialogs(Services& s, AccountSetup& accounts, MailOps& ops, Composers& composers,
                         MailActions& actions)
    : s_(s), accounts_(accounts), ops_(ops), composers_(composers), actions_(actions) {}

// Tries three places in turn: the notices of the window being built, those build() stored in the
// dialogs record, and the main window's own once it has a view. With none of them the text goes to
// the log, so a message raised very early still leaves a trace.
void MainDialogs::showToast(const std::string& text) {
  std::shared_ptr<ui::Notices> n = ui::CurrentNotices();
  if (!n) n = s_.dialogs.notices.lock();
  if (!n && s_.win && s_.win->HasView()) {
    ui::Notice notice;
    // The text doubles as the id, which is what makes a repeated message one notice.
    notice.id = text;
    notice.title = text;
    s_.win->Notices().Show(std::move(notice));
    return;
  }
  if (!n) {
    s_.log->Print(text);
    return;
  }
  ui::Notice notice;
  notice.id = text;
  notice.title = text;
  n->Show(std::move(notice));
}

// The current notices are taken here because the watchers fire later, when another window or none
// may be the one being built. They are held weakly, so a callback that outlasts the window finds
// nothing and returns instead of keeping the notices alive.
void MainDialogs::build() {
  std::shared_ptr<ui::Notices> notices = ui::CurrentNotices();
  s_.dialogs.notices = notices;
  std::weak_ptr<ui::Notices> wn = notices;

  ui::Watch<std::shared_ptr<UndoSend>>([this] { return s_.dialogs.undo.Get(); },
                                       [this, wn](const std::shared_ptr<UndoSend>& u) {
                                         auto n = wn.lock();
                                         // The signal is empty while no send can be undone, so a
                                         // change to null shows nothing.
                                         if (!u || !n) return;
                                         ui::Notice notice;
                                         // The send's id is part of the notice id, so two messages
                                         // sent in quick succession get a bar apiece.
                                         notice.id = "undo-" + std::to_string(u->id);
                                         notice.title = "Enviando…";
                                         // The bar stays for what is left of the delay, not for a
                                         // fixed time: a deadline 4.2 seconds ahead gives 4200 ms,
                                         // one that passed 300 ms ago gives 0.
                                         auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                             u->until.Sub(s_.core()->timings.Wall->Now()));
                                         // Past its time: the toolkit's default stay.
                                         notice.duration = left.count() > 0 ? left : std::chrono::milliseconds(0);
                                         notice.actionLabel = "Deshacer";
                                         // Holds u itself, so the button restores the send this
                                         // bar was shown for even if the signal has moved on to a
                                         // later one.
                                         notice.action = [this, u] {
                                           composers_.restoreSend(u, [this](ComposeKind k, ComposerPtr c) {
                                             composers_.openComposer(k, std::move(c));
                                           });
                                         };
                                         n->Show(std::move(notice));
                                       });

  ui::Watch<std::shared_ptr<Undoable>>([this] { return s_.dialogs.undoable.Get(); },
                                       [this, wn](const std::shared_ptr<Undoable>& u) {
                                         auto n = wn.lock();
                                         // A record without a description has nothing to put in
                                         // the title, so it gets no bar.
                                         if (!u || u->what.empty() || !n) return;
                                         ui::Notice notice;
                                         // One fixed id, unlike the sends: these actions share a
                                         // single bar.
                                         notice.id = "undo-action";
                                         notice.title = u->what;
                                         notice.duration = undoActionTime;
                                         notice.actionLabel = "Deshacer";
                                         notice.action = [this, u] { actions_.undoLast(u); };
                                         n->Show(std::move(notice));
                                       });

  ui::Show([this] { return !s_.dialogs.inSettings.Get(); }, [this] { accounts_.accountModals(); });

  render::MailModals(
      s_.dialogs.filterOpen, s_.dialogs.tagOpen, s_.dialogs.outboxOpen, [this](ui::Element& d) { filterDialog(d); },
      [this](ui::Element& d) { tagDialog(d); }, [this](ui::Element& d) { outboxDialog(d); });
}

void MainDialogs::openFilter(store::Filter f) {
  // The copy is stored before the flag is raised, because the flag is what gets the dialog built
  // and filterDialog reads the copy at once. The other way round it could open on the previous
  // filter.
  s_.dialogs.filter = std::move(f);
  s_.dialogs.filterOpen.Set(true);
}

void MainDialogs::openTag(store::Tag t) {
  // Same order as in openFilter: first the tag, then the flag.
  s_.dialogs.tag = std::move(t);
  s_.dialogs.tagOpen.Set(true);
}

void MainDialogs::filterDialog(ui::Element& dialog) {
  dialog.Label("Filtro");
  // Each opening starts from the stored copy: an edit left by Cancel is gone.
  auto form = filterFormFrom(s_.dialogs.filter);
  // The record, the view and the callbacks below share this one form, so a row added or a name
  // typed is seen by Save.
  s_.dialogs.filterForm = form;
  render::FilterForm<std::string> f;
  f.Name = form->name;
  f.MatchAll = form->matchAll;
  f.Fields = [] { return fieldOptions(); };
  f.Conditions = form->rows;
  f.CloseIcon = icon("x");
  f.Add = [form] { addFilterRow(*form); };
  f.Remove = [form](int id) { removeFilterRow(*form, id); };
  f.Save = [this, form] {
    // The result is worked out from the form and the stored copy before the flag drops and the
    // dialog goes away. It is a local value, so the save no longer depends on either.
    store::Filter out = filterFromForm(*form, s_.dialogs.filter);
    s_.dialogs.filterOpen.Set(false);
    ops_.saveFilter(std::move(out));
  };
  f.Cancel = [this] { s_.dialogs.filterOpen.Set(false); };
  render::FilterDialog(f);
}

void MainDialogs::tagDialog(ui::Element& dialog) {
  dialog.Label("Etiqueta");
  // Both signals start from the stored tag and are the dialog's own. Cancel therefore just closes:
  // s_.dialogs.tag was never written to.
  ui::Signal<std::string> name(s_.dialogs.tag.Name);
  ui::Signal<std::string> colour(s_.dialogs.tag.Color);
  std::vector<std::string> colours(tagColors.begin(), tagColors.end());
  render::TagDialog(
      name, colour, std::move(colours), [this] { s_.dialogs.tagOpen.Set(false); },
      [this, name, colour] {
        // The ID comes from the stored tag and the rest from the signals, read while the dialog is
        // still open. ID 0 passes through unchanged and marks a new tag.
        store::Tag t;
        t.ID = s_.dialogs.tag.ID;
        t.Name = name.Peek();
        t.Color = colour.Peek();
        s_.dialogs.tagOpen.Set(false);
        ops_.saveTag(std::move(t));
      });
}

void MainDialogs::outboxDialog(ui::Element& dialog) {
  dialog.Label("Bandeja de salida");
  render::Outbox(
      [this] {
        std::vector<render::OutboxRow> rows;
        // Reading with Get makes the open dialog follow the outbox as entries come and go. The row
        // is filled by position, so this order has to match the members of OutboxRow.
        for (const model::OutboxDisplay& e : s_.outbox.Get())
          rows.push_back({e.ID, e.Subject, e.Detail, e.Warning, e.Retry, e.Send, e.Cancel, e.Edit});
        return rows;
      },
      [this](int64_t id, render::OutboxAction a) { outboxAction(id, a); },
      [this] { s_.dialogs.outboxOpen.Set(false); });
}

void MainDialogs::outboxAction(int64_t id, uint8_t action) {
  // The row may have gone since it was drawn: act only on a listed entry.
  const auto& list = s_.outbox.Peek();
  // The entry found here also supplies the status sent with a command, so that is the status at
  // the click and not the one drawn.
  auto it = std::find_if(list.begin(), list.end(), [id](const auto& e) { return e.ID == id; });
  if (it == list.end()) return;
  // For action 2 the entry's Edit flag decides: true moves the message to the drafts, false
  // cancels it outright. Numbers other than 0 to 3 do nothing.
  switch (action) {
    case 0: ops_.retryOutbox(id, it->Status); break;
    case 1: ops_.sendOutbox(id); break;
    // Not yet claimed, a cancelled message becomes a draft: its text stays.
    case 2: it->Edit ? composers_.outboxToDrafts(id, it->Status) : ops_.cancelOutbox(id, it->Status); break;
    case 3: composers_.editOutbox(id, it->Status); break;
    default: break;
  }
}

}  // namespace ostrel::app
