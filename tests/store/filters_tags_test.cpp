/*
 * Checks three parts of the store: mail filters, tags and the list of senders whose remote content
 * may load. Each test runs on a fresh store from the fixture, writes through the store's own calls
 * and reads back what they left. Filters are followed by the ID that saving returns. Tags are set
 * on a whole thread but read back by Message-ID, so one test builds a small conversation first.
 */
#include <gtest/gtest.h>

#include "store/fixture.h"

namespace ostrel::store::testing {
namespace {

class FiltersTags : public StoreTest {};

TEST_P(FiltersTags, Filters) {
  store::Filter f;
  f.Name = "Jefa";
  f.Conditions = {{"from", "jefa@"}, {"subject", "urgente"}};
  f.MatchAll = true;
  // The store picks the position itself: the 99 given here is ignored and the first filter reads
  // back as 1.
  f.Sort = 99;
  auto id = s().SaveFilter(f);
  ASSERT_TRUE(id);
  auto got = s().Filter(*id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Sort, 1);
  EXPECT_EQ(got->Conditions, f.Conditions);
  EXPECT_TRUE(got->MatchAll);
  got->Name = "Jefa nueva";
  got->Conditions.clear();
  // The copy read back carries its ID, so this save updates the filter in place and keeps its
  // position at 1.
  ASSERT_TRUE(s().SaveFilter(*got));
  auto again = s().Filter(*id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Sort, 1);
  EXPECT_TRUE(again->Conditions.empty());
  auto second = s().SaveFilter(store::Filter{0, "Otro", {}, false, 0});
  ASSERT_TRUE(second);
  auto list = s().Filters();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].Sort, 2);
  ASSERT_TRUE(s().DeleteFilter(*id));
  EXPECT_TRUE(base::Is(s().Filter(*id).error(), ErrNotFound));
}

TEST_P(FiltersTags, TagsOnMessageIDs) {
  int64_t acct = addAccount(s());
  auto f = setFolders(s(), acct, {{"INBOX", "inbox"}, {"All", "all"}});
  int64_t root = addOne(s(), message(acct, f["INBOX"].ID, 1, "<t1@x>"));
  auto reply = message(acct, f["INBOX"].ID, 2, "<t2@x>", "Re: Hola");
  reply.InReplyTo = "<t1@x>";
  addOne(s(), reply);
  // Same Message-ID in a second folder, so the reply has two rows. Its tags must still be listed
  // once each, which is why three are expected below and not six.
  reply.FolderID = f["All"].ID;
  addOne(s(), reply);
  int64_t thread = s().Message(root)->ThreadID;

  auto zeta = s().SaveTag({0, "Zeta", "#000"});
  auto alfa = s().SaveTag({0, "alfa", "#111"});
  auto beta = s().SaveTag({0, "Beta", "#222"});
  ASSERT_TRUE(zeta && alfa && beta);
  EXPECT_FALSE(s().SaveTag({0, "Zeta", "#333"}));
  auto tags = s().Tags();
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->size(), 3u);
  // This list ignores case: alfa, Beta, Zeta. In byte order "alfa" would come last.
  EXPECT_EQ((*tags)[0].Name, "alfa");
  EXPECT_EQ((*tags)[2].Name, "Zeta");

  for (auto id : {*zeta, *alfa, *beta}) ASSERT_TRUE(s().SetThreadTag(thread, id, true));
  // Setting a tag that is already on is accepted and adds no second entry.
  ASSERT_TRUE(s().SetThreadTag(thread, *zeta, true));
  auto onReply = s().MessageTags("<t2@x>");
  ASSERT_TRUE(onReply);
  ASSERT_EQ(onReply->size(), 3u);
  // Exact text order: capitals first.
  EXPECT_EQ((*onReply)[0].Name, "Beta");
  EXPECT_EQ((*onReply)[2].Name, "alfa");
  ASSERT_TRUE(s().SetThreadTag(thread, *beta, false));
  EXPECT_EQ(s().MessageTags("<t1@x>")->size(), 2u);
  ASSERT_TRUE(s().DeleteTag(*zeta));
  EXPECT_EQ(s().MessageTags("<t1@x>")->size(), 1u);
  // The tag outlives the rows of its Message-ID.
  ASSERT_TRUE(s().DeleteMessages({root}));
  EXPECT_EQ(s().MessageTags("<t1@x>")->size(), 1u);
}

TEST_P(FiltersTags, RemoteContentSenders) {
  EXPECT_FALSE(s().RemoteAllowed("ana@example.org"));
  // Addresses are matched without regard to case: these two calls allow one sender, and clearing a
  // third spelling below removes it for good.
  ASSERT_TRUE(s().SetRemoteAllowed("Ana@Example.ORG", true));
  ASSERT_TRUE(s().SetRemoteAllowed("ana@example.org", true));
  EXPECT_TRUE(s().RemoteAllowed("ana@example.org"));
  ASSERT_TRUE(s().SetRemoteAllowed("ANA@EXAMPLE.ORG", false));
  EXPECT_FALSE(s().RemoteAllowed("Ana@Example.ORG"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, FiltersTags, ::testing::ValuesIn(kinds()));

}  // namespace
}  // namespace ostrel::store::testing
