// Flag changes: local first, replayed to the server by the account's worker.
#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "engine/actions.h"
#include "engine/conn.h"
#include "engine/engine.h"
#include "engine/worker.h"
#include "store/store.h"

namespace ostrel::engine {

// Writes a flag change to the store first and brings the server in line afterwards.
// SetFlagWithUndo stores the change and signals the workers; replayFlags reads the pending rows
// and cuts them into groups by folder, and sendFolderFlags turns each group into STORE commands.
// Every command ends as confirmed or rejected in the store, or stays pending after a temporary
// failure. Pending rows carry the UID validity they belong to, so a group is sent only while the
// selected folder still has that validity.
std::string imapFlag(std::string_view flag) {
  if (flag == store::FlagSeen) return imap::FlagSeen;
  if (flag == store::FlagFlagged) return imap::FlagFlagged;
  if (flag == store::FlagAnswered) return imap::FlagAnswered;
  if (flag == store::FlagForwarded) return imap::FlagForwarded;
  return "";
}

base::Result<std::function<void()>> Engine::SetFlagWithUndo(const std::vector<int64_t>& ids, std::string_view flag,
                                                            bool on) {
  if (ids.empty()) return std::function<void()>();
  // The undo is built from the IDs returned here, not from the request: if 1, 2 and 3 were asked
  // for and 2 and 3 come back, undoing leaves 1 alone.
  auto changed = db().SetFlagChanged(ids, flag, on);
  if (!changed) return base::Fail(changed.error());
  emit(Event{.Messages = true});
  wakeFlagReplay();
  if (changed->empty()) return std::function<void()>();
  // The undo holds the engine weakly: the application may keep it past Stop.
  std::weak_ptr<Engine> weak = weak_from_this();
  // Undoing takes the same road as the change, with the value inverted, so it too is stored
  // locally and replayed. Its own undo and any error are discarded.
  return std::function<void()>([weak, ids = std::move(*changed), flag = std::string(flag), on] {
    if (auto e = weak.lock()) (void)e->SetFlagWithUndo(ids, flag, !on);
  });
}

base::Status Engine::SetFlag(const std::vector<int64_t>& ids, std::string_view flag, bool on) {
  auto r = SetFlagWithUndo(ids, flag, on);
  if (!r) return base::Fail(r.error());
  return {};
}

// Signals the workers of all accounts, since the message IDs do not tell here which accounts are
// concerned.
void Engine::wakeFlagReplay() {
  std::lock_guard lock(mu_);
  for (auto& [id, w] : workers_) signal(w->flagWake);
}

// Decides whether a change is given up or kept for a later replay. Only a BAD, or a NO without the
// UNAVAILABLE or LIMIT code, is final; quota errors and errors that are no IMAP reply, such as a
// lost connection, leave the change pending.
bool permanentFlagRejection(const base::Error& err) {
  const imap::Error* ie = base::As<imap::Error>(err);
  if (!ie || isQuotaErr(err)) return false;
  if (ie->Type == "BAD") return true;
  if (ie->Type != "NO") return false;
  return ie->Code != "UNAVAILABLE" && ie->Code != "LIMIT";
}

// Adds or removes this one flag and leaves the message's others as they are, so flags set by other
// clients survive.
base::Status storeFlag(Conn& c, const imap::UIDSet& set, std::string_view flag, bool on) {
  imap::StoreFlags f;
  f.Op = on ? imap::StoreFlagsOp::Add : imap::StoreFlagsOp::Del;
  f.Silent = true;
  f.Flags = {imapFlag(flag)};
  return c.client().Store(set, f)->Close();
}

imap::UIDSet uidSet(const std::vector<uint32_t>& uids) {
  imap::UIDSet set;
  for (uint32_t u : uids) set.AddNum(u);
  return set;
}


base::Status sendFolderFlags(Conn& c, const std::vector<store::PendingFlag>& group, const store::Folder& folder) {
  Engine& e = c.e;
  auto sel = c.selectFolder(folder.Path);
  if (!sel) return base::Fail(sel.error());
  for (const auto& p : group) {
    // A UID means nothing under another UIDVALIDITY and could hit a different message. One
    // mismatch stops the whole group before any command is sent, and the worker is asked for a
    // sync.
    if (p.UIDValidity == 0 || p.UIDValidity != sel->UIDValidity) {
      if (c.worker) c.worker->poke(true);
      return base::Fail(errMessageGone);
    }
  }
  bool seenSent = false;
  for (size_t at = 0; at < group.size();) {
    size_t end = at + 1;
    // Only neighbours with the same flag and value share a command, which keeps the order of
    // changes: Seen on, Seen on, Flagged on, Seen on gives three commands.
    while (end < group.size() && end - at < kMaxUIDsPerCommand && group[end].Flag == group[at].Flag &&
           group[end].On == group[at].On) {
      ++end;
    }
    const std::string& flag = group[at].Flag;
    bool on = group[at].On;
    std::vector<uint32_t> uids;
    std::vector<int64_t> ids;
    for (size_t i = at; i < end; ++i) {
      uids.push_back(group[i].UID);
      ids.push_back(group[i].MessageID);
    }
    at = end;
    seenSent |= flag == store::FlagSeen;
    auto st = storeFlag(c, uidSet(uids), flag, on);
    if (st) {
      if (auto s = e.db().ConfirmFlag(ids, flag, on); !s) return s;
      continue;
    }
    // A temporary failure leaves this run and the later ones pending; runs confirmed earlier in
    // the loop stay confirmed.
    if (!permanentFlagRejection(st.error())) return st;
    // After a final refusal the server's present flags are fetched, so that the store can drop the
    // change and take over the real state.
    auto server = c.fetchFlags(uids);
    if (!server) return base::Fail(server.error());
    if (auto s = e.db().RejectFlag(folder.ID, ids, flag, on, *server); !s) return s;
    // Fewer answers than UIDs means that some messages are no longer on the server; a sync removes
    // their rows.
    if (server->size() < uids.size() && c.worker) c.worker->poke(true);
    e.log().Printf("set flag: %v", st.error());
    e.recordError(folder.AccountID, base::Errorf("marcar: %w", st.error()));
    e.emit(Event{.AccountID = folder.AccountID, .Messages = true});
  }
  if (seenSent) {
    auto stored = e.db().CountUIDs(folder.ID);
    if (!stored) return base::Fail(stored.error());
    return c.updateUnseen(*stored < static_cast<int64_t>(sel->NumMessages), folder);
  }
  return {};
}

base::Status replayFlags(Conn& c) {
  Engine& e = c.e;
  auto pending = e.db().PendingFlags(c.acc.ID);
  if (!pending) return base::Fail(pending.error());
  // A row whose move is not answered yet has no UID on the server: its
  // changes wait for the next replay.
  std::erase_if(*pending, [](const store::PendingFlag& p) { return p.UID == store::ProvisionalUID(p.MessageID); });
  for (size_t at = 0; at < pending->size();) {
    // Groups adjacent rows of one folder, so each group needs a single selection.
    size_t end = at;
    while (end < pending->size() && (*pending)[end].FolderID == (*pending)[at].FolderID) ++end;
    std::vector<store::PendingFlag> group(pending->begin() + static_cast<std::ptrdiff_t>(at),
                                          pending->begin() + static_cast<std::ptrdiff_t>(end));
    at = end;
    auto folder = e.db().Folder(group.front().FolderID);
    if (!folder) {
      // Gone since the list was read: its rows went with it.
      if (base::Is(folder.error(), store::ErrNotFound)) continue;
      return base::Fail(folder.error());
    }
    auto st = sendFolderFlags(c, group, *folder);
    if (st) continue;
    // Connection and quota errors would hit the next folder as well, so they end the replay. Other
    // errors concern one folder and the loop goes on.
    if (isConnErr(st.error()) || isQuotaErr(st.error())) return st;
    e.log().Printf("set flag: %v", st.error());
    // errMessageGone is not recorded as an error for the account: sendFolderFlags has already
    // asked for the sync that deals with it.
    if (!base::Is(st.error(), errMessageGone)) {
      e.recordError(c.acc.ID, base::Errorf("marcar: %w", st.error()));
    }
  }
  return {};
}

}  // namespace ostrel::engine
