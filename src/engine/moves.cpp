// Moves, deletes and their undo: the stored copies move (or go) on the
// caller's thread, the server follows through the account's job queue, and
// its answer gives the moved rows their new UIDs.
#include <algorithm>
#include <map>
#include <set>

#include "base/format.h"
#include "base/select.h"
#include "base/strings.h"
#include "engine/actions.h"
#include "engine/conn.h"
#include "engine/engine.h"
#include "engine/undo.h"
#include "engine/worker.h"
#include "oauth/session_expired.h"
#include "store/store.h"

namespace ostrel::engine {

namespace {

using Resolver = std::function<base::Result<store::Folder>(const store::Message&)>;

bool hasCap(Conn& c, std::string_view cap) {
  auto caps = c.client().Caps();
  return caps && caps->Has(std::string(cap));
}

std::vector<uint32_t> uidsOf(const std::vector<store::Message>& msgs) {
  std::vector<uint32_t> out;
  out.reserve(msgs.size());
  for (const auto& m : msgs) out.push_back(m.UID);
  return out;
}

// Groups by folder, folders by first sight, each by UID so that the UID
// sets collapse into ranges.
std::vector<std::vector<store::Message>> byFolder(const std::vector<store::Message>& msgs) {
  std::vector<std::vector<store::Message>> groups;
  std::map<int64_t, size_t> at;
  for (const auto& m : msgs) {
    auto [it, fresh] = at.emplace(m.FolderID, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(m);
  }
  for (auto& g : groups) {
    std::stable_sort(g.begin(), g.end(), [](const auto& a, const auto& b) { return a.UID < b.UID; });
  }
  return groups;
}

// The pending flag changes still wanted for the moved copies: sent on the
// source UIDs before they move, as the replay would have. A refusal is
// logged and the move goes on.
base::Status sendMovedFlags(Conn& c, const Movement& mv) {
  std::map<std::pair<std::string, bool>, std::vector<uint32_t>> runs;
  for (const auto& p : mv.flags) runs[{p.Flag, p.On}].push_back(p.UID);
  for (const auto& [key, uids] : runs) {
    for (size_t at = 0; at < uids.size(); at += kMaxUIDsPerCommand) {
      std::vector<uint32_t> part(uids.begin() + static_cast<std::ptrdiff_t>(at),
                                 uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), at + kMaxUIDsPerCommand)));
      auto st = storeFlag(c, uidSet(part), key.first, key.second);
      if (st) continue;
      if (isConnErr(st.error()) || isQuotaErr(st.error())) return st;
      c.e.log().Printf("set flag: %v", st.error());
    }
  }
  return {};
}

// The server's answer pairs each source UID with its new UID, in order.
std::vector<std::pair<uint32_t, uint32_t>> copyPairs(const imap::CopyData& d) {
  auto from = d.SourceUIDs.Nums();
  auto to = d.DestUIDs.Nums();
  std::vector<std::pair<uint32_t, uint32_t>> out;
  if (!from || !to || from->size() != to->size()) return out;
  for (size_t i = 0; i < from->size(); ++i) out.emplace_back((*from)[i], (*to)[i]);
  return out;
}

// Files the rows that the server moved into to under the UIDs it gave
// them, with their cached files; rows is the stored row of each old UID,
// which must still be in the folder where (to itself for the provisional
// rows of a local move). What cannot be paired stays where it is. Returns
// the rows filed, by their new UID.
std::map<uint32_t, int64_t> fileArrived(Conn& c, const std::map<uint32_t, const store::Message*>& rows,
                                        const imap::CopyData& d, int64_t where, const store::Folder& to,
                                        uint32_t validity) {
  std::vector<int64_t> ids;
  std::vector<uint32_t> uids;
  std::vector<std::pair<store::Message, store::Message>> files;
  for (const auto& [old, now] : copyPairs(d)) {
    auto it = rows.find(old);
    if (it == rows.end()) continue;
    ids.push_back(it->second->ID);
    uids.push_back(now);
    store::Message there = *it->second;
    there.FolderID = to.ID;
    there.UID = now;
    there.UIDValidity = validity;
    files.emplace_back(*it->second, std::move(there));
  }
  std::map<uint32_t, int64_t> out;
  if (ids.empty()) return out;
  if (auto st = c.e.db().MoveMessages(ids, to.ID, validity, uids, where); !st) {
    c.e.log().Printf("move to %s: %v", to.Path, st.error());
    return out;
  }
  for (const auto& [was, is] : files) c.e.moveCached(was, is);
  for (size_t i = 0; i < ids.size(); ++i) out[uids[i]] = ids[i];
  return out;
}

