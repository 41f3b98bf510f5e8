// Thread and message actions with undo: archive, trash, junk, star and
// read state over the selection or given conversations, moves to a chosen
// folder, the undo of the last action and replies to the open message.
#include "app/mail/actions.h"

#include <algorithm>

#include "app/common/services.h"
#include "app/composer/composer.h"
#include "app/mail/mail_list.h"
#include "app/mail/selection.h"
#include "app/reader/reader.h"
#include "app/shell/dialogs.h"
#include "engine/undo.h"
#include "store/store.h"

namespace ostrel::app {

// Going down the rows, candidate follows the last conversation not acted on; once an acted row has
// been passed, the next such conversation ends the search. With rows 5, 7, 9, acting on 7 gives 9,
// and acting on 9 gives 7, the candidate left from above. If no acted row is listed, the last
// conversation comes back.
int64_t nextAfter(const std::vector<ListRow>& rows, const std::set<int64_t>& acted) {
  int64_t candidate = 0;
  bool passed = false;
  for (const ListRow& r : rows) {
    const RowKey& k = r.Key;
    // Rows without a conversation are passed over too, which keeps 0 free to mean that none was
    // found.
    if (!k.header.empty() || k.msg != 0 || k.thread == 0) continue;
    if (acted.count(k.thread)) {
      passed = true;
      continue;
    }
    candidate = k.thread;
    if (passed) break;
  }
  return candidate;
}

// The outer loop runs over the list, so its order decides the result, not that of threads; an ID
// given twice in threads gives its message twice.
std::vector<int64_t> latestOf(const std::vector<store::ThreadSummary>& shown, const std::vector<int64_t>& threads) {
  std::vector<int64_t> out;
  for (const auto& s : shown)
    for (int64_t t : threads)
      if (t == s.Latest.ThreadID) out.push_back(s.Latest.ID);
  return out;
}

bool anyUnread(const std::vector<store::ThreadSummary>& shown, const std::vector<int64_t>& threads) {
  return std::any_of(shown.begin(), shown.end(), [&](const store::ThreadSummary& s) {
    return s.Unread > 0 && std::find(threads.begin(), threads.end(), s.Latest.ThreadID) != threads.end();
  });
}

store::View actionView(const store::View& current, int scope) {
  // Scope 1 without a search text keeps the current view: the wider reach needs both conditions.
  if (scope == 1 && !current.Query.empty()) return store::View{};
  return current;
}

std::string movedText(int action) {
  switch (action) {
    case ActArchive: return "Archivado";
    case ActTrash: return "Movido a la papelera";
    case ActJunk: return "Marcado como no deseado";
    default: return "";
  }
}

// ---- The background half ----

std::vector<int64_t> ActionWork::messageIDs(const std::vector<int64_t>& threads, const store::View& view) const {
  auto [ids, err] = mail->MessageIDs(threads, view);
  // The failure ends here: callers get the ids that did come back and no error, so their move or
  // flag change goes on with those.
  if (err) core->log->Printf("resolve messages: %v", *err);
  return ids;
}

base::Status ActionWork::flagWithUndo(const std::vector<int64_t>& ids, std::string_view flag, bool on) const {
  auto undo = eng->SetFlagWithUndo(ids, flag, on);
  if (!undo) return base::Fail(undo.error());
  // An empty undo function counts as success and leaves the previous last undo in place.
  if (!*undo) return {};
  core->update([a = actions, fn = std::move(*undo)] {
    auto u = std::make_shared<Undoable>();
    u->run = fn;
    // Makes undoLast queue this undo behind earlier flag changes instead of running it as a move's
    // undo.
    u->flags = true;
    a->keepUndo(u);
  });
  return {};
}

// Every code but archive and junk ends in the engine's Delete, so callers must filter codes first;
// act and actOnMessages pass just the three moves.
base::Status ActionWork::move(const std::vector<int64_t>& ids, int action) const {
  base::Result<std::shared_ptr<engine::Undo>> undo = action == ActArchive ? eng->MoveToRole(ids, store::RoleArchive)
                                                     : action == ActJunk  ? eng->MoveToRole(ids, store::RoleJunk)
                                                                          : eng->Delete(ids);
  if (!undo) return base::Fail(undo.error());
  if (engine::Undo::Empty(*undo)) {
    // Deleted for good, or nothing needed moving: nothing to undo.
    core->update([a = actions] { a->notice("Eliminado"); });
    return {};
  }
  offerUndo(*undo, movedText(action));
  return {};
}

// Called from background work, so the record is built in the UI queue. Its run closure shares
// ownership of the handle, which keeps the engine's undo alive as long as the record is.
void ActionWork::offerUndo(std::shared_ptr<engine::Undo> handle, std::string what) const {
  core->update([a = actions, handle = std::move(handle), what = std::move(what)] {
    auto u = std::make_shared<Undoable>();
    u->what = what;
    u->run = [handle] { handle->Run(); };
    a->offerUndo(u);
  });
}

// ---- On the UI thread ----

MailActions::MailActions(Services& s, Reader& reader, MailList& list, Composers& composers)
    : s_(s), reader_(reader), list_(list), composers_(composers) {}

// The shared pointers keep the core, engine and mail data alive while work is queued; this goes in
// as a bare pointer, so the actions must outlive that work.
ActionWork MailActions::work() { return ActionWork{s_.core(), s_.eng, s_.mailQueries.mailData, this}; }

void MailActions::keepUndo(std::shared_ptr<Undoable> record) { lastUndo = std::move(record); }

void MailActions::offerUndo(std::shared_ptr<Undoable> record) {
  // Copied here before the next line moves it away. Both places then hold the same record, so its
  // done flag counts for the undo bar and the last undo together.
  lastUndo = record;
  s_.dialogs.undoable.Set(std::move(record));
}

void MailActions::notice(std::string text) { s_.toast(std::move(text)); }

void MailActions::actOnSelection(int action) {
  std::vector<int64_t> threads = ui::Untrack([&] { return list_.selectedThreads(); });
  // Both selections are read before anything acts: for a move, act calls advancePast, which clears
  // the selection, and the messages would be lost if read after it.
  std::vector<int64_t> messages = ui::Untrack([&] { return list_.selectedMessages(); });
  if (!threads.empty()) act(threads, action);
  list_.actOnMessages(std::move(messages), action);
}

void MailActions::act(const std::vector<int64_t>& threads, int action) {
  ThreadList& list = list_.list;
  const std::vector<store::ThreadSummary>& shown = list.threads.Peek();
  // Worked out from the list as it stands now, before any work is queued; only ActToggleRead uses
  // it.
  bool unread = anyUnread(shown, threads);
  ActionWork w = work();
  switch (action) {
    case ActArchive:
    case ActTrash:
    case ActJunk: {
      // Fixed now and captured by value, so that changing folder or search while the work waits
      // does not change which messages it resolves.
      store::View v = actionView(s_.view.Peek(), list_.search.scope.Peek());
      // Must come before the rows are hidden, since nextAfter finds its place by the acted rows
      // still in the list.
      advancePast(threads);
      bool trash = action == ActTrash;
      // Hidden at once; the rows come back if the move fails.
      if (trash) list.markDeleting(threads, 1);
      s_.run("Mover", s_.mutate([w, threads, v, action, trash]() -> base::Status {
               base::Status s = w.move(w.messageIDs(threads, v), action);
               // Posted whether the move succeeded or failed, so that the +1 above is matched by a
               // -1; returning early on an error would leave the conversations hidden.
               if (trash)
                 w.core->update([a = w.actions, threads] { a->list_.list.markDeleting(threads, -1); });
               return s;
             }));
      return;
    }
    case ActStar:
      // The latest messages are picked here from the shown list; the view passed along matters
      // only when that gives no ids.
      flagThreads("Destacar", threads, latestOf(shown, threads), actionView(s_.view.Peek(), list_.search.scope.Peek()),
                  "flagged", true);
      return;
    case ActUnstar:
      // Every copy, in every folder.
      flagThreads("Destacar", threads, {}, store::View{}, "flagged", false);
      return;
    case ActToggleRead:
    case ActMarkRead:
    case ActMarkUnread: {
      // Toggling with unread mail among the acted conversations gives on = true and marks all as
      // read; with none unread it gives false, as ActMarkUnread does.
      bool on = action == ActMarkRead || (action == ActToggleRead && unread);
      flagThreads("Marcar", threads, {}, store::View{}, "seen", on);
      return;
    }
    default:
      return;
  }
}

void MailActions::flagThreads(std::string label, std::vector<int64_t> threads, std::vector<int64_t> ids,
                              store::View v, std::string flag, bool on) {
  ActionWork w = work();
  auto flagging = s_.mutate([w, threads = std::move(threads), ids = std::move(ids), v = std::move(v),
                             flag = std::move(flag), on]() mutable -> base::Status {
    // Empty ids are the signal to resolve the conversations, done inside the work so that the
    // store is not read on the UI thread.
    if (ids.empty()) ids = w.messageIDs(threads, v);
    return w.flagWithUndo(ids, flag, on);
  });
  // In order, because two quick changes of one flag, on and then off, must end with the later one.
  s_.runInOrder(std::move(label), std::move(flagging));
}

void MailActions::advancePast(const std::vector<int64_t>& threads) {
  ThreadList& list = list_.list;
  // Found before the batch, while the list is untouched; the batch then lets observers see the new
  // selection, lead and closed reader as one change.
  int64_t next = nextAfter(list.rows.Peek(), std::set<int64_t>(threads.begin(), threads.end()));
  ui::Batch([&] {
    list.selection.Clear();
    list.lead.Set(RowKey{});
    reader_.close();
    // With 0 the selection stays empty and the lead stays on the blank key set above.
    if (next != 0) {
      list.selection.Add(threadKey(next));
      list.lead.Set(threadKey(next));
    }
  });
}

void MailActions::moveToFolder(const std::vector<int64_t>& threads, int64_t folderID, const std::string& label) {
  store::View v = actionView(s_.view.Peek(), list_.search.scope.Peek());
  // Checked first against what the list shows, so that a refused move
  // leaves the selection alone; the run checks the stored messages again.
  std::vector<int64_t> accounts;
  for (const auto& s : list_.list.threads.Peek())
    if (std::find(threads.begin(), threads.end(), s.Latest.ThreadID) != threads.end())
      accounts.push_back(s.Latest.AccountID);
  auto [dest, known] = s_.folder(folderID);
  // A folder not known here is not refused yet: the work looks it up in the store and fails there
  // if it cannot be read.
  if (known && !sameAccount(accounts, dest.AccountID)) {
    // The refusal runs as work that just fails, so it is reported under the same label as a failed
    // move.
    s_.run("Mover", [] { return base::Status(base::Fail(base::Error(kOtherAccount))); });
    return;
  }
  advancePast(threads);
  ActionWork w = work();
  s_.run("Mover", s_.mutate([w, threads, v, folderID, label]() -> base::Status {
        std::vector<int64_t> ids = w.messageIDs(threads, v);
        auto f = w.core->store->Folder(folderID);
        if (!f) return base::Fail(f.error());
        auto msgs = w.core->store->Messages(ids);
        if (!msgs) return base::Fail(msgs.error());
        // Conversations missing from the list added no account to the first check, so the owners
        // of the stored messages are compared again, before the engine's Move.
        std::vector<int64_t> owners;
        for (const auto& m : *msgs) owners.push_back(m.AccountID);
        if (!sameAccount(owners, f->AccountID)) return base::Fail(base::Error(kOtherAccount));
        auto undo = w.eng->Move(ids, folderID);
        if (!undo) return base::Fail(undo.error());
        // Nothing was moved: success without a notice, and the last undo stays as it was.
        if (engine::Undo::Empty(*undo)) return {};
        w.offerUndo(*undo, "Movido a " + label);
        return {};
      }));
}

void MailActions::undoLast(std::shared_ptr<Undoable> record) {
  if (!record) record = lastUndo;
  if (!record || record->done) return;
  // Set before the work is queued, so a second request for the same record, from the bar or a
  // shortcut, stops at the check above.
  record->done = true;
  // Undoing an older record leaves the newest one available.
  if (record == lastUndo) lastUndo.reset();
  auto undoing = s_.mutate([fn = record->run]() -> base::Status {
    if (fn) fn();
    return {};
  });
  // A flag's undo must not overtake flag changes asked before it.
  if (record->flags)
    s_.runInOrder("Deshacer", std::move(undoing));
  else
    s_.run("Deshacer", std::move(undoing));
  s_.toast("Deshecho");
}

void MailActions::replyToOpen(int kind) {
  if (ui::Untrack([&] { return list_.selectionCount(); }) > 1 || reader_.thread.Peek() == 0) return;
  auto [m, ok] = reader_.activeMessage();
  if (ok) replyWith(kind, m);
}

void MailActions::replyWith(int kind, const store::Message& m) {
  // Checked before the cast, so that ComposeKind only receives 1 to 3; 0 or 4 does nothing.
  if (kind < 1 || kind > 3) return;
  composers_.composeWith(static_cast<ComposeKind>(kind), nullptr, m);
}

}  // namespace ostrel::app
