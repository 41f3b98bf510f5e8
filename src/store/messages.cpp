// Message rows: storing summaries, reading rows and conversations, UID maps
// and deletes.
#include <limits>
#include <unordered_map>

#include "base/format.h"
#include "base/strings.h"
#include "mime/subject.h"
#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

namespace {

// A pending local change of a flag wins over the value given (the server's).
constexpr std::string_view kFlagsWithPending =
    "seen = coalesce((SELECT value FROM pending_flags WHERE message_id = messages.id AND flag = 'seen'), ?1), "
    "flagged = coalesce((SELECT value FROM pending_flags WHERE message_id = messages.id AND flag = 'flagged'), ?2), "
    "answered = coalesce((SELECT value FROM pending_flags WHERE message_id = messages.id AND flag = 'answered'), "
    "?3), "
    "forwarded = coalesce((SELECT value FROM pending_flags WHERE message_id = messages.id AND flag = "
    "'forwarded'), ?4), "
    "draft = ?5";

// Folder roles ranked for a conversation: the copy to show of a message.
int threadRank(std::string_view role) {
  // Thread shows the copy with the lowest rank. A folder without a role counts like sent, drafts
  // or archive. Rank 4 is left for any role not named here, and Thread leaves such rows out as
  // long as the conversation has others.
  if (role == RoleInbox) return 0;
  if (role == RoleSent || role == RoleDrafts || role == RoleArchive || role.empty()) return 1;
  if (role == RoleAll || role == RoleFlagged) return 2;
  if (role == RoleJunk) return 3;
  return 4;
}

}  // namespace

// Moves server_unseen by the number of rows, per folder, whose stored seen differs from v, so it
// has to run before the write that changes or deletes those rows. With v true and two unread rows
// among the ids, a folder at 5 goes to 5 + 2 * -1 = 3; rows already read do not count. The result
// never drops below 0, and a folder with a negative server_unseen is left as it is.
base::Status adjustFolderUnseen(sql::Conn& c, const std::string& idsJson, bool v) {
  auto n = c.exec(
      "UPDATE folders SET server_unseen = max(0, server_unseen + changed.n * ?2) "
      "FROM (SELECT folder_id, count(*) AS n FROM messages "
      "      WHERE id IN (SELECT value FROM json_each(?1)) AND seen <> ?3 GROUP BY folder_id) AS changed "
      "WHERE folders.id = changed.folder_id AND folders.server_unseen >= 0",
      idsJson, v ? -1 : 1, b2i(v));
  if (!n) return base::Fail(n.error());
  return {};
}

// The row id alone does not prove that m still describes the stored row: MoveMessages keeps the id
// but changes folder and UID, and a reset folder gets another uidvalidity. All four values must
// match; a row that is gone gives false, not an error.
base::Result<bool> isCurrent(sql::Conn& c, const Message& m) {
  auto st = c.query(
      "SELECT 1 FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE m.id = ? AND m.folder_id = ? AND m.uid = ? AND f.uidvalidity = ?",
      m.ID, m.FolderID, m.UID, m.UIDValidity);
  if (!st) return base::Fail(st.error());
  return st->step();
}

