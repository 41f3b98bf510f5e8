// The mark on rows that have another copy (same account, Message-ID, sender
// address and date) follows every write that makes or breaks a copy set.
#include <gtest/gtest.h>

#include <functional>

#include "store/fixture.h"
#include "store/migrate.h"

namespace ostrel::store::testing {
namespace {

// Gives column 0 of the rows in query order. The checks are EXPECT because ASSERT can't be used in
// a function that returns a value; a query that fails is reported and gives an empty list, so the
// caller's comparison still runs.
std::vector<int64_t> ids(sql::Conn& c, const std::string& q) {
  std::vector<int64_t> out;
  auto st = c.query(q);
  EXPECT_TRUE(st) << st.error().Text();
  if (!st) return out;
  auto s = st->each([&](sql::Stmt& row) { out.push_back(row.i64(0)); });
  EXPECT_TRUE(s) << s.error().Text();
  return out;
}

// The marked rows, and the rows that have a copy as counted from scratch.
std::vector<int64_t> marked(sql::Conn& c) { return ids(c, "SELECT id FROM messages WHERE copied = 1 ORDER BY id"); }
// Rows without a Message-ID are kept out first, as two empty strings would compare equal and make
// copies of unrelated mail. The test on o.id stops a row from matching itself. This query and the
// one in marked both sort by id, so the two vectors can be compared directly.
std::vector<int64_t> copiedByNow(sql::Conn& c) {
  return ids(c,
             "SELECT id FROM messages m WHERE message_id <> '' AND EXISTS (SELECT 1 FROM messages o "
             "WHERE o.account_id = m.account_id AND o.message_id = m.message_id AND o.from_email = m.from_email "
             "AND o.date = m.date AND o.id <> m.id) ORDER BY id");
}

using Ids = std::vector<int64_t>;

TEST(CopiedMark, EveryWritePathKeepsIt) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  auto s = mustOpen(path);
  ASSERT_TRUE(s);
  int64_t acct = addAccount(*s), other = addAccount(*s, "yo@example.net");
  auto f = setFolders(*s, acct, {{"INBOX", "inbox"}, {"All", "all"}, {"Work", ""}, {"Trash", "trash"}, {"Old", ""}});
  auto g = setFolders(*s, other, {{"INBOX", "inbox"}});
  // A second connection to the same file: it reads the mark as stored, and the last two steps
  // write through it, past the Store.
  auto c = rawConn(path);
  ASSERT_TRUE(c);
  auto when = day(2026, 3, 1);
  uint32_t uid = 0;
  // Account 0 stands for acct. The rising uid gives each message a UID of its own, so rows in one
  // folder don't clash on it.
  auto msg = [&](int64_t folder, std::string id, base::Time date, int64_t account = 0) {
    return message(account ? account : acct, folder, ++uid, std::move(id), "Hola", date);
  };
  // 1-2 one message twice in one batch; 3 alone; 4-5 no Message-ID, same
  // sender and date; 6 the Message-ID of 1 at another date; 7 another
  // sender; 8 another account.
  std::vector<store::Message> first = {msg(f["INBOX"].ID, "<a>", when),  msg(f["All"].ID, "<a>", when),
                                       msg(f["INBOX"].ID, "<b>", when),  msg(f["INBOX"].ID, "", when),
                                       msg(f["Work"].ID, "", when),      msg(f["Work"].ID, "<a>", day(2026, 3, 2)),
                                       msg(f["Work"].ID, "<a>", when),   msg(g["INBOX"].ID, "<a>", when, other)};
  // Index 6 is row 7 of the list above. The sender is changed before the batch is added, so this
  // <a> never joins the set of rows 1 and 2.
  first[6].From.Email = "luis@example.org";
  mustAdd(*s, first);
  struct Step {
    std::string what;
    std::function<void()> write;
    std::function<Ids()> want;  // read after the write: it names rows the write adds
  };
  // Empty until the second step fills it. The lambdas hold it by reference, so later steps see the
  // rows and IDs that step added.
  std::vector<store::Message> later;
  // The steps build on one another, so their order matters. <c> shows it: three copies are stored,
  // the delete by UID leaves two, and dropping Old takes another, so the last one, in Trash, loses
  // its mark.
  std::vector<Step> steps = {
      {"first batch", [] {}, [&] { return Ids{first[0].ID, first[1].ID}; }},
      {"a copy of an older row in a later batch",
       [&] {
         // <b> pairs with first[2] from the earlier batch, so a row already stored has to gain the
         // mark; the three <c> rows find their copies inside this batch.
         later = {msg(f["Work"].ID, "<b>", when), msg(f["Old"].ID, "<c>", when), msg(f["Trash"].ID, "<c>", when),
                  msg(f["All"].ID, "<c>", when)};
         mustAdd(*s, later);
       },
       [&] { return Ids{first[0].ID, first[1].ID, first[2].ID, later[0].ID, later[1].ID, later[2].ID, later[3].ID}; }},
      {"the same summaries again", [&] { mustAdd(*s, later); },
       [&] { return Ids{first[0].ID, first[1].ID, first[2].ID, later[0].ID, later[1].ID, later[2].ID, later[3].ID}; }},
      {"a move keeps the set", [&] { ASSERT_TRUE(s->MoveMessages({first[1].ID}, f["Trash"].ID, 0, {}, 0)); },
       [&] { return Ids{first[0].ID, first[1].ID, first[2].ID, later[0].ID, later[1].ID, later[2].ID, later[3].ID}; }},
      {"a delete leaves one alone", [&] { ASSERT_TRUE(s->DeleteMessages({first[1].ID})); },
       [&] { return Ids{first[2].ID, later[0].ID, later[1].ID, later[2].ID, later[3].ID}; }},
      {"a delete of one of three leaves two", [&] { ASSERT_TRUE(s->DeleteUIDs(f["All"].ID, {later[3].UID})); },
       [&] { return Ids{first[2].ID, later[0].ID, later[1].ID, later[2].ID}; }},
      {"a folder gone from the server",
       [&] { setFolders(*s, acct, {{"INBOX", "inbox"}, {"All", "all"}, {"Work", ""}, {"Trash", "trash"}}); },
       [&] { return Ids{first[2].ID, later[0].ID}; }},
      {"a changed date joins another set and leaves its own",
       [&] {
         // A plain UPDATE, so the mark has to follow without a Store method being called.
         // first[0], alone since its copy was deleted, now shares <a> and March 2 with first[5];
         // first[2] leaves later[0] behind, and both lose the mark.
         ASSERT_TRUE(c->exec("UPDATE messages SET date = ? WHERE id IN (?, ?)", day(2026, 3, 2).Unix(), first[0].ID,
                             first[2].ID));
       },
       [&] { return Ids{first[0].ID, first[5].ID}; }},
      {"a Message-ID taken away",
       [&] { ASSERT_TRUE(c->exec("UPDATE messages SET message_id = '' WHERE id = ?", first[5].ID)); },
       [] { return Ids{}; }},
  };
  for (const Step& step : steps) {
    step.write();
    EXPECT_EQ(marked(*c), step.want()) << step.what;
    EXPECT_EQ(marked(*c), copiedByNow(*c)) << step.what;
    // What the offline downloads ask before they look for copies to link,
    // over every row ever made and one that never was.
    std::vector<int64_t> asked = {0};
    // IDs of rows deleted by earlier steps stay in the list, so WithCopies is also asked about
    // rows that are gone and must leave them out.
    for (const auto* list : {&first, &later}) {
      for (const auto& m : *list) asked.push_back(m.ID);
    }
    auto with = s->WithCopies(asked);
    ASSERT_TRUE(with) << with.error().Text();
    // Vector equality includes order, so the result has to iterate by ascending id, as copiedByNow
    // sorts.
    Ids got(with->begin(), with->end());
    EXPECT_EQ(got, copiedByNow(*c)) << step.what;
  }
}

// A store of the version before the mark gets it from its rows.
TEST(CopiedMark, AStoreOfTheVersionBeforeIsMarkedFromItsRows) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  {
    // The raw connection lives in its own block, so it is gone before mustOpen opens the file.
    auto c = rawConn(path);
    ASSERT_TRUE(migrateTo(*c, 25));
    // The groups each test one part of the key: 3 and 4 differ in sender, 5 and 6 have no
    // Message-ID, 7 and 8 differ in date (10 and 11), and 9 repeats <a> in another account. That
    // leaves the pair 1 and 2 and the three rows 10 to 12.
    ASSERT_TRUE(c->script(R"sql(
      INSERT INTO accounts(id, email, imap_host, imap_port, imap_security, smtp_host, smtp_port, smtp_security, created_at)
        VALUES(1, 'me@example.com', 'h', 993, 'tls', 'h', 465, 'tls', 1), (2, 'yo@example.net', 'h', 993, 'tls', 'h', 465, 'tls', 1);
      INSERT INTO folders(id, account_id, path, name, role) VALUES
        (1, 1, 'INBOX', 'INBOX', 'inbox'), (2, 1, 'All', 'All', 'all'), (3, 2, 'INBOX', 'INBOX', 'inbox');
      INSERT INTO messages(id, account_id, folder_id, uid, message_id, from_email, date, thread_id) VALUES
        (1, 1, 1, 1, '<a>', 'x@e', 10, 1), (2, 1, 2, 1, '<a>', 'x@e', 10, 1),
        (3, 1, 1, 2, '<b>', 'x@e', 10, 3), (4, 1, 2, 2, '<b>', 'y@e', 10, 4),
        (5, 1, 1, 3, '', 'x@e', 10, 5), (6, 1, 2, 3, '', 'x@e', 10, 6),
        (7, 1, 1, 4, '<c>', 'x@e', 10, 7), (8, 1, 2, 4, '<c>', 'x@e', 11, 8),
        (9, 2, 3, 1, '<a>', 'x@e', 10, 9),
        (10, 1, 1, 5, '<d>', 'x@e', 10, 10), (11, 1, 2, 5, '<d>', 'x@e', 10, 10), (12, 1, 2, 6, '<d>', 'x@e', 10, 10);
    )sql"));
  }
  auto s = mustOpen(path);
  ASSERT_TRUE(s);
  auto c = rawConn(path);
  EXPECT_EQ(marked(*c), (Ids{1, 2, 10, 11, 12}));
  // And the writes after it keep it.
  ASSERT_TRUE(s->DeleteMessages({1, 10}));
  // Row 2 is left alone with <a> and loses its mark; 11 and 12 still have each other.
  EXPECT_EQ(marked(*c), (Ids{11, 12}));
}

}  // namespace
}  // namespace ostrel::store::testing