// The rows the server's answer gave no UID (no COPYUID, a folder not yet
// synchronised) would keep their provisional one, and a sync leaves those
// alone while moves are in flight: they go, and the sync that follows
// brings the server's copies.
void dropProvisional(Engine& e, const std::vector<store::Message>& unfiled, int64_t dst) {
  if (unfiled.empty()) return;
  std::vector<int64_t> ids;
  for (const auto& m : unfiled) ids.push_back(m.ID);
  auto now = e.db().Messages(ids);
  if (!now) {
    e.log().Printf("move: %v", now.error());
    return;
  }
  ids.clear();
  for (const auto& m : *now) {
    if (m.FolderID == dst && store::HasProvisionalUID(m)) ids.push_back(m.ID);
  }
  if (ids.empty()) return;
  if (auto st = e.db().DeleteMessages(ids); !st) e.log().Printf("move: %v", st.error());
}

base::Status moveJob(Conn& c, Movement& mv) {
  imap::StatusOptions so{.UIDNext = true, .UIDValidity = true};
  auto status = c.client().Status(mv.dst.Path, &so)->Wait();
  if (!status && (isConnErr(status.error()) || isQuotaErr(status.error()))) return base::Fail(status.error());
  if (status && status->UIDValidity != 0) {
    mv.arrivedValidity = status->UIDValidity;
    mv.arrivedNext = status->UIDNext;
  } else {
    auto sel = c.selectFolder(mv.dst.Path);
    if (!sel) return base::Fail(sel.error());
    mv.arrivedValidity = sel->UIDValidity;
    mv.arrivedNext = sel->UIDNext;
  }
  if (auto st = selectActionMessages(c, mv.src.Path, mv.msgs); !st) return st;
  if (auto st = sendMovedFlags(c, mv); !st) return st;
  auto moved = moveUIDs(c, uidSet(uidsOf(mv.msgs)), mv.dst.Path);
  if (!moved) return base::Fail(moved.error());
  if (moved->UIDValidity != 0) mv.arrivedValidity = moved->UIDValidity;
  if (auto nums = moved->DestUIDs.Nums()) {
    for (auto u : *nums) mv.arrived.push_back(u);
  }
  std::map<uint32_t, const store::Message*> rows;
  for (const auto& m : mv.msgs) rows[m.UID] = &m;
  mv.filed = fileArrived(c, rows, *moved, mv.dst.ID, mv.dst, mv.arrivedValidity);
  std::set<int64_t> filed;
  for (const auto& [uid, id] : mv.filed) filed.insert(id);
  std::vector<store::Message> unfiled;
  for (const auto& m : mv.msgs) {
    if (!filed.count(m.ID)) unfiled.push_back(m);
  }
  c.e.removeCached(unfiled);
  dropProvisional(c.e, unfiled, mv.dst.ID);
  if (auto st = c.syncFolderID(mv.dst.ID); !st) {
    c.e.log().Printf("move to %s: sync: %v", mv.dst.Path, st.error());
  }
  return {};
}

base::Status undoJob(Conn& c, Movement& mv) {
  auto sel = c.selectFolder(mv.dst.Path);
  if (!sel) return base::Fail(sel.error());
  if (mv.arrivedValidity == 0 || mv.arrivedValidity != sel->UIDValidity) {
    c.worker->poke(true);
    return base::Fail(errMessageGone);
  }
  std::vector<uint32_t> uids = mv.arrived;
  if (uids.empty()) {
    auto found = searchMessageIDs(c, mv.msgs, mv.arrivedNext);
    if (!found) return base::Fail(found.error());
    uids = std::move(*found);
  }
  if (!uids.empty()) {
    auto moved = moveUIDs(c, uidSet(uids), mv.src.Path);
    if (!moved) return base::Fail(moved.error());
    // The rows the move filed come back whole, as they went.
    std::map<int64_t, const store::Message*> byID;
    for (const auto& m : mv.msgs) byID[m.ID] = &m;
    std::vector<store::Message> there;
    there.reserve(mv.filed.size());
    for (const auto& [uid, id] : mv.filed) {
      auto it = byID.find(id);
      if (it == byID.end()) continue;
      store::Message t = *it->second;
      t.FolderID = mv.dst.ID;
      t.UID = uid;
      t.UIDValidity = mv.arrivedValidity;
      there.push_back(std::move(t));
    }
    std::map<uint32_t, const store::Message*> rows;
    for (const auto& m : there) rows[m.UID] = &m;
    uint32_t validity = moved->UIDValidity != 0 ? moved->UIDValidity : mv.msgs.front().UIDValidity;
    (void)fileArrived(c, rows, *moved, mv.dst.ID, mv.src, validity);
  }
  auto a = c.syncFolderID(mv.dst.ID);
  auto b = c.syncFolderID(mv.src.ID);
  return a ? b : a;
}

