/*
 * Checks how accounts and folders are kept: ids and sort positions, folder order, unread counts,
 * sync state, renames, and what a deletion takes with it. The parameterised cases act through the
 * store's calls and read the outcome back the same way, while the account deletion case opens a
 * database file and counts rows over a second connection. Setup runs from account to folders to
 * messages, since each step needs an id from the one before. SetFolderState takes the folder, then
 * UIDVALIDITY, UIDNEXT, mod-sequence and the server's message count, and its effect depends on the
 * UIDVALIDITY held before.
 */
#include <gtest/gtest.h>

#include "store/fixture.h"

namespace ostrel::store::testing {
namespace {

// The first `unread` messages are unseen and the rest seen: with n = 120 and unread = 40, indexes
// 0 to 39 are unread. The default of 0 makes them all seen.
std::vector<store::Message> manyMessages(int64_t acct, int64_t folder, int n, int unread = 0) {
  std::vector<store::Message> out;
  for (int i = 0; i < n; ++i) {
    // UIDs start at 1, as IMAP has no UID 0. The folder id is part of the Message-ID, so batches
    // for two folders are never taken for copies of each other.
    auto m = message(acct, folder, static_cast<uint32_t>(i + 1), "<f" + std::to_string(folder) + "-" +
                                                                      std::to_string(i) + "@x>");
    m.Seen = i >= unread;
    out.push_back(std::move(m));
  }
  return out;
}

TEST_P(StoreTest, AccountSortPositionsGrowAndUpdatesKeepThem) {
  int64_t a = addAccount(s(), "a@example.com");
  int64_t b = addAccount(s(), "b@example.com");
  EXPECT_EQ(s().Account(a)->Sort, 1);
  EXPECT_EQ(s().Account(b)->Sort, 2);
  ASSERT_TRUE(s().DeleteAccount(a));
  // With the first account gone one row is left, at position 2. The new one must get 3, one past
  // the highest; counting rows would give 2 and collide with b.
  int64_t c = addAccount(s(), "c@example.com");
  EXPECT_EQ(s().Account(c)->Sort, 3);

  auto before = s().Account(b);
  ASSERT_TRUE(before);
  // A copy is edited so that `before` still holds the stored values to compare with. Sort and
  // CreatedAt are changed on purpose: an update must ignore those two and write the others.
  store::Account changed = *before;
  changed.Sort = 99;
  changed.CreatedAt = day(2001, 1, 1);
  changed.DisplayName = "Bea";
  changed.IMAP.Port = 143;
  changed.IMAP.Security = "starttls";
  changed.Auth = "google";
  ASSERT_TRUE(s().SaveAccount(changed));
  auto after = s().Account(b);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Sort, 2);
  EXPECT_EQ(after->CreatedAt.Unix(), before->CreatedAt.Unix());
  EXPECT_EQ(after->DisplayName, "Bea");
  EXPECT_EQ(after->IMAP, (store::Server{"imap.example.com", 143, "starttls"}));
  EXPECT_EQ(after->Auth, "google");

  auto list = s().Accounts();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // The list follows Sort: b at 2, then c at 3.
  EXPECT_EQ((*list)[0].ID, b);
  EXPECT_EQ((*list)[1].ID, c);
}

// Secrets are kept under the account id: a new account never takes the id of
// one deleted before it, not even the newest one's.
TEST_P(StoreTest, AccountIdsAreNeverGivenTwice) {
  int64_t a = addAccount(s(), "a@example.com");
  int64_t b = addAccount(s(), "b@example.com");
  // Deleting the newest account is the hard case: an id made from the highest one left would be
  // b's again.
  ASSERT_TRUE(s().DeleteAccount(b));
  int64_t c = addAccount(s(), "c@example.com");
  EXPECT_GT(c, b);
  // Now the table is empty, so the next id cannot come from the rows present; d must still be
  // above c.
  ASSERT_TRUE(s().DeleteAccount(c));
  ASSERT_TRUE(s().DeleteAccount(a));
  int64_t d = addAccount(s(), "d@example.com");
  EXPECT_GT(d, c);
}

TEST_P(StoreTest, AccountCreationTimeAndPicture) {
  store::Account a = account();
  a.CreatedAt = day(2020, 5, 6);
  auto id = s().SaveAccount(a);
  ASSERT_TRUE(id);
  auto got = s().Account(*id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->CreatedAt.Unix(), day(2020, 5, 6).Unix());
  EXPECT_EQ(got->CreatedAt.Offset(), base::Time::Unix(got->CreatedAt.Unix()).Local().Offset());  // local time
  // The picture has its own setter and is read back as the same data URL, unchanged.
  ASSERT_TRUE(s().SetAccountPicture(*id, "data:image/png;base64,AAAA"));
  EXPECT_EQ(s().Account(*id)->Picture, "data:image/png;base64,AAAA");

  // The clock is read before saving, and five seconds either way leave room for a slow run. No
  // date is set here, so the store has to supply the time of saving.
  int64_t now = base::Time::Now().Unix();
  auto fresh = s().SaveAccount(account("n@example.com"));
  ASSERT_TRUE(fresh);
  EXPECT_NEAR(static_cast<double>(s().Account(*fresh)->CreatedAt.Unix()), static_cast<double>(now), 5);
}

TEST_P(StoreTest, MissingAccountsAreNotFound) {
  auto got = s().Account(42);
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrNotFound));
  // Saving over an id that has no row must not look like success.
  store::Account a = account();
  // An id that is already set asks for an update, not a new account. The empty list below shows
  // that the failed save did not insert a row either.
  a.ID = 42;
  auto saved = s().SaveAccount(a);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(base::Is(saved.error(), ErrNotFound));
  auto list = s().Accounts();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

