// The sidebar counters, kept up to date by the writes themselves: the batch
// that adds message rows counts them in, triggers follow their changes and
// deletes, all inside the writing transaction, so a kill loses a write and
// its counts together.
#include <map>
#include <string>
#include <string_view>

#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

namespace {

// Runs a query of (key, count) rows into fn.
template <class F>
base::Status eachCount(sql::Conn& c, const std::string& q, const std::vector<Arg>& args, F&& fn) {
  // A prepare error comes back before fn has run at all. The statement is local to this call, so
  // fn must copy out of the row whatever it keeps.
  auto st = c.prepare(q);
  if (!st) return base::Fail(st.error());
  bindArgs(*st, args);
  return st->each(fn);
}

// Whether the row aliased row is in the saved filter aliased fl: all or
// any of its patterns match; a filter without one matches nothing, as in
// filterWhere.
std::string filterMatches(std::string_view row) {
  // The query around this text must have a row of filters in scope as fl; only the message row's
  // alias is passed in. Each pattern gives a hit of 1 or 0: with hits 1, 0, 1 the min is 0, so
  // match_all fails, while the max is 1, so an any-filter matches. Without patterns both are NULL,
  // and NULL = 1 is not true in a WHERE.
  const std::string r(row);
  // The C++ escape leaves a single backslash in the SQL, so a pattern can hold a literal % or _
  // with a backslash before it.
  const std::string like = " LIKE p.pattern ESCAPE '\\'";
  return "(SELECT CASE WHEN fl.match_all THEN min(hit) ELSE max(hit) END FROM (SELECT CASE p.field "
         "WHEN 'to' THEN (" +
         r + ".to_json" + like + " OR " + r + ".cc_json" + like + ") WHEN 'subject' THEN " + r + ".subject" + like +
         " ELSE (" + r + ".from_email" + like + " OR " + r + ".from_name" + like +
         ") END AS hit FROM filter_patterns p WHERE p.filter_id = fl.id)) = 1";
}

// The steps that count the row "ROW." in (sign '+') or out ('-'): its
// folder's rows; for unread mail the once-per-Message-ID counters (a total
// moves only when a Message-ID's first row comes or its last one goes) and
// the inbox's saved filters.
std::vector<std::string> folderSteps(char sign) {
  // The first row of a folder creates its counter; later ones add to it. excluded.unread is the 0
  // or 1 of ROW.seen = 0 from the VALUES, so a read row raises only the total.
  if (sign == '+') {
    return {"INSERT INTO folder_counts(folder_id, total, unread) VALUES(ROW.folder_id, 1, ROW.seen = 0) "
            "ON CONFLICT(folder_id) DO UPDATE SET total = total + 1, unread = unread + excluded.unread"};
  }
  // A folder whose last row goes keeps its counter at zero. With no counter row for the folder the
  // update changes nothing.
  return {
      "UPDATE folder_counts SET total = total - 1, unread = unread - (ROW.seen = 0) WHERE folder_id = ROW.folder_id"};
}

// A row's unread mail counts once per Message-ID in its folder's role when
// that is inbox or junk, and in "flagged" when flagged outside trash and
// junk. Each step tests the row first, so steps that do not apply end
// before reading anything.
std::vector<std::string> unreadSteps(char sign) {
  // For any other role this subquery is NULL, and bucket = NULL is never true, so the steps using
  // it touch no counter.
  const std::string role = "(SELECT role FROM folders WHERE id = ROW.folder_id AND role IN ('inbox', 'junk'))";
  const std::string flaggedFolder =
      "ROW.flagged = 1 AND EXISTS (SELECT 1 FROM folders WHERE id = ROW.folder_id AND role NOT IN ('trash', 'junk'))";
  // The sign goes between "n = n " and " 1", so one text serves both directions. Filters count
  // rows, not Message-IDs: two unread inbox copies of one message add 2 here and only 1 to the
  // inbox total.
  const std::string filters =
      std::string("UPDATE filter_unread SET n = n ") + sign +
      " 1 WHERE ROW.seen = 0 AND EXISTS (SELECT 1 FROM folders WHERE id = ROW.folder_id AND role = 'inbox') "
      "AND filter_id IN (SELECT fl.id FROM filters fl WHERE " +
      filterMatches("ROW") + ")";
  if (sign == '+') {
    // The order matters: a total looks for its Message-ID in unread_ids before the next step puts
    // it there; the other way round no new Message-ID would ever raise it. Two unread inbox rows
    // of one ID: the first takes the total from 0 to 1 and stores n = 1, the second leaves the
    // total and makes n = 2. Rows with an empty ID always count and are never stored in
    // unread_ids.
    return {
        "UPDATE unread_totals SET n = n + 1 WHERE ROW.seen = 0 AND bucket = " + role +
            " AND (ROW.message_id = '' OR NOT EXISTS (SELECT 1 FROM unread_ids u WHERE u.bucket = "
            "unread_totals.bucket AND u.message_id = ROW.message_id))",
        "INSERT INTO unread_ids(bucket, message_id, n) SELECT role, ROW.message_id, 1 FROM folders "
        "WHERE ROW.seen = 0 AND ROW.message_id <> '' AND id = ROW.folder_id AND role IN ('inbox', 'junk') "
        "ON CONFLICT(bucket, message_id) DO UPDATE SET n = n + 1",
        "UPDATE unread_totals SET n = n + 1 WHERE ROW.seen = 0 AND " + flaggedFolder +
            " AND bucket = 'flagged' AND (ROW.message_id = '' OR NOT EXISTS (SELECT 1 FROM unread_ids u "
            "WHERE u.bucket = 'flagged' AND u.message_id = ROW.message_id))",
        "INSERT INTO unread_ids(bucket, message_id, n) SELECT 'flagged', ROW.message_id, 1 "
        "WHERE ROW.seen = 0 AND ROW.message_id <> '' AND " +
            flaggedFolder + " ON CONFLICT(bucket, message_id) DO UPDATE SET n = n + 1",
        filters,
    };
  }
  // The reverse order, total first, while the ID's n can still be read. The delete must also come
  // before the decrement: at n = 2 the total stays, the delete finds nothing and n becomes 1;
  // decremented first, that 1 would be deleted with a row still unread. At n = 1 the total drops,
  // the entry goes and the last update finds nothing.
  return {
      "UPDATE unread_totals SET n = n - 1 WHERE ROW.seen = 0 AND bucket = " + role +
          " AND (ROW.message_id = '' OR EXISTS (SELECT 1 FROM unread_ids u WHERE u.bucket = unread_totals.bucket "
          "AND u.message_id = ROW.message_id AND u.n = 1))",
      "DELETE FROM unread_ids WHERE ROW.seen = 0 AND bucket = " + role + " AND message_id = ROW.message_id AND n = 1",
      "UPDATE unread_ids SET n = n - 1 WHERE ROW.seen = 0 AND bucket = " + role + " AND message_id = ROW.message_id",
      "UPDATE unread_totals SET n = n - 1 WHERE ROW.seen = 0 AND " + flaggedFolder +
          " AND bucket = 'flagged' AND (ROW.message_id = '' OR EXISTS (SELECT 1 FROM unread_ids u "
          "WHERE u.bucket = 'flagged' AND u.message_id = ROW.message_id AND u.n = 1))",
      "DELETE FROM unread_ids WHERE ROW.seen = 0 AND " + flaggedFolder +
          " AND bucket = 'flagged' AND message_id = ROW.message_id AND n = 1",
      "UPDATE unread_ids SET n = n - 1 WHERE ROW.seen = 0 AND " + flaggedFolder +
          " AND bucket = 'flagged' AND message_id = ROW.message_id",
      filters,
  };
}

// Turns steps into the statements between a trigger's BEGIN and END. It adds the semicolons, so
// the steps must come without one.
std::string body(const std::vector<std::string>& steps, std::string_view row) {
  std::string out;
  for (const std::string& s : steps) out += "  " + onKeptRow(s, row) + ";\n";
  return out;
}

}  // namespace