const base::Error errUndone("undone before it reached the server");

// The account cannot reach its server for now: a local action waits for it.
bool away(const base::Error& err) {
  return isConnErr(err) && !base::Is(err, errAccountRemoved) && !base::Is(err, oauth::ErrSessionExpired) &&
         !base::Is(err, errUndone);
}

// Hands a local move's or delete's job to the worker. While the account
// cannot reach its server the job waits on the worker for the session that
// comes back, so what the person did stays done locally meanwhile (as
// pending flag changes do). mv, when given, lets an undo take the waiting
// job back (errUndone). errAccountRemoved when the worker ends first.
base::Status runAction(Worker& w, const JobFunc& fn, Movement* mv) {
  auto st = w.doJob(fn);
  while (!st && away(st.error()) && !w.ctx().Ended()) {
    auto job = std::make_shared<Job>();
    job->fn = fn;
    if (mv) {
      // Held across the hand-over, so that an undo finds the job either
      // still with us or waiting on the worker.
      std::lock_guard lock(mv->mu);
      mv->waiting = job;
      w.defer(job);
    } else {
      w.defer(job);
    }
    base::Status got;
    if (base::Select(base::Take(job->done, &got), base::WhenDone(w.ctx())) != 0) {
      (void)w.undefer(job);
      return base::Fail(errAccountRemoved);
    }
    if (mv) {
      std::lock_guard lock(mv->mu);
      mv->waiting.reset();
    }
    st = got;
  }
  return st;
}

// Takes back a move whose job still waits for the account's connection;
// true when it did (the move task then puts the rows back).
bool takeBack(Worker& w, Movement& mv) {
  std::lock_guard lock(mv.mu);
  if (!mv.waiting || !w.undefer(mv.waiting)) return false;
  mv.waiting->done.Offer(base::Fail(errUndone));
  mv.waiting.reset();
  return true;
}

}  // namespace

// ---- Server steps ----

// Always a fresh SELECT: a UID command on a stale folder would touch other mail.
base::Status selectActionMessages(Conn& c, const std::string& path, const std::vector<store::Message>& msgs) {
  auto sel = c.selectFolder(path);
  if (!sel) return base::Fail(sel.error());
  for (const auto& m : msgs) {
    if (m.UIDValidity == 0 || m.UIDValidity != sel->UIDValidity) {
      if (c.worker) c.worker->poke(true);
      return base::Fail(errMessageGone);
    }
  }
  return {};
}

bool isPassingRefusal(const base::Error& err) {
  const imap::Error* ie = base::As<imap::Error>(err);
  if (!ie || ie->Type != "NO") return false;
  if (ie->Code == "INUSE" || ie->Code == "SERVERBUG" || ie->Code == "UNAVAILABLE") return true;
  std::string text = base::ToLower(ie->Text);
  return text.find("system error") != std::string::npos || text.find("try again") != std::string::npos;
}

base::Result<imap::CopyData> retryRefused(Conn& c, const std::function<base::Result<imap::CopyData>()>& cmd) {
  auto r = cmd();
  if (r || !isPassingRefusal(r.error())) return r;
  const base::Clock& clock = *c.e.timings().Clock;
  auto until = clock.Now() + c.e.timings().RefusedRetry;
  if (c.worker) {
    (void)base::SelectUntil(clock, until, base::WhenDone(c.worker->ctx()));
  } else {
    (void)base::Select(base::WhenTime(clock, until));
  }
  return cmd();
}