TEST_P(StoreTest, FoldersListInRoleOrderThenPathIgnoringCase) {
  int64_t acct = addAccount(s());
  // Given in mixed order on purpose. Folders with a role come first, here inbox, sent, trash, and
  // those with an empty role follow by path.
  setFolders(s(), acct, {{"beta", ""}, {"Trash", "trash"}, {"Alpha", ""}, {"INBOX", "inbox"}, {"Sent", "sent"}});
  auto list = s().Folders(acct);
  ASSERT_TRUE(list);
  std::vector<std::string> paths;
  for (auto& f : *list) paths.push_back(f.Path);
  EXPECT_EQ(paths, (std::vector<std::string>{"INBOX", "Sent", "Trash", "Alpha", "beta"}));

  int64_t other = addAccount(s(), "o@example.com");
  setFolders(s(), other, {{"INBOX", "inbox"}});
  // Account 0 stands for every account: 5 folders of the first and 1 of the second make 6, with
  // the second account's at the end.
  auto everything = s().Folders(0);
  ASSERT_TRUE(everything);
  EXPECT_EQ(everything->size(), 6u);
  EXPECT_EQ(everything->back().AccountID, other);

  auto inbox = s().FolderByRole(acct, "inbox");
  ASSERT_TRUE(inbox);
  EXPECT_EQ(inbox->Path, "INBOX");
  // A role that no folder holds is reported as ErrNotFound, not as an empty folder.
  auto none = s().FolderByRole(acct, "junk");
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), ErrNotFound));
  auto missing = s().Folder(9999);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), ErrNotFound));
}

TEST_P(StoreTest, FolderUnreadTakesTheServerCountWhileNotWhollyStored) {
  int64_t acct = addAccount(s());
  int64_t inbox = setFolders(s(), acct, {{"INBOX", "inbox"}})["INBOX"].ID;
  auto batch = manyMessages(acct, inbox, 120, 40);
  mustAdd(s(), batch);
  // The server has 3000 messages and 120 are stored, so the 40 counted locally would be too low.
  // The unseen count has to be set after this call, because a first UIDVALIDITY puts it back to
  // -1.
  ASSERT_TRUE(s().SetFolderState(inbox, 5, 3001, 0, 3000));
  ASSERT_TRUE(s().SetFolderUnseen(inbox, 900));
  auto f = s().Folders(acct);
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[0].Unread, 900);
  // Total stays the number of stored rows, even while Unread comes from the server.
  EXPECT_EQ((*f)[0].Total, 120);
  // Everything the server has is stored: the local count holds.
  ASSERT_TRUE(s().SetFolderState(inbox, 5, 3001, 0, 120));
  ASSERT_TRUE(s().SetFolderUnseen(inbox, 900));
  EXPECT_EQ(s().Folders(acct)->at(0).Unread, 40);
  // Unknown server count: local.
  ASSERT_TRUE(s().SetFolderState(inbox, 5, 3001, 0, 3000));
  ASSERT_TRUE(s().SetFolderUnseen(inbox, -1));
  EXPECT_EQ(s().Folders(acct)->at(0).Unread, 40);
}

