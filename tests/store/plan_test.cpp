// The list queries a user waits on stay on their indexes: no full scan of
// the messages, no sort of a whole view.
#include <gtest/gtest.h>

#include <regex>

#include "store/fixture.h"
#include "store/internal.h"

namespace ostrel::store::testing {
namespace {

std::string plan(sql::Conn& c, const std::string& q) {
  auto st = c.prepare("EXPLAIN QUERY PLAN " + q);
  if (!st) {
    ADD_FAILURE() << q << ": " << st.error().Text();
    return "";
  }
  std::string out;
  auto s = st->each([&](sql::Stmt& row) { out += row.text(3) + "\n"; });
  EXPECT_TRUE(s) << s.error().Text();
  return out;
}

// A scan in index order is the walk a LIMIT stops early; a bare scan reads
// every row.
void expectNoFullScan(const std::string& p, const std::string& what) {
  for (std::string bad : {"SCAN m\n", "SCAN messages\n", "SCAN c\n", "SCAN x\n"}) {
    EXPECT_EQ(p.find(bad), std::string::npos) << what << "\n" << p;
  }
}

class Plans : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("mail.db");
    {
      auto s = mustOpen(path);
      ASSERT_TRUE(s);
      int64_t acct = addAccount(*s);
      auto f = setFolders(*s, acct, {{"INBOX", "inbox"}, {"Archive", "archive"}, {"Trash", "trash"}});
      std::vector<store::Message> batch;
      for (uint32_t i = 1; i <= 300; ++i) {
        auto m = message(acct, i % 3 == 0 ? f["Archive"].ID : f["INBOX"].ID, i, "<" + std::to_string(i) + "@x>",
                         "Asunto " + std::to_string(i), base::Time::Unix(1700000000 + i * 60));
        m.Seen = i % 10 != 0;
        batch.push_back(m);
      }
      mustAdd(*s, batch);
    }
    // Opening again runs the optimiser's statistics as the program does.
    store = mustOpen(path);
    conn = rawConn(path);
    ASSERT_TRUE(conn);
  }
  TempDir dir;
  std::string path;
  std::unique_ptr<Store> store;
  std::unique_ptr<sql::Conn> conn;
};

TEST_F(Plans, FirstPageOfAView) {
  for (std::string cond : {"(f.role = ?)", "(f.role = ?) AND (m.account_id = ?)", "(m.folder_id = ?)",
                           "(f.role NOT IN ('trash', 'junk'))"}) {
    std::string walk = plan(*conn, walkSQL(cond));
    expectNoFullScan(walk, cond);
    EXPECT_EQ(walk.find("TEMP B-TREE FOR ORDER BY"), std::string::npos) << cond << "\n" << walk;
    std::string page = plan(*conn, pageSQL(cond));
    EXPECT_NE(page.find("messages_thread"), std::string::npos) << page;
    expectNoFullScan(page, cond);
  }
}

