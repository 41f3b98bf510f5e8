/*
 * Checks how the store handles message flags that are changed locally before the server knows of
 * them. A local change updates the row, adjusts the folder's unseen count and leaves a pending
 * record. That record holds off contrary server reports until it is confirmed or rejected. The
 * tests drive this cycle through SetFlag, SetFlags, ConfirmFlag and RejectFlag, and read the
 * result from the messages, the folder and the pending list. A last test covers saved summaries
 * and invitation replies.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "store/fixture.h"

namespace ostrel::store::testing {
namespace {

class FlagChanges : public StoreTest {
 protected:
  // The base SetUp must run first, since it opens the store that the account and folders are
  // written to.
  void SetUp() override {
    StoreTest::SetUp();
    acct = addAccount(s());
    auto f = setFolders(s(), acct, {{"INBOX", "inbox"}, {"Archive", "archive"}});
    inbox = f["INBOX"].ID;
    archive = f["Archive"].ID;
    // Gives the inbox a UIDVALIDITY of 11, which its pending flags must carry later. The archive
    // gets no state on purpose.
    ASSERT_TRUE(s().SetFolderState(inbox, 11, 100, 0, 100));
  }
  // Adds one message for each value in the list. The UID counter is shared by all folders, so no
  // UID or Message-ID repeats within a test, and the returned messages carry their row IDs.
  std::vector<store::Message> add(int64_t folder, std::vector<bool> seen) {
    std::vector<store::Message> batch;
    for (bool v : seen) {
      ++uid;
      auto m = message(acct, folder, uid, "<m" + std::to_string(uid) + "@x>");
      m.Seen = v;
      batch.push_back(m);
    }
    mustAdd(s(), batch);
    return batch;
  }
  std::vector<int64_t> ids(const std::vector<store::Message>& ms) {
    std::vector<int64_t> out;
    for (auto& m : ms) out.push_back(m.ID);
    return out;
  }
  int64_t acct = 0, inbox = 0, archive = 0;
  uint32_t uid = 0;
};

TEST_P(FlagChanges, MarkingSeenReportsChangedRowsAndMovesTheServerCount) {
  auto ms = add(inbox, {false, true, false});
  // Only two of the three rows change from unseen to seen, so the count goes from 10 to 8.
  ASSERT_TRUE(s().SetFolderUnseen(inbox, 10));
  auto changed = s().SetFlagChanged(ids(ms), "seen", true);
  ASSERT_TRUE(changed);
  std::vector<int64_t> got = *changed;
  // The order of the reported IDs is not part of what is tested, so they are sorted before
  // comparing.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int64_t>{ms[0].ID, ms[2].ID}));
  EXPECT_EQ(s().Folder(inbox)->ServerUnseen, 8);
  auto pending = s().PendingFlags(acct);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->size(), 3u);  // also for the row that was already seen

  // Marking them unread again raises the count by three.
  ASSERT_TRUE(s().SetFlag(ids(ms), "seen", false));
  EXPECT_EQ(s().Folder(inbox)->ServerUnseen, 11);

  // Unknown counts stay unknown; known ones never go below zero.
  ASSERT_TRUE(s().SetFolderUnseen(inbox, -1));
  ASSERT_TRUE(s().SetFlag(ids(ms), "seen", true));
  EXPECT_EQ(s().Folder(inbox)->ServerUnseen, -1);
  // Makes the three rows unread again, so that the last step has three changes to subtract from 1.
  // The result stops at 0 and not at -2.
  ASSERT_TRUE(s().SetFlag(ids(ms), "seen", false));
  ASSERT_TRUE(s().SetFolderUnseen(inbox, 1));
  ASSERT_TRUE(s().SetFlag(ids(ms), "seen", true));
  EXPECT_EQ(s().Folder(inbox)->ServerUnseen, 0);
}

TEST_P(FlagChanges, UnknownFlagsAndEmptyLists) {
  auto ms = add(inbox, {false});
  // With no messages there is nothing to do, so even an unknown flag name succeeds with an empty
  // result.
  auto none = s().SetFlagChanged({}, "bogus", true);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The name must match a known flag as a whole: text that merely begins with "seen" is refused,
  // and so is "draft", although messages have such a field.
  for (const char* bad : {"draft", "deleted", "seen = 1, flagged", ""}) {
    auto r = s().SetFlagChanged(ids(ms), bad, true);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Text(), std::string("unknown flag ") + bad);
  }
  EXPECT_TRUE(s().PendingFlags(acct)->empty());
  EXPECT_FALSE(s().Message(ms[0].ID)->Draft);
  // Ids without a row get no pending record.
  ASSERT_TRUE(s().SetFlag({ms[0].ID, 99999}, "flagged", true));
  EXPECT_EQ(s().PendingFlags(acct)->size(), 1u);
}

TEST_P(FlagChanges, PendingChangeOutlivesServerReportsUntilConfirmed) {
  auto ms = add(inbox, {false});
  ASSERT_TRUE(s().SetFlag(ids(ms), "seen", true));
  // The next sync still reports it unseen (and flagged).
  ASSERT_TRUE(s().SetFlags(inbox, {{ms[0].UID, store::Flags{false, true, false, false, false}}}));
  auto m = s().Message(ms[0].ID);
  EXPECT_TRUE(m->Seen);
  EXPECT_TRUE(m->Flagged);
  // Confirming another value leaves the record.
  ASSERT_TRUE(s().ConfirmFlag(ids(ms), "seen", false));
  EXPECT_EQ(s().PendingFlags(acct)->size(), 1u);
  ASSERT_TRUE(s().ConfirmFlag(ids(ms), "seen", true));
  EXPECT_TRUE(s().PendingFlags(acct)->empty());
  // With the record gone the server's word counts again: the message goes back to unseen.
  ASSERT_TRUE(s().SetFlags(inbox, {{ms[0].UID, store::Flags{false, true, false, false, true}}}));
  m = s().Message(ms[0].ID);
  EXPECT_FALSE(m->Seen);
  EXPECT_TRUE(m->Draft);
}

// The pending list must come ordered by folder, flag, value and UID, so that changes of the same
// kind stand together. The changes are made out of that order, with the higher UID first.
TEST_P(FlagChanges, PendingFlagsAreOrderedForReplay) {
  auto a = add(archive, {false, false});
  auto i = add(inbox, {false, false, false});
  ASSERT_TRUE(s().SetFlag({i[2].ID, i[0].ID}, "seen", true));
  // This message was unseen already, yet the call still leaves a record, with its value off.
  ASSERT_TRUE(s().SetFlag({i[1].ID}, "seen", false));
  ASSERT_TRUE(s().SetFlag({i[0].ID}, "flagged", true));
  ASSERT_TRUE(s().SetFlag({a[1].ID, a[0].ID}, "answered", true));
  auto p = s().PendingFlags(acct);
  ASSERT_TRUE(p);
  std::vector<std::tuple<int64_t, std::string, bool, uint32_t>> got;
  for (auto& f : *p) got.emplace_back(f.FolderID, f.Flag, f.On, f.UID);
  std::vector<std::tuple<int64_t, std::string, bool, uint32_t>> want = {
      {inbox, "flagged", true, i[0].UID}, {inbox, "seen", false, i[1].UID}, {inbox, "seen", true, i[0].UID},
      {inbox, "seen", true, i[2].UID},    {archive, "answered", true, a[0].UID}, {archive, "answered", true, a[1].UID}};
  // Only the expected list is sorted, by folder ID first and with false before true. The store's
  // list is compared as it came.
  std::sort(want.begin(), want.end(), [](auto& x, auto& y) {
    return std::tie(std::get<0>(x), std::get<1>(x), std::get<2>(x), std::get<3>(x)) <
           std::tie(std::get<0>(y), std::get<1>(y), std::get<2>(y), std::get<3>(y));
  });
  EXPECT_EQ(got, want);
  EXPECT_EQ((*p)[0].UIDValidity, 11u);
  EXPECT_EQ(p->back().UIDValidity, 0u);  // archive never synced
  int64_t other = addAccount(s(), "o@example.com");
  EXPECT_TRUE(s().PendingFlags(other)->empty());
}

TEST_P(FlagChanges, RejectDropsAllGivenRecordsAndAppliesTheServerMap) {
  auto ms = add(inbox, {false, false, false});
  ASSERT_TRUE(s().SetFlag(ids(ms), "flagged", true));
  // The map names only the first message, as seen and not flagged. All three records go, but only
  // that row takes the server's values.
  ASSERT_TRUE(s().RejectFlag(inbox, ids(ms), "flagged", true,
                             {{ms[0].UID, store::Flags{true, false, false, false, false}}}));
  EXPECT_TRUE(s().PendingFlags(acct)->empty());
  auto m0 = s().Message(ms[0].ID);
  EXPECT_FALSE(m0->Flagged);
  EXPECT_TRUE(m0->Seen);
  EXPECT_TRUE(s().Message(ms[1].ID)->Flagged);  // not in the map: left alone
}

TEST_P(FlagChanges, FlagsOfReadsInBatches) {
  // A long list, to check that reading in parts loses nothing: every third message is seen,
  // starting with the first.
  std::vector<bool> seen(1200);
  for (size_t k = 0; k < seen.size(); ++k) seen[k] = k % 3 == 0;
  auto ms = add(inbox, seen);
  std::vector<uint32_t> uids;
  for (auto& m : ms) uids.push_back(m.UID);
  // No message has this UID. It must be absent from the result, so 1201 UIDs asked for give 1200
  // entries.
  uids.push_back(50000);
  auto got = s().FlagsOf(inbox, uids);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 1200u);
  EXPECT_TRUE(got->at(ms[0].UID).Seen);
  EXPECT_FALSE(got->at(ms[1].UID).Seen);
  EXPECT_EQ(got->count(50000), 0u);
  EXPECT_TRUE(s().FlagsOf(inbox, {})->empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, FlagChanges, ::testing::ValuesIn(kinds()));

TEST_P(StoreTest, SummariesAndInvitationReplies) {
  auto missing = s().Summary("<k@x>");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), ErrNotFound));
  ASSERT_TRUE(s().SaveSummary("<k@x>", {"claude", "uno", day(2026, 1, 1)}));
  // Saving under the same key replaces the summary, and an unset time must come back unset.
  ASSERT_TRUE(s().SaveSummary("<k@x>", {"codex", "dos", base::Time()}));
  auto sum = s().Summary("<k@x>");
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->Agent, "codex");
  EXPECT_EQ(sum->Text, "dos");
  EXPECT_TRUE(sum->Created.IsZero());

  int64_t acct = addAccount(s());
  auto none = s().InvitationReply(acct, "ev1", "");
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), ErrNotFound));
  // A reply is kept per account, event and recurrence. The third save replaces the first, as both
  // have an empty recurrence, while the reply for the single date stays DECLINED.
  ASSERT_TRUE(s().SaveInvitationReply(acct, {"ev1", "", 1, "ACCEPTED", day(2026, 2, 1)}));
  ASSERT_TRUE(s().SaveInvitationReply(acct, {"ev1", "20260301T100000Z", 1, "DECLINED", day(2026, 2, 2)}));
  ASSERT_TRUE(s().SaveInvitationReply(acct, {"ev1", "", 2, "TENTATIVE", day(2026, 2, 3)}));
  auto whole = s().InvitationReply(acct, "ev1", "");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->UID, "ev1");
  EXPECT_EQ(whole->Recurrence, "");
  EXPECT_EQ(whole->Sequence, 2);
  EXPECT_EQ(whole->Status, "TENTATIVE");
  EXPECT_EQ(whole->Replied.Unix(), day(2026, 2, 3).Unix());
  auto one = s().InvitationReply(acct, "ev1", "20260301T100000Z");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Status, "DECLINED");
  EXPECT_FALSE(s().InvitationReply(acct, "EV1", ""));  // compared exactly
}

}  // namespace
}  // namespace ostrel::store::testing
