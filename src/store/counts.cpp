// The sidebar counters.
#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

namespace {

// Runs a query of (key, count) rows into fn.
template <class F>
base::Status eachCount(sql::Conn& c, const std::string& q, const std::vector<Arg>& args, F&& fn) {
  auto st = c.prepare(q);
  if (!st) return base::Fail(st.error());
  bindArgs(*st, args);
  return st->each(fn);
}

}  // namespace

base::Result<store::Counts> Store::Counts() const {
  store::Counts out;
  auto filters = Filters();
  auto r = reader();
  if (!r) return base::Fail(r.error());
  sql::Conn& c = **r;
  const std::string key(kCountKey);

  auto s = eachCount(c,
                     "SELECT f.role, count(DISTINCT " + key +
                         ") FROM folders f CROSS JOIN messages m INDEXED BY messages_unseen ON m.folder_id = f.id "
                         "WHERE f.role IN ('inbox', 'junk') AND m.seen = 0 GROUP BY f.role",
                     {}, [&](sql::Stmt& row) { out.RoleUnread[row.text(0)] = static_cast<int>(row.i64(1)); });
  if (!s) return base::Fail(s.error());
  s = eachCount(c,
                "SELECT count(DISTINCT " + key +
                    ") FROM folders f CROSS JOIN messages m INDEXED BY messages_folder_date ON m.folder_id = f.id "
                    "WHERE f.role = 'drafts'",
                {}, [&](sql::Stmt& row) { out.RoleUnread[std::string(RoleDrafts)] = static_cast<int>(row.i64(0)); });
  if (!s) return base::Fail(s.error());
  s = eachCount(c,
                "SELECT count(DISTINCT " + key +
                    ") FROM folders f CROSS JOIN messages m INDEXED BY messages_unseen ON m.folder_id = f.id "
                    "WHERE f.role NOT IN ('trash', 'junk') AND m.seen = 0 AND m.flagged = 1",
                {}, [&](sql::Stmt& row) { out.RoleUnread[std::string(RoleFlagged)] = static_cast<int>(row.i64(0)); });
  if (!s) return base::Fail(s.error());
  s = eachCount(c,
                "SELECT f.account_id, count(*) FROM folders f CROSS JOIN messages m INDEXED BY messages_unseen "
                "ON m.folder_id = f.id WHERE f.role = 'inbox' AND m.seen = 0 GROUP BY f.account_id",
                {}, [&](sql::Stmt& row) { out.AccountUnread[row.i64(0)] = static_cast<int>(row.i64(1)); });
  if (!s) return base::Fail(s.error());
  // Mail the server reports unread but not yet stored here. The folder's
  // rows are only counted when its unread mail falls short (a whole inbox
  // is a long count).
  s = eachCount(
      c,
      "SELECT f.account_id, f.role, f.server_unseen - (SELECT count(*) FROM messages INDEXED BY messages_unseen "
      "WHERE folder_id = f.id AND seen = 0) AS missing FROM folders f WHERE f.role IN ('inbox', 'junk') "
      "AND f.server_unseen > 0 AND missing > 0 "
      "AND f.server_count > (SELECT count(*) FROM messages INDEXED BY messages_folder_date WHERE folder_id = f.id)",
      {}, [&](sql::Stmt& row) {
        int64_t missing = row.i64(2);
        if (missing <= 0) return;
        std::string role = row.text(1);
        out.RoleUnread[role] += static_cast<int>(missing);
        if (role == RoleInbox) out.AccountUnread[row.i64(0)] += static_cast<int>(missing);
      });
  if (!s) return base::Fail(s.error());
  if (!filters) return base::Fail(filters.error());
  for (const store::Filter& f : *filters) {
    Cond fc = filterWhere(f);
    s = eachCount(c,
                  "SELECT count(*) FROM folders f CROSS JOIN messages m INDEXED BY messages_unseen ON m.folder_id = f.id "
                  "WHERE f.role = 'inbox' AND m.seen = 0 AND " +
                      fc.sql,
                  fc.args, [&](sql::Stmt& row) { out.FilterUnread[f.ID] = static_cast<int>(row.i64(0)); });
    if (!s) return base::Fail(s.error());
  }
  s = eachCount(c, "SELECT count(*) FROM outbox", {},
                [&](sql::Stmt& row) { out.Outbox = static_cast<int>(row.i64(0)); });
  if (!s) return base::Fail(s.error());
  return out;
}

}  // namespace ostrel::store