base::Status expungeUIDs(Conn& c, const imap::UIDSet& set) {
  if (!hasCap(c, "UIDPLUS")) return base::Fail(errNoUIDPlus);
  imap::StoreFlags f{.Op = imap::StoreFlagsOp::Add, .Silent = true, .Flags = {imap::FlagDeleted}};
  if (auto st = c.client().Store(set, f)->Close(); !st) return st;
  return c.client().UIDExpunge(set)->Close();
}

base::Result<imap::CopyData> moveUIDs(Conn& c, const imap::UIDSet& set, const std::string& dest) {
  if (hasCap(c, "MOVE")) {
    return retryRefused(c, [&] { return c.client().Move(set, dest)->Wait(); });
  }
  if (!hasCap(c, "UIDPLUS")) return base::Fail(errNoUIDPlus);
  auto copied = retryRefused(c, [&] { return c.client().Copy(set, dest)->Wait(); });
  if (!copied) return copied;
  if (auto st = expungeUIDs(c, set); !st) return base::Fail(st.error());
  return copied;
}

base::Result<std::vector<uint32_t>> searchMessageIDs(Conn& c, const std::vector<store::Message>& msgs,
                                                     uint32_t minUID) {
  std::vector<uint32_t> out;
  std::set<uint32_t> taken;
  for (const auto& m : msgs) {
    if (m.MessageID.empty()) continue;
    imap::SearchCriteria crit;
    crit.Header.push_back({"Message-Id", m.MessageID});
    auto r = c.client().UIDSearch(crit)->Wait();
    if (!r) return base::Fail(r.error());
    auto uids = r->AllUIDs();
    if (!uids) return base::Fail(uids.error());
    std::vector<uint32_t> keep;
    for (auto u : *uids) {
      if (minUID != 0 && u >= minUID) keep.push_back(u);
    }
    // Without the UIDNEXT of the move, the newest copy is the one it brought.
    if (minUID == 0 && !uids->empty()) keep.push_back(*std::max_element(uids->begin(), uids->end()));
    for (auto u : keep) {
      if (taken.insert(u).second) out.push_back(u);
    }
  }
  return out;
}

// ---- Undo ----

void Undo::Run() const {
  auto eng = e.lock();
  if (!eng) return;
  for (const auto& mv : moves) {
    auto w = eng->worker(mv->src.AccountID);
    if (!w) continue;  // the account was removed meanwhile
    eng->track([eng = eng.get(), w = *w, mv] {
      bool local = takeBack(*w, *mv);
      base::Select(base::WhenSet(mv->done));
      if (mv->failed) {
        // Taken back before it reached the server: the rows are back already.
        if (local) eng->emit(Event{.AccountID = mv->src.AccountID, .Messages = true, .UndoCompleted = true});
        return;
      }
      auto st = w->doJob([mv](Conn& c) { return undoJob(c, *mv); });
      if (!st) {
        eng->log().Printf("undo move: %v", st.error());
        eng->recordError(mv->src.AccountID, base::Errorf("deshacer: %w", st.error()));
      }
      eng->emit(Event{.AccountID = mv->src.AccountID, .Messages = true, .UndoCompleted = true});
    });
  }
}

// ---- Moves ----

