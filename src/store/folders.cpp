// Server folders and their sync bookkeeping.
#include <set>

#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

namespace {

// scanFolder reads these as columns 0 to 12, and folderListSQL adds its two counts as 13 and 14,
// so a new column here shifts both. A query using the list must name the folders table f.
constexpr std::string_view kFolderColumns =
    "f.id, f.account_id, f.path, f.name, f.delimiter, f.role, f.uidvalidity, f.uidnext, f.modseq, "
    "f.server_count, f.server_unseen, f.noselect, f.last_sync";

// The order of folder lists: inbox, flagged, drafts, sent, archive, all,
// junk, trash, then the rest.
constexpr std::string_view kRoleRank =
    "CASE f.role WHEN 'inbox' THEN 0 WHEN 'flagged' THEN 1 WHEN 'drafts' THEN 2 WHEN 'sent' THEN 3 "
    "WHEN 'archive' THEN 4 WHEN 'all' THEN 5 WHEN 'junk' THEN 6 WHEN 'trash' THEN 7 ELSE 8 END";

// The most messages deleteFolderMessages removes in one transaction.
constexpr int64_t kDeleteBatch = 500;

// Reads the 13 folder columns.
Folder scanFolder(const sql::Stmt& st) {
  Folder f;
  f.ID = st.i64(0);
  f.AccountID = st.i64(1);
  f.Path = st.text(2);
  f.Name = st.text(3);
  f.Delimiter = st.text(4);
  f.Role = st.text(5);
  f.UIDValidity = static_cast<uint32_t>(st.i64(6));
  f.UIDNext = static_cast<uint32_t>(st.i64(7));
  // SQLite integers are signed 64-bit, so SetFolderState casts the value on the way in and this
  // cast restores it.
  f.ModSeq = static_cast<uint64_t>(st.i64(8));
  f.ServerCount = st.i64(9);
  f.ServerUnseen = st.i64(10);
  f.NoSelect = st.boolean(11);
  f.LastSync = timeOf(st.i64(12));
  return f;
}

// A default string_view has null data, which marks the second argument as absent. An empty literal
// has non-null data and is still bound.
base::Result<store::Folder> oneFolder(sql::Conn& c, std::string_view sql, int64_t a, std::string_view b = {}) {
  auto st = b.data() ? c.query(sql, a, b) : c.query(sql, a);
  if (!st) return base::Fail(st.error());
  auto row = st->step();
  if (!row) return base::Fail(row.error());
  if (!*row) return base::Fail(ErrNotFound);
  return scanFolder(*st);
}

}  // namespace

// The server's unread number is used only while it is known (not negative), the local copy is
// incomplete and the local number is lower. With 100 of 500 messages stored, 3 unread locally and
// 40 on the server, the result is 40; once all 500 are stored, the local number counts.
int64_t unreadOf(const store::Folder& f) {
  if (f.ServerUnseen >= 0 && f.Total < f.ServerCount && f.Unread < f.ServerUnseen) return f.ServerUnseen;
  return f.Unread;
}

// Account 0 selects the folders of all accounts. The LEFT JOIN keeps folders without a counts row,
// which then show 0 for both numbers.
std::string folderListSQL() {
  return std::string("SELECT ") + std::string(kFolderColumns) +
         ", coalesce(c.unread, 0), coalesce(c.total, 0) FROM folders f LEFT JOIN folder_counts c ON c.folder_id = f.id"
         " WHERE (?1 = 0 OR f.account_id = ?1) ORDER BY f.account_id, " +
         std::string(kRoleRank) + ", f.path COLLATE NOCASE, f.id";
}

base::Result<std::vector<store::Folder>> Store::folders(sql::Conn& c, int64_t accountID) const {
  auto st = c.query(folderListSQL(), accountID);
  if (!st) return base::Fail(st.error());
  std::vector<store::Folder> out;
  auto s = st->each([&](sql::Stmt& row) {
    store::Folder f = scanFolder(row);
    f.Unread = row.i64(13);
    f.Total = row.i64(14);
    // unreadOf compares both local counts with the server's, so Unread and Total have to be set
    // before this call.
    f.Unread = unreadOf(f);
    out.push_back(std::move(f));
  });
  if (!s) return base::Fail(s.error());
  return out;
}

base::Result<std::vector<store::Folder>> Store::Folders(int64_t accountID) const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  return folders(**r, accountID);
}

