// One folder's synchronisation pass on the session connection.
#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/strings.h"
#include "engine/conn.h"
#include "engine/engine.h"
#include "engine/summaries.h"
#include "engine/worker.h"
#include "store/store.h"

namespace ostrel::engine {

namespace {

// UIDs per flag fetch: a command line stays short even for scattered sets.
constexpr size_t kFlagChunk = 2000;
// The lowest UID that store::ProvisionalUID gives.
constexpr uint32_t kProvisionalUIDs = 0x80000000u;

// Replies without a UID are dropped, as they cannot be tied to a row. If a UID comes twice, the
// later reply wins.
std::map<uint32_t, store::Flags> fetchedFlags(const std::vector<imap::FetchMessageBuffer>& msgs) {
  std::map<uint32_t, store::Flags> out;
  for (const auto& m : msgs) {
    if (m.UID != 0) out[m.UID] = flagsOf(m.Flags);
  }
  return out;
}

base::Result<std::set<uint32_t>> searchUIDs(imap::Client& c, const imap::SearchCriteria& crit) {
  auto r = c.UIDSearch(crit)->Wait();
  if (!r) return base::Fail(r.error());
  auto uids = r->AllUIDs();
  if (!uids) return base::Fail(uids.error());
  return std::set<uint32_t>(uids->begin(), uids->end());
}

imap::SearchCriteria withFlag(const imap::Flag& f, bool on) {
  imap::SearchCriteria c;
  (on ? c.Flag : c.NotFlag).push_back(f);
  return c;
}

}  // namespace

// Zeroing UIDNEXT, the mod-sequence and the count makes the next pass compare the whole folder
// instead of taking the short path in syncFolderOnce.
base::Status Engine::resetFolder(uint32_t uidValidity, const store::Folder& folder) {
  removeFolderCache(folder.AccountID, folder.ID);
  if (auto st = db().SetFolderState(folder.ID, uidValidity, 0, 0, 0); !st) return st;
  // A download may have written into the old cache meanwhile.
  removeFolderCache(folder.AccountID, folder.ID);
  return {};
}

namespace {

// Recognises a message after its UID has changed. The Message-ID decides when the kept change has
// one; otherwise sender and date must both be present and equal, and the candidate must lack a
// Message-ID too.
bool sameMessage(const Engine::KeptFlag& k, const store::Message& m) {
  if (!k.messageID.empty()) return m.MessageID == k.messageID;
  return m.MessageID.empty() && !k.from.empty() && base::EqualFoldASCII(m.From.Email, k.from) &&
         !m.Date.IsZero() && m.Date.Unix() == k.date;
}

}  // namespace

// Saves the folder's pending changes in memory, described by message rather than by row. It has to
// run before resetFolder, while the old rows can still be read.
base::Status Engine::keepFlags(const store::Folder& folder) {
  auto pending = db().PendingFlags(folder.AccountID);
  if (!pending) return base::Fail(pending.error());
  std::vector<int64_t> ids;
  for (const auto& p : *pending) {
    if (p.FolderID == folder.ID) ids.push_back(p.MessageID);
  }
  if (ids.empty()) return {};
  auto rows = db().Messages(ids);
  if (!rows) return base::Fail(rows.error());
  std::map<int64_t, const store::Message*> byID;
  // The pointers lead into rows, which must stay unchanged as long as byID is in use.
  for (const auto& m : *rows) byID[m.ID] = &m;
  std::vector<KeptFlag> kept;
  for (const auto& p : *pending) {
    if (p.FolderID != folder.ID) continue;
    auto it = byID.find(p.MessageID);
    if (it == byID.end()) continue;
    const store::Message& m = *it->second;
    KeptFlag k;
    k.flag = p.Flag;
    k.on = p.On;
    k.messageID = m.MessageID;
    // Sender and date are needed only as a substitute for a missing Message-ID.
    if (k.messageID.empty()) {
      k.from = m.From.Email;
      k.date = m.Date.IsZero() ? 0 : m.Date.Unix();
    }
    kept.push_back(std::move(k));
  }
  std::lock_guard lock(keptMu_);
  auto& all = kept_[folder.ID];
  // Appended, not assigned: changes kept by an earlier reset may still be waiting for their
  // messages.
  for (auto& k : kept) all.push_back(std::move(k));
  return {};
}

// Collects, for each kept change, the new rows that fit it. Called for every batch, so candidates
// add up until settleKept judges them.
void Engine::matchKept(int64_t folderID, const std::vector<store::Message>& added) {
  std::lock_guard lock(keptMu_);
  auto it = kept_.find(folderID);
  if (it == kept_.end()) return;
  for (auto& k : it->second) {
    for (const auto& m : added) {
      if (m.ID != 0 && sameMessage(k, m)) k.rows.insert(m.ID);
    }
  }
}

// Turns the kept changes into ordinary local ones, once all batches are in. The list is moved out
// under the lock and then handled without it, so store calls do not hold keptMu_.
void Engine::settleKept(int64_t folderID) {
  std::vector<KeptFlag> kept;
  {
    std::lock_guard lock(keptMu_);
    auto it = kept_.find(folderID);
    if (it == kept_.end()) return;
    kept = std::move(it->second);
    kept_.erase(it);
  }
  bool applied = false;
  for (const auto& k : kept) {
    std::string who = !k.messageID.empty() ? "<" + k.messageID + ">" : base::Sprintf("from %s at %d", k.from, k.date);
    // Exactly one match is required. With none the message is gone; with two, such as copies
    // sharing a Message-ID, the right one cannot be told, so the change is dropped rather than
    // applied to a guess.
    if (k.rows.size() != 1) {
      log().Printf("folder %d: local change of %s on %s dropped after the folder's reset: %d messages match", folderID,
                   k.flag, who, k.rows.size());
      continue;
    }
    // Stored like a fresh change by the user, which makes it pending again under the new UID.
    if (auto st = db().SetFlagChanged({*k.rows.begin()}, k.flag, k.on); !st) {
      log().Printf("folder %d: local change of %s on %s lost after the folder's reset: %v", folderID, k.flag, who,
                   st.error());
      continue;
    }
    applied = true;
  }
  if (!applied) return;
  emit(Event{.Messages = true});
  wakeFlagReplay();
}

// Needs a server with CONDSTORE; callers come here only with a modSeq other than zero.
base::Result<std::map<uint32_t, store::Flags>> Conn::changedFlags(uint64_t modSeq) {
  imap::FetchOptions o;
  o.UID = o.Flags = true;
  o.ChangedSince = modSeq;
  imap::UIDSet all;
  all.AddRange(1, 0);
  auto [msgs, err] = client().Fetch(all, &o)->Collect();
  if (err) return base::Fail(base::Errorf("fetch changed flags: %w", *err));
  return fetchedFlags(msgs);
}

// A UID that no longer exists is simply absent from the result, which sendFolderFlags uses to
// notice missing messages. The set goes out in one command, so callers limit its size.
base::Result<std::map<uint32_t, store::Flags>> Conn::fetchFlags(const std::vector<uint32_t>& uids) {
  imap::FetchOptions o;
  o.UID = o.Flags = true;
  imap::UIDSet set;
  for (uint32_t u : uids) set.AddNum(u);
  auto [msgs, err] = client().Fetch(set, &o)->Collect();
  if (err) return base::Fail(base::Errorf("fetch flags: %w", *err));
  return fetchedFlags(msgs);
}

// Finds differing flags without CONDSTORE. Two searches, for unseen and for flagged messages, are
// compared with the local rows, and full flags are fetched just for the UIDs that differ in
// either.
base::Result<std::map<uint32_t, store::Flags>> Conn::disputedFlags(const std::map<uint32_t, store::Flags>& local,
                                                                   const store::Folder& folder) {
  auto unseenUIDs = searchUIDs(client(), withFlag(imap::FlagSeen, false));
  if (!unseenUIDs) return base::Fail(base::Errorf("search flags: %w", unseenUIDs.error()));
  auto flagged = searchUIDs(client(), withFlag(imap::FlagFlagged, true));
  if (!flagged) return base::Fail(base::Errorf("search flags: %w", flagged.error()));
  std::vector<uint32_t> disputed;
  for (const auto& [uid, f] : local) {
    // The search lists unseen messages, so absence means seen. If it returns 7 and 9, a local
    // unseen 7 agrees, while a local unseen 8 is disputed.
    bool serverSeen = !unseenUIDs->count(uid);
    if (f.Seen != serverSeen || f.Flagged != static_cast<bool>(flagged->count(uid))) disputed.push_back(uid);
  }
  std::map<uint32_t, store::Flags> out;
  // 4500 disputed UIDs are fetched as 2000, 2000 and 500, with urgent work served before the
  // second and third.
  for (size_t i = 0; i < disputed.size(); i += kFlagChunk) {
    if (i > 0) {
      if (auto st = serveUrgent(folder.Path, folder.UIDValidity); !st) return base::Fail(st.error());
    }
    std::vector<uint32_t> chunk(disputed.begin() + static_cast<std::ptrdiff_t>(i),
                                disputed.begin() + static_cast<std::ptrdiff_t>(std::min(disputed.size(), i + kFlagChunk)));
    auto got = fetchFlags(chunk);
    if (!got) return base::Fail(got.error());
    out.merge(*got);
  }
  return out;
}

base::Status Conn::applyFlags(const std::map<uint32_t, store::Flags>& local,
                              const std::map<uint32_t, store::Flags>& server, const store::Folder& folder,
                              bool* changed) {
  std::map<uint32_t, store::Flags> diff;
  for (const auto& [uid, f] : server) {
    auto it = local.find(uid);
    // UIDs unknown here are left out; their flags arrive with the summaries. Equal flags are left
    // out too, so a pass without differences neither writes nor emits.
    if (it != local.end() && it->second != f) diff[uid] = f;
  }
  if (diff.empty()) return {};
  if (auto st = e.db().SetFlags(folder.ID, diff); !st) return st;
  if (changed) *changed = true;
  Event ev;
  ev.AccountID = acc.ID;
  ev.Messages = true;
  e.emit(ev);
  return {};
}

base::Result<int64_t> Conn::unseen() {
  auto caps = client().Caps();
  auto crit = withFlag(imap::FlagSeen, false);
  // With ESEARCH the server sends just the number; otherwise it sends all matching UIDs and they
  // are counted here.
  if (caps && caps->Has("ESEARCH")) {
    imap::SearchOptions o;
    o.ReturnCount = true;
    auto r = client().UIDSearch(crit, &o)->Wait();
    if (!r) return base::Fail(r.error());
    return static_cast<int64_t>(r->Count);
  }
  auto uids = searchUIDs(client(), crit);
  if (!uids) return base::Fail(uids.error());
  return static_cast<int64_t>(uids->size());
}

// Keeps the server's unread count while the store holds only part of the folder. Once the rows are
// complete, -1 replaces it, meaning that no server count applies.
base::Status Conn::updateUnseen(bool needed, const store::Folder& folder) {
  int64_t count = -1;
  if (needed) {
    auto n = unseen();
    if (!n) {
      // Only a lost connection ends the caller's work. If the server merely refuses the search,
      // the old count stays and the sync continues.
      if (isConnErr(n.error())) return base::Fail(n.error());
      e.log().Printf("unseen %s: %v", folder.Path, n.error());
      return {};
    }
    count = *n;
  }
  if (count == folder.ServerUnseen) return {};
  if (auto st = e.db().SetFolderUnseen(folder.ID, count); !st) return st;
  Event ev;
  ev.AccountID = acc.ID;
  ev.Folders = true;
  e.emit(ev);
  return {};
}

// Brings one folder up to date: reset if its UIDs became invalid, short path if only flags can
// have changed, else a full comparison that handles deletions, then flags, then new messages.
// State is saved only at the end, so a pass that breaks off is repeated against the old state.
base::Status Conn::syncFolderOnce(bool first, const store::Folder& stored) {
  auto sel = selectFolder(stored.Path);
  if (!sel) return base::Fail(sel.error());
  store::Folder f = stored;
  if (sel->UIDValidity != f.UIDValidity) {
    // Changes made here and not yet on the server outlive the old rows.
    if (stored.UIDValidity != 0) {
      // The order is fixed: keepFlags reads rows that the reset makes obsolete. A failure here
      // stops the reset, so pending changes are not lost.
      if (auto st = e.keepFlags(f); !st) return st;
    }
    if (auto st = e.resetFolder(sel->UIDValidity, f); !st) return st;
    if (stored.UIDValidity != 0) {
      Event ev;
      ev.AccountID = acc.ID;
      ev.Folders = ev.Messages = true;
      e.emit(ev);
    }
    // The working copy must match the reset state. A zero ModSeq rules out the short path, and a
    // zero UIDNext keeps the refetched mail from being announced as new.
    f.UIDValidity = sel->UIDValidity;
    f.UIDNext = 0;
    f.ModSeq = 0;
    f.ServerCount = 0;
    f.ServerUnseen = -1;
    setRest({}, 0, f);
  }
  const uint32_t validity = f.UIDValidity;
  const int64_t exists = sel->NumMessages;

  auto count = e.db().CountUIDs(f.ID);
  if (!count) return base::Fail(count.error());
  if (auto st = updateUnseen(*count < exists, f); !st) return st;

  // Stores the values seen at selection, not later ones, so anything that happens during the pass
  // still shows as a difference next time.
  auto saveState = [&]() -> base::Status {
    return e.db().SetFolderState(f.ID, validity, sel->UIDNext, sel->HighestModSeq, exists);
  };

  uint64_t modSeq = sel->HighestModSeq != 0 && condStore() ? f.ModSeq : 0;
  // Equal UIDNEXT means no arrivals, and equal counts then mean no deletions. With 120 rows and
  // UIDNEXT 501 on both sides only flags can differ; one deletion plus one arrival keeps 120 but
  // gives 502 and takes the full path.
  if (modSeq != 0 && f.UIDNext != 0 && *count == exists && sel->UIDNext == f.UIDNext && exists == f.ServerCount) {
    if (sel->HighestModSeq != f.ModSeq) {
      auto server = changedFlags(modSeq);
      if (!server) return base::Fail(server.error());
      std::vector<uint32_t> uids;
      for (const auto& [uid, _] : *server) uids.push_back(uid);
      auto local = e.db().FlagsOf(f.ID, uids);
      if (!local) return base::Fail(local.error());
      if (auto st = applyFlags(*local, *server, f); !st) return st;
    }
    return saveState();
  }

  auto localR = e.db().UIDs(f.ID);
  if (!localR) return base::Fail(localR.error());
  std::map<uint32_t, store::Flags> local = std::move(*localR);

  std::vector<uint32_t> serverUIDs;
  // For an empty folder the search is skipped, and the empty list makes the local rows count as
  // vanished.
  if (exists != 0) {
    auto r = client().UIDSearch(imap::SearchCriteria{})->Wait();
    if (!r) return base::Fail(base::Errorf("search %s: %w", f.Path, r.error()));
    auto all = r->AllUIDs();
    if (!all) return base::Fail(base::Errorf("search %s: %w", f.Path, all.error()));
    serverUIDs = std::move(*all);
  }
  if (auto st = serveUrgent(f.Path, validity); !st) return st;

  // Sorted, unique UIDs are needed by the binary search, by the snippetMin index and by the
  // newest-first walk below.
  std::sort(serverUIDs.begin(), serverUIDs.end());
  serverUIDs.erase(std::unique(serverUIDs.begin(), serverUIDs.end()), serverUIDs.end());
  const size_t n = static_cast<size_t>(e.options().SnippetsPerFolder);
  // The lowest UID among the newest n: for 3, 5, 8, 9, 12 and n = 2 it is 9. With n messages or
  // fewer it is 0, below every UID.
  uint32_t snippetMin = serverUIDs.size() > n ? serverUIDs[serverUIDs.size() - n] : 0;

  bool changed = false;
  std::vector<uint32_t> vanished;
  // A row filed here by a move still waiting for the server's answer is not
  // on the server yet; one left by a move that never got its answer goes
  // with the first sync after the moves in flight.
  const bool moving = worker && worker->moving.load() > 0;
  for (const auto& [uid, _] : local) {
    if (moving && uid >= kProvisionalUIDs) continue;
    if (!std::binary_search(serverUIDs.begin(), serverUIDs.end(), uid)) vanished.push_back(uid);
  }
  if (!vanished.empty()) {
    std::vector<store::Message> gone;
    for (uint32_t uid : vanished) {
      store::Message m;
      m.AccountID = acc.ID;
      m.FolderID = f.ID;
      m.UID = uid;
      m.UIDValidity = validity;
      gone.push_back(m);
    }
    e.removeCached(gone);
    if (auto st = e.db().DeleteUIDs(f.ID, vanished); !st) return st;
    // Dropped from the copy as well, so the flag comparison does not look at messages that are
    // gone.
    for (uint32_t uid : vanished) local.erase(uid);
    changed = true;
  }

  if (!local.empty()) {
    auto server = modSeq != 0 ? changedFlags(modSeq) : disputedFlags(local, f);
    if (!server) return base::Fail(server.error());
    if (!server->empty()) {
      bool wrote = false;
      if (auto st = applyFlags(local, *server, f, &wrote); !st) return st;
      changed = changed || wrote;
    }
    if (auto st = serveUrgent(f.Path, validity); !st) return st;
  }

  std::vector<uint32_t> fresh;
  // Walks backwards so the newest messages come first. One batch is fetched now and the remainder
  // is handed to setRest.
  for (auto it = serverUIDs.rbegin(); it != serverUIDs.rend(); ++it) {
    if (!local.count(*it)) fresh.push_back(*it);
  }
  size_t now = std::min(fresh.size(), kSummaryBatch);
  setRest(std::vector<uint32_t>(fresh.begin() + static_cast<std::ptrdiff_t>(now), fresh.end()), snippetMin, f);
  std::vector<store::Message> added;
  if (now > 0) {
    auto got = fetchSummaries(std::vector<uint32_t>(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(now)),
                              snippetMin, f);
    if (!got) return base::Fail(got.error());
    if (auto st = e.db().AddMessages(*got); !st) return st;
    added = std::move(*got);
    e.matchKept(f.ID, added);
  }
  // While UIDs remain to be fetched, a later batch may still hold the message of a kept change, or
  // a second match.
  if (now == fresh.size()) e.settleKept(f.ID);

  if (!added.empty() || changed) {
    Event ev;
    ev.AccountID = acc.ID;
    ev.Messages = true;
    if (f.Role == store::RoleInbox && !first && f.UIDNext != 0) {
      for (const auto& m : added) {
        // The old UIDNEXT separates arrivals from backlog: if it was 501, unread 501 and 502 are
        // announced, but 430, fetched only now, is not.
        if (m.UID >= f.UIDNext && !m.Seen) ev.New.push_back(m);
      }
    }
    e.emit(ev);
  }
  return saveState();
}

}  // namespace ostrel::engine
