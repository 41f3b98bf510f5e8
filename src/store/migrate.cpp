/*
 * Brings a database's schema up to a wanted version. Steps come from embedded SQL files, cut out
 * between their marker lines, and from functions in code; both are merged into one list sorted by
 * version. That list is compared with the versions recorded in the database: a recorded version
 * that is not in the list stops the run before any step is applied, and the pending steps then run
 * one by one. Each step commits together with its own record, so after a failure the earlier steps
 * stay and the next run goes on from there.
 */
#include "store/migrate.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "base/format.h"
#include "base/time.h"
#include "store/internal.h"
#include "store/migrations.h"
#include "store/store.h"

namespace ostrel::store {

namespace {

// A marker must fill its whole line; only a carriage return at the end is tolerated.
constexpr std::string_view kUpMark = "-- +up";
constexpr std::string_view kDownMark = "-- +down";

// The text between the "-- +up" line and the "-- +down" line (or the end).
base::Result<std::string_view> upStep(std::string_view file) {
  size_t pos = 0;
  std::optional<size_t> start;
  size_t end = file.size();
  while (pos < file.size()) {
    size_t nl = file.find('\n', pos);
    size_t lineEnd = nl == std::string_view::npos ? file.size() : nl;
    std::string_view line = file.substr(pos, lineEnd - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only the first such line counts, and a down line before it is ignored. For "-- +up", "A;",
    // "-- +down" on three lines, start is 7 and end is 10, which yields "A;" with its newline.
    if (line == kUpMark && !start) {
      start = nl == std::string_view::npos ? file.size() : nl + 1;
    } else if (line == kDownMark && start) {
      end = pos;
      break;
    }
    pos = nl == std::string_view::npos ? file.size() : nl + 1;
  }
  if (!start) return base::Fail(base::Error("no \"-- +up\" line"));
  return file.substr(*start, end - *start);
}

base::Status ensureTable(sql::Conn& c) {
  return c.script(
      "CREATE TABLE IF NOT EXISTS store_migrations ("
      " version INTEGER PRIMARY KEY,"
      " applied_at INTEGER NOT NULL)");
}

base::Status applyOne(sql::Conn& c, const Migration& m) {
  // Takes the write lock at once rather than at the first write of the step.
  if (auto s = c.script("BEGIN IMMEDIATE"); !s) return s;
  // A function in code takes precedence over SQL text.
  base::Status res = m.upInCode ? m.upInCode(c) : c.script(m.up);
  if (res) {
    auto r = c.exec("INSERT INTO store_migrations(version, applied_at) VALUES(?, ?)", m.version,
                    base::Time::Now().Unix());
    if (!r) res = base::Fail(r.error());
  }
  if (!res) {
    (void)c.script("ROLLBACK");
    return base::Fail(base::Errorf("%s: %w", m.name, res.error()));
  }
  if (auto s = c.script("COMMIT"); !s) {
    // A failed COMMIT may leave the transaction open or may have ended it already. Autocommit is
    // off only while one is open, and only then is there something to roll back.
    if (!sqlite3_get_autocommit(c.handle())) (void)c.script("ROLLBACK");
    return base::Fail(base::Errorf("%s: %w", m.name, s.error()));
  }
  return {};
}

}  // namespace

base::Result<std::vector<Migration>> Migrations() {
  std::vector<Migration> out;
  for (const EmbeddedFile& f : MigrationFiles()) {
    Migration m;
    m.name = std::string(f.name);
    // For "00012_x.sql" this reads 12 and leaves p at the underscore.
    auto [p, ec] = std::from_chars(f.name.data(), f.name.data() + f.name.size(), m.version);
    if (ec != std::errc() || p == f.name.data() || *p != '_') {
      return base::Fail(base::Errorf("%s: no version in the file name", f.name));
    }
    auto up = upStep(f.data);
    if (!up) return base::Fail(base::Errorf("%s: %w", f.name, up.error()));
    m.up = *up;
    out.push_back(std::move(m));
  }
  // The steps in code share the numbering with the files; a file numbered 9 or 25 would fail the
  // duplicate check below.
  Migration nine;
  nine.version = 9;
  nine.name = "00009_decode_names (code)";
  nine.upInCode = decodeStoredNames;
  out.push_back(std::move(nine));
  Migration kept;
  kept.version = 25;
  kept.name = "00025_kept_counts (code)";
  kept.upInCode = keepCounts;
  out.push_back(std::move(kept));
  // The check for duplicates compares neighbours only, and migrateTo stops at the first version
  // above its target, so both need this order.
  std::sort(out.begin(), out.end(), [](const Migration& a, const Migration& b) { return a.version < b.version; });
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i].version == out[i - 1].version) {
      return base::Fail(base::Errorf("duplicate migration version %d", out[i].version));
    }
  }
  return out;
}

// Also 0 when the list of migrations cannot be built.
int64_t LatestVersion() {
  auto all = Migrations();
  return all && !all->empty() ? all->back().version : 0;
}

// Creates the table when it is missing, so a new database gives an empty list.
base::Result<std::vector<int64_t>> appliedVersions(sql::Conn& c) {
  if (auto s = ensureTable(c); !s) return base::Fail(s.error());
  std::vector<int64_t> out;
  auto st = c.query("SELECT version FROM store_migrations ORDER BY version");
  if (!st) return base::Fail(st.error());
  if (auto s = st->each([&](sql::Stmt& r) { out.push_back(r.i64(0)); }); !s) return base::Fail(s.error());
  return out;
}

base::Status migrateTo(sql::Conn& c, int64_t target) {
  auto all = Migrations();
  if (!all) return base::Fail(all.error());
  auto applied = appliedVersions(c);
  if (!applied) return base::Fail(applied.error());
  std::set<int64_t> done(applied->begin(), applied->end());
  std::set<int64_t> known;
  for (const Migration& m : *all) known.insert(m.version);
  for (int64_t v : done) {
    // A later program may have renamed or dropped what this one reads.
    if (!known.count(v)) return base::Fail(ErrNewerStore);
  }
  for (const Migration& m : *all) {
    if (m.version > target) break;
    // Tested by version and not against the highest one applied, so a gap below it is filled too.
    if (done.count(m.version)) continue;
    if (auto s = applyOne(c, m); !s) return s;
  }
  return {};
}

base::Status migrate(sql::Conn& c) { return migrateTo(c, INT64_MAX); }

}  // namespace ostrel::store
