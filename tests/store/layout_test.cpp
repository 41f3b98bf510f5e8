// The conversation count of a search read from the rows' layout kept in
// memory: after every kind of write it is the count from scratch, whether
// the store's own writer, another connection or an older version wrote.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "store/fixture.h"
#include "store/internal.h"
#include "store/migrate.h"

namespace ostrel::store::testing {
namespace {

// The count as the view's definition gives it: conversations of the view's
// rows that match, or whose copy (same account, Message-ID, sender and
// date) matches.
int64_t scratch(sql::Conn& c, const std::string& rows, const std::string& line) {
  auto st = c.query(
      "SELECT count(DISTINCT m.thread_id) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE " + rows +
          " AND EXISTS (SELECT 1 FROM messages o WHERE (o.id = m.id OR (m.message_id <> '' AND "
          "o.account_id = m.account_id AND o.message_id = m.message_id AND o.from_email = m.from_email AND "
          "o.date = m.date)) AND o.id IN (SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?))",
      ParseQuery(line).TextMatch());
  EXPECT_TRUE(st) << st.error().Text();
  if (!st) return -1;
  auto row = st->step();
  EXPECT_TRUE(row && *row);
  return st->i64(0);
}

struct Seen {
  std::string name;
  store::View view;
  std::string rows;  // the same rows in SQL over m and f
};

void expectCounts(Store& s, sql::Conn& c, const std::vector<Seen>& views, const std::string& step) {
  for (const Seen& v : views) {
    for (std::string line : {"informe", "nota", "aviso"}) {
      store::View q = v.view;
      q.Query = line;
      auto n = s.CountThreads(base::Context::Background(), q);
      ASSERT_TRUE(n) << n.error().Text();
      EXPECT_EQ(*n, scratch(c, v.rows, line)) << step << " / " << v.name << " / " << line;
    }
  }
}

std::vector<Seen> views(int64_t all) {
  store::View inbox, folder, every;
  inbox.Kind = "role";
  inbox.Role = "inbox";
  folder.Kind = "folder";
  folder.FolderID = all;
  return {{"inbox", inbox, "f.role = 'inbox'"},
          {"all-mail folder", folder, "m.folder_id = " + std::to_string(all)},
          {"outside the bin", every, "f.role NOT IN ('trash', 'junk')"}};
}

TEST(LayoutCount, EveryWriteIsSeenByTheNextCount) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  auto s = mustOpen(path);
  ASSERT_TRUE(s);
  int64_t acct = addAccount(*s);
  auto f = setFolders(*s, acct, {{"INBOX", "inbox"}, {"All", "all"}, {"Archive", "archive"}, {"Trash", "trash"}});
  auto c = rawConn(path);
  ASSERT_TRUE(c);
  uint32_t uid = 0;
  auto at = [](int64_t i) { return base::Time::Unix(1700000000 + i * 60); };
  // Enough matches for the count to read the layout: every tenth message
  // is a note, every eighth has a copy in the all-mail folder, every fifth
  // answers an earlier one.
  std::vector<store::Message> batch;
  std::vector<int64_t> inboxIDs;
  constexpr int kRows = kHitWindow + 600;
  for (int i = 1; i <= kRows; ++i) {
    auto m = message(acct, f["INBOX"].ID, ++uid, "<" + std::to_string(i) + "@x>",
                     (i % 10 == 0 ? "Nota " : "Informe ") + std::to_string(i), at(i));
    if (i % 5 == 0 && i > 20) m.InReplyTo = "<" + std::to_string(i - 17) + "@x>";
    batch.push_back(m);
    if (i % 8 == 0) {
      m.FolderID = f["All"].ID;
      m.UID = ++uid;
      batch.push_back(m);
    }
    if (batch.size() >= 500 || i == kRows) {
      mustAdd(*s, batch);
      for (auto& b : batch) {
        if (b.FolderID == f["INBOX"].ID) inboxIDs.push_back(b.ID);
      }
      batch.clear();
    }
  }
  std::vector<Seen> seen = views(f["All"].ID);
  int64_t archive = f["Archive"].ID, trash = f["Trash"].ID;
  auto add = [&](int64_t folder, const std::string& id, const std::string& subject, int64_t when,
                 const std::string& replyTo = "") {
    auto m = message(acct, folder, ++uid, id, subject, at(when));
    m.InReplyTo = replyTo;
    return addOne(*s, m);
  };
  auto body = [&](int64_t id, const std::string& text) {
    store::Body b;
    b.MessageID = id;
    b.Text = text;
    ASSERT_TRUE(s->SaveBody(b));
  };
  int64_t copyOfOld = 0, lonely = 0;
  struct Step {
    std::string what;
    std::function<void()> write;
  };
  std::vector<Step> steps = {
      {"first count", [] {}},
      {"new mail, a copy of an old row among it",
       [&] {
         std::vector<store::Message> more;
         for (int i = 0; i < 40; ++i) {
           more.push_back(message(acct, f["INBOX"].ID, ++uid, "<n" + std::to_string(i) + "@x>",
                                  "Informe nuevo " + std::to_string(i), at(kRows + 1 + i)));
         }
         // The copy marks the old row, which had none.
         more.push_back(message(acct, f["All"].ID, ++uid, "<3@x>", "Informe 3", at(3)));
         mustAdd(*s, more);
         copyOfOld = more.back().ID;
       }},
      {"a word only in the body a copy holds",
       [&] {
         lonely = add(archive, "<solo@x>", "Sin asunto", kRows + 100);
         int64_t held = add(f["All"].ID, "<solo@x>", "Sin asunto", kRows + 100);
         body(held, "Te mando el aviso.");
       }},
      {"moved out of the inbox",
       [&] { ASSERT_TRUE(s->MoveMessages({inboxIDs[0], inboxIDs[1], inboxIDs[9], inboxIDs[40]}, archive, 0, {})); }},
      {"moved into the inbox", [&] { ASSERT_TRUE(s->MoveMessages({lonely, inboxIDs[1]}, f["INBOX"].ID, 0, {})); }},
      {"conversations merged by a reply to both",
       [&] {
         auto m = message(acct, f["INBOX"].ID, ++uid, "<join@x>", "Nota de unión", at(kRows + 200));
         m.InReplyTo = "<100@x>";
         m.References = {"<100@x>", "<203@x>", "<3@x>"};
         addOne(*s, m);
       }},
      {"deleted, the newest rows among them",
       [&] {
         auto newest = scalar(*c, "SELECT max(id) FROM messages");
         ASSERT_TRUE(s->DeleteMessages({inboxIDs[2], copyOfOld, newest}));
       }},
      {"new rows take the ids of deleted ones",
       [&] {
         add(f["INBOX"].ID, "<re1@x>", "Nota otra vez", kRows + 300);
         add(f["All"].ID, "<re2@x>", "Aviso otra vez", kRows + 301);
       }},
      {"deleted by UID", [&] { ASSERT_TRUE(s->DeleteUIDs(f["INBOX"].ID, {1, 2, 3, 4, 5, 6, 7, 8})); }},
      {"flags changed", [&] { ASSERT_TRUE(s->SetFlag({inboxIDs[20], inboxIDs[21]}, "seen", false)); }},
      {"a folder gone from the server",
       [&] { setFolders(*s, acct, {{"INBOX", "inbox"}, {"All", "all"}, {"Trash", "trash"}}); }},
      {"another connection's writes",
       [&] {
         ASSERT_TRUE(c->exec("UPDATE messages SET folder_id = ? WHERE id IN (?, ?, ?)", trash, inboxIDs[30],
                             inboxIDs[31], inboxIDs[32]));
         ASSERT_TRUE(c->exec("UPDATE messages SET thread_id = ? WHERE id = ?", inboxIDs[50], inboxIDs[51]));
       }},
      {"changes dropped from the list before they were read",
       [&] {
         ASSERT_TRUE(c->exec("UPDATE messages SET folder_id = ? WHERE id IN (?, ?)", trash, inboxIDs[60],
                             inboxIDs[61]));
         ASSERT_TRUE(c->exec("DELETE FROM message_changes WHERE seq < (SELECT max(seq) FROM message_changes)"));
       }},
      {"the list begun anew",
       [&] {
         ASSERT_TRUE(c->exec("DELETE FROM message_changes"));
         ASSERT_TRUE(c->exec("UPDATE messages SET folder_id = ? WHERE id = ?", trash, inboxIDs[70]));
       }},
  };
  for (const Step& step : steps) {
    step.write();
    expectCounts(*s, *c, seen, step.what);
  }
  // A second store on the same file reads the layout anew (a row that
  // matches only through its copy among it) and agrees.
  EXPECT_EQ(scratch(*c, seen[0].rows, "aviso"), 1);
  auto again = mustOpen(path);
  ASSERT_TRUE(again);
  expectCounts(*again, *c, seen, "opened again");
  // Once each view's folders are held, a match in one stands for its copy
  // in another.
  expectCounts(*again, *c, seen, "opened again, every folder held");
}

// A count ended by its context at any point (a search typed on) leaves
// no transaction open on its connection and no layout read in part: the
// counts after it see every write.
TEST(LayoutCount, ACountEndedHalfWayLeavesTheNextOnesRight) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  auto s = mustOpen(path);
  ASSERT_TRUE(s);
  int64_t acct = addAccount(*s);
  auto f = setFolders(*s, acct, {{"INBOX", "inbox"}, {"All", "all"}, {"Archive", "archive"}});
  auto c = rawConn(path);
  ASSERT_TRUE(c);
  std::vector<store::Message> batch;
  for (int i = 1; i <= kHitWindow + 100; ++i) {
    batch.push_back(message(acct, i % 9 == 0 ? f["All"].ID : f["INBOX"].ID, static_cast<uint32_t>(i),
                            "<" + std::to_string(i) + "@x>", "Informe " + std::to_string(i),
                            base::Time::Unix(1700000000 + i)));
  }
  mustAdd(*s, batch);
  std::vector<Seen> seen = views(f["All"].ID);
  store::View v = seen[0].view;
  v.Query = "informe";
  // The cancels are spread over the time a count takes: the canceller
  // runs already and waits for the count to begin.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(s->CountThreads(base::Context::Background(), v));
  auto took = std::chrono::steady_clock::now() - t0;
  // Until a few have ended (a busy machine may start the canceller late).
  int ended = 0;
  for (int round = 0; round < 400 && ended < 6; ++round) {
    // Every second round the layout has changes to read first.
    if (round % 2 == 1) {
      ASSERT_TRUE(s->MoveMessages({batch[static_cast<size_t>(round)].ID}, f["Archive"].ID, 0, {}));
    }
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    std::atomic<bool> go{false};
    auto delay = took * (round % 8) / 8;
    std::thread canceller([&, cancel = cancel] {
      while (!go) std::this_thread::yield();
      auto from = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - from < delay) {
      }
      cancel();
    });
    go = true;
    auto n = s->CountThreads(ctx, v);
    canceller.join();
    if (!n) {
      EXPECT_TRUE(base::Is(n.error(), base::ErrCanceled)) << n.error().Text();
      ++ended;
    }
    if (n && round % 8 != 0) continue;
    ASSERT_TRUE(c->exec("UPDATE messages SET folder_id = ? WHERE id = ?", f["Archive"].ID,
                        batch[static_cast<size_t>(100 + round)].ID));
    for (int again = 0; again < 3; ++again) expectCounts(*s, *c, seen, "after round " + std::to_string(round));
  }
  EXPECT_GT(ended, 0);
}

