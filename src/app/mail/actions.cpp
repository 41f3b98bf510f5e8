// Thread and message actions with undo: archive, trash, junk, star and
// read state over the selection or given conversations, moves to a chosen
// folder, the undo of the last action and replies to the open message.
#include "app/mail/actions.h"

#include <algorithm>

#include "app/mail/selection.h"
#include "app/shell/app.h"
#include "app/composer/composer.h"
#include "engine/undo.h"
#include "store/store.h"

namespace ostrel::app {

int64_t nextAfter(const std::vector<ListRow>& rows, const std::set<int64_t>& acted) {
  int64_t candidate = 0;
  bool passed = false;
  for (const ListRow& r : rows) {
    const RowKey& k = r.Key;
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
  if (err) core->log->Printf("resolve messages: %v", *err);
  return ids;
}

base::Status ActionWork::flagWithUndo(const std::vector<int64_t>& ids, std::string_view flag, bool on) const {
  auto undo = eng->SetFlagWithUndo(ids, flag, on);
  if (!undo) return base::Fail(undo.error());
  if (!*undo) return {};
  core->update([a = app, fn = std::move(*undo)] {
    auto u = std::make_shared<Undoable>();
    u->run = fn;
    u->flags = true;
    a->lastUndo = u;
  });
  return {};
}

base::Status ActionWork::move(const std::vector<int64_t>& ids, int action) const {
  base::Result<std::shared_ptr<engine::Undo>> undo = action == ActArchive ? eng->MoveToRole(ids, store::RoleArchive)
                                                     : action == ActJunk  ? eng->MoveToRole(ids, store::RoleJunk)
                                                                          : eng->Delete(ids);
  if (!undo) return base::Fail(undo.error());
  if (engine::Undo::Empty(*undo)) {
    // Deleted for good, or nothing needed moving: nothing to undo.
    core->update([a = app] { a->toast("Eliminado"); });
    return {};
  }
  offerUndo(*undo, movedText(action));
  return {};
}

void ActionWork::offerUndo(std::shared_ptr<engine::Undo> handle, std::string what) const {
  core->update([a = app, handle = std::move(handle), what = std::move(what)] {
    auto u = std::make_shared<Undoable>();
    u->what = what;
    u->run = [handle] { handle->Run(); };
    a->lastUndo = u;
    a->dialogs.undoable.Set(u);
  });
}

// ---- On the UI thread ----

ActionWork App::actionWork() { return ActionWork{core_, eng, mailQueries.mailData, this}; }

void App::installActions() {
  seams.actOnSelection = [this](int action) { actOnSelection(action); };
  seams.toggleThread = [this](int64_t thread) { toggleThread(thread); };
  seams.loadSubs = [this](const std::vector<int64_t>& threads) { loadSubs(threads); };
  seams.subMessageMenu = [this](ui::Menu& menu, const store::Message& m) { subMessageMenu(menu, m); };
  dialogs.undoLast = [this](std::shared_ptr<Undoable> r) { undoLast(std::move(r)); };
}

void App::actOnSelection(int action) {
  std::vector<int64_t> threads = ui::Untrack([&] { return selectedThreads(); });
  std::vector<int64_t> messages = ui::Untrack([&] { return selectedMessages(); });
  if (!threads.empty()) act(threads, action);
  actOnMessages(std::move(messages), action);
}

void App::act(const std::vector<int64_t>& threads, int action) {
  const std::vector<store::ThreadSummary>& shown = list.threads.Peek();
  bool unread = anyUnread(shown, threads);
  ActionWork w = actionWork();
  switch (action) {
    case ActArchive:
    case ActTrash:
    case ActJunk: {
      store::View v = actionView(view.Peek(), search.scope.Peek());
      advancePast(threads);
      bool trash = action == ActTrash;
      // Hidden at once; the rows come back if the move fails.
      if (trash) list.markDeleting(threads, 1);
      run("Mover", mutate([w, threads, v, action, trash]() -> base::Status {
            base::Status s = w.move(w.messageIDs(threads, v), action);
            if (trash) w.core->update([a = w.app, threads] { a->list.markDeleting(threads, -1); });
            return s;
          }));
      return;
    }
    case ActStar:
      flagThreads("Destacar", threads, latestOf(shown, threads), actionView(view.Peek(), search.scope.Peek()),
                  "flagged", true);
      return;
    case ActUnstar:
      // Every copy, in every folder.
      flagThreads("Destacar", threads, {}, store::View{}, "flagged", false);
      return;
    case ActToggleRead:
    case ActMarkRead:
    case ActMarkUnread: {
      bool on = action == ActMarkRead || (action == ActToggleRead && unread);
      flagThreads("Marcar", threads, {}, store::View{}, "seen", on);
      return;
    }
    default:
      return;
  }
}

void App::flagThreads(std::string label, std::vector<int64_t> threads, std::vector<int64_t> ids, store::View v,
                      std::string flag, bool on) {
  ActionWork w = actionWork();
  auto work = mutate([w, threads = std::move(threads), ids = std::move(ids), v = std::move(v), flag = std::move(flag),
                      on]() mutable -> base::Status {
    if (ids.empty()) ids = w.messageIDs(threads, v);
    return w.flagWithUndo(ids, flag, on);
  });
  runInOrder(std::move(label), std::move(work));
}

void App::advancePast(const std::vector<int64_t>& threads) {
  int64_t next = nextAfter(list.rows.Peek(), std::set<int64_t>(threads.begin(), threads.end()));
  ui::Batch([&] {
    list.selection.Clear();
    list.lead.Set(RowKey{});
    reader.close();
    if (next != 0) {
      list.selection.Add(threadKey(next));
      list.lead.Set(threadKey(next));
    }
  });
}

void App::moveToFolder(const std::vector<int64_t>& threads, int64_t folderID, const std::string& label) {
  store::View v = actionView(view.Peek(), search.scope.Peek());
  // Checked first against what the list shows, so that a refused move
  // leaves the selection alone; the run checks the stored messages again.
  std::vector<int64_t> accounts;
  for (const auto& s : list.threads.Peek())
    if (std::find(threads.begin(), threads.end(), s.Latest.ThreadID) != threads.end())
      accounts.push_back(s.Latest.AccountID);
  auto [dest, known] = folder(folderID);
  if (known && !sameAccount(accounts, dest.AccountID)) {
    run("Mover", [] { return base::Status(base::Fail(base::Error(kOtherAccount))); });
    return;
  }
  advancePast(threads);
  ActionWork w = actionWork();
  run("Mover", mutate([w, threads, v, folderID, label]() -> base::Status {
        std::vector<int64_t> ids = w.messageIDs(threads, v);
        auto f = w.core->store->Folder(folderID);
        if (!f) return base::Fail(f.error());
        auto msgs = w.core->store->Messages(ids);
        if (!msgs) return base::Fail(msgs.error());
        std::vector<int64_t> owners;
        for (const auto& m : *msgs) owners.push_back(m.AccountID);
        if (!sameAccount(owners, f->AccountID)) return base::Fail(base::Error(kOtherAccount));
        auto undo = w.eng->Move(ids, folderID);
        if (!undo) return base::Fail(undo.error());
        if (engine::Undo::Empty(*undo)) return {};
        w.offerUndo(*undo, "Movido a " + label);
        return {};
      }));
}

void App::undoLast(std::shared_ptr<Undoable> record) {
  if (!record) record = lastUndo;
  if (!record || record->done) return;
  record->done = true;
  if (record == lastUndo) lastUndo.reset();
  auto work = mutate([fn = record->run]() -> base::Status {
    if (fn) fn();
    return {};
  });
  // A flag's undo must not overtake flag changes asked before it.
  if (record->flags)
    runInOrder("Deshacer", std::move(work));
  else
    run("Deshacer", std::move(work));
  toast("Deshecho");
}

void App::replyToOpen(int kind) {
  if (ui::Untrack([&] { return selectionCount(); }) > 1 || reader.thread.Peek() == 0) return;
  auto [m, ok] = reader.activeMessage();
  if (ok) replyWith(kind, m);
}

void App::replyWith(int kind, const store::Message& m) {
  if (kind < 1 || kind > 3) return;
  composers->composeFor(static_cast<ComposeKind>(kind), m);
}

}  // namespace ostrel::app