TEST_P(StoreTest, SetFolderStateEmptiesTheFolderOnlyWhenUIDValidityChanges) {
  int64_t acct = addAccount(s());
  int64_t inbox = setFolders(s(), acct, {{"INBOX", "inbox"}})["INBOX"].ID;
  ASSERT_TRUE(s().SetFolderUnseen(inbox, 3));
  // First sync: nothing to delete, unread becomes unknown.
  ASSERT_TRUE(s().SetFolderState(inbox, 7, 100, 55, 1234));
  auto f = s().Folder(inbox);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->UIDValidity, 7u);
  EXPECT_EQ(f->UIDNext, 100u);
  EXPECT_EQ(f->ModSeq, 55u);
  EXPECT_EQ(f->ServerCount, 1234);
  EXPECT_EQ(f->ServerUnseen, -1);
  EXPECT_FALSE(f->LastSync.IsZero());

  auto batch = manyMessages(acct, inbox, 1234);
  mustAdd(s(), batch);
  // Set again because the first sync put it back to -1.
  ASSERT_TRUE(s().SetFolderUnseen(inbox, 3));
  // The same UIDVALIDITY keeps the rows and the unseen count. The mod-sequence is 48 bits wide, so
  // a column or variable of 32 bits would show here.
  ASSERT_TRUE(s().SetFolderState(inbox, 7, 101, 0xFFFFFFFFFFFFull, 1234));
  EXPECT_EQ(*s().CountUIDs(inbox), 1234);
  EXPECT_EQ(s().Folder(inbox)->ServerUnseen, 3);
  EXPECT_EQ(s().Folder(inbox)->ModSeq, 0xFFFFFFFFFFFFull);

  // Going from 7 to 8 makes the old UIDs meaningless, so the 1234 rows go and the unseen count is
  // unknown again.
  ASSERT_TRUE(s().SetFolderState(inbox, 8, 10, 1, 9));
  EXPECT_EQ(*s().CountUIDs(inbox), 0);
  f = s().Folder(inbox);
  EXPECT_EQ(f->UIDValidity, 8u);
  EXPECT_EQ(f->ServerCount, 9);
  EXPECT_EQ(f->ServerUnseen, -1);

  auto missing = s().SetFolderState(9999, 1, 1, 1, 1);
  ASSERT_FALSE(missing);
  // A missing folder gives ErrNoRows here, whereas Folder gives ErrNotFound for the same id.
  // Callers that test for one will not match the other.
  EXPECT_TRUE(base::Is(missing.error(), ErrNoRows));
  EXPECT_FALSE(base::Is(missing.error(), ErrNotFound));
}

TEST_P(StoreTest, ClearFolderResetsStateButKeepsTheFolder) {
  int64_t acct = addAccount(s());
  int64_t f = setFolders(s(), acct, {{"[Gmail]/Importantes", "important"}})["[Gmail]/Importantes"].ID;
  ASSERT_TRUE(s().SetFolderState(f, 3, 40, 9, 600));
  auto batch = manyMessages(acct, f, 600);
  mustAdd(s(), batch);
  // UIDVALIDITY goes back to 0, the value of a folder not yet synced. The unseen count becomes -1
  // for unknown, not 0, which would claim that there is no unread mail. Role and LastSync survive.
  ASSERT_TRUE(s().ClearFolder(f));
  EXPECT_EQ(*s().CountUIDs(f), 0);
  auto got = s().Folder(f);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->UIDValidity, 0u);
  EXPECT_EQ(got->UIDNext, 0u);
  EXPECT_EQ(got->ModSeq, 0u);
  EXPECT_EQ(got->ServerCount, 0);
  EXPECT_EQ(got->ServerUnseen, -1);
  EXPECT_EQ(got->Role, "important");
  EXPECT_FALSE(got->LastSync.IsZero());
}

TEST_P(StoreTest, SyncFoldersKeepsKnownPathsAndDropsMissingOnes) {
  int64_t acct = addAccount(s());
  auto first = setFolders(s(), acct, {{"INBOX", "inbox"}, {"Old", ""}, {"Trash", "trash"}});
  // Gives INBOX a state that differs from a new folder's, so that a row deleted and made again
  // would be noticed below.
  ASSERT_TRUE(s().SetFolderState(first["INBOX"].ID, 9, 2, 0, 1));
  auto batch = manyMessages(acct, first["Old"].ID, 3);
  mustAdd(s(), batch);

  // The new list is the whole truth for the account: Old is not in it and goes with its three
  // messages, and the changed order does not matter.
  auto second = setFolders(s(), acct, {{"Trash", "trash"}, {"INBOX", "inbox"}, {"New", "archive"}});
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second["INBOX"].ID, first["INBOX"].ID);
  EXPECT_EQ(second["INBOX"].UIDValidity, 9u);  // sync state kept
  EXPECT_EQ(second.count("Old"), 0u);
  // Counting in a folder that is gone gives 0, not an error.
  EXPECT_EQ(*s().CountUIDs(first["Old"].ID), 0);
  auto list = s().Folders(acct);
  std::vector<std::string> paths;
  for (auto& f : *list) paths.push_back(f.Path);
  EXPECT_EQ(paths, (std::vector<std::string>{"INBOX", "New", "Trash"}));
}

