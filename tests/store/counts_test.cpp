// The sidebar counters are kept by the writes: after every kind of write,
// a kill in the middle of one and a migration of a filled store they equal
// the counts taken from the rows themselves.
#include <gtest/gtest.h>

#include <functional>

#include "store/fixture.h"
#include "store/internal.h"
#include "store/killed.h"
#include "store/migrate.h"

namespace ostrel::store::testing {
namespace {

// The counters as the rows give them, by plain counts over the messages.
store::Counts fromRows(sql::Conn& c, const std::vector<store::Filter>& filters) {
  store::Counts out;
  // Unread mail is counted once per Message-ID, across folders and accounts. A row without one
  // counts under its own id, so two such rows give two and don't merge on the empty string. The
  // text ends in AND because each use appends its own condition.
  const std::string distinct =
      "SELECT count(DISTINCT CASE WHEN m.message_id <> '' THEN m.message_id ELSE 'id:' || m.id END) "
      "FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.seen = 0 AND ";
  for (std::string role : {"inbox", "junk"}) {
    int n = static_cast<int>(scalar(c, distinct + "f.role = '" + role + "'"));
    // A role with nothing unread gets no entry, as the maps are compared whole and a zero entry
    // would differ from a missing one. The flagged and drafts entries below are written even at
    // zero.
    if (n > 0) out.RoleUnread[role] = n;
  }
  out.RoleUnread["flagged"] = static_cast<int>(scalar(c, distinct + "m.flagged = 1 AND f.role NOT IN ('trash', 'junk')"));
  // Drafts can't use the shared query: they count whether read or not, so the seen condition is
  // left out.
  out.RoleUnread["drafts"] = static_cast<int>(scalar(
      c, "SELECT count(DISTINCT CASE WHEN m.message_id <> '' THEN m.message_id ELSE 'id:' || m.id END) "
         "FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.role = 'drafts'"));
  // Accounts count rows, not distinct Message-IDs, so two inbox copies of one message give two
  // here. GROUP BY yields no row for an account without unread inbox mail, which leaves it out of
  // the map.
  auto st = c.query(
      "SELECT m.account_id, count(*) FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE f.role = 'inbox' AND m.seen = 0 GROUP BY m.account_id");
  EXPECT_TRUE(st);
  (void)st->each([&](sql::Stmt& r) { out.AccountUnread[r.i64(0)] = static_cast<int>(r.i64(1)); });
  for (const store::Filter& f : filters) {
    // filterWhere gives the condition with placeholders and its values apart, so the values have
    // to be bound before the step. A filter that matches nothing still gets an entry of 0.
    Cond w = filterWhere(f);
    auto q = c.prepare(
        "SELECT count(*) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.role = 'inbox' AND m.seen = 0 "
        "AND " +
        w.sql);
    EXPECT_TRUE(q);
    bindArgs(*q, w.args);
    auto row = q->step();
    EXPECT_TRUE(row && *row);
    out.FilterUnread[f.ID] = static_cast<int>(q->i64(0));
  }
  out.Outbox = static_cast<int>(scalar(c, "SELECT count(*) FROM outbox"));
  return out;
}

// Reads the counters through the Store and recounts over a separate connection, so only what has
// been written to the file can make the two agree. The filters come from the Store too, so one
// that was deleted must have no counter left. The step name goes into each failed comparison.
void expectKept(Store& s, const std::string& path, const std::string& step) {
  auto filters = s.Filters();
  ASSERT_TRUE(filters);
  auto kept = s.Counts();
  ASSERT_TRUE(kept) << kept.error().Text();
  auto c = rawConn(path);
  store::Counts want = fromRows(*c, *filters);
  EXPECT_EQ(kept->RoleUnread, want.RoleUnread) << step;
  EXPECT_EQ(kept->AccountUnread, want.AccountUnread) << step;
  EXPECT_EQ(kept->FilterUnread, want.FilterUnread) << step;
  // The per-folder counts behind the missing-mail estimate.
  EXPECT_EQ(scalar(*c,
                   "SELECT count(*) FROM (SELECT folder_id, count(*) AS t, sum(seen = 0) AS u FROM messages "
                   "GROUP BY folder_id) r FULL JOIN (SELECT * FROM folder_counts WHERE total <> 0) k "
                   "ON k.folder_id = r.folder_id WHERE k.total IS NOT r.t OR k.unread IS NOT r.u"),
            0)
      << step;
  // An ID whose last unread row goes must lose its entry here; one left at 0 or below fails the
  // check.
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM unread_ids WHERE n <= 0"), 0) << step;
}

// Two accounts in one store, so that a Message-ID can be shared across accounts. The second calls
// its junk folder Spam, which makes the role and not the name decide where its mail counts.
class KeptCounts : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("mail.db");
    store = mustOpen(path);
    acct = addAccount(*store);
    acct2 = addAccount(*store, "other@example.com");
    f = setFolders(*store, acct,
                   {{"INBOX", "inbox"}, {"All", "all"}, {"Trash", "trash"}, {"Junk", "junk"}, {"Drafts", "drafts"},
                    {"Work", ""}});
    f2 = setFolders(*store, acct2, {{"INBOX", "inbox"}, {"Spam", "junk"}});
  }
  store::Message mail(int64_t folder, std::string id, bool seen, bool flagged = false, std::string subject = "Hola") {
    // The account follows from the folder, so a test can't build a row whose account and folder
    // disagree.
    int64_t a = folder == f2["INBOX"].ID || folder == f2["Spam"].ID ? acct2 : acct;
    auto m = message(a, folder, ++uid, std::move(id), std::move(subject));
    m.Seen = seen;
    m.Flagged = flagged;
    return m;
  }
  // Members are destroyed in reverse order, so dir has to stay above store: the store is then gone
  // before its directory object.
  TempDir dir;
  std::string path;
  std::unique_ptr<Store> store;
  int64_t acct = 0, acct2 = 0;
  std::map<std::string, store::Folder> f, f2;
  uint32_t uid = 0;
};