// A store of the version before the list of changes gets it, and the
// count follows the writes after the upgrade.
TEST(LayoutCount, AStoreOfTheVersionBeforeIsCountedAfterItsWrites) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  {
    auto c = rawConn(path);
    ASSERT_TRUE(migrateTo(*c, 26));
    ASSERT_TRUE(c->script(R"sql(
      INSERT INTO accounts(id, email, imap_host, imap_port, imap_security, smtp_host, smtp_port, smtp_security, created_at)
        VALUES(1, 'me@example.com', 'h', 993, 'tls', 'h', 465, 'tls', 1);
      INSERT INTO folders(id, account_id, path, name, role) VALUES
        (1, 1, 'INBOX', 'INBOX', 'inbox'), (2, 1, 'All', 'All', 'all'), (3, 1, 'Archive', 'Archive', 'archive');
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
      INSERT INTO messages(id, account_id, folder_id, uid, message_id, from_email, date, thread_id, subject)
        SELECT i, 1, CASE WHEN i % 7 = 0 THEN 2 ELSE 1 END, i, '<' || i || '@x>', 'x@e', i, i - i % 3,
               CASE WHEN i % 10 = 0 THEN 'Nota' ELSE 'Informe' END FROM n;
      UPDATE messages SET thread_id = id WHERE thread_id = 0;
      INSERT INTO messages_fts(rowid, subject, sender, recipients, body, attachments)
        SELECT id, subject, from_email, '', '', '' FROM messages;
    )sql"));
  }
  auto s = mustOpen(path);
  ASSERT_TRUE(s);
  auto c = rawConn(path);
  ASSERT_TRUE(c);
  std::vector<Seen> seen = views(2);
  expectCounts(*s, *c, seen, "upgraded");
  ASSERT_TRUE(s->MoveMessages({1, 2, 4, 5, 7, 8}, 3, 0, {}));
  ASSERT_TRUE(s->DeleteMessages({10, 11, 5000}));
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM message_changes"), 9);
  expectCounts(*s, *c, seen, "written after the upgrade");
}