namespace {

std::vector<int64_t> idsOf(const std::vector<store::Message>& msgs) {
  std::vector<int64_t> out;
  out.reserve(msgs.size());
  for (const auto& m : msgs) out.push_back(m.ID);
  return out;
}

// A move that never reached the server: the rows still in dst under their
// provisional UIDs go back to where they were, bodies and all. Where the
// source has changed since, the full sync that follows sets things right.
void putBack(Engine& e, const Movement& mv) {
  if (auto st = e.db().MoveMessages(idsOf(mv.msgs), mv.src.ID, mv.msgs.front().UIDValidity, uidsOf(mv.msgs), mv.dst.ID);
      !st) {
    e.log().Printf("move back to %s: %v", mv.src.Path, st.error());
  }
}

base::Result<std::shared_ptr<Undo>> moveTo(Engine& e, const std::vector<int64_t>& ids, const Resolver& resolve) {
  auto msgs = e.db().Messages(ids);
  if (!msgs) return base::Fail(msgs.error());
  // A row still waiting for its last move's answer has no server UID to
  // move by: it stays until that answer has come.
  std::erase_if(*msgs, [](const store::Message& m) { return store::HasProvisionalUID(m); });
  auto undo = std::make_shared<Undo>();
  undo->e = e.weak_from_this();
  for (auto& group : byFolder(*msgs)) {
    auto src = e.db().Folder(group.front().FolderID);
    if (!src) return base::Fail(src.error());
    auto dst = resolve(group.front());
    if (!dst) return base::Fail(dst.error());
    if (dst->ID == src->ID) continue;
    auto mv = std::make_shared<Movement>();
    mv->src = std::move(*src);
    mv->dst = std::move(*dst);
    mv->msgs = std::move(group);
    undo->moves.push_back(std::move(mv));
  }
  std::vector<int64_t> moving;
  std::vector<std::shared_ptr<Worker>> workers;
  for (const auto& mv : undo->moves) {
    for (const auto& m : mv->msgs) moving.push_back(m.ID);
    auto w = e.worker(mv->src.AccountID);
    if (!w) return base::Fail(w.error());
    workers.push_back(*w);
  }
  // The pending changes go with the stored copies: keep them for the move.
  auto pending = e.db().PendingFlagsOf(moving);
  if (!pending) return base::Fail(pending.error());
  std::map<int64_t, Movement*> byFolderID;
  for (const auto& mv : undo->moves) byFolderID[mv->src.ID] = mv.get();
  for (auto& p : *pending) {
    if (auto it = byFolderID.find(p.FolderID); it != byFolderID.end()) it->second->flags.push_back(std::move(p));
  }
  for (size_t i = 0; i < undo->moves.size(); ++i) {
    auto st = e.db().MoveMessages(idsOf(undo->moves[i]->msgs), undo->moves[i]->dst.ID, 0, {});
    if (st) continue;
    for (size_t j = 0; j < i; ++j) putBack(e, *undo->moves[j]);
    return base::Fail(st.error());
  }
  if (!moving.empty()) e.emit(Event{.Messages = true});
  for (size_t i = 0; i < undo->moves.size(); ++i) {
    auto mv = undo->moves[i];
    auto w = workers[i];
    ++w->moving;
    bool started = e.track([eng = &e, w, mv] {
      auto st = runAction(*w, [mv](Conn& c) { return moveJob(c, *mv); }, mv.get());
      if (!st) {
        eng->log().Printf("move: %v", st.error());
        mv->failed = true;
        if (!base::Is(st.error(), errUndone)) {
          eng->recordError(mv->src.AccountID, base::Errorf("mover: %w", st.error()));
        }
        putBack(*eng, *mv);
      }
      --w->moving;
      w->poke(true);
      eng->emit(Event{.AccountID = mv->src.AccountID, .Messages = true});
      mv->done.Set();
    });
    if (!started) {
      putBack(e, *mv);
      --w->moving;
      mv->failed = true;
      mv->done.Set();
    }
  }
  return undo;
}

base::Error noRoleFolder(std::string_view role) { return base::Errorf("the account has no %s folder", role); }

}  // namespace

base::Result<std::shared_ptr<Undo>> Engine::Move(const std::vector<int64_t>& ids, int64_t folderID) {
  auto dst = db().Folder(folderID);
  if (!dst) return base::Fail(dst.error());
  return moveTo(*this, ids, [&](const store::Message&) -> base::Result<store::Folder> { return *dst; });
}

base::Result<std::shared_ptr<Undo>> Engine::MoveToRole(const std::vector<int64_t>& ids, std::string_view role) {
  // One lookup (and at most one new "Archive") per account.
  std::map<int64_t, store::Folder> found;
  return moveTo(*this, ids, [&](const store::Message& m) -> base::Result<store::Folder> {
    if (auto it = found.find(m.AccountID); it != found.end()) return it->second;
    auto f = db().FolderByRole(m.AccountID, role);
    if (!f && base::Is(f.error(), store::ErrNotFound) && role == store::RoleArchive) {
      f = db().FolderByRole(m.AccountID, store::RoleAll);
      if (!f && base::Is(f.error(), store::ErrNotFound)) f = createFolder(m.AccountID, "Archive", role);
    } else if (!f && base::Is(f.error(), store::ErrNotFound)) {
      return base::Fail(noRoleFolder(role));
    }
    if (!f) return base::Fail(f.error());
    found[m.AccountID] = *f;
    return *f;
  });
}

