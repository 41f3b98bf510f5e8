// The sidebar counters.
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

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

std::vector<std::string> countSQL() {
  const std::string key(kCountKey);
  return {
      // Unread inbox and junk mail, each message once: the rows' Message-IDs,
      // told apart by the caller (SQLite's distinct count sorted every
      // unread row's key into a temporary index).
      "SELECT f.role, m.message_id FROM folders f CROSS JOIN messages m INDEXED BY messages_unseen "
      "ON m.folder_id = f.id WHERE f.role IN ('inbox', 'junk') AND m.seen = 0",
      // Drafts, read or not.
      "SELECT count(DISTINCT " + key +
          ") FROM folders f CROSS JOIN messages m INDEXED BY messages_folder_date ON m.folder_id = f.id "
          "WHERE f.role = 'drafts'",
      // Flagged and unread outside trash and junk, told apart the same way.
      "SELECT '', m.message_id FROM folders f CROSS JOIN messages m INDEXED BY messages_unseen "
      "ON m.folder_id = f.id WHERE f.role NOT IN ('trash', 'junk') AND m.seen = 0 AND m.flagged = 1",
      // Unread inbox rows per account.
      "SELECT f.account_id, count(*) FROM folders f CROSS JOIN messages m INDEXED BY messages_unseen "
      "ON m.folder_id = f.id WHERE f.role = 'inbox' AND m.seen = 0 GROUP BY f.account_id",
      // Mail the server reports unread but not yet stored here. The folder's
      // rows are only counted when its unread mail falls short (a whole
      // inbox is a long count).
      "SELECT f.account_id, f.role, f.server_unseen - (SELECT count(*) FROM messages INDEXED BY messages_unseen "
      "WHERE folder_id = f.id AND seen = 0) AS missing FROM folders f WHERE f.role IN ('inbox', 'junk') "
      "AND f.server_unseen > 0 AND missing > 0 "
      "AND f.server_count > (SELECT count(*) FROM messages INDEXED BY messages_folder_date WHERE folder_id = f.id)",
      "SELECT count(*) FROM outbox",
  };
}

std::string filterCountSQL(const std::vector<std::string>& filterConds) {
  std::string sums;
  for (const std::string& c : filterConds) {
    if (!sums.empty()) sums += ", ";
    sums += "coalesce(sum(CASE WHEN " + c + " THEN 1 ELSE 0 END), 0)";
  }
  return "SELECT " + sums +
         " FROM folders f CROSS JOIN messages m INDEXED BY messages_unseen_text ON m.folder_id = f.id "
         "WHERE f.role = 'inbox' AND m.seen = 0";
}

base::Result<store::Counts> Store::Counts() const {
  store::Counts out;
  auto filters = Filters();
  auto r = reader();
  if (!r) return base::Fail(r.error());
  sql::Conn& c = **r;
  const std::vector<std::string> q = countSQL();

  // Each message once: rows without a Message-ID are messages of their own.
  // Rows of one role come together (the folders are read one by one), so
  // the role's set is found again only when it changes.
  auto distinct = [&](const std::string& query, std::map<std::string, int>& into) {
    std::map<std::string, std::unordered_set<std::string>, std::less<>> ids;
    std::unordered_set<std::string>* set = nullptr;
    int* count = nullptr;
    std::string role;
    auto s = eachCount(c, query, {}, [&](sql::Stmt& row) {
      std::string_view rowRole = row.textView(0);
      if (!set || rowRole != role) {
        role = rowRole;
        set = &ids[role];
        count = &into[role];
      }
      std::string_view id = row.textView(1);
      if (id.empty() || set->emplace(id).second) ++*count;
    });
    return s;
  };
  auto s = distinct(q[0], out.RoleUnread);
  if (!s) return base::Fail(s.error());
  s = eachCount(c, q[1], {}, [&](sql::Stmt& row) { out.RoleUnread[std::string(RoleDrafts)] = static_cast<int>(row.i64(0)); });
  if (!s) return base::Fail(s.error());
  {
    std::map<std::string, int> flagged{{"", 0}};
    s = distinct(q[2], flagged);
    if (!s) return base::Fail(s.error());
    out.RoleUnread[std::string(RoleFlagged)] = flagged[""];
  }
  s = eachCount(c, q[3], {}, [&](sql::Stmt& row) { out.AccountUnread[row.i64(0)] = static_cast<int>(row.i64(1)); });
  if (!s) return base::Fail(s.error());
  s = eachCount(c, q[4], {}, [&](sql::Stmt& row) {
    int missing = static_cast<int>(row.i64(2));
    std::string role = row.text(1);
    out.RoleUnread[role] += missing;
    if (role == RoleInbox) out.AccountUnread[row.i64(0)] += missing;
  });
  if (!s) return base::Fail(s.error());
  if (!filters) return base::Fail(filters.error());
  // Every filter in one pass: each unread inbox row is read once, not once
  // per filter.
  if (!filters->empty()) {
    std::vector<std::string> conds;
    std::vector<Arg> args;
    for (const store::Filter& f : *filters) {
      Cond fc = filterWhere(f);
      conds.push_back(fc.sql);
      args.insert(args.end(), fc.args.begin(), fc.args.end());
    }
    s = eachCount(c, filterCountSQL(conds), args, [&](sql::Stmt& row) {
      for (size_t i = 0; i < filters->size(); ++i) {
        out.FilterUnread[(*filters)[i].ID] = static_cast<int>(row.i64(static_cast<int>(i)));
      }
    });
    if (!s) return base::Fail(s.error());
  }
  s = eachCount(c, q[5], {}, [&](sql::Stmt& row) { out.Outbox = static_cast<int>(row.i64(0)); });
  if (!s) return base::Fail(s.error());
  return out;
}

}  // namespace ostrel::store