// The query reads no folder_counts, so Unread and Total are not filled in as they are in the
// folder list.
base::Result<store::Folder> Store::Folder(int64_t id) const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  return oneFolder(**r, std::string("SELECT ") + std::string(kFolderColumns) + " FROM folders f WHERE f.id = ?", id);
}

// If several folders of the account share a role, the one with the lowest id is returned.
base::Result<store::Folder> Store::FolderByRole(int64_t accountID, std::string_view role) const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  return oneFolder(**r,
                   std::string("SELECT ") + std::string(kFolderColumns) +
                       " FROM folders f WHERE f.account_id = ? AND f.role = ? ORDER BY f.id LIMIT 1",
                   accountID, role);
}

// Deletes a folder's messages in batches, each in its own transaction, and runs final in the
// transaction of the last one. A failure leaves earlier batches deleted and final not run, and a
// new call carries on from there. Callers hold folderMu_, since other writes can come in between
// the batches.
base::Status Store::deleteFolderMessages(int64_t folderID, const std::function<base::Status(sql::Conn&)>& final) {
  for (;;) {
    bool more = false;
    auto s = tx([&](sql::Conn& c) -> base::Status {
      auto n = c.exec(
          "DELETE FROM messages WHERE id IN "
          "(SELECT id FROM messages WHERE folder_id = ? ORDER BY uid LIMIT ?)",
          folderID, kDeleteBatch);
      if (!n) return base::Fail(n.error());
      // A full batch may have left messages behind, so another round follows. With exactly 1000
      // messages the third round deletes none and runs final.
      if (*n == kDeleteBatch) {
        more = true;
        return {};
      }
      return final(c);
    });
    if (!s) return s;
    // The writer is free between batches, so other writes are not held up
    // for the whole length of a big folder.
    if (!more) return {};
  }
}

base::Result<std::vector<store::Folder>> Store::SyncFolders(int64_t accountID,
                                                            const std::vector<store::Folder>& server) {
  // The lock spans the listing and all the later delete transactions, so other folder operations
  // that take it cannot run in between.
  std::lock_guard lk(folderMu_);
  std::vector<int64_t> gone;
  auto s = tx([&](sql::Conn& c) -> base::Status {
    std::set<std::string, std::less<>> paths;
    for (const store::Folder& f : server) {
      paths.insert(f.Path);
      // A known folder keeps its id and its sync state, because the conflict branch updates only
      // what the server's list describes.
      auto n = c.exec(
          "INSERT INTO folders(account_id, path, name, delimiter, role, noselect) VALUES(?, ?, ?, ?, ?, ?) "
          "ON CONFLICT(account_id, path) DO UPDATE SET name = excluded.name, delimiter = excluded.delimiter, "
          "role = excluded.role, noselect = excluded.noselect",
          accountID, f.Path, f.Name, f.Delimiter, f.Role, b2i(f.NoSelect));
      if (!n) return base::Fail(n.error());
    }
    auto st = c.query("SELECT id, path FROM folders WHERE account_id = ? ORDER BY id", accountID);
    if (!st) return base::Fail(st.error());
    return st->each([&](sql::Stmt& row) {
      // A stored folder whose path the server did not list is marked for removal. An empty server
      // list therefore removes every folder of the account.
      if (!paths.count(row.text(1))) gone.push_back(row.i64(0));
    });
  });
  if (!s) return base::Fail(s.error());
  // The removal waits until the transaction above has ended, because deleteFolderMessages opens
  // its own.
  for (int64_t id : gone) {
    auto d = deleteFolderMessages(id, [id](sql::Conn& c) -> base::Status {
      auto n = c.exec("DELETE FROM folders WHERE id = ?", id);
      if (!n) return base::Fail(n.error());
      return {};
    });
    if (!d) return base::Fail(d.error());
  }
  return Folders(accountID);
}