// Puts a real row name in place of the "ROW." mark: with NEW, "ROW.seen = 0" becomes "NEW.seen =
// 0". This is plain text replacement, so a step must not hold "ROW." in any other sense.
std::string onKeptRow(std::string sql, std::string_view row) {
  const std::string mark = "ROW.";
  // The search goes on behind the text just put in (the name and its dot), so a replacement is
  // never scanned again, even if it contained the mark itself.
  for (size_t at = sql.find(mark); at != std::string::npos; at = sql.find(mark, at + row.size() + 1)) {
    sql.replace(at, mark.size(), std::string(row) + ".");
  }
  return sql;
}

// The steps for one row, those counting it in first and then those counting it out, each group in
// the order it must run. They still carry the "ROW." mark, so onKeptRow has to name the row before
// they can be prepared.
std::vector<std::string> keptCountRowSQL() {
  std::vector<std::string> out;
  for (char sign : {'+', '-'}) {
    for (auto& s : folderSteps(sign)) out.push_back(s);
    for (auto& s : unreadSteps(sign)) out.push_back(s);
  }
  return out;
}

// Counts unread inbox rows per filter from the messages themselves and replaces the kept number,
// whatever it was. With one set, the statement takes a single parameter, the filter's id;
// otherwise it covers every filter and takes none. SQLite does not reorder a CROSS JOIN, so the
// inbox folders are the outer loop.
std::string filterRecountSQL(bool one) {
  return "INSERT OR REPLACE INTO filter_unread(filter_id, n) SELECT fl.id, (SELECT count(*) FROM folders f "
         "CROSS JOIN messages m ON m.folder_id = f.id WHERE f.role = 'inbox' AND m.seen = 0 AND " +
         filterMatches("m") + ") FROM filters fl WHERE " + (one ? "fl.id = ?" : "1");
}