TEST_P(StoreTest, RenameMovesSubfoldersAtAnyDepthOnly) {
  int64_t acct = addAccount(s());
  auto f = setFolders(s(), acct, {{"Work", ""}, {"Work/2024", ""}, {"Work/2024/Q1", ""}, {"Workshop", ""}, {"Other", ""}});
  // Subfolders are found by the path followed by a slash, so Work/2024/Q1 moves and Workshop,
  // which only shares the first letters, stays.
  ASSERT_TRUE(s().RenameFolderPaths(f["Work"], "Archivo/Jobs"));
  auto list = s().Folders(acct);
  ASSERT_TRUE(list);
  // Keyed by id, as the paths are what changes; this also shows that the rows were kept. Name must
  // be the last part of the new path, so Archivo/Jobs gives Jobs.
  std::map<int64_t, std::pair<std::string, std::string>> byID;
  for (auto& x : *list) byID[x.ID] = {x.Path, x.Name};
  EXPECT_EQ(byID[f["Work"].ID], std::make_pair(std::string("Archivo/Jobs"), std::string("Jobs")));
  EXPECT_EQ(byID[f["Work/2024"].ID], std::make_pair(std::string("Archivo/Jobs/2024"), std::string("2024")));
  EXPECT_EQ(byID[f["Work/2024/Q1"].ID], std::make_pair(std::string("Archivo/Jobs/2024/Q1"), std::string("Q1")));
  EXPECT_EQ(byID[f["Workshop"].ID], std::make_pair(std::string("Workshop"), std::string("Workshop")));
  EXPECT_EQ(byID[f["Other"].ID], std::make_pair(std::string("Other"), std::string("Other")));
}

// Runs on a real file because the check reads the tables directly. A second account with a message
// of its own shows that the deletion stops at the right rows.
TEST(Accounts, DeleteAccountLeavesNoRowThatRefersToIt) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  auto s = mustOpen(path);
  int64_t acct = addAccount(*s);
  int64_t keep = addAccount(*s, "keep@example.com");
  auto f = setFolders(*s, acct, {{"INBOX", "inbox"}, {"All", "all"}});
  int64_t keepInbox = setFolders(*s, keep, {{"INBOX", "inbox"}})["INBOX"].ID;
  auto m1 = message(acct, f["INBOX"].ID, 1, "<same@x>");
  m1.References = {"<root@x>"};
  auto m2 = message(acct, f["All"].ID, 1, "<same@x>");
  int64_t id1 = addOne(*s, m1);
  addOne(*s, m2);
  addOne(*s, message(keep, keepInbox, 1, "<keep@x>"));
  ASSERT_TRUE(s->SetFlag({id1}, "seen", true));
  {
    // These rows are written straight into the tables so that each has something to delete. The
    // block ends the raw connection before the store writes again.
    auto c = rawConn(path);
    ASSERT_TRUE(c->script(
        "INSERT INTO bodies(message_id, text) VALUES(" + std::to_string(id1) + ", 'cuerpo');"
        "INSERT INTO attachments VALUES(" + std::to_string(id1) + ", '2', 'a.pdf', 'application/pdf', 10);"
        "INSERT INTO signatures(account_id, name, html) VALUES(" + std::to_string(acct) + ", 's', '');"
        "INSERT INTO identities(account_id, email) VALUES(" + std::to_string(acct) + ", 'alias@example.com');"
        "INSERT INTO outbox(account_id, raw, recipients_json, send_at, status, created_at) VALUES(" +
        std::to_string(acct) + ", x'00', '[]', 0, 'queued', 0);"
        "INSERT INTO embeddings(account_id, message_id, from_email, date, space, vec) VALUES(" +
        std::to_string(acct) + ", '<same@x>', 'ana@example.org', 0, 'sp', x'00');"));
  }
  ASSERT_TRUE(s->SaveInvitationReply(acct, {"ev", "", 1, "ACCEPTED", base::Time::Now()}));
  ASSERT_TRUE(s->DeleteAccount(acct));

  auto c = rawConn(path);
  // These tables carry the account id, so leftovers can be looked for by it and the other
  // account's rows do not disturb the count.
  for (const char* table : {"folders", "messages", "signatures", "identities", "outbox", "invitation_replies",
                            "embeddings"}) {
    EXPECT_EQ(scalar(*c, std::string("SELECT count(*) FROM ") + table + " WHERE account_id = " +
                             std::to_string(acct)),
              0)
        << table;
  }
  // These are counted whole. The kept account's message was given no body, attachment, flag change
  // or reference, so a row left here belongs to the deleted one.
  for (const char* table : {"bodies", "attachments", "pending_flags", "message_refs"}) {
    EXPECT_EQ(scalar(*c, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM messages_fts"), 1);  // the other account's message
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM messages"), 1);
}

}  // namespace
}  // namespace ostrel::store::testing