TEST_F(Plans, WordSearchAndFragments) {
  Cond q = queryWhere(ParseQuery("informe -borrador"), HitTest::SkipPositive);
  for (bool onePhrase : {false, true}) {
    std::string rank = plan(*conn, rankSQL("(f.role = ?) AND " + q.sql, onePhrase));
    EXPECT_NE(rank.find("VIRTUAL TABLE INDEX"), std::string::npos) << rank;
    EXPECT_EQ(rank.find("TEMP B-TREE"), std::string::npos) << rank;
    expectNoFullScan(rank, "rank");
  }
  // The newest rows by date: their matches scored by ranges of ids, then
  // the rows of those kept, looked up by id.
  for (bool onePhrase : {false, true}) {
    std::string score = plan(*conn, scoreInRangeSQL(onePhrase));
    EXPECT_NE(score.find("VIRTUAL TABLE INDEX"), std::string::npos) << score;
  }
  std::string scoredRows = plan(*conn, rankRowsSQL("(f.role = ?) AND " + q.sql));
  EXPECT_NE(scoredRows.find("SEARCH m USING INTEGER PRIMARY KEY"), std::string::npos) << scoredRows;
  EXPECT_EQ(scoredRows.find("TEMP B-TREE"), std::string::npos) << scoredRows;
  expectNoFullScan(scoredRows, "rows of the newest matches");
  std::string copies = plan(*conn, rankCopiesSQL("(f.role = ?) AND " + q.sql));
  EXPECT_NE(copies.find("SEARCH m USING INDEX messages_copy_identity"), std::string::npos) << copies;
  expectNoFullScan(copies, "copies of the ranked rows");
  std::string frag = plan(*conn, std::string(kFragmentSQL));
  EXPECT_NE(frag.find("VIRTUAL TABLE INDEX"), std::string::npos) << frag;
  // The hit set of a search over many rows goes through the copy index.
  Cond hits = queryWhere(ParseQuery("informe"), HitTest::Materialize);
  std::string walk = plan(*conn, walkSQL("(f.role = ?) AND " + hits.sql));
  EXPECT_NE(walk.find("messages_copy_identity"), std::string::npos) << walk;
  for (std::string_view sql : {kCopiesOfListedSQL, kCopiesOfListedFewCopiedSQL}) {
    std::string listed = plan(*conn, std::string(sql));
    EXPECT_NE(listed.find("messages_copy_identity"), std::string::npos) << listed;
    expectNoFullScan(listed, "copies of listed hits");
  }
  std::string marked = plan(*conn, std::string(kCopiedUpToSQL));
  EXPECT_NE(marked.find("COVERING INDEX messages_copied"), std::string::npos) << marked;
  // A word in most of the mail: the walk stays in date order and looks its
  // rows up.
  Cond window = queryWhere(ParseQuery("informe -borrador"), HitTest::Window, 100);
  walk = plan(*conn, walkSQL("(f.role = ?) AND " + window.sql));
  expectNoFullScan(walk, "window");
  EXPECT_EQ(walk.find("TEMP B-TREE FOR ORDER BY"), std::string::npos) << walk;
  EXPECT_NE(walk.find("messages_copy_identity"), std::string::npos) << walk;
  // A page of many hits walks the newest rows from the date index alone
  // and looks up only its hits and their copies.
  Cond rest = queryWhere(ParseQuery("informe -borrador"), HitTest::Apart);
  std::string bounded = plan(*conn, boundedWalkSQL("(f.role = ?) AND " + rest.sql));
  EXPECT_NE(bounded.find("SCAN messages USING COVERING INDEX messages_date"), std::string::npos) << bounded;
  EXPECT_NE(bounded.find("SEARCH x USING INTEGER PRIMARY KEY"), std::string::npos) << bounded;
  EXPECT_NE(bounded.find("SEARCH m USING INDEX messages_copy_identity"), std::string::npos) << bounded;
  EXPECT_EQ(bounded.find("TEMP B-TREE"), std::string::npos) << bounded;
  expectNoFullScan(bounded, "bounded walk");
  for (std::string_view sql : {kNewerBelowSQL, kNewestBelowTopSQL}) {
    std::string p = plan(*conn, std::string(sql));
    EXPECT_NE(p.find("COVERING INDEX messages_date"), std::string::npos) << p;
  }
  for (std::string_view sql : {kNewestIDsSQL, kNewestRowIDsSQL}) {
    std::string newest = plan(*conn, std::string(sql));
    EXPECT_NE(newest.find("COVERING INDEX messages_date"), std::string::npos) << newest;
  }
  std::string rows = plan(*conn, std::string(kPhraseRowsSQL));
  EXPECT_NE(rows.find("VIRTUAL TABLE INDEX"), std::string::npos) << rows;
  std::string range = plan(*conn, std::string(kMatchesInRangeSQL));
  EXPECT_NE(range.find("VIRTUAL TABLE INDEX"), std::string::npos) << range;
  EXPECT_EQ(range.find("messages_copy_identity"), std::string::npos) << range;
}

// A membership test of an id driven through the copy or thread index seeks
// once per listed match for every row (or thread): seconds for a word in most
// of the mail, tens of milliseconds for a page of a phrase.
void expectNoListDrivenCopySeek(const std::string& p, const std::string& what) {
  for (const char* index : {"messages_copy_identity (", "messages_thread ("}) {
    size_t at = 0;
    while ((at = p.find(index, at)) != std::string::npos) {
      size_t end = p.find('\n', at);
      EXPECT_EQ(p.substr(at, end - at).find("rowid=?"), std::string::npos) << what << "\n" << p;
      at = end;
    }
  }
}

