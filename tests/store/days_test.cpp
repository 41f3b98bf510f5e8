/*
 * Checks a store's calendar queries: counts by local day, the messages of a day or span, and one
 * correspondent's totals. The fixture saves two accounts with their folders and an alias identity;
 * each test that needs mail adds it through helpers sharing one UID counter, then compares the
 * answers with results worked out by hand. Account 0 asks for every account together. Some tests
 * put the same messages to both the counts and the lists, so a rule that only one of them follows
 * shows up.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "store/fixture.h"

namespace ostrel::store::testing {
namespace {

// Day boundaries are local: the whole binary runs in a zone with daylight
// saving time (the same one CTest sets), chosen before any zone is read.
const bool kZoneSet = [] { return setenv("TZ", "Europe/Madrid", 1) == 0; }();

base::Time local(int y, int mo, int d, int h, int mi = 0) {
  return base::Time::Date(y, mo, d, h, mi, 0, 0, base::Zone::Local());
}

class DaysTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(kZoneSet);
    // A successful setenv does not prove that the zone was picked up. Without this check, a run in
    // another zone would fail later on puzzling day counts.
    ASSERT_EQ(base::Zone::Local()->Name(), "Europe/Madrid");
    acct = addAccount(s(), "me@example.com");
    acct2 = addAccount(s(), "yo@example.net");
    f = setFolders(s(), acct,
                   {{"INBOX", "inbox"}, {"Sent", "sent"}, {"All", "all"}, {"Drafts", "drafts"}, {"Trash", "trash"},
                    {"Junk", "junk"}});
    f2 = setFolders(s(), acct2, {{"INBOX", "inbox"}});
    store::Identity alias;
    alias.AccountID = acct;
    alias.Email = "alias@example.com";
    // A second address for the first account, so that mail from it can be told apart from mail by
    // strangers.
    ASSERT_TRUE(s().SaveIdentity(alias));
  }
  // A message in the folder from sender to the listed addresses.
  int64_t add(const store::Folder& folder, std::string msgID, base::Time date, std::string from,
              std::vector<std::string> to = {"me@example.com"}, std::vector<std::string> cc = {}) {
    auto m = message(folder.AccountID, folder.ID, ++uid, std::move(msgID), "Asunto", date);
    m.From = {"", std::move(from)};
    // Clears whatever message() filled in, so that a correspondent can match only through the
    // addresses listed here.
    m.To.clear();
    for (auto& a : to) m.To.push_back({"", a});
    for (auto& a : cc) m.Cc.push_back({"", a});
    return addOne(s(), m);
  }
  // Ana's message in the inbox (its id is returned), Bob's, and hers that
  // no count takes: in junk, in trash, a draft to her and a draft from her.
  int64_t addAnaBobAndTheUncounted(base::Time t) {
    int64_t fromAna = add(f["INBOX"], "<1@x>", t, "Ana@Example.org");
    add(f["INBOX"], "<2@x>", t, "bob@sub.example.org");
    add(f["Junk"], "<3@x>", t, "ana@example.org");
    add(f["Trash"], "<4@x>", t, "ana@example.org");
    add(f["Drafts"], "<5@x>", t, "me@example.com", {"ana@example.org"});
    // Built by hand because add() has no way to set the draft flag. It lies in the inbox, so only
    // the flag, not the folder's role, can keep it out of the counts.
    auto draft = message(acct, f["INBOX"].ID, ++uid, "<6@x>", "b", t);
    draft.From = {"", "ana@example.org"};
    draft.Draft = true;
    addOne(s(), draft);
    return fromAna;
  }
  // Takes the day's local midnight, the key the counts use; any other hour finds nothing. A day
  // without mail has no entry and reads as 0.
  int64_t dayCount(const store::DayCounts& c, base::Time day) {
    auto it = c.find(day);
    return it == c.end() ? 0 : it->second;
  }
  int64_t acct = 0, acct2 = 0;
  uint32_t uid = 0;
  // Folders by path, as f["INBOX"]. A mistyped path would not fail: operator[] would insert an
  // empty folder.
  std::map<std::string, store::Folder> f, f2;
};

TEST_P(DaysTest, DaysAreLocalAcrossDaylightSavingChanges) {
  // Clocks went forward at 02:00 on 29 March 2026 and back at 03:00 on 25 October.
  add(f["INBOX"], "<a@x>", local(2026, 3, 29, 0, 30), "ana@example.org");
  add(f["INBOX"], "<b@x>", local(2026, 3, 29, 23, 30), "ana@example.org");
  add(f["INBOX"], "<c@x>", local(2026, 3, 28, 23, 30), "ana@example.org");
  // This day lasts 25 hours. Midnight plus 24 hours is 23:00 on the same date, so counting in
  // fixed 24-hour days would push 23:59 into the 26th.
  add(f["INBOX"], "<d@x>", local(2026, 10, 25, 23, 59), "ana@example.org");
  add(f["INBOX"], "<e@x>", local(2026, 10, 26, 0, 0), "ana@example.org");
  add(f["INBOX"], "<old@x>", local(2025, 12, 31, 23, 59), "ana@example.org");
  add(f["INBOX"], "<new@x>", local(2027, 1, 1, 0, 0), "ana@example.org");
  auto c = s().DailyCounts(2026, 0, "");
  ASSERT_TRUE(c) << c.error().Text();
  // Four days hold mail: 28 and 29 March, 25 and 26 October. A fifth would mean that a message
  // from a neighbouring year got in.
  EXPECT_EQ(c->size(), 4u);
  EXPECT_EQ(dayCount(*c, local(2026, 3, 28, 0)), 1);
  EXPECT_EQ(dayCount(*c, local(2026, 3, 29, 0)), 2);
  EXPECT_EQ(dayCount(*c, local(2026, 10, 25, 0)), 1);
  EXPECT_EQ(dayCount(*c, local(2026, 10, 26, 0)), 1);
  for (auto& [day, n] : *c) EXPECT_EQ(day.Hour(), 0) << day.Format("2006-01-02 15:04 -0700");

  // The same instant falls on another date in UTC.
  auto utcDay = s().MessagesOnDay(base::Time::Date(2026, 3, 28, 12, 0, 0, 0, nullptr), 0, "");
  // The day is taken in the zone of the time passed. The 28th in UTC runs from 01:00 on the 28th
  // to 01:00 on the 29th in Madrid.
  ASSERT_TRUE(utcDay);
  ASSERT_EQ(utcDay->size(), 2u);  // 23:30 on the 28th and 00:30 on the 29th, Madrid time
  auto madridDay = s().MessagesOnDay(local(2026, 3, 28, 12), 0, "");
  ASSERT_TRUE(madridDay);
  EXPECT_EQ(madridDay->size(), 1u);
}

TEST_P(DaysTest, EachMessageCountsOnceOnItsEarliestDate) {
  add(f["INBOX"], "<same@x>", local(2026, 5, 4, 10), "ana@example.org");
  add(f["All"], "<same@x>", local(2026, 5, 4, 10), "ana@example.org");
  add(f2["INBOX"], "<same@x>", local(2026, 5, 3, 9), "ana@example.org");
  // Messages without a Message-ID are never taken for copies of each other, so this one and the
  // next both count.
  add(f["INBOX"], "", local(2026, 5, 4, 11), "ana@example.org");
  add(f["INBOX"], "", local(2026, 5, 4, 12), "ana@example.org");
  auto c = s().DailyCounts(2026, 0, "");
  ASSERT_TRUE(c);
  EXPECT_EQ(dayCount(*c, local(2026, 5, 3, 0)), 1);
  EXPECT_EQ(dayCount(*c, local(2026, 5, 4, 0)), 2);
  auto day = s().MessagesOnDay(local(2026, 5, 4, 0), acct, "");
  ASSERT_TRUE(day);
  // Within the first account the earliest copy is from 4 May, so it joins the two without an ID:
  // 3. Over both accounts it belonged to 3 May.
  EXPECT_EQ(day->size(), 3u);
  auto sum = s().SenderSummary(0, "ana@example.org", 0);
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->Count, 3);
  EXPECT_EQ(sum->First, local(2026, 5, 3, 9));
  EXPECT_EQ(sum->Last, local(2026, 5, 4, 12));
}

TEST_P(DaysTest, CorrespondentAndDirection) {
  base::Time t = local(2026, 6, 1, 10);
  int64_t fromAna = addAnaBobAndTheUncounted(t);
  // Ana is only in Cc here, which is enough to match.
  int64_t toAna = add(f["Sent"], "<7@x>", t, "me@example.com", {"x@example.com"}, {"ana@example.org"});
  // Sent from an identity and filed in the inbox: the user's, not received.
  int64_t fromAlias = add(f["INBOX"], "<8@x>", t, "ALIAS@example.com", {"ana@example.org"});
  add(f["Sent"], "<9@x>", t, "me@example.com", {"x@example.com"});  // Ana only in Bcc
  // Trash hides received mail, as <4@x> shows, but not what the user sent.
  int64_t trashSent = add(f["Trash"], "<10@x>", t, "me@example.com", {"ana@example.org"});

  auto ids = [&](std::string who, store::Direction d) {
    auto got = s().MessagesBetween(local(2026, 6, 1, 0), local(2026, 6, 2, 0), 0, who, d);
    EXPECT_TRUE(got) << got.error().Text();
    std::set<int64_t> out;
    // A failed query is reported above and gives an empty set; an ASSERT could not be used in a
    // lambda that returns a value.
    if (got) {
      for (auto& m : *got) out.insert(m.ID);
    }
    return out;
  };
  EXPECT_EQ(ids(" ANA@example.org ", 0), std::set<int64_t>({fromAna}));
  EXPECT_EQ(ids("@example.org", 0), std::set<int64_t>({fromAna}));
  EXPECT_EQ(ids("ana@example.org", 1), std::set<int64_t>({toAna, fromAlias, trashSent}));
  EXPECT_EQ(ids("@EXAMPLE.org", 2), std::set<int64_t>({fromAna, toAna, fromAlias, trashSent}));
  // A direction out of range is read as received.
  EXPECT_EQ(ids("ana@example.org", 7), std::set<int64_t>({fromAna}));

  auto both = s().MessagesBetween(local(2026, 6, 1, 0), local(2026, 6, 2, 0), acct, "ana@example.org", 2);
  ASSERT_TRUE(both);
  for (auto& m : *both) EXPECT_EQ(m.SentByUser, m.ID != fromAna) << m.ID;

  auto counts = s().DailyCounts(2026, acct, "ana@example.org", 2);
  ASSERT_TRUE(counts);
  EXPECT_EQ(dayCount(*counts, local(2026, 6, 1, 0)), 4);
  EXPECT_TRUE(s().DailyCounts(2026, acct2, "ana@example.org", 2)->empty());
}

TEST_P(DaysTest, CalendarDirectionsWithoutACorrespondent) {
  base::Time t = local(2026, 6, 1, 10);
  addAnaBobAndTheUncounted(t);
  add(f["All"], "<1@x>", t, "Ana@Example.org");  // a copy counts once
  add(f["Sent"], "<7@x>", t, "me@example.com", {"x@example.com"});
  add(f["INBOX"], "<8@x>", t, "ALIAS@example.com", {"ana@example.org"});  // an identity's
  add(f["Trash"], "<9@x>", t, "Me@Example.com", {"ana@example.org"});
  add(f["Sent"], "<10@x>", t, "ana@example.org");  // filed as sent
  // Whose mail it is depends on the account holding it.
  add(f2["INBOX"], "<11@x>", t, "me@example.com");  // another account's address: received
  add(f2["INBOX"], "<12@x>", t, "YO@example.net");  // its own: sent
  add(f["INBOX"], "", t, "ana@example.org");
  add(f["Sent"], "", t, "me@example.com");

  const struct {
    store::Direction dir;
    int64_t all, first;  // every account; the first account only
  } cases[] = {
      {store::DirectionReceived, 4, 3},
      {store::DirectionSent, 6, 5},
      {store::DirectionBoth, 10, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    // The typed zero gives both pairs the same type, which the braced list needs.
    for (auto [account, want] : {std::pair{int64_t{0}, c.all}, std::pair{acct, c.first}}) {
      auto counts = s().DailyCounts(2026, account, "", c.dir);
      ASSERT_TRUE(counts) << counts.error().Text();
      EXPECT_EQ(dayCount(*counts, local(2026, 6, 1, 0)), want) << account;
      // The same rows as the day's list.
      auto rows = s().MessagesBetween(local(2026, 6, 1, 0), local(2026, 6, 2, 0), account, "", c.dir);
      ASSERT_TRUE(rows);
      EXPECT_EQ(static_cast<int64_t>(rows->size()), want) << account;
    }
  }
}

TEST_P(DaysTest, SpanIncludesItsStartAndLeavesOutItsEnd) {
  base::Time start = local(2026, 7, 1, 0), end = local(2026, 7, 2, 0);
  int64_t atStart = add(f["INBOX"], "<s@x>", start, "ana@example.org");
  add(f["INBOX"], "<e@x>", end, "ana@example.org");
  auto got = s().MessagesBetween(start, end, 0, "", 0);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].ID, atStart);
  EXPECT_FALSE((*got)[0].SentByUser);
}

TEST_P(DaysTest, SenderSummaryWithoutMail) {
  auto sum = s().SenderSummary(0, "nadie@example.org", 2);
  // Having no mail is a valid answer, not an error: zero times and a count of 0.
  ASSERT_TRUE(sum);
  EXPECT_TRUE(sum->First.IsZero());
  EXPECT_TRUE(sum->Last.IsZero());
  EXPECT_EQ(sum->Count, 0);
}

// Runs each test above once for every value that kinds() returns.
INSTANTIATE_TEST_SUITE_P(Kinds, DaysTest, ::testing::ValuesIn(kinds()));

}  // namespace
}  // namespace ostrel::store::testing