// Stores each summary under its folder and UID. A pair already stored gets its flags updated and
// nothing else, and only m.ID is filled in; a new one is inserted and gets both m.ID and
// m.ThreadID. Counts, contacts and full-text rows of the new messages are gathered during the loop
// and written after it.
base::Status Store::AddMessages(std::vector<store::Message>& batch) {
  return tx([&](sql::Conn& c) -> base::Status {
    std::unordered_map<int64_t, uint32_t> validity;  // read once per folder
    // Subject and snippet are pointers into the batch, which must not be resized before the rows
    // are written at the end. Sender and recipients are built here, so the row owns them.
    struct FTSRow {
      int64_t id;
      const std::string* subject;
      std::string sender, recipients;
      const std::string* snippet;
    };
    std::vector<FTSRow> fts;
    std::vector<int64_t> added;
    std::vector<const store::Message*> fresh;
    // The row id SQLite would give the next new row (the highest plus one),
    // read once: a new conversation's id is its first row's, written with
    // the row instead of by a second write to it.
    int64_t nextID = 0;
    // The only insert of message rows: it counts them in for the sidebar.
    auto countIn = [&]() -> base::Status {
      // Runs at the end and also in the middle of a batch, so there may be nothing waiting.
      if (added.empty()) return {};
      const std::string list = idsJSON(added);
      // Emptied so that a second call does not count the same rows again; list still holds their
      // ids for the statements below.
      added.clear();
      // Marks the rows that have copies too (the whole copy set of each).
      if (auto n = c.exec(kMarkCopiesSQL, list); !n) return base::Fail(n.error());
      // These statements follow the marking of copies and take the same list of ids.
      for (const std::string& q : keptCountInSQL()) {
        if (auto n = c.exec(q, list); !n) return base::Fail(n.error());
      }
      return {};
    };
    for (store::Message& m : batch) {
      // A summary with UIDValidity 0 skips the check, and with it the lookup of its folder.
      if (m.UIDValidity != 0) {
        auto it = validity.find(m.FolderID);
        if (it == validity.end()) {
          auto st = c.query("SELECT uidvalidity FROM folders WHERE id = ?", m.FolderID);
          if (!st) return base::Fail(st.error());
          auto row = st->step();
          if (!row) return base::Fail(row.error());
          // A missing folder gives ErrNoRows, whereas a folder with another uidvalidity gives
          // ErrNotFound.
          if (!*row) return base::Fail(ErrNoRows);
          it = validity.emplace(m.FolderID, static_cast<uint32_t>(st->i64(0))).first;
        }
        // The folder was reset since these summaries were fetched.
        if (it->second != m.UIDValidity) return base::Fail(ErrNotFound);
      }

      // Zero stands for no stored row with this folder and UID.
      int64_t existing = 0;
      {
        auto st = c.query("SELECT id FROM messages WHERE folder_id = ? AND uid = ?", m.FolderID, m.UID);
        if (!st) return base::Fail(st.error());
        auto row = st->step();
        if (!row) return base::Fail(row.error());
        if (*row) existing = st->i64(0);
      }
      if (existing != 0) {
        // A row of this batch given again: counted in first, so that the
        // change of its flags is counted as for any stored row.
        if (!added.empty() && existing >= added.front()) {
          if (auto st = countIn(); !st) return st;
        }
        // The fragment uses parameters ?1 to ?5, so the id has to be ?6 and the arguments below
        // must keep this order. The text is built once and reused.
        static const std::string update = std::string("UPDATE messages SET ") + std::string(kFlagsWithPending) +
                                          " WHERE id = ?6";
        auto n = c.exec(update, b2i(m.Seen), b2i(m.Flagged), b2i(m.Answered), b2i(m.Forwarded), b2i(m.Draft),
                        existing);
        if (!n) return base::Fail(n.error());
        m.ID = existing;
        continue;
      }

      std::string normalized = mime::NormalizeSubject(m.Subject);
      // Rows inserted earlier in this loop are already in the table at this point. A result of 0
      // means that no conversation fits and the message starts its own.
      auto thread = findThread(c, m, normalized);
      if (!thread) return base::Fail(thread.error());
      // Read only when the first new row turns up, so a batch of mere flag updates does without
      // it. The highest possible id is refused before the addition, which would overflow.
      if (nextID == 0) {
        auto last = largestMessageID(c);
        if (!last) return base::Fail(last.error());
        if (*last == std::numeric_limits<int64_t>::max()) return base::Fail(base::Errorf("store: no row ids left"));
        nextID = *last + 1;
      }
      int64_t id = nextID++;
      // With 40 as the highest id, a message without a conversation becomes row 41 with thread 41;
      // a reply matched to it becomes row 42, also with thread 41.
      m.ThreadID = *thread != 0 ? *thread : id;
      auto n = c.exec(
          "INSERT INTO messages(id, account_id, folder_id, uid, message_id, in_reply_to, refs, thread_id, subject, "
          "norm_subject, from_name, from_email, to_json, cc_json, date, size, seen, flagged, answered, forwarded, "
          "draft, has_attachments, snippet) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          id, m.AccountID, m.FolderID, m.UID, m.MessageID, m.InReplyTo, mustJSON(m.References), m.ThreadID, m.Subject,
          base::ToLower(normalized), m.From.Name, m.From.Email, mime::AddressListJSON(m.To),
          mime::AddressListJSON(m.Cc), unix(m.Date), m.Size, b2i(m.Seen), b2i(m.Flagged), b2i(m.Answered),
          b2i(m.Forwarded), b2i(m.Draft), b2i(m.HasAttachments), m.Snippet);
      if (!n) return base::Fail(n.error());
      m.ID = id;
      added.push_back(m.ID);
      // A pointer into the batch, used by addContacts after the loop.
      fresh.push_back(&m);
      // Case-folded duplicates are one key of the table, kept once.
      for (const std::string& ref : m.References) {
        auto r = c.exec("INSERT OR IGNORE INTO message_refs(message_row, ref, account_id) VALUES(?, ?, ?)", m.ID, ref,
                        m.AccountID);
        if (!r) return base::Fail(r.error());
      }
      // To and Cc share the one recipients column of the full-text table.
      std::vector<mime::Address> recipients = m.To;
      recipients.insert(recipients.end(), m.Cc.begin(), m.Cc.end());
      fts.push_back({m.ID, &m.Subject, addressText({m.From}), addressText(recipients), &m.Snippet});
    }
    // Gets the inserted messages alone, not those whose flags were merely updated.
    if (auto s = addContacts(c, fresh); !s) return s;
    if (auto st = countIn(); !st) return st;
    // The full-text rows go in last: every later write statement of the
    // transaction would make FTS5 flush its pending terms into a segment of
    // their own (one per message), and merging those dominated the cost.
    for (const FTSRow& r : fts) {
      // The rowid is the message's row id, which ties a full-text row to its message. The body
      // column holds just the snippet here, and attachments starts empty.
      auto f = c.exec(
          "INSERT INTO messages_fts(rowid, subject, sender, recipients, body, attachments) VALUES(?, ?, ?, ?, ?, '')",
          r.id, *r.subject, r.sender, r.recipients, *r.snippet);
      if (!f) return base::Fail(f.error());
    }
    return {};
  });
}

