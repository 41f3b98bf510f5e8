// Saved filters and the condition each one puts on message rows.
#include "base/log.h"
#include "base/strings.h"
#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

namespace {

// scanFilter reads these columns by position, so a change to their order or number has to be made
// in both places. The text stops after the table name because callers append their own WHERE or
// ORDER BY.
constexpr std::string_view kFilterColumns = "SELECT id, name, conditions, match_all, sort FROM filters";

// Reads a filter row; unreadable conditions fail it with the JSON error.
base::Result<store::Filter> scanFilter(const sql::Stmt& st) {
  store::Filter f;
  f.ID = st.i64(0);
  f.Name = st.text(1);
  f.MatchAll = st.boolean(3);
  f.Sort = st.i64(4);
  auto j = base::ParseOrderedJson(st.text(2));
  if (!j) return base::Fail(j.error());
  // A stored JSON null counts as a filter without conditions and skips the conversion below.
  if (j->is_null()) return f;
  // Text can be valid JSON and still have the wrong shape. The conversion then throws, and the
  // catch turns that into the Result error callers expect.
  try {
    f.Conditions = j->get<std::vector<FilterCondition>>();
  } catch (const std::exception& e) {
    return base::Fail(base::Error(std::string("filter conditions: ") + e.what()));
  }
  return f;
}

}  // namespace

// Both filterWhere and writeFilterPatterns build on this list, so the live condition and the
// stored rows use the same LIKE text.
std::vector<FilterPattern> filterPatterns(const store::Filter& f) {
  std::vector<FilterPattern> out;
  for (const FilterCondition& fc : f.Conditions) {
    std::string_view p = base::TrimSpace(fc.Pattern);
    // A blank pattern would become "%%" and match any text, so it is dropped.
    if (p.empty()) continue;
    // A field other than To or Subject, including an unknown one, is matched against the sender.
    std::string field(fc.Field == FilterTo || fc.Field == FilterSubject ? fc.Field : FilterFrom);
    // The text is escaped before the wildcards go on, so only the outer percent signs are added as
    // wildcards: " invoice " becomes "%invoice%".
    out.push_back({std::move(field), "%" + escapeLike(p) + "%"});
  }
  return out;
}

// Builds a condition for a query that names the messages table m. The arguments stand in the order
// of their placeholders, which is why the two-column cases pass the same value twice.
Cond filterWhere(const store::Filter& f) {
  std::vector<Cond> clauses;
  for (const FilterPattern& p : filterPatterns(f)) {
    Arg like(p.like);
    if (p.field == FilterTo) {
      clauses.push_back({"m.to_json LIKE ? ESCAPE '\\' OR m.cc_json LIKE ? ESCAPE '\\'", {like, like}});
    } else if (p.field == FilterSubject) {
      clauses.push_back({"m.subject LIKE ? ESCAPE '\\'", {like}});
    } else {
      clauses.push_back({"m.from_email LIKE ? ESCAPE '\\' OR m.from_name LIKE ? ESCAPE '\\'", {like, like}});
    }
  }
  // With no usable pattern the condition is false, so an empty filter matches no message, even
  // with MatchAll set.
  if (clauses.empty()) return {"0", {}};
  Cond c = joinConds(clauses, f.MatchAll ? " AND " : " OR ", true);
  // The outer parentheses keep an OR list together when a caller joins it to other conditions with
  // AND.
  c.sql = "(" + c.sql + ")";
  return c;
}

// Replaces the filter's pattern rows and then recounts it. It opens no transaction itself, so a
// caller that needs all or nothing supplies one, as SaveFilter does. The filter's ID must already
// be the stored one.
base::Status writeFilterPatterns(sql::Conn& c, const store::Filter& f) {
  auto d = c.exec("DELETE FROM filter_patterns WHERE filter_id = ?", f.ID);
  if (!d) return base::Fail(d.error());
  for (const FilterPattern& p : filterPatterns(f)) {
    auto n = c.exec("INSERT INTO filter_patterns(filter_id, field, pattern) VALUES(?, ?, ?)", f.ID, p.field, p.like);
    if (!n) return base::Fail(n.error());
  }
  // The recount comes last, when the new pattern rows are in place.
  auto n = c.exec(filterRecountSQL(true), f.ID);
  if (!n) return base::Fail(n.error());
  return {};
}