// Recounts everything that depends on a folder's role; folder_counts does not and is left alone.
// The steps must run in order: unread_ids is refilled, the totals are set from it, and only then
// are rows without a Message-ID added. Unread inbox rows with IDs a, a, b and an empty one give
// a:2 and b:1, a total of 2, then 3.
std::vector<std::string> keptUnreadRebuildSQL() {
  return {
      "DELETE FROM unread_ids",
      "INSERT INTO unread_ids(bucket, message_id, n) SELECT b, message_id, count(*) FROM ("
      "SELECT f.role AS b, m.message_id FROM folders f CROSS JOIN messages m ON m.folder_id = f.id "
      "WHERE f.role IN ('inbox', 'junk') AND m.seen = 0 AND m.message_id <> '' UNION ALL "
      "SELECT 'flagged', m.message_id FROM folders f CROSS JOIN messages m ON m.folder_id = f.id "
      "WHERE f.role NOT IN ('trash', 'junk') AND m.seen = 0 AND m.flagged = 1 AND m.message_id <> '') "
      "WHERE 1 GROUP BY b, message_id",
      "UPDATE unread_totals SET n = (SELECT count(*) FROM unread_ids u WHERE u.bucket = unread_totals.bucket)",
      "UPDATE unread_totals SET n = n + (SELECT count(*) FROM folders f CROSS JOIN messages m ON m.folder_id = f.id "
      "WHERE f.role = unread_totals.bucket AND m.seen = 0 AND m.message_id = '') WHERE bucket IN ('inbox', 'junk')",
      "UPDATE unread_totals SET n = n + (SELECT count(*) FROM folders f CROSS JOIN messages m ON m.folder_id = f.id "
      "WHERE f.role NOT IN ('trash', 'junk') AND m.seen = 0 AND m.flagged = 1 AND m.message_id = '') "
      "WHERE bucket = 'flagged'",
      "DELETE FROM filter_unread",
      filterRecountSQL(false),
  };
}

// Counts a batch of rows in at once, with ?1 a JSON array of their ids in every statement. The
// rows must already be in messages, and each batch may be counted only once, since the numbers are
// added to those kept. For unread inbox rows with IDs a, a and an empty one the total rises by 2,
// or by 1 if a was there before: the 'id:' key keeps each row without an ID distinct.
std::vector<std::string> keptCountInSQL() {
  const std::string added = "m.id IN (SELECT value FROM json_each(?1))";
  return {
      "INSERT INTO folder_counts(folder_id, total, unread) SELECT m.folder_id, count(*), sum(m.seen = 0) "
      "FROM messages m WHERE " + added + " GROUP BY m.folder_id "
      "ON CONFLICT(folder_id) DO UPDATE SET total = total + excluded.total, unread = unread + excluded.unread",
      // Before the Message-IDs go in: a total counts only those not there yet.
      "UPDATE unread_totals SET n = n + (SELECT count(DISTINCT CASE WHEN m.message_id = '' THEN 'id:' || m.id "
      "ELSE m.message_id END) FROM messages m CROSS JOIN folders f ON f.id = m.folder_id WHERE " + added +
          " AND m.seen = 0 AND CASE WHEN unread_totals.bucket = 'flagged' THEN m.flagged = 1 AND f.role NOT IN "
          "('trash', 'junk') ELSE f.role = unread_totals.bucket END AND (m.message_id = '' OR NOT EXISTS "
          "(SELECT 1 FROM unread_ids u WHERE u.bucket = unread_totals.bucket AND u.message_id = m.message_id)))",
      "INSERT INTO unread_ids(bucket, message_id, n) SELECT b, message_id, count(*) FROM ("
      "SELECT f.role AS b, m.message_id FROM messages m CROSS JOIN folders f ON f.id = m.folder_id WHERE " + added +
          " AND m.seen = 0 AND m.message_id <> '' AND f.role IN ('inbox', 'junk') UNION ALL "
          "SELECT 'flagged', m.message_id FROM messages m CROSS JOIN folders f ON f.id = m.folder_id WHERE " + added +
          " AND m.seen = 0 AND m.flagged = 1 AND m.message_id <> '' AND f.role NOT IN ('trash', 'junk')) "
          "WHERE 1 GROUP BY b, message_id ON CONFLICT(bucket, message_id) DO UPDATE SET n = n + excluded.n",
      "UPDATE filter_unread SET n = n + (SELECT count(*) FROM filters fl, messages m CROSS JOIN folders f "
      "ON f.id = m.folder_id WHERE fl.id = filter_unread.filter_id AND " + added +
          " AND m.seen = 0 AND f.role = 'inbox' AND " + filterMatches("m") + ")",
  };
}