base::Result<std::shared_ptr<Undo>> Engine::Delete(const std::vector<int64_t>& ids) {
  auto msgs = db().Messages(ids);
  if (!msgs) return base::Fail(msgs.error());
  // As in a move: a row still moving has no server UID to remove it by.
  std::erase_if(*msgs, [](const store::Message& m) { return store::HasProvisionalUID(m); });
  std::vector<int64_t> toTrash, toExpunge;
  std::map<int64_t, store::Folder> folders;
  std::map<int64_t, bool> hasTrash;
  for (const auto& m : *msgs) {
    auto it = folders.find(m.FolderID);
    if (it == folders.end()) {
      auto f = db().Folder(m.FolderID);
      if (!f) return base::Fail(f.error());
      it = folders.emplace(m.FolderID, std::move(*f)).first;
    }
    auto t = hasTrash.find(m.AccountID);
    if (t == hasTrash.end()) {
      auto trash = db().FolderByRole(m.AccountID, store::RoleTrash);
      // Only a missing trash means "for good": a passing store failure must
      // never turn a move to the trash into a delete.
      if (!trash && !base::Is(trash.error(), store::ErrNotFound)) return base::Fail(trash.error());
      t = hasTrash.emplace(m.AccountID, bool(trash)).first;
    }
    if (it->second.Role == store::RoleTrash || !t->second) {
      toExpunge.push_back(m.ID);
    } else {
      toTrash.push_back(m.ID);
    }
  }
  std::shared_ptr<Undo> undo;
  if (!toTrash.empty()) {
    auto r = MoveToRole(toTrash, store::RoleTrash);
    if (!r) return base::Fail(r.error());
    undo = std::move(*r);
  }
  if (!toExpunge.empty()) {
    if (auto st = expunge(toExpunge); !st) return base::Fail(st.error());
  }
  return undo;
}

// ---- Removal for good ----

base::Status Engine::expunge(const std::vector<int64_t>& ids) {
  auto msgs = db().Messages(ids);
  if (!msgs) return base::Fail(msgs.error());
  auto groups = byFolder(*msgs);
  std::vector<std::shared_ptr<Worker>> workers;
  std::vector<int64_t> all;
  for (const auto& g : groups) {
    auto w = worker(g.front().AccountID);
    if (!w) return base::Fail(w.error());
    workers.push_back(*w);
    for (const auto& m : g) all.push_back(m.ID);
  }
  if (all.empty()) return {};
  if (auto st = db().DeleteMessages(all); !st) return st;
  emit(Event{.Messages = true});
  for (size_t i = 0; i < groups.size(); ++i) {
    auto group = std::make_shared<std::vector<store::Message>>(std::move(groups[i]));
    track([eng = this, w = workers[i], group] {
      int64_t accountID = group->front().AccountID;
      // The job shares the group: it may still run after the wait gave up.
      auto st = runAction(*w, [group](Conn& c) -> base::Status {
        auto folder = c.e.db().Folder(group->front().FolderID);
        if (!folder) return base::Fail(folder.error());
        if (auto s = selectActionMessages(c, folder->Path, *group); !s) return s;
        for (size_t at = 0; at < group->size(); at += kMaxUIDsPerCommand) {
          std::vector<store::Message> batch(
              group->begin() + static_cast<std::ptrdiff_t>(at),
              group->begin() + static_cast<std::ptrdiff_t>(std::min(group->size(), at + kMaxUIDsPerCommand)));
          if (auto s = expungeUIDs(c, uidSet(uidsOf(batch))); !s) return s;
          c.e.removeCached(batch);
        }
        return {};
      }, nullptr);
      if (st) return;
      eng->log().Printf("delete: %v", st.error());
      eng->recordError(accountID, base::Errorf("eliminar: %w", st.error()));
      w->poke(true);
    });
  }
  return {};
}

base::Result<store::Folder> Engine::createFolder(int64_t accountID, const std::string& path, std::string_view role) {
  auto w = worker(accountID);
  if (!w) return base::Fail(w.error());
  auto st = (*w)->doJob([path](Conn& c) -> base::Status {
    if (auto s = c.client().Create(path)->Wait(); !s) return s;
    auto listed = c.listFolders();
    if (!listed) return base::Fail(listed.error());
    return {};
  });
  if (!st) return base::Fail(st.error());
  auto folders = db().Folders(accountID);
  if (!folders) return base::Fail(folders.error());
  for (auto& f : *folders) {
    if (f.Path != path) continue;
    if (f.Role.empty() && !role.empty()) f.Role = std::string(role);
    return f;
  }
  return base::Fail(base::Error("the new folder is missing"));
}

}  // namespace ostrel::engine
