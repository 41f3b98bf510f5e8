// The offline download: rows still without a body, and its progress.
#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

namespace {

// The rest starts at the WHERE and refers to the message row as m, the alias set by kMessageFrom.
std::string messageSelect(std::string_view rest) {
  return "SELECT " + std::string(kMessageColumns) + " FROM " + std::string(kMessageFrom) + " " + std::string(rest);
}

}  // namespace

// Only cond.args is used here, bound in the order of the query's parameters; the condition itself
// is already part of the query, which is why callers leave the text of Cond empty.
base::Result<std::vector<store::Message>> Store::messageList(const std::string& query, const Cond& cond) const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->prepare(query);
  if (!st) return base::Fail(st.error());
  bindArgs(*st, cond.args);
  std::vector<store::Message> out;
  if (auto s = st->each([&](sql::Stmt& row) { out.push_back(scanMessage(row)); }); !s) return base::Fail(s.error());
  return out;
}

// The limit applies before the filter: the n newest rows of the folder are picked first, then
// those already fetched or larger than maxSize drop out. With n at 50, 45 of them fetched and one
// too large, 4 are returned. An empty result therefore says nothing about older rows.
base::Result<std::vector<store::Message>> Store::UnfetchedNewest(int64_t folderID, int n, int64_t maxSize) const {
  return messageList(messageSelect("WHERE m.id IN (SELECT id FROM messages INDEXED BY messages_folder_date "
                                   "WHERE folder_id = ? ORDER BY date DESC LIMIT ?) "
                                   "AND m.body_fetched = 0 AND m.size <= ? ORDER BY m.date DESC, m.id DESC"),
                     Cond{"", {Arg(folderID), Arg(int64_t{n}), Arg(maxSize)}});
}

// Works on one folder per call: the first query finds the folder of the newest row without a body,
// outside trash and junk, and the second takes up to n such rows from that folder. Once those are
// fetched, the next call may land in another folder. An empty list means that nothing is left
// since the given time.
base::Result<std::vector<store::Message>> Store::UnfetchedSince(int64_t accountID, base::Time since, int n) const {
  int64_t from = unix(since);
  int64_t folder = 0;
  {
    // The scope lets go of this reader before messageList asks for its own.
    auto r = reader();
    if (!r) return base::Fail(r.error());
    auto st = (*r)->query(
        "SELECT m.folder_id FROM messages m INDEXED BY messages_unfetched JOIN folders f ON f.id = m.folder_id "
        "WHERE m.account_id = ? AND m.body_fetched = 0 AND m.date >= ? AND f.role NOT IN ('trash', 'junk') "
        "ORDER BY m.date DESC LIMIT 1",
        accountID, from);
    if (!st) return base::Fail(st.error());
    auto row = st->step();
    if (!row) return base::Fail(row.error());
    if (!*row) return std::vector<store::Message>{};
    folder = st->i64(0);
  }
  // Through the index of rows without a body: the folder's index would walk
  // every row already fetched, newest first, before the first one left.
  return messageList(messageSelect("WHERE m.id IN (SELECT id FROM messages INDEXED BY messages_unfetched "
                                   "WHERE account_id = ? AND folder_id = ? AND body_fetched = 0 AND date >= ? "
                                   "ORDER BY date DESC, id DESC LIMIT ?) ORDER BY m.date DESC, m.id DESC"),
                     Cond{"", {Arg(accountID), Arg(folder), Arg(from), Arg(int64_t{n})}});
}

// The point's date is one parameter, also given as a plain upper bound:
// the index walk is bounded only by a range the planner can see, and with
// the date bound twice each call walked every row still without a body
// above the point (in a first sync, all the rows on their way to the store).
const std::string& unfetchedBeforeSQL() {
  // From the point with date 100 and id 7, a row with date 100 and id 6 matches and so does date
  // 99 with id 9, but date 100 with id 7 or 8 does not.
  static const std::string q =
      messageSelect("WHERE m.id IN (SELECT id FROM messages INDEXED BY messages_unfetched "
                    "WHERE account_id = ?1 AND folder_id = ?2 AND body_fetched = 0 AND date >= ?3 AND date <= ?4 "
                    "AND (date < ?4 OR (date = ?4 AND id < ?5)) ORDER BY date DESC, id DESC LIMIT ?6) "
                    "ORDER BY m.date DESC, m.id DESC");
  return q;
}

// Continues a walk from newest to oldest: pass the date and id of the last row received to get the
// next n. The id decides between rows of equal date, as in the ORDER BY, so none is repeated or
// left out at the boundary. The arguments fill ?1 to ?6 in this order.
base::Result<std::vector<store::Message>> Store::UnfetchedBefore(int64_t accountID, int64_t folderID, base::Time since,
                                                               base::Time date, int64_t id, int n) const {
  return messageList(unfetchedBeforeSQL(), Cond{"", {Arg(accountID), Arg(folderID), Arg(unix(since)), Arg(unix(date)),
                                                     Arg(id), Arg(int64_t{n})}});
}

base::Result<store::OfflineCount> Store::OfflineCounts(int64_t accountID, base::Time since) const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->query(
      "SELECT coalesce(sum(m.body_fetched), 0), count(*) FROM messages m INDEXED BY messages_account_date "
      "JOIN folders f ON f.id = m.folder_id "
      "WHERE m.account_id = ? AND m.date >= ? AND f.role NOT IN ('trash', 'junk')",
      accountID, unix(since));
  if (!st) return base::Fail(st.error());
  auto row = st->step();
  if (!row) return base::Fail(row.error());
  return store::OfflineCount{st->i64(0), st->i64(1)};
}

// An account without matching rows has no entry in the map, where OfflineCounts would give zeros.
base::Result<std::map<int64_t, store::OfflineCount>> Store::OfflineCountsByAccount(base::Time since) const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->query(
      "SELECT m.account_id, coalesce(sum(m.body_fetched), 0), count(*) FROM messages m "
      "JOIN folders f ON f.id = m.folder_id WHERE m.date >= ? AND f.role NOT IN ('trash', 'junk') "
      "GROUP BY m.account_id",
      unix(since));
  if (!st) return base::Fail(st.error());
  std::map<int64_t, store::OfflineCount> out;
  auto s = st->each([&](sql::Stmt& row) { out[row.i64(0)] = {row.i64(1), row.i64(2)}; });
  if (!s) return base::Fail(s.error());
  return out;
}

base::Result<std::vector<store::Message>> Store::FetchedCopies(const store::Message& msg) const {
  // An empty Message-ID would match other messages that lack one too.
  if (msg.MessageID.empty()) return std::vector<store::Message>{};
  // The Message-ID alone is not taken as proof of a copy: sender address and date must agree as
  // well. The message itself is left out by its id.
  return messageList(messageSelect("WHERE m.account_id = ? AND m.message_id = ? AND m.from_email = ? AND m.date = ? "
                                   "AND m.id <> ? AND m.body_fetched = 1"),
                     Cond{"", {Arg(msg.AccountID), Arg(msg.MessageID), Arg(msg.From.Email), Arg(unix(msg.Date)),
                               Arg(msg.ID)}});
}

}  // namespace ostrel::store