// The trigger bodies are built from the same steps as keptCountRowSQL, so both count alike. The
// three unread_totals rows are inserted here because the steps only update them. Deletes have two
// triggers so that a read row skips the unread steps. An update counts the OLD row out and the NEW
// one in: marking a row read leaves its folder's total as it was and takes 1 from unread. A row
// read before and after in the same folder changes no counter, hence the WHEN.
std::string keptCountsSchemaSQL() {
  return R"(
-- Rows and unread rows per folder.
CREATE TABLE folder_counts (
  folder_id INTEGER PRIMARY KEY REFERENCES folders(id) ON DELETE CASCADE,
  total INTEGER NOT NULL DEFAULT 0,
  unread INTEGER NOT NULL DEFAULT 0
);
-- Unread rows per Message-ID in each counter that counts a message once
-- ('inbox', 'junk', 'flagged'), and each counter's messages: its
-- Message-IDs and its unread rows without one.
CREATE TABLE unread_ids (
  bucket TEXT NOT NULL,
  message_id TEXT NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (bucket, message_id)
) WITHOUT ROWID;
CREATE TABLE unread_totals (
  bucket TEXT PRIMARY KEY,
  n INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
INSERT INTO unread_totals(bucket) VALUES ('inbox'), ('junk'), ('flagged');
-- A saved filter's conditions as LIKE patterns (written with the filter),
-- and its unread inbox rows.
CREATE TABLE filter_patterns (
  filter_id INTEGER NOT NULL REFERENCES filters(id) ON DELETE CASCADE,
  field TEXT NOT NULL,
  pattern TEXT NOT NULL
);
CREATE INDEX filter_patterns_filter ON filter_patterns(filter_id);
CREATE TABLE filter_unread (
  filter_id INTEGER PRIMARY KEY REFERENCES filters(id) ON DELETE CASCADE,
  n INTEGER NOT NULL DEFAULT 0
);

-- New rows are counted in by the batch that adds them (keptCountInSQL): a
-- trigger on the insert would have every insert keep a copy of each page
-- it changes, in case the statement had to be undone alone.
CREATE TRIGGER messages_count_delete AFTER DELETE ON messages
BEGIN
)" + body(folderSteps('-'), "OLD") +
         R"(END;
CREATE TRIGGER messages_count_delete_unread AFTER DELETE ON messages WHEN OLD.seen = 0
BEGIN
)" + body(unreadSteps('-'), "OLD") +
         R"(END;
CREATE TRIGGER messages_count_update
AFTER UPDATE OF folder_id, seen, flagged, message_id, subject, from_name, from_email, to_json, cc_json ON messages
WHEN OLD.seen = 0 OR NEW.seen = 0 OR OLD.folder_id <> NEW.folder_id
BEGIN
)" + body(folderSteps('-'), "OLD") +
         body(unreadSteps('-'), "OLD") + body(folderSteps('+'), "NEW") + body(unreadSteps('+'), "NEW") +
         R"(END;
-- A folder that takes another role moves its unread mail between
-- counters; rare, so they are counted again.
CREATE TRIGGER folders_count_role AFTER UPDATE OF role ON folders WHEN OLD.role IS NOT NEW.role
BEGIN
)" + body(keptUnreadRebuildSQL(), "NEW") +
         R"(END;
)";
}

// Creates the counters and fills them from the rows already stored. The patterns have to be
// written before the rebuild, whose last step matches messages against them. It works once per
// database: the tables are created without IF NOT EXISTS, so a second run fails at the script.
base::Status keepCounts(sql::Conn& c) {
  if (auto s = c.script(keptCountsSchemaSQL()); !s) return s;
  if (auto s = keepFilterPatterns(c); !s) return s;
  auto n = c.exec(
      "INSERT INTO folder_counts(folder_id, total, unread) "
      "SELECT folder_id, count(*), sum(seen = 0) FROM messages GROUP BY folder_id");
  if (!n) return base::Fail(n.error());
  for (const std::string& q : keptUnreadRebuildSQL()) {
    if (auto r = c.exec(q); !r) return base::Fail(r.error());
  }
  return {};
}