// Rewrites the patterns of every readable filter. The filters are collected first, so no write
// happens while the query is still being read. The first failed write ends the loop.
base::Status keepFilterPatterns(sql::Conn& c) {
  std::vector<store::Filter> all;
  auto st = c.query(std::string(kFilterColumns));
  if (!st) return base::Fail(st.error());
  auto s = st->each([&](sql::Stmt& row) {
    // A damaged filter is left out of the sidebar, so it counts nothing.
    if (auto f = scanFilter(row)) all.push_back(std::move(*f));
  });
  if (!s) return base::Fail(s.error());
  for (const store::Filter& f : all) {
    if (auto w = writeFilterPatterns(c, f); !w) return w;
  }
  return {};
}

base::Result<std::vector<store::Filter>> Store::Filters() const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  // The id settles the order of filters with equal sort values.
  auto st = (*r)->query(std::string(kFilterColumns) + " ORDER BY sort, id");
  if (!st) return base::Fail(st.error());
  std::vector<store::Filter> out;
  auto s = st->each([&](sql::Stmt& row) {
    auto f = scanFilter(row);
    // One damaged row must not take the sidebar and its counters with it.
    if (!f) {
      base::Logf("store: filter %d skipped: %v", row.i64(0), f.error());
      return;
    }
    out.push_back(std::move(*f));
  });
  if (!s) return base::Fail(s.error());
  return out;
}

// Unlike Filters, which skips a damaged row, this returns its error to the caller.
base::Result<store::Filter> Store::Filter(int64_t id) const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->query(std::string(kFilterColumns) + " WHERE id = ?", id);
  if (!st) return base::Fail(st.error());
  auto row = st->step();
  if (!row) return base::Fail(row.error());
  if (!*row) return base::Fail(ErrNotFound);
  return scanFilter(*st);
}

// An ID of 0 inserts a new filter and any other ID updates that row. The conditions are serialized
// before the transaction starts, so a failure there writes nothing.
base::Result<int64_t> Store::SaveFilter(const store::Filter& f) {
  std::string conditions;
  try {
    base::OrderedJson j = f.Conditions;
    conditions = base::Dump(j);
  } catch (const std::exception& e) {
    return base::Fail(base::Error(std::string("filter conditions: ") + e.what()));
  }
  int64_t id = f.ID;
  // The patterns and the unread count change with the filter.
  auto s = tx([&](sql::Conn& c) -> base::Status {
    if (id != 0) {
      // The sort value is not updated, so an edited filter keeps its place in the list.
      auto n = c.exec("UPDATE filters SET name = ?, conditions = ?, match_all = ? WHERE id = ?", f.Name, conditions,
                      b2i(f.MatchAll), id);
      if (!n) return base::Fail(n.error());
      // No filter has this id, so no pattern rows are written for it.
      if (*n == 0) return {};
    } else {
      // A new filter goes to the end: it gets 1 in an empty table, or 5 when the highest sort is
      // 4.
      auto n = c.exec(
          "INSERT INTO filters(name, conditions, match_all, sort) "
          "VALUES(?, ?, ?, (SELECT coalesce(max(sort), 0) + 1 FROM filters))",
          f.Name, conditions, b2i(f.MatchAll));
      if (!n) return base::Fail(n.error());
      // This has to be read before writeFilterPatterns runs, since its inserts would replace the
      // last row id.
      id = c.lastInsertRowid();
    }
    // On insert the caller's filter still carries ID 0, so a copy takes the real id to the pattern
    // rows.
    store::Filter saved = f;
    saved.ID = id;
    return writeFilterPatterns(c, saved);
  });
  if (!s) return base::Fail(s.error());
  return id;
}

base::Status Store::DeleteFilter(int64_t id) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  auto n = (*w)->exec("DELETE FROM filters WHERE id = ?", id);
  if (!n) return base::Fail(n.error());
  return {};
}

}  // namespace ostrel::store
