/*
 * Exercises the SQLite wrapper: held statements with the same text, the codes errors carry, and
 * the memory pooled connections keep. The first two tests run on one in-memory connection each.
 * The pool test uses a file, because its two connections must see the same table, and measures
 * their page caches while leased, after a release request and once returned.
 */
#include <gtest/gtest.h>

#include "store/fixture.h"

namespace ostrel::store::testing {
namespace {

std::unique_ptr<sql::Conn> memoryConn() {
  auto c = sql::Conn::open("file::memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, {});
  EXPECT_TRUE(c);
  return c ? std::move(*c) : nullptr;
}

TEST(Sqlite, NestedUsesOfOneStatementTextDoNotShareIt) {
  auto c = memoryConn();
  ASSERT_TRUE(c->script("CREATE TABLE t(v); INSERT INTO t VALUES (1), (2), (3)"));
  const char* q = "SELECT v FROM t WHERE v >= ? ORDER BY v";
  auto outer = c->query(q, 1);
  ASSERT_TRUE(outer);
  std::vector<int64_t> pairs;
  ASSERT_TRUE(outer->each([&](sql::Stmt& row) -> base::Status {
    auto inner = c->query(q, row.i64(0));
    if (!inner) return base::Fail(inner.error());
    // A pair is the outer value times ten plus the inner one: outer 2 gives 22 and 23. Were the
    // statement shared, the inner query would make the outer one lose its place.
    return inner->each([&](sql::Stmt& r) { pairs.push_back(row.i64(0) * 10 + r.i64(0)); });
  }));
  EXPECT_EQ(pairs, (std::vector<int64_t>{11, 12, 13, 22, 23, 33}));

  // A finished but still held statement is not handed to the next caller:
  // giving it back later must not reset the other's.
  auto first = c->query(q, 3);
  ASSERT_TRUE(first->step());
  ASSERT_FALSE(*first->step());
  auto second = c->query(q, 2);
  ASSERT_TRUE(*second->step());
  // Replacing the result destroys the statement it held. If both were one, that would rewind
  // second, and its next step would yield 2 again instead of 3.
  first = base::Fail(base::Error("dropped"));
  auto row = second->step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(second->i64(0), 3);
}

TEST(Sqlite, ErrorsCarryTheirCodes) {
  auto c = memoryConn();
  ASSERT_TRUE(c->script("CREATE TABLE t(v UNIQUE); INSERT INTO t VALUES (1)"));
  auto n = c->exec("INSERT INTO t VALUES (?)", 1);
  ASSERT_FALSE(n);
  const sql::Code* code = base::As<sql::Code>(n.error());
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->primary, SQLITE_CONSTRAINT);
  // The extended code keeps the primary one in its low byte: 2067 = 8 * 256 + 19.
  EXPECT_EQ(code->extended, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_EQ(n.error().Text(), "sqlite: UNIQUE constraint failed: t.v (2067)");
  auto bad = c->query("SELEC 1");
  ASSERT_FALSE(bad);
  // Texts are bound as text, so LIKE matches them.
  ASSERT_TRUE(c->script("CREATE TABLE s(v TEXT)"));
  ASSERT_TRUE(c->exec("INSERT INTO s VALUES (?)", std::string("a_b")));
  // A TEXT column stores a blob unchanged, so typeof tells how the value was bound.
  EXPECT_EQ(scalar(*c, "SELECT typeof(v) = 'text' FROM s"), 1);
}

// The bytes of pages a connection's cache holds.
int cachedBytes(sql::Conn& c) {
  int cur = 0, hi = 0;
  EXPECT_EQ(sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_USED, &cur, &hi, 0), SQLITE_OK);
  return cur;
}

TEST(Sqlite, PoolReleasesTheCachesOfIdleConnectionsAndOfLeasedOnesAsTheyComeBack) {
  TempDir dir;
  std::string uri = "file:" + dir.file("t.db");
  sql::Pool pool(uri, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, {"PRAGMA cache_size = -4096"}, 2);
  // With no index on v, the count reads the whole table and leaves its pages cached.
  auto fill = [](sql::Conn& c) { ASSERT_TRUE(c.integer("SELECT count(*) FROM t WHERE length(v) > 0")); };
  {
    auto w = pool.get();
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->script("CREATE TABLE t(v); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < 400) INSERT INTO t SELECT randomblob(1000) FROM n"));
  }
  auto a = pool.get(), b = pool.get();
  ASSERT_TRUE(a && b);
  fill(**a);
  fill(**b);
  const int full = cachedBytes(**a);
  // 400 blobs of 1000 bytes make about 400,000, which fit the 4096 KiB cache; without this floor
  // the later drops would prove little.
  ASSERT_GT(full, 300 * 1000);
  sql::Conn* leased = &**b;
  *a = sql::Lease();  // idle now
  pool.releaseMemory();
  auto again = pool.get();
  ASSERT_TRUE(again);
  EXPECT_LT(cachedBytes(**again), full / 10);
  // Still held: what it reads now is its holder's until it comes back.
  fill(*leased);
  EXPECT_GE(cachedBytes(*leased), full);
  *b = sql::Lease();
  EXPECT_LT(cachedBytes(*leased), full / 10);
  // Once only: the next lease keeps its pages again.
  auto third = pool.get();
  ASSERT_TRUE(third);
  // again still holds the other connection, so this lease must get the one measured below.
  ASSERT_EQ(&**third, leased);
  fill(**third);
  *third = sql::Lease();
  EXPECT_GE(cachedBytes(*leased), full);
}

}  // namespace
}  // namespace ostrel::store::testing