// Stores the sync position of a folder. If a different nonzero UIDVALIDITY was stored before, the
// folder's messages are deleted first, and the new state is written together with the last batch.
base::Status Store::SetFolderState(int64_t id, uint32_t uidValidity, uint32_t uidNext, uint64_t modSeq,
                                   int64_t serverCount) {
  std::lock_guard lk(folderMu_);
  uint32_t stored = 0;
  {
    // The inner scope releases the reader before the write starts. folderMu_ keeps the value from
    // being changed by the other methods that take it.
    auto r = reader();
    if (!r) return base::Fail(r.error());
    auto st = (*r)->query("SELECT uidvalidity FROM folders WHERE id = ?", id);
    if (!st) return base::Fail(st.error());
    auto row = st->step();
    if (!row) return base::Fail(row.error());
    if (!*row) return base::Fail(ErrNoRows);
    stored = static_cast<uint32_t>(st->i64(0));
  }
  auto update = [&](sql::Conn& c) -> base::Status {
    // The right-hand sides of an UPDATE see the old row, so the CASE compares the stored
    // uidvalidity with the new one. A change from 7 to 9 resets server_unseen to -1, which
    // unreadOf treats as unknown.
    auto n = c.exec(
        "UPDATE folders SET uidvalidity = ?2, uidnext = ?3, modseq = ?4, server_count = ?5, last_sync = ?6, "
        "server_unseen = CASE WHEN uidvalidity <> ?2 THEN -1 ELSE server_unseen END WHERE id = ?1",
        id, uidValidity, uidNext, static_cast<int64_t>(modSeq), serverCount, base::Time::Now().Unix());
    if (!n) return base::Fail(n.error());
    return {};
  };
  // The stored messages belong to the old UIDVALIDITY: their UIDs now name
  // other messages or none.
  if (stored != 0 && stored != uidValidity) return deleteFolderMessages(id, update);
  // A stored value of 0 means no earlier state to conflict with, so like an unchanged value it
  // leaves the messages alone.
  return tx(update);
}

base::Status Store::SetFolderUnseen(int64_t id, int64_t count) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  auto n = (*w)->exec("UPDATE folders SET server_unseen = ? WHERE id = ?", count, id);
  if (!n) return base::Fail(n.error());
  return {};
}

// The folder row stays, and its state is reset in the same transaction as the last delete. With
// uidvalidity at 0, the next SetFolderState takes any value without deleting messages.
base::Status Store::ClearFolder(int64_t id) {
  std::lock_guard lk(folderMu_);
  return deleteFolderMessages(id, [id](sql::Conn& c) -> base::Status {
    auto n = c.exec(
        "UPDATE folders SET uidvalidity = 0, uidnext = 0, modseq = 0, server_count = 0, server_unseen = -1 "
        "WHERE id = ?",
        id);
    if (!n) return base::Fail(n.error());
    return {};
  });
}

// Moves a folder and everything below it to a new path in one transaction. The folder passed in
// must still carry its old path, since the children are found by it.
base::Status Store::RenameFolderPaths(const store::Folder& folder, std::string_view newPath) {
  std::lock_guard lk(folderMu_);
  return tx([&](sql::Conn& c) -> base::Status {
    struct Row {
      int64_t id;
      std::string path, delimiter;
    };
    std::vector<Row> rows;
    auto st = c.query("SELECT id, path, delimiter FROM folders WHERE account_id = ?", folder.AccountID);
    if (!st) return base::Fail(st.error());
    auto s = st->each([&](sql::Stmt& r) { rows.push_back({r.i64(0), r.text(1), r.text(2)}); });
    if (!s) return s;
    // The delimiter is part of the prefix so that only real children match: for "Work" with "/",
    // "Work/Taxes" is below it and "Workshop" is not.
    std::string below = folder.Path + folder.Delimiter;
    for (const Row& row : rows) {
      bool self = row.id == folder.ID;
      bool child = !folder.Delimiter.empty() && row.path.size() > below.size() && row.path.starts_with(below);
      if (!self && !child) continue;
      // A child keeps the rest of its path, delimiter included: renaming "Work" to "Jobs" turns
      // "Work/Taxes" into "Jobs" plus "/Taxes".
      std::string path = std::string(newPath) + (self ? std::string() : row.path.substr(folder.Path.size()));
      std::string name = path;
      // The name is the part after the last delimiter, "Taxes" for "Jobs/Taxes". Without a
      // delimiter it is the whole path.
      if (!row.delimiter.empty()) {
        size_t at = path.rfind(row.delimiter);
        if (at != std::string::npos) name = path.substr(at + row.delimiter.size());
      }
      // Paths are unique within an account, as the upsert in SyncFolders relies on, so a new path
      // held by another folder makes this fail.
      auto n = c.exec("UPDATE folders SET path = ?, name = ? WHERE id = ?", path, name, row.id);
      if (!n) return base::Fail(n.error());
    }
    return {};
  });
}

}  // namespace ostrel::store