// The query must select kMessageColumns first, as scanMessage reads them by position, and take arg
// as its one parameter.
base::Result<std::vector<store::Message>> Store::messages(std::string_view query, int64_t arg) const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->query(query, arg);
  if (!st) return base::Fail(st.error());
  std::vector<store::Message> out;
  if (auto s = st->each([&](sql::Stmt& row) { out.push_back(scanMessage(row)); }); !s) return base::Fail(s.error());
  return out;
}

base::Result<store::Message> Store::Message(int64_t id) const {
  auto list = messages(std::string("SELECT ") + std::string(kMessageColumns) + " FROM " + std::string(kMessageFrom) +
                           " WHERE m.id = ?",
                       id);
  if (!list) return base::Fail(list.error());
  // An empty list is a successful read, so the missing row has to be turned into an error here.
  if (list->empty()) return base::Fail(ErrNotFound);
  return std::move(list->front());
}

// The ids travel as one JSON parameter, so the SQL text is the same for any number of them. Ids
// without a row are left out and a repeated id gives one message. There is no ORDER BY: match the
// results by ID, not by position.
base::Result<std::vector<store::Message>> Store::Messages(const std::vector<int64_t>& ids) const {
  if (ids.empty()) return std::vector<store::Message>{};
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->query(std::string("SELECT ") + std::string(kMessageColumns) + " FROM " +
                            std::string(kMessageFrom) + " WHERE m.id IN (SELECT value FROM json_each(?))",
                        idsJSON(ids));
  if (!st) return base::Fail(st.error());
  std::vector<store::Message> out;
  if (auto s = st->each([&](sql::Stmt& row) { out.push_back(scanMessage(row)); }); !s) return base::Fail(s.error());
  return out;
}

