/*
 * Follows rows from an early schema version to the latest: a raw connection writes them at version
 * 4, opening the store runs the remaining steps, and a second raw connection reads the result.
 * Further tests cover the octet_length SQL function and the list of migrations itself. Tests that
 * need a file use a temporary folder of their own, so they share no state.
 */
#include <gtest/gtest.h>

#include "store/fixture.h"
#include "store/migrate.h"

namespace ostrel::store::testing {
namespace {

// Data written by a program at version 4 goes through the data steps of
// versions 5 (one body per copy set), 7 (re-index queue) and 12 (reference rows).
TEST(Migrations, DataStepsOfLaterVersionsKeepAndReshapeOlderData) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  {
    // Stopping at version 4 gives the inserts below the old table layout. The block ends this
    // connection before the store opens the file.
    auto c = rawConn(path);
    ASSERT_TRUE(migrateTo(*c, 4));
    ASSERT_TRUE(c->script(R"sql(
      INSERT INTO accounts(id, email, imap_host, imap_port, imap_security, smtp_host, smtp_port, smtp_security, created_at)
        VALUES(1, 'me@example.com', 'h', 993, 'tls', 'h', 465, 'tls', 1);
      INSERT INTO folders(id, account_id, path, name, role) VALUES
        (1, 1, 'INBOX', 'INBOX', 'inbox'), (2, 1, 'All', 'All', 'all'), (3, 1, 'Work', 'Work', ''),
        (4, 1, 'Trash', 'Trash', 'trash'), (5, 1, '[Gmail]/Starred', 'Starred', '');
      -- <a> in "all" (lower id) and in the inbox; <b> in the trash (lower id) and Work;
      -- <c> in [Gmail]/Starred (lower id) and Work; <d> alone.
      INSERT INTO messages(id, account_id, folder_id, uid, message_id, from_email, date, refs) VALUES
        (1, 1, 2, 1, '<a>', 'x@e', 10, '[]'), (2, 1, 1, 1, '<a>', 'x@e', 10, '[]'),
        (3, 1, 4, 1, '<b>', 'x@e', 20, '["<a>", 7, "<A>"]'), (4, 1, 3, 1, '<b>', 'x@e', 20, '["<a>"]'),
        (5, 1, 5, 1, '<c>', 'x@e', 30, 'not json'), (6, 1, 3, 2, '<c>', 'x@e', 30, '[]'),
        (7, 1, 1, 2, '<d>', 'x@e', 40, '[]');
      INSERT INTO messages_fts(rowid, subject, sender, recipients, body, attachments)
        SELECT id, '', '', '', 'words' || id, 'file' || id FROM messages;
      INSERT INTO bodies(message_id, text) SELECT id, 'body' || id FROM messages;
      INSERT INTO attachments(message_id, part_id, filename, content_type, size)
        SELECT id, '2', 'file' || id, 'text/plain', 1 FROM messages;
    )sql"));
  }
  ASSERT_TRUE(mustOpen(path));
  auto c = rawConn(path);
  auto holders = [&] {
    std::vector<int64_t> out;
    auto st = c->query("SELECT message_id FROM bodies ORDER BY message_id");
    (void)st->each([&](sql::Stmt& r) { out.push_back(r.i64(0)); });
    return out;
  };
  // In each pair the row with the higher id keeps the body: <a> stays with row 2 in the inbox, <b>
  // with row 4 in Work, <c> with row 6 in Work. Simply keeping the lowest id would fail here.
  EXPECT_EQ(holders(), (std::vector<int64_t>{2, 4, 6, 7}));
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM attachments"), 4);
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM attachments WHERE message_id IN (1, 3, 5)"), 0);
  // The copy that lost its body keeps its index row, but with body and attachment words emptied.
  EXPECT_EQ(text(*c, "SELECT body || '|' || attachments FROM messages_fts WHERE rowid = 1"), "|");
  EXPECT_EQ(text(*c, "SELECT body || '|' || attachments FROM messages_fts WHERE rowid = 2"), "words2|file2");
  // Every body kept is queued for its words to be indexed again.
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM fts_reindex"), 4);
  // Reference rows: texts only, case-folded duplicates once, unreadable refs skipped.
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM message_refs WHERE message_row = 3"), 1);
  // Rows 3 and 4 give one reference each, so a total of 2 means 'not json' and the empty lists
  // added none.
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM message_refs WHERE message_row = 4"), 1);
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM message_refs"), 2);
}

TEST(Migrations, OctetLengthIsAvailableToQueriesAndIndexes) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  ASSERT_TRUE(mustOpen(path));
  auto c = rawConn(path);
  // Bytes are counted, not characters: ñ takes two in UTF-8 and u one. A number is measured as
  // text.
  EXPECT_EQ(scalar(*c, "SELECT octet_length('ñu')"), 3);
  EXPECT_EQ(scalar(*c, "SELECT octet_length(x'000102')"), 3);
  EXPECT_EQ(scalar(*c, "SELECT octet_length(1234)"), 4);
  EXPECT_EQ(scalar(*c, "SELECT octet_length(NULL) IS NULL"), 1);
  // Deterministic and innocuous: usable in an index expression.
  EXPECT_TRUE(c->script("CREATE INDEX t_len ON settings(octet_length(value))"));
}

TEST(Migrations, EveryVersionIsKnownOnce) {
  auto all = Migrations();
  ASSERT_TRUE(all) << all.error().Text();
  std::vector<int64_t> versions;
  for (auto& m : *all) {
    versions.push_back(m.version);
    EXPECT_TRUE(m.upInCode || !m.up.empty()) << m.name;
    EXPECT_EQ(m.up.find("-- +down"), std::string_view::npos) << m.name;
  }
  std::vector<int64_t> want;
  // Comparing whole lists catches a gap, a repeat or a wrong order. A new migration means raising
  // 30 here and in the open tests.
  for (int64_t v = 1; v <= 30; ++v) want.push_back(v);
  EXPECT_EQ(versions, want);
}

}  // namespace
}  // namespace ostrel::store::testing