// Store::Counts picks these by position, q[0] to q[5], so a query added or moved here must be
// followed there. In the missing-mail query, a folder with 10 unseen on the server, 4 unread here
// and 50 of 200 messages stored gives 6; with all 200 stored it gives no row.
std::vector<std::string> countSQL() {
  const std::string key(kCountKey);
  return {
      // Unread inbox, junk and flagged mail, each message once.
      "SELECT bucket, n FROM unread_totals",
      // Drafts, read or not.
      "SELECT count(DISTINCT " + key +
          ") FROM folders f CROSS JOIN messages m INDEXED BY messages_folder_date ON m.folder_id = f.id "
          "WHERE f.role = 'drafts'",
      // Unread inbox rows per account.
      "SELECT f.account_id, sum(c.unread) AS n FROM folders f CROSS JOIN folder_counts c ON c.folder_id = f.id "
      "WHERE f.role = 'inbox' GROUP BY f.account_id HAVING n > 0",
      // Mail the server reports unread but not yet stored here, while the
      // folder is not wholly stored.
      "SELECT f.account_id, f.role, f.server_unseen - coalesce(c.unread, 0) AS missing FROM folders f "
      "LEFT JOIN folder_counts c ON c.folder_id = f.id WHERE f.role IN ('inbox', 'junk') "
      "AND f.server_unseen > 0 AND missing > 0 AND f.server_count > coalesce(c.total, 0)",
      // Unread inbox rows of each saved filter.
      "SELECT filter_id, n FROM filter_unread",
      "SELECT count(*) FROM outbox",
  };
}

// Reads the kept numbers with the queries of countSQL and puts them together; the first error ends
// it and no partial result is returned.
base::Result<store::Counts> Store::Counts() const {
  store::Counts out;
  auto filters = Filters();
  if (!filters) return base::Fail(filters.error());
  auto r = reader();
  if (!r) return base::Fail(r.error());
  // c points into what r holds, so r has to stay alive until the last query is done.
  sql::Conn& c = **r;
  const std::vector<std::string> q = countSQL();
  int flagged = 0;
  auto s = eachCount(c, q[0], {}, [&](sql::Stmt& row) {
    std::string bucket = row.text(0);
    int n = static_cast<int>(row.i64(1));
    // Flagged is set aside and written below even at zero, while inbox and junk get an entry only
    // when they have unread mail.
    if (bucket == RoleFlagged) {
      flagged = n;
    } else if (n > 0) {
      out.RoleUnread[bucket] = n;
    }
  });
  if (!s) return base::Fail(s.error());
  s = eachCount(c, q[1], {},
                [&](sql::Stmt& row) { out.RoleUnread[std::string(RoleDrafts)] = static_cast<int>(row.i64(0)); });
  if (!s) return base::Fail(s.error());
  out.RoleUnread[std::string(RoleFlagged)] = flagged;
  s = eachCount(c, q[2], {}, [&](sql::Stmt& row) { out.AccountUnread[row.i64(0)] = static_cast<int>(row.i64(1)); });
  if (!s) return base::Fail(s.error());
  // Added on top of the stored counts, so it must come after they are set: q[0] and q[2] assign
  // and would overwrite it. Several folders of one role add up, and a role or account without an
  // entry starts from 0. Junk raises its role only, not the account's number.
  s = eachCount(c, q[3], {}, [&](sql::Stmt& row) {
    int missing = static_cast<int>(row.i64(2));
    std::string role = row.text(1);
    out.RoleUnread[role] += missing;
    if (role == RoleInbox) out.AccountUnread[row.i64(0)] += missing;
  });
  if (!s) return base::Fail(s.error());
  std::map<int64_t, int> kept;
  s = eachCount(c, q[4], {}, [&](sql::Stmt& row) { kept[row.i64(0)] = static_cast<int>(row.i64(1)); });
  if (!s) return base::Fail(s.error());
  // Goes by the filter list, not by the kept rows: each filter gets an entry, 0 when no number is
  // kept for it, and a number whose filter is not in the list is dropped.
  for (const store::Filter& f : *filters) {
    auto it = kept.find(f.ID);
    out.FilterUnread[f.ID] = it == kept.end() ? 0 : it->second;
  }
  s = eachCount(c, q[5], {}, [&](sql::Stmt& row) { out.Outbox = static_cast<int>(row.i64(0)); });
  if (!s) return base::Fail(s.error());
  return out;
}

}  // namespace ostrel::store
