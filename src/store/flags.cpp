// Local flag changes, their pending records, and the server's flags.
#include <algorithm>

#include "base/format.h"
#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

namespace {

// FlagsOf puts at most this many UIDs in one query: 1200 UIDs are read as 500, 500 and 200.
constexpr size_t kUIDBatch = 500;

// SetFlagChanged uses an accepted name as a column of messages, so a flag added here needs such a
// column, and a matching line in setServerFlags to protect its pending value.
bool knownFlag(std::string_view flag) {
  return flag == FlagSeen || flag == FlagFlagged || flag == FlagAnswered || flag == FlagForwarded;
}

// The server's flags for each UID of the folder; a pending local change of
// a flag keeps the local value.
base::Status setServerFlags(sql::Conn& c, int64_t folderID, const std::map<uint32_t, store::Flags>& server) {
  for (const auto& [uid, f] : server) {
    // Only NULL falls through coalesce, so a pending 0 wins as well: with seen pending as 0 and
    // the server reporting 1, the row stores 0. Draft has no pending lookup and takes the server's
    // value. A UID is unique only within its folder, hence both keys; one without a stored message
    // updates nothing and is no error.
    auto n = c.exec(
        "UPDATE messages SET "
        "seen = coalesce((SELECT value FROM pending_flags WHERE message_id = messages.id AND flag = 'seen'), ?1), "
        "flagged = coalesce((SELECT value FROM pending_flags WHERE message_id = messages.id AND flag = 'flagged'), "
        "?2), "
        "answered = coalesce((SELECT value FROM pending_flags WHERE message_id = messages.id AND flag = "
        "'answered'), ?3), "
        "forwarded = coalesce((SELECT value FROM pending_flags WHERE message_id = messages.id AND flag = "
        "'forwarded'), ?4), "
        "draft = ?5 WHERE folder_id = ?6 AND uid = ?7",
        b2i(f.Seen), b2i(f.Flagged), b2i(f.Answered), b2i(f.Forwarded), b2i(f.Draft), folderID, uid);
    if (!n) return base::Fail(n.error());
  }
  return {};
}

// The value is part of the match, so a newer choice survives an answer to an older one. If setting
// seen to 1 is confirmed after the user has gone back to 0, the pending 0 stays to be sent.
base::Status dropPending(sql::Conn& c, const std::string& ids, std::string_view flag, bool on) {
  auto n = c.exec(
      "DELETE FROM pending_flags WHERE message_id IN (SELECT value FROM json_each(?)) AND flag = ? AND value = ?",
      ids, flag, b2i(on));
  if (!n) return base::Fail(n.error());
  return {};
}

}  // namespace

// Returns the ids of the messages whose stored value really changed. The pending record, the
// folder count and the message rows are written in one transaction.
base::Result<std::vector<int64_t>> Store::SetFlagChanged(const std::vector<int64_t>& ids, std::string_view flag,
                                                         bool on) {
  std::vector<int64_t> changed;
  // An empty list returns before the flag name is checked, so it succeeds with any name.
  if (ids.empty()) return changed;
  if (!knownFlag(flag)) return base::Fail(base::Errorf("unknown flag %s", flag));
  std::string list = idsJSON(ids);
  auto s = tx([&](sql::Conn& c) -> base::Status {
    // This runs while the rows still hold their old seen values. After the UPDATE below, rows that
    // changed could not be told from rows that already had the value.
    if (flag == FlagSeen) {
      if (auto a = adjustFolderUnseen(c, list, on); !a) return a;
    }
    // Written for every row, changed or not, so the server learns the value
    // the user chose even when another is on its way down.
    auto n = c.exec(
        "INSERT INTO pending_flags(message_id, flag, value) "
        "SELECT id, ?2, ?3 FROM messages WHERE id IN (SELECT value FROM json_each(?1)) "
        "ON CONFLICT(message_id, flag) DO UPDATE SET value = excluded.value",
        list, flag, b2i(on));
    if (!n) return base::Fail(n.error());
    // The column name comes from the four checked above, never from outside.
    std::string col(flag);
    // Rows that already hold the value are left out, so RETURNING names only real changes: for ids
    // 1, 2 and 3 with seen at 1, 0 and 0, setting seen returns 2 and 3.
    auto st = c.query("UPDATE messages SET " + col + " = ?2 WHERE id IN (SELECT value FROM json_each(?1)) AND " +
                          col + " <> ?2 RETURNING id",
                      list, b2i(on));
    if (!st) return base::Fail(st.error());
    return st->each([&](sql::Stmt& r) { changed.push_back(r.i64(0)); });
  });
  if (!s) return base::Fail(s.error());
  return changed;
}

base::Status Store::SetFlag(const std::vector<int64_t>& ids, std::string_view flag, bool on) {
  auto r = SetFlagChanged(ids, flag, on);
  if (!r) return base::Fail(r.error());
  return {};
}