TEST_F(KeptCounts, EveryWriteKeepsThemEqualToTheRows) {
  Store& s = *store;
  std::vector<store::Message> rows;
  store::Filter ana, subject, both;
  struct Step {
    std::string name;
    std::function<void()> run;
  };
  // Turns positions in rows into row IDs. It must run inside a step, after the first batch is
  // added, because the IDs aren't known before that.
  auto ids = [&](std::initializer_list<int> at) {
    std::vector<int64_t> out;
    for (int i : at) out.push_back(rows[static_cast<size_t>(i)].ID);
    return out;
  };
  std::vector<Step> steps = {
      {"a batch in every kind of folder",
       [&] {
         // Later steps name these rows by position, so the order is fixed. <a@x> sits in both
         // inboxes and in All, <j@x> in both junk folders, and rows 3 and 4 have no Message-ID, so
         // counts by ID and counts by row come out different.
         rows = {mail(f["INBOX"].ID, "<a@x>", false), mail(f["All"].ID, "<a@x>", false, true),
                 mail(f2["INBOX"].ID, "<a@x>", false), mail(f["INBOX"].ID, "", false, false, "factura"),
                 mail(f["INBOX"].ID, "", false, true), mail(f["Junk"].ID, "<j@x>", false),
                 mail(f2["Spam"].ID, "<j@x>", false), mail(f["Trash"].ID, "<t@x>", false, true),
                 mail(f["Drafts"].ID, "<d@x>", true), mail(f["Work"].ID, "<w@x>", false, true),
                 mail(f["INBOX"].ID, "<b@x>", true, false, "Factura de marzo"), mail(f["INBOX"].ID, "<c@x>", false)};
         rows[11].From = {"Ana Ruiz", "ANA@empresa.es"};
         mustAdd(s, rows);
       }},
      {"filters saved", [&] {
         ana.Name = "Ana";
         // The spaces around the pattern and the capitals in row 11's address are there to be
         // ignored: the count of 5 checked below needs that row to match.
         ana.Conditions = {{"from", " ana@ "}};
         subject.Name = "Facturas";
         subject.Conditions = {{"subject", "FACTURA"}, {"to", "100%_"}};
         both.Name = "Ambas";
         both.MatchAll = true;
         both.Conditions = {{"subject", "hola"}, {"to", "me@example"}};
         for (store::Filter* x : {&ana, &subject, &both}) {
           auto id = s.SaveFilter(*x);
           ASSERT_TRUE(id);
           // The ID is written back because later steps change ana and delete subject by it, and
           // the counters are looked up by it.
           x->ID = *id;
         }
       }},
      {"marked read and unread", [&] {
         // Row 0 is read while row 2, the same <a@x> in the other inbox, stays unread, so the ID
         // still counts once for the inbox role although the first account loses a row. Row 5 does
         // the same for junk, where row 6 stays unread.
         ASSERT_TRUE(s.SetFlag(ids({0, 3, 5}), "seen", true));
         ASSERT_TRUE(s.SetFlag(ids({10}), "seen", false));
       }},
      {"flagged and unflagged", [&] {
         ASSERT_TRUE(s.SetFlag(ids({0, 2, 11}), "flagged", true));
         // Row 1 loses its flag just after row 2 gained one, so <a@x> stays in the flagged count
         // through another row.
         ASSERT_TRUE(s.SetFlag(ids({1, 4}), "flagged", false));
       }},
      {"the server's flags", [&] {
         // The map is keyed by UID within one folder and names two of the five rows in INBOX. The
         // check after the step counts whatever rows result, so it makes no claim about the other
         // three.
         std::map<uint32_t, store::Flags> server;
         server[rows[0].UID] = store::Flags{false, true, false, false, false};
         server[rows[11].UID] = store::Flags{true, false, false, false, false};
         ASSERT_TRUE(s.SetFlags(f["INBOX"].ID, server));
       }},
      {"a stored row fetched again", [&] {
         // Row 3 was marked read by an earlier step while this summary says unread. The check
         // doesn't fix which flag wins, only that the counters agree with the stored row.
         std::vector<store::Message> again = {rows[3]};
         again[0].Seen = false;
         mustAdd(s, again);
       }},
      {"moved to junk, trash and back", [&] {
         // Row 0 leaves the inbox, but <a@x> must go on counting there through row 2, which is
         // unread in the other account's inbox.
         ASSERT_TRUE(s.MoveMessages(ids({0, 4}), f["Junk"].ID, 0, {}));
         ASSERT_TRUE(s.MoveMessages(ids({11}), f["Trash"].ID, 0, {}));
         ASSERT_TRUE(s.MoveMessages(ids({5}), f["INBOX"].ID, 0, {9001}));
       }},
      {"a filter changed and one deleted", [&] {
         // Saved under the same ID with another condition. No message is written here, so the
         // counter has to be taken anew from rows already stored.
         ana.Conditions = {{"subject", "hola"}};
         ASSERT_TRUE(s.SaveFilter(ana));
         ASSERT_TRUE(s.DeleteFilter(subject.ID));
       }},
      {"rows deleted", [&] {
         // Row 2 is the last <a@x> in an inbox, since row 0 went to Junk, so the ID now has to
         // leave the inbox count.
         ASSERT_TRUE(s.DeleteMessages(ids({2, 7})));
         ASSERT_TRUE(s.DeleteUIDs(f2["Spam"].ID, {rows[6].UID}));
       }},
      {"a folder takes another role", [&] {
         // No message changes here, only the roles: unread row 9 in Work starts to count as inbox
         // mail, for its account as well, and what is in Junk stops counting as junk.
         auto got = s.SyncFolders(acct, {{0, acct, "INBOX", "INBOX", "/", "inbox"},
                                         {0, acct, "All", "All", "/", "all"},
                                         {0, acct, "Trash", "Trash", "/", "trash"},
                                         {0, acct, "Junk", "Junk", "/", ""},
                                         {0, acct, "Drafts", "Drafts", "/", "drafts"},
                                         {0, acct, "Work", "Work", "/", "inbox"}});
         ASSERT_TRUE(got) << got.error().Text();
       }},
      {"a folder cleared", [&] { ASSERT_TRUE(s.ClearFolder(f["Junk"].ID)); }},
      {"a folder gone from the server", [&] {
         // Trash, Junk and Work are left out of the list. Work had the inbox role and held unread
         // row 9, so its removal has to lower the inbox counts.
         auto got = s.SyncFolders(acct, {{0, acct, "INBOX", "INBOX", "/", "inbox"},
                                         {0, acct, "All", "All", "/", "all"},
                                         {0, acct, "Drafts", "Drafts", "/", "drafts"}});
         ASSERT_TRUE(got) << got.error().Text();
       }},
      {"an account deleted", [&] { ASSERT_TRUE(s.DeleteAccount(acct2)); }},
  };
  for (const Step& step : steps) {
    step.run();
    // A failed ASSERT inside a step returns from that lambda only. The loop has to stop here
    // itself, as later steps rely on the IDs and rows of earlier ones.
    if (::testing::Test::HasFatalFailure()) return;
    expectKept(s, path, step.name);
    if (step.name == "filters saved") {
      // Not an agreement on zeros: the mail above counts everywhere.
      auto c = s.Counts();
      ASSERT_TRUE(c);
      // <a@x> counts once for its two inbox rows; rows 3, 4 and 11 make it 4. Row 10 is already
      // read.
      EXPECT_EQ(c->RoleUnread["inbox"], 4);
      EXPECT_EQ(c->RoleUnread["junk"], 1);
      // Rows 1, 4 and 9. Row 7 is flagged and unread too, but it lies in the trash.
      EXPECT_EQ(c->RoleUnread["flagged"], 3);
      // Filters count rows, so both inbox copies of <a@x> are in: rows 0, 2, 3, 4 and 11.
      EXPECT_EQ(c->FilterUnread[ana.ID], 5);
      EXPECT_EQ(c->FilterUnread[subject.ID], 1);
      // The same five rows without row 3, whose subject is factura; both conditions have to hold.
      EXPECT_EQ(c->FilterUnread[both.ID], 4);
    }
  }
}