// Gives each message of the conversation once, though copies of it may lie in several folders.
// Rows come oldest first; copies are recognised by Message-ID, and the one whose folder has the
// lowest threadRank is kept.
base::Result<std::vector<store::Message>> Store::Thread(int64_t threadID) const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->query(std::string("SELECT ") + std::string(kMessageColumns) + ", coalesce(f.role, '') FROM " +
                            std::string(kMessageFrom) + " WHERE m.thread_id = ? ORDER BY m.date, m.id",
                        threadID);
  if (!st) return base::Fail(st.error());
  struct Entry {
    store::Message m;
    int rank;
  };
  std::vector<Entry> entries;
  std::unordered_map<std::string, size_t> byID;
  auto s = st->each([&](sql::Stmt& row) {
    // The role was selected after the message columns, so its zero-based index equals their count.
    Entry e{scanMessage(row), threadRank(row.text(kMessageColumnCount))};
    // Without a Message-ID copies cannot be recognised, and treating the empty string as a key
    // would merge unrelated messages.
    if (e.m.MessageID.empty()) {
      entries.push_back(std::move(e));
      return;
    }
    // entries.size() is the index the entry gets if it is pushed next. When the key exists
    // already, emplace changes nothing and it points to the index of the copy seen first.
    auto [it, fresh] = byID.emplace(e.m.MessageID, entries.size());
    if (fresh) {
      entries.push_back(std::move(e));
    } else if (e.rank < entries[it->second].rank) {
      // Replaced in place, so the indexes in byID stay right and the message keeps the position of
      // its first copy. A junk copy (3) at index 0 followed by the inbox copy (0) leaves the inbox
      // copy at index 0; at equal rank the earlier one stays.
      entries[it->second] = std::move(e);
    }
  });
  if (!s) return base::Fail(s.error());
  std::vector<store::Message> kept, all;
  for (Entry& e : entries) {
    // Copied here because the next line moves the message away. As the best copy was chosen above,
    // rank 4 means that no copy lies in a better folder.
    if (e.rank != 4) kept.push_back(e.m);
    all.push_back(std::move(e.m));
  }
  // A conversation wholly in the trash is still shown.
  return kept.empty() ? all : kept;
}

// Gives the highest row id when several rows match, and 0 when none does: max over no rows is
// NULL, which coalesce replaces.
base::Result<int64_t> Store::FiledID(int64_t accountID, std::string_view messageID, std::string_view role) const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  return (*r)->integer(
      "SELECT coalesce(max(m.id), 0) FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE m.account_id = ? AND m.message_id = ? AND f.role = ?",
      accountID, messageID, role);
}

base::Result<int64_t> Store::DraftID(int64_t accountID, std::string_view messageID) const {
  return FiledID(accountID, messageID, RoleDrafts);
}

// Flags are taken as stored, so a pending local change may stand in place of the server's value.
// Nothing is filtered by UID, so rows that MoveMessages gave a provisional UID are in the map too.
base::Result<std::map<uint32_t, store::Flags>> Store::UIDs(int64_t folderID) const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->query("SELECT uid, seen, flagged, answered, forwarded, draft FROM messages WHERE folder_id = ?",
                        folderID);
  if (!st) return base::Fail(st.error());
  std::map<uint32_t, store::Flags> out;
  auto s = st->each([&](sql::Stmt& row) {
    out[static_cast<uint32_t>(row.i64(0))] =
        store::Flags{row.boolean(1), row.boolean(2), row.boolean(3), row.boolean(4), row.boolean(5)};
  });
  if (!s) return base::Fail(s.error());
  return out;
}

base::Result<int64_t> Store::CountUIDs(int64_t folderID) const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  return (*r)->integer(kCountUIDsSQL, folderID);
}

base::Status Store::DeleteMessages(const std::vector<int64_t>& ids) {
  if (ids.empty()) return {};
  std::string list = idsJSON(ids);
  return tx([&](sql::Conn& c) -> base::Status {
    // Must come before the DELETE, since it counts the unread rows from the table. Passing true
    // takes them off the count as if they had been read.
    if (auto s = adjustFolderUnseen(c, list, true); !s) return s;
    auto n = c.exec("DELETE FROM messages WHERE id IN (SELECT value FROM json_each(?))", list);
    if (!n) return base::Fail(n.error());
    return {};
  });
}