// Counts with the unread filter, in the view or in the search, read only
// the view's unread rows: the conversations of unread rows that match or
// whose copy matches, read or not.
TEST(LayoutCount, UnreadSearchesCountTheUnreadRowsOfTheView) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  auto s = mustOpen(path);
  ASSERT_TRUE(s);
  int64_t acct = addAccount(*s);
  auto f = setFolders(*s, acct, {{"INBOX", "inbox"}, {"All", "all"}, {"Trash", "trash"}});
  uint32_t uid = 0;
  std::vector<store::Message> batch;
  for (int i = 1; i <= kHitWindow + 600; ++i) {
    auto m = message(acct, f[i % 9 == 0 ? "Trash" : "INBOX"].ID, ++uid, "<" + std::to_string(i) + "@x>",
                     (i % 10 == 0 ? "Nota " : "Informe ") + std::to_string(i),
                     base::Time::Unix(1700000000 + i * 60));
    m.Seen = i % 3 != 0;
    if (i % 5 == 0 && i > 20) m.InReplyTo = "<" + std::to_string(i - 17) + "@x>";
    batch.push_back(m);
    // The copy holds the word the row lacks, and is read when the row is not.
    if (i % 7 == 0) {
      m.FolderID = f["All"].ID;
      m.UID = ++uid;
      m.Subject = "Aviso " + std::to_string(i);
      m.Seen = !m.Seen;
      batch.push_back(m);
    }
  }
  mustAdd(*s, batch);
  auto c = rawConn(path);
  ASSERT_TRUE(c);
  store::View inbox, unreadInbox;
  inbox.Kind = unreadInbox.Kind = "role";
  inbox.Role = unreadInbox.Role = "inbox";
  unreadInbox.Unread = true;
  struct Case {
    store::View view;
    std::string line, words, rows;
  };
  std::vector<Case> cases = {
      {inbox, "informe is:unread", "informe", "f.role = 'inbox' AND m.seen = 0"},
      {unreadInbox, "informe", "informe", "f.role = 'inbox' AND m.seen = 0"},
      {unreadInbox, "aviso", "aviso", "f.role = 'inbox' AND m.seen = 0"},
      {inbox, "nota is:unread", "nota", "f.role = 'inbox' AND m.seen = 0"},
      {inbox, "informe is:read", "informe", "f.role = 'inbox' AND m.seen = 1"},
      {unreadInbox, "informe is:read", "informe", "f.role = 'inbox' AND 0"},
  };
  for (const Case& k : cases) {
    store::View v = k.view;
    v.Query = k.line;
    auto n = s->CountThreads(base::Context::Background(), v);
    ASSERT_TRUE(n) << n.error().Text();
    EXPECT_EQ(*n, scratch(*c, k.rows, k.words)) << k.line << (v.Unread ? " (unread view)" : "");
  }
}

}  // namespace
}  // namespace ostrel::store::testing