TEST_F(Plans, NoSearchSeeksTheCopyIndexOncePerMatch) {
  const std::vector<std::pair<HitTest, const char*>> modes = {{HitTest::Materialize, "materialize"},
                                                              {HitTest::Probe, "probe"},
                                                              {HitTest::Window, "window"},
                                                              {HitTest::Dense, "dense"},
                                                              {HitTest::SkipPositive, "skip"},
                                                              {HitTest::Listed, "listed"},
                                                              {HitTest::Apart, "apart"}};
  for (const char* line : {"informe", "informe -borrador", "\"plazo de entrega\"", "informe OR factura",
                           "from:ana informe", "-borrador"}) {
    for (auto [mode, name] : modes) {
      Cond q = queryWhere(ParseQuery(line), mode, 100, "[1, 2, 3]");
      std::string cond = "(f.role = ?) AND " + q.sql;
      std::string what = std::string(line) + " / " + name;
      std::vector<std::string> stmts = {walkSQL(cond), pageSQL(cond), countThreadsSQL(cond), viewRowsSQL(cond)};
      // The ranking reads its own matches and takes the condition without them.
      if (mode == HitTest::SkipPositive) {
        stmts.push_back(rankSQL(cond));
        stmts.push_back(rankSQL(cond, true));
        stmts.push_back(rankCopiesSQL(cond));
        stmts.push_back(rankRowsSQL(cond));
      }
      if (mode == HitTest::Apart) {
        stmts.push_back(boundedWalkSQL(cond));
        stmts.push_back(matchesInViewSQL(cond));
        stmts.push_back(copiesInViewSQL(cond));
      }
      for (const std::string& stmt : stmts) expectNoListDrivenCopySeek(plan(*conn, stmt), what);
    }
  }
  expectNoListDrivenCopySeek(plan(*conn, std::string(kFragmentSQL)), "fragments");
}

// The count of a broad search reads the view's rows from the index alone
// and looks up only what its matches leave open.
TEST_F(Plans, ABroadCountReadsTheViewFromAnIndex) {
  for (std::string cond : {"(f.role = ?)", "(m.folder_id = ?)", "(f.role NOT IN ('trash', 'junk'))"}) {
    std::string rows = plan(*conn, viewRowsSQL(cond));
    EXPECT_NE(rows.find("COVERING INDEX messages_folder_date"), std::string::npos) << cond << "\n" << rows;
  }
  // Unread rows only: from the index of unread rows, not every row looked up.
  for (std::string cond : {"(f.role = ?) AND (m.seen = ?)", "(m.folder_id = ?) AND m.seen = 0"}) {
    std::string rows = plan(*conn, viewRowsSQL(cond, true));
    EXPECT_NE(rows.find("INDEX messages_unseen"), std::string::npos) << cond << "\n" << rows;
    EXPECT_EQ(rows.find("messages_folder_date"), std::string::npos) << cond << "\n" << rows;
  }
  for (std::string_view q : {kThreadsOfListedSQL, kRowsOfThreadsSQL, kOtherCopiesOfListedSQL}) {
    std::string p = plan(*conn, std::string(q));
    expectNoFullScan(p, std::string(q));
    EXPECT_EQ(p.find("TEMP B-TREE"), std::string::npos) << p;
  }
  std::string copied = plan(*conn, std::string(kCopiedThreadsSQL));
  EXPECT_NE(copied.find("COVERING INDEX messages_copied"), std::string::npos) << copied;
}

// The layout of the rows a search's count keeps is read whole from two
// covering indexes, and brought up to date by seeks alone.
TEST_F(Plans, TheRowsLayoutIsReadFromIndexes) {
  std::string whole = plan(*conn, std::string(kLayoutRowsSQL));
  EXPECT_NE(whole.find("COVERING INDEX messages_folder_date"), std::string::npos) << whole;
  std::string copied = plan(*conn, std::string(kLayoutCopiedSQL));
  EXPECT_NE(copied.find("COVERING INDEX messages_copied"), std::string::npos) << copied;
  for (std::string_view q : {kChangeBoundsSQL, kChangedSinceSQL, kLayoutListedSQL, kLayoutAboveSQL, kDatedChangesSQL}) {
    std::string p = plan(*conn, std::string(q));
    expectNoFullScan(p, std::string(q));
    EXPECT_EQ(p.find("SCAN message_changes"), std::string::npos) << p;
  }
  // The rows dated after a date the best-ranked keep: from the date index.
  std::string dated = plan(*conn, std::string(kDatedRowsSQL));
  EXPECT_NE(dated.find("COVERING INDEX messages_date"), std::string::npos) << dated;
  EXPECT_EQ(dated.find("SCAN message_changes"), std::string::npos) << dated;
}