// Files rows in another folder under the same row ids. uids pairs with ids by position; when it is
// empty, each row gets a provisional UID derived from its id. A uidValidity of 0 skips the check
// of the folder's state, and an onlyFrom of 0 accepts rows from any folder.
base::Status Store::MoveMessages(const std::vector<int64_t>& ids, int64_t folderID, uint32_t uidValidity,
                                const std::vector<uint32_t>& uids, int64_t onlyFrom) {
  const bool provisional = uids.empty();
  // Checked before the test for empty ids, so UIDs without rows are an error, while two empty
  // lists succeed.
  if (!provisional && ids.size() != uids.size()) {
    return base::Fail(base::Errorf("move: %d rows and %d UIDs", static_cast<int64_t>(ids.size()),
                                   static_cast<int64_t>(uids.size())));
  }
  if (ids.empty()) return {};
  return tx([&](sql::Conn& c) -> base::Status {
    int64_t account = 0;
    {
      auto st = c.query("SELECT account_id, uidvalidity FROM folders WHERE id = ?", folderID);
      if (!st) return base::Fail(st.error());
      auto found = st->step();
      if (!found) return base::Fail(found.error());
      if (!*found) return base::Fail(ErrNotFound);
      account = st->i64(0);
      // The UIDs belong to a folder state that is no longer the stored one.
      if (uidValidity != 0 && static_cast<uint32_t>(st->i64(1)) != uidValidity) return base::Fail(ErrNotFound);
    }
    for (size_t i = 0; i < ids.size(); ++i) {
      int64_t rowAccount = 0, from = 0;
      uint32_t uid = 0;
      bool unread = false;
      {
        auto st = c.query("SELECT account_id, folder_id, uid, seen FROM messages WHERE id = ?", ids[i]);
        if (!st) return base::Fail(st.error());
        auto has = st->step();
        if (!has) return base::Fail(has.error());
        // A row deleted in the meantime is skipped and the rest still move. A row of another
        // account, below, makes the whole call fail.
        if (!*has) continue;
        rowAccount = st->i64(0);
        from = st->i64(1);
        uid = static_cast<uint32_t>(st->i64(2));
        unread = !st->boolean(3);
      }
      if (rowAccount != account) {
        return base::Fail(base::Errorf("move: message %d is not in the folder's account", ids[i]));
      }
      if (onlyFrom != 0 && from != onlyFrom) continue;
      uint32_t to = provisional ? ProvisionalUID(ids[i]) : uids[i];
      // The row is already where it should be, so repeating a move changes nothing.
      if (from == folderID && uid == to) continue;
      // A sync that ran before this call may have stored the arrival already.
      auto gone = c.exec("DELETE FROM messages WHERE folder_id = ? AND uid = ? AND id <> ?", folderID, to, ids[i]);
      if (!gone) return base::Fail(gone.error());
      // The row keeps its id, so what refers to it by id still fits. The DELETE before this leaves
      // it the only row with that folder and UID, the pair by which AddMessages looks rows up.
      auto moved = c.exec("UPDATE messages SET folder_id = ?, uid = ? WHERE id = ?", folderID, to, ids[i]);
      if (!moved) return base::Fail(moved.error());
      // A change of UID within one folder leaves the counts alone. Otherwise the target gains one
      // and the source loses one: an unread message going from a folder at 4 to one at 0 leaves 3
      // and 1. Folders with a negative count are skipped.
      if (unread && from != folderID) {
        auto n = c.exec(
            "UPDATE folders SET server_unseen = max(0, server_unseen + CASE WHEN id = ? THEN 1 ELSE -1 END) "
            "WHERE id IN (?, ?) AND server_unseen >= 0",
            folderID, folderID, from);
        if (!n) return base::Fail(n.error());
      }
    }
    return {};
  });
}

// UIDs without a row are passed over silently. Unlike DeleteMessages, this leaves server_unseen as
// it is.
base::Status Store::DeleteUIDs(int64_t folderID, const std::vector<uint32_t>& uids) {
  if (uids.empty()) return {};
  return tx([&](sql::Conn& c) -> base::Status {
    for (uint32_t uid : uids) {
      auto n = c.exec("DELETE FROM messages WHERE folder_id = ? AND uid = ?", folderID, uid);
      if (!n) return base::Fail(n.error());
    }
    return {};
  });
}

// A failed read also gives false, so the caller cannot tell it from a row that has changed.
bool Store::IsCurrent(const store::Message& m) const {
  auto r = reader();
  if (!r) return false;
  auto cur = isCurrent(**r, m);
  return cur && *cur;
}

}  // namespace ostrel::store