// The order places changes with the same folder, flag and value next to each other, so a caller
// can take them as one group. The folder's uidvalidity comes along because a UID has meaning only
// together with it.
base::Result<std::vector<store::PendingFlag>> Store::PendingFlags(int64_t accountID) const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->query(
      "SELECT p.message_id, m.folder_id, m.uid, f.uidvalidity, p.flag, p.value "
      "FROM pending_flags p JOIN messages m ON m.id = p.message_id JOIN folders f ON f.id = m.folder_id "
      "WHERE m.account_id = ? ORDER BY m.folder_id, p.flag, p.value, m.uid",
      accountID);
  if (!st) return base::Fail(st.error());
  std::vector<store::PendingFlag> out;
  auto s = st->each([&](sql::Stmt& row) {
    // The struct is filled by position, so its fields, the SELECT list and these indexes have to
    // change together.
    out.push_back(store::PendingFlag{row.i64(0), row.i64(1), static_cast<uint32_t>(row.i64(2)),
                                     static_cast<uint32_t>(row.i64(3)), row.text(4), row.boolean(5)});
  });
  if (!s) return base::Fail(s.error());
  return out;
}

// The result does not line up with ids: a message without pending changes gives no row, and one
// with several pending flags gives a row for each.
base::Result<std::vector<store::PendingFlag>> Store::PendingFlagsOf(const std::vector<int64_t>& ids) const {
  std::vector<store::PendingFlag> out;
  if (ids.empty()) return out;
  auto r = reader();
  if (!r) return base::Fail(r.error());
  // The columns and their order are those of PendingFlags, since both fill the same struct by
  // position.
  auto st = (*r)->query(
      "SELECT p.message_id, m.folder_id, m.uid, f.uidvalidity, p.flag, p.value "
      "FROM pending_flags p JOIN messages m ON m.id = p.message_id JOIN folders f ON f.id = m.folder_id "
      "WHERE p.message_id IN (SELECT value FROM json_each(?)) ORDER BY m.folder_id, p.flag, p.value, m.uid",
      idsJSON(ids));
  if (!st) return base::Fail(st.error());
  auto s = st->each([&](sql::Stmt& row) {
    out.push_back(store::PendingFlag{row.i64(0), row.i64(1), static_cast<uint32_t>(row.i64(2)),
                                     static_cast<uint32_t>(row.i64(3)), row.text(4), row.boolean(5)});
  });
  if (!s) return base::Fail(s.error());
  return out;
}

// The message rows need no write here, because SetFlagChanged stored the value when the user chose
// it. Only the matching pending records go.
base::Status Store::ConfirmFlag(const std::vector<int64_t>& ids, std::string_view flag, bool on) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  return dropPending(**w, idsJSON(ids), flag, on);
}

base::Status Store::RejectFlag(int64_t folderID, const std::vector<int64_t>& ids, std::string_view flag, bool on,
                               const std::map<uint32_t, store::Flags>& server) {
  std::string list = idsJSON(ids);
  return tx([&](sql::Conn& c) -> base::Status {
    // The pending records must go first, because setServerFlags prefers them over the server's
    // values. With a rejected seen of 1 still pending, the server's 0 would not be stored.
    if (auto s = dropPending(c, list, flag, on); !s) return s;
    return setServerFlags(c, folderID, server);
  });
}

// UIDs without a stored message are missing from the map, so a caller must not expect an entry for
// each one it asked about.
base::Result<std::map<uint32_t, store::Flags>> Store::FlagsOf(int64_t folderID,
                                                              const std::vector<uint32_t>& uids) const {
  std::map<uint32_t, store::Flags> out;
  if (uids.empty()) return out;
  auto r = reader();
  if (!r) return base::Fail(r.error());
  for (size_t at = 0; at < uids.size(); at += kUIDBatch) {
    // The end is capped at the list's size, since the last batch is usually shorter and an
    // iterator past the end would be invalid.
    std::vector<uint32_t> batch(uids.begin() + static_cast<std::ptrdiff_t>(at),
                                uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), at + kUIDBatch)));
    auto st = (*r)->query(
        "SELECT uid, seen, flagged, answered, forwarded, draft FROM messages "
        "WHERE folder_id = ? AND uid IN (SELECT value FROM json_each(?))",
        folderID, uidsJSON(batch));
    if (!st) return base::Fail(st.error());
    auto s = st->each([&](sql::Stmt& row) {
      out[static_cast<uint32_t>(row.i64(0))] =
          store::Flags{row.boolean(1), row.boolean(2), row.boolean(3), row.boolean(4), row.boolean(5)};
    });
    if (!s) return base::Fail(s.error());
  }
  return out;
}

// Pending records stay in place and keep overriding the server's values until ConfirmFlag or
// RejectFlag removes them.
base::Status Store::SetFlags(int64_t folderID, const std::map<uint32_t, store::Flags>& server) {
  return tx([&](sql::Conn& c) { return setServerFlags(c, folderID, server); });
}

}  // namespace ostrel::store