// A store filled by the version before the kept counters gets them counted
// from its rows, its filters' conditions included.
TEST(KeptCountsMigration, AFilledStoreIsCountedFromItsRows) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  {
    auto c = rawConn(path);
    ASSERT_TRUE(migrateTo(*c, 24));
    // Row 4 is read and row 2 is outside the inbox, so the inbox rows left to count are 1, 3 and
    // 6. Filter 3 holds conditions that can't be parsed, and the migration has to get past it.
    ASSERT_TRUE(c->script(R"sql(
      INSERT INTO accounts(id, email, imap_host, imap_port, imap_security, smtp_host, smtp_port, smtp_security, created_at)
        VALUES(1, 'me@example.com', 'h', 993, 'tls', 'h', 465, 'tls', 1);
      INSERT INTO folders(id, account_id, path, name, role) VALUES
        (1, 1, 'INBOX', 'INBOX', 'inbox'), (2, 1, 'All', 'All', 'all'), (3, 1, 'Junk', 'Junk', 'junk');
      INSERT INTO messages(id, account_id, folder_id, uid, message_id, subject, from_email, seen, flagged) VALUES
        (1, 1, 1, 1, '<a>', 'Factura', 'ana@x', 0, 0), (2, 1, 2, 1, '<a>', 'Factura', 'ana@x', 0, 1),
        (3, 1, 1, 2, '', 'Hola', 'luis@x', 0, 1), (4, 1, 1, 3, '<b>', 'Hola', 'ana@x', 1, 0),
        (5, 1, 3, 1, '<c>', 'Oferta', 'spam@x', 0, 0), (6, 1, 1, 4, '<d>', 'Hola', 'ANA@x', 0, 0);
      INSERT INTO filters(id, name, conditions, match_all) VALUES
        (1, 'Ana', '[{"field":"from","pattern":"ana@"}]', 0),
        (2, 'Ambas', '[{"field":"from","pattern":"ana"},{"field":"subject","pattern":"factura"}]', 1),
        (3, 'Rota', '{no json', 0);
    )sql"));
  }
  auto s = mustOpen(path);
  ASSERT_TRUE(s);
  auto c = s->Counts();
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->RoleUnread["inbox"], 3);
  EXPECT_EQ(c->RoleUnread["junk"], 1);
  EXPECT_EQ(c->RoleUnread["flagged"], 2);
  EXPECT_EQ(c->AccountUnread[1], 3);
  // Rows 1 and 6, the second only if ANA@x matches without regard to case. Row 4 has the sender
  // too but is read.
  EXPECT_EQ(c->FilterUnread[1], 2);
  EXPECT_EQ(c->FilterUnread[2], 1);
  // Asked with count, because [] would insert the entry it looks for.
  EXPECT_EQ(c->FilterUnread.count(3), 0u);
  expectKept(*s, path, "migrated");
}