// With the statistics of a large store (as PRAGMA optimize writes them
// once a connection has read the messages), SQLite builds a Bloom filter
// for a rowid or index lookup whose own row has a condition of its own:
// a pass over every message, 25 ms at 100,000 for the best three of a
// search. No search statement may plan one over the messages.
TEST_F(Plans, StatisticsOfALargeStoreBuildNoFilterOverTheMessages) {
  ASSERT_TRUE(conn->script(R"sql(
    DELETE FROM sqlite_stat1 WHERE tbl IN ('messages', 'folders');
    INSERT INTO sqlite_stat1(tbl, idx, stat) VALUES
      ('messages', 'messages_copied', '17762 17762 3'),
      ('messages', 'messages_folder_date', '100000 16667 1 1'),
      ('messages', 'messages_message_id', '100000 1'),
      ('messages', 'messages_copy_identity', '100000 100000 1 1 1'),
      ('messages', 'messages_date', '100000 1'),
      ('messages', 'messages_thread', '100000 3'),
      ('messages', 'sqlite_autoindex_messages_1', '100000 16667 1'),
      ('messages', 'messages_unseen', '1008 168 101 1 1'),
      ('folders', NULL, '7');
    ANALYZE sqlite_schema;
  )sql"));
  auto fresh = rawConn(path);
  ASSERT_TRUE(fresh);
  auto expectNoFilter = [&](const std::string& q, const std::string& what) {
    std::string p = plan(*fresh, q);
    for (const char* bad : {"BLOOM FILTER ON m ", "BLOOM FILTER ON x ", "BLOOM FILTER ON c ", "BLOOM FILTER ON messages "}) {
      EXPECT_EQ(p.find(bad), std::string::npos) << what << "\n" << p;
    }
    expectNoFullScan(p, what);
  };
  for (const char* line : {"informe", "informe -borrador", "\"plazo de entrega\"", "informe OR factura"}) {
    for (HitTest mode : {HitTest::Window, HitTest::Listed, HitTest::Apart, HitTest::SkipPositive}) {
      Cond q = queryWhere(ParseQuery(line), mode, 100, "[1, 2, 3]");
      std::string cond = "(f.role = ?) AND " + q.sql;
      std::string what = std::string(line) + " / " + std::to_string(static_cast<int>(mode));
      expectNoFilter(pageSQL(cond), what);
      if (mode == HitTest::Window || mode == HitTest::Listed) expectNoFilter(walkSQL(cond), what);
      if (mode == HitTest::SkipPositive) {
        expectNoFilter(rankSQL(cond), what);
        expectNoFilter(rankSQL(cond, true), what);
        expectNoFilter(rankCopiesSQL(cond), what);
        expectNoFilter(rankRowsSQL(cond), what);
      }
      if (mode == HitTest::Apart) {
        expectNoFilter(boundedWalkSQL(cond), what);
        expectNoFilter(matchesInViewSQL(cond), what);
        expectNoFilter(copiesInViewSQL(cond), what);
        expectNoFilter(viewRowsSQL(cond), what);
      }
    }
  }
  for (std::string_view q : {kCopiesOfListedSQL, kCopiesOfListedFewCopiedSQL, kCopiedUpToSQL, kThreadsOfListedSQL,
                             kRowsOfThreadsSQL, kOtherCopiesOfListedSQL,
                             kFragmentSQL, kMatchesInRangeSQL, kNewestIDsSQL, kNewestRowIDsSQL, kLayoutListedSQL, kLayoutAboveSQL,
                             kNewerBelowSQL, kNewestBelowTopSQL, kDatedRowsSQL, kDatedChangesSQL}) {
    expectNoFilter(std::string(q), std::string(q));
  }
  for (bool onePhrase : {false, true}) expectNoFilter(scoreInRangeSQL(onePhrase), "score in a range");
}

// Lookups by Message-ID (threading, copies) and by sender (the contact
// panel) seek the wider indexes that begin with those columns.
TEST_F(Plans, LookupsByMessageIDAndSender) {
  for (std::string q : {
           "SELECT DISTINCT thread_id FROM messages WHERE account_id = ? AND message_id IN (SELECT value FROM json_each(?))",
           "SELECT coalesce(max(m.id), 0) FROM messages m JOIN folders f ON f.id = m.folder_id "
           "WHERE m.account_id = ? AND m.message_id = ? AND f.role = ?",
           "SELECT m.id FROM messages m WHERE m.from_email = ? COLLATE NOCASE ORDER BY m.date DESC, m.id DESC LIMIT 20",
       }) {
    std::string p = plan(*conn, q);
    expectNoFullScan(p, q);
    EXPECT_EQ(p.find("TEMP B-TREE FOR ORDER BY"), std::string::npos) << q << "\n" << p;
  }
}

// FTS5's own statements: a merge removes the pages it has copied by rowid
// range, which the statistics of a new store (two rows) turned into a scan
// of the whole full-text index for every merge step.
TEST_F(Plans, FullTextMergesRemovePagesByRange) {
  std::string p = plan(*conn, "DELETE FROM 'main'.'messages_fts_data' WHERE id>=? AND id<=?");
  EXPECT_NE(p.find("USING INTEGER PRIMARY KEY"), std::string::npos) << p;
}

// The first sync reads its next rows to download from the last one handed
// on, past rows still on their way to the store.
TEST_F(Plans, TheOfflineDownloadReadsOnFromItsPoint) {
  std::string p = plan(*conn, unfetchedBeforeSQL());
  EXPECT_NE(p.find("USING INDEX messages_unfetched (account_id=? AND date>? AND date<?)"), std::string::npos) << p;
  expectNoFullScan(p, "unfetched before");
}

TEST_F(Plans, SidebarCounters) {
  // The counters and the folder list read tables kept by the writes,
  // whatever the mail.
  std::vector<std::string> all = countSQL();
  all.push_back(folderListSQL());
  all.push_back(std::string(kCountUIDsSQL));
  for (const std::string& q : all) {
    std::string p = plan(*conn, q);
    expectNoFullScan(p, q);
    if (q.find("outbox") == std::string::npos && q.find("drafts") == std::string::npos) {
      EXPECT_EQ(p.find("messages"), std::string::npos) << q << "\n" << p;
    }
  }
}

// Every message written runs the kept counters' steps: each looks its rows
// up by key. The row's columns are bound as arguments here.
TEST_F(Plans, KeptCountersLookTheirRowsUp) {
  std::regex column(R"(ROW\.[a-z_]+)");
  for (const std::string& step : keptCountRowSQL()) {
    std::string q = std::regex_replace(step, column, "?");
    std::string p = plan(*conn, q);
    for (std::string bad : {"SCAN messages", "SCAN m\n", "SCAN folders", "SCAN unread_ids", "SCAN u\n",
                            "SCAN folder_counts", "SCAN filter_unread", "SCAN p\n", "TEMP B-TREE"}) {
      EXPECT_EQ(p.find(bad), std::string::npos) << q << "\n" << p;
    }
  }
  // Counting again (a folder's new role, a saved filter) reads the unread
  // rows from their index, not every row.
  // A batch counts its new rows in through the primary key.
  for (const std::string& q : keptCountInSQL()) {
    std::string p = plan(*conn, q);
    expectNoFullScan(p, q);
    EXPECT_EQ(p.find("SCAN folders"), std::string::npos) << q << "\n" << p;
    EXPECT_EQ(p.find("SCAN unread_ids"), std::string::npos) << q << "\n" << p;
  }
  std::vector<std::string> again = keptUnreadRebuildSQL();
  again.push_back(filterRecountSQL(true));
  for (const std::string& q : again) {
    std::string p = plan(*conn, q);
    expectNoFullScan(p, q);
    if (q.find("m.seen = 0") != std::string::npos) {
      EXPECT_NE(p.find("messages_unseen"), std::string::npos) << q << "\n" << p;
    }
  }
}

}  // namespace
}  // namespace ostrel::store::testing