// A writer killed in the middle of batches and flag changes leaves the
// counters equal to the rows it did write.
TEST(KeptCountsKilled, AKilledWriterLeavesThemEqualToTheRows) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  int64_t inbox = 0, junk = 0, acct = 0;
  {
    auto s = mustOpen(path);
    acct = addAccount(*s);
    auto f = setFolders(*s, acct, {{"INBOX", "inbox"}, {"Junk", "junk"}});
    inbox = f["INBOX"].ID;
    junk = f["Junk"].ID;
    store::Filter any;
    any.Name = "Uno";
    any.Conditions = {{"subject", "1"}};
    ASSERT_TRUE(s->SaveFilter(any));
  }
  // The five rounds share one file, so each starts from what the last kill left. The delay grows
  // from 3 to 15 ms, which lets the kill fall at different points of the work.
  for (int round = 1; round <= 5; ++round) {
    killDuring(round, std::chrono::microseconds(round * 3000), [&](const std::function<void()>& mark) {
      auto s = Store::Open(path);
      // _exit ends the process at once, without destructors or exit handlers. The codes 3, 4 and 5
      // tell which call failed.
      if (!s) _exit(3);
      // The loop has no end of its own: it runs until the kill or a failed write.
      for (uint32_t k = 1;; ++k) {
        std::vector<store::Message> batch;
        for (uint32_t i = 0; i < 200; ++i) {
          // Used as the UID, so it must not repeat: round 2, batch 3, message 7 gives 2003007. The
          // rounds stay apart while k is at most 1000.
          uint32_t n = static_cast<uint32_t>(round) * 1000000 + k * 1000 + i;
          // Every fourth message goes to junk and every seventh has no Message-ID. The remainder
          // by 300 repeats IDs between batches: 1001001 and 1004001 both give <m201@x>, so one ID
          // gathers several unread rows.
          auto m = message(acct, i % 4 ? inbox : junk, n, i % 7 ? "<m" + std::to_string(n % 300) + "@x>" : "",
                           "Asunto " + std::to_string(n));
          m.Seen = i % 3 == 0;
          m.Flagged = i % 5 == 0;
          batch.push_back(m);
        }
        mark();
        if (!(*s)->AddMessages(batch)) _exit(4);
        std::vector<int64_t> ids;
        for (auto& m : batch) ids.push_back(m.ID);
        // Even batches end all read and odd ones all unread, so the counters move both ways
        // whatever Seen was at first. The IDs can be collected only after AddMessages, which fills
        // them in.
        if (!(*s)->SetFlag(ids, "seen", k % 2 == 0)) _exit(5);
      }
    });
    // Opened again after the kill, so the comparison sees the file as the writer left it, with
    // however many batches got through.
    auto s = mustOpen(path);
    ASSERT_TRUE(s);
    expectKept(*s, path, "round " + std::to_string(round));
  }
}

}  // namespace
}  // namespace ostrel::store::testing
