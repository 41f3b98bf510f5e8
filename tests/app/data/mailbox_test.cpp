// The message list's page, excerpts, opened conversations, suggestions and
// contacts, and the expansion of selections, over a store.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/data/mail_fixture.h"
#include "store/store.h"

namespace ostrel::data {
namespace {

base::Time madrid(int y, int m, int d, int h = 12, int min = 0) {
  return base::Time::Date(y, m, d, h, min, 0, 0, base::Zone::Local());
}

TEST(FragmentKeys, PackEightBytesLeastSignificantFirst) {
  // Fixed bytes pin the order, which the round trip below cannot: packing and unpacking that were
  // both reversed would still agree with each other.
  EXPECT_EQ(PackIDs({0x0102030405060708}), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
  const std::vector<int64_t> ids = {0, 1, -1, 812, INT64_MIN, INT64_MAX};
  const std::string packed = PackIDs(ids);
  EXPECT_EQ(packed.size(), 48u);
  EXPECT_EQ(UnpackIDs(packed), ids);
  // Three bytes do not make an ID, so the incomplete tail is dropped without an error.
  EXPECT_EQ(UnpackIDs(packed + "abc"), ids);
  EXPECT_TRUE(UnpackIDs("").empty());
}

// One failing conversation does not stop the rest: the IDs of 11 and 33 come back together with an
// error that has one line for each failure, in the order asked. Callers must therefore look at
// both halves of the pair.
TEST(MessageIDs, FailedConversationsAreJoined) {
  const base::Error boom("sqlite: disk I/O error");
  auto [ids, err] = gatherThreadIDs({11, 22, 33, 44}, [&](int64_t t) -> base::Result<std::vector<int64_t>> {
    if (t == 22 || t == 44) return base::Fail(boom);
    return std::vector<int64_t>{t * 10, t * 10 + 1};
  });
  EXPECT_EQ(ids, (std::vector<int64_t>{110, 111, 330, 331}));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "thread 22: sqlite: disk I/O error\nthread 44: sqlite: disk I/O error");
  // The joined error still wraps its causes, so callers can test for a particular one.
  EXPECT_TRUE(base::Is(*err, boom));
  // A conversation without messages is not a failure.
  EXPECT_FALSE(gatherThreadIDs({1}, [](int64_t) { return std::vector<int64_t>{}; }).second);
}

class MailboxLoad : public testing::MailTest {
 protected:
  // The base SetUp comes first because it opens the store that account() writes to.
  void SetUp() override {
    testing::MailTest::SetUp();
    mail.Clock = &clock;
    me = account("yo@ejemplo.es");
  }

  // Nothing here refers to another message, so every call starts a conversation of its own, even
  // with the same subject. The sender has no display name, which makes lists fall back to the
  // address.
  store::Message add(std::string subject, base::Time date, bool seen = true, std::string from = "ana@acme.es") {
    store::Message m;
    m.Subject = std::move(subject);
    m.From = {"", std::move(from)};
    m.To = {{"Luis", "luis@acme.es"}};
    m.Date = date;
    m.Seen = seen;
    return put(me.ID, m);
  }

  // A view of the account's inbox; a query turns it into a search within that folder.
  store::View folder(std::string query = "") {
    store::View v;
    v.Kind = std::string(store::ViewFolder);
    v.FolderID = inboxes[me.ID].ID;
    v.Query = std::move(query);
    return v;
  }

  // Reports a failure and returns an empty page, so the caller's own checks still run.
  data::Mailbox load(const MailboxKey& key) {
    auto r = mail.Mailbox({}, key);
    EXPECT_TRUE(r) << r.error().Text();
    return r ? std::move(*r) : data::Mailbox{};
  }

  static std::vector<int64_t> threadIDs(const std::vector<store::ThreadSummary>& list) {
    std::vector<int64_t> out;
    for (const store::ThreadSummary& s : list) out.push_back(s.Latest.ThreadID);
    return out;
  }

  // Friday 15 May 2026, 18:00. Labels such as "hoy" and "Semana pasada" are worked out from this
  // moment, so moving it changes the expected texts.
  base::FakeWallClock clock{madrid(2026, 5, 15, 18)};
  store::Account me;
};

TEST_F(MailboxLoad, PlainPages) {
  std::vector<int64_t> threads;
  for (int d = 1; d <= 5; ++d) threads.push_back(add("Asunto", madrid(2026, 5, d)).ThreadID);
  std::reverse(threads.begin(), threads.end());  // newest first

  struct Case {
    int limit;
    int paged;
    int64_t total;
  };
  // A short page is its own total; a full one asks for the count.
  for (const Case& c : {Case{10, 5, 5}, Case{5, 5, 5}, Case{3, 3, 5}}) {
    // The key holds the view, the page limit, the number of matches above which a search adds its
    // best-ranked, and whether rows name the recipients instead of the sender.
    data::Mailbox box = load({folder(), c.limit, 6, false});
    EXPECT_EQ(box.Paged, c.paged) << c.limit;
    EXPECT_EQ(box.Total, c.total) << c.limit;
    EXPECT_TRUE(box.Top.empty());
    EXPECT_FALSE(box.TextSearch);
    EXPECT_EQ(threadIDs(box.Threads), std::vector<int64_t>(threads.begin(), threads.begin() + c.paged));
    // Rows is keyed by conversation ID, with one entry for each listed conversation.
    ASSERT_EQ(box.Rows.size(), static_cast<size_t>(c.paged));
    for (const auto& [id, row] : box.Rows) EXPECT_EQ(row->ID, id);
  }

  data::Mailbox box = load({folder(), 10, 6, false});
  EXPECT_EQ(box.Rows[threads[0]]->Message.Name, "ana@acme.es");
  EXPECT_EQ(box.Rows[threads[0]]->Message.Time, "05/05");
  // 5 May falls in the week of Monday 4 May, the one before the clock's.
  EXPECT_EQ(box.Rows[threads[0]]->Group, "Semana pasada");
  box = load({folder(), 10, 6, true});
  // With the last field true the row shows whom the message went to.
  EXPECT_EQ(box.Rows[threads[0]]->Message.Name, "Luis");
}

TEST_F(MailboxLoad, TextSearchAddsTheBestRankedOutsideThePage) {
  // Seven newer conversations mention the word once in a long subject; the
  // three oldest are about nothing else, so they rank best.
  std::vector<int64_t> oldest;
  oldest.push_back(add("informe informe informe", madrid(2026, 4, 1)).ThreadID);
  oldest.push_back(add("informe informe", madrid(2026, 4, 2)).ThreadID);
  oldest.push_back(add("informe", madrid(2026, 4, 3)).ThreadID);
  for (int d = 1; d <= 7; ++d) {
    add("la reunión semanal del equipo de ventas y el informe de cierre del trimestre", madrid(2026, 5, d));
  }
  // Does not match the query, so the total must stay at 3 + 7 = 10.
  add("sin relación", madrid(2026, 5, 10));

  const MailboxKey key{folder("informe"), 5, 6, false};
  data::Mailbox box = load(key);
  EXPECT_TRUE(box.TextSearch);
  EXPECT_EQ(box.Paged, 5);
  EXPECT_EQ(box.Total, 10);
  // The store's own ranking is the reference for the order of Top; the sorted copy below then
  // checks only which conversations are in it.
  auto top = mail.Store->TopThreads({}, key.View, 3);
  ASSERT_TRUE(top);
  EXPECT_EQ(box.Top, threadIDs(*top));
  std::vector<int64_t> best = box.Top;
  std::sort(best.begin(), best.end());
  EXPECT_EQ(best, oldest);
  // The page of five comes first and the best-ranked that it lacks are appended. Paged stays 5,
  // and code that wants just the page must cut Threads there.
  ASSERT_EQ(box.Threads.size(), 8u);
  EXPECT_EQ(threadIDs({box.Threads.begin() + 5, box.Threads.end()}), box.Top);
  EXPECT_EQ(box.Rows.size(), 8u);

  // Not more matches than TopMin: no best-ranked conversations.
  box = load({folder("informe"), 5, 10, false});
  EXPECT_TRUE(box.Top.empty());
  EXPECT_EQ(box.Threads.size(), 5u);
  // Seven matches are more than 6, so there is a best three, but a conversation already on the
  // page is not listed again.
  box = load({folder("semanal"), 5, 6, false});
  EXPECT_EQ(box.Total, 7);
  EXPECT_EQ(box.Top.size(), 3u);
  EXPECT_EQ(box.Threads.size(), 5u);  // the best three are on the page
  // Exactly as many matches as the limit of 7 is still not more, so nothing is ranked.
  box = load({folder("cierre"), 10, 7, false});
  EXPECT_EQ(box.Total, 7);
  EXPECT_TRUE(box.Top.empty());
}

// A long search loads in stages: MailboxHead reads a short first screen, MailboxCount the total,
// and MailboxAfter builds the whole page from them. Whatever the path, the outcome must equal that
// of one direct load, which serves as the reference here.
TEST_F(MailboxLoad, ASearchsWholePageAfterItsFirstScreenIsTheDirectLoad) {
  // The three oldest rank best, so they lie outside the first screen.
  add("informe informe informe", madrid(2026, 1, 1));
  add("informe informe", madrid(2026, 1, 2));
  add("informe", madrid(2026, 1, 3));
  // One hour apart, so the order by date has no ties.
  for (int i = 0; i < kHeadRows + 10; ++i)
    add("la reunión semanal del equipo y el informe de cierre", madrid(2026, 2, 1).Add(std::chrono::hours(i)));
  add("la cuenta de la luz", madrid(2026, 3, 1));

  struct Case {
    std::string query;
    int limit;
  };
  // The best outside the whole page too; inside it; a head that holds every match.
  for (const Case& c : {Case{"informe", kHeadRows + 5}, Case{"informe", 1000}, Case{"luz", 1000}}) {
    SCOPED_TRACE(c.query + " " + std::to_string(c.limit));
    const MailboxKey key{folder(c.query), c.limit, 6, false};
    const MailboxKey first = HeadKey(key);
    EXPECT_EQ(first.Limit, kHeadRows);
    auto head = mail.MailboxHead({}, first);
    ASSERT_TRUE(head) << head.error().Text();
    data::Mailbox direct = load(key);
    // A full first screen leaves its count to the count's own load.
    const bool full = head->Paged == kHeadRows;
    EXPECT_EQ(head->Total, full ? kUncounted : direct.Total);
    EXPECT_EQ(head->Top, direct.Top);
    const MailboxKey counting = CountKey(key);
    EXPECT_TRUE(counting.Count);
    // The count and the first screen are different loads of the same search, so their keys must
    // not compare equal.
    EXPECT_NE(counting, first);
    int counts = 0;
    // MailboxAfter asks for the total through this function, which lets a caller hand in a count
    // that runs as its own load.
    auto staged = mail.MailboxAfter({}, key, *head, [&](const base::Context& ctx) -> base::Result<int64_t> {
      ++counts;
      auto n = mail.MailboxCount(ctx, counting, *head);
      if (!n) return base::Fail(n.error());
      return n->Total;
    });
    ASSERT_TRUE(staged) << staged.error().Text();
    // Asked once when the first screen was full, and not at all when its total was already known.
    EXPECT_EQ(counts, full ? 1 : 0);
    EXPECT_EQ(threadIDs(staged->Threads), threadIDs(direct.Threads));
    EXPECT_EQ(staged->Top, direct.Top);
    EXPECT_EQ(staged->Paged, direct.Paged);
    EXPECT_EQ(staged->Total, direct.Total);
    EXPECT_EQ(staged->TextSearch, direct.TextSearch);
    ASSERT_EQ(staged->Rows.size(), direct.Rows.size());
    for (const auto& [id, row] : direct.Rows) EXPECT_EQ(staged->Rows.at(id)->Message.Subject, row->Message.Subject);
    EXPECT_EQ(staged->Took, head->Took) << "the time shown is the first screen's";
  }
  const MailboxKey plain{folder(), 1000, 6, false};
  EXPECT_EQ(HeadKey(plain).Limit, kHeadRows) << "a folder's first screen loads apart too";
  // A plain folder's key comes back unchanged, so callers can tell by comparing that there is no
  // separate count to load.
  EXPECT_EQ(CountKey(plain), plain) << "but only a search's count";
}

TEST_F(MailboxLoad, ASearchsCountIsItsFirstScreensOwnWhenThatCameShort) {
  for (int i = 0; i < 4; ++i) add("el informe " + std::to_string(i), madrid(2026, 5, 1 + i));
  const MailboxKey key = CountKey({folder("informe"), 1000, 6, false});
  // Heads made up by hand, with totals that differ from the store's 4 matches, so each result
  // shows where its number came from.
  data::Mailbox shortHead, fullHead, countedHead;
  shortHead.Paged = shortHead.Total = 2;  // not the store's 4: it is not asked
  fullHead.Paged = kHeadRows;
  fullHead.Total = kUncounted;
  countedHead.Paged = kHeadRows;
  // A full page that already carries a total is believed too: only kUncounted sends MailboxCount
  // to the store.
  countedHead.Total = 70;
  struct Case {
    const char* name;
    const data::Mailbox& head;
    int64_t total;
  } cases[] = {
      {"a short first screen", shortHead, 2},
      {"a full one", fullHead, 4},
      {"one that counted", countedHead, 70},
  };
  for (const Case& c : cases) {
    auto r = mail.MailboxCount({}, key, c.head);
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    EXPECT_EQ(r->Total, c.total) << c.name;
  }
  // Only the full one reads the store.
  breakTable("messages_fts");
  // Without the text index a search cannot be counted, so success here proves that the store was
  // not asked.
  EXPECT_TRUE(mail.MailboxCount({}, key, shortHead));
  EXPECT_FALSE(mail.MailboxCount({}, key, fullHead));
}

// A search's first screen brings the excerpts of the rows seen first, so that the list need not
// ask for them separately. They must equal what Fragments gives for each message on its own.
TEST_F(MailboxLoad, ASearchsFirstScreenComesWithTheExcerptsOfItsFirstRows) {
  // A failed ASSERT in this lambda returns from the lambda only; the test is marked as failed but
  // carries on.
  auto body = [&](const store::Message& m, const std::string& text) {
    store::Body b;
    b.MessageID = m.ID;
    b.Text = text;
    ASSERT_TRUE(mail.Store->SaveBody(b));
  };
  // The three oldest rank best, beyond the first screen's page; among the
  // newer, one body without the word and one not stored.
  for (int i = 0; i < 3; ++i) {
    store::Message m = add(i == 0 ? "informe informe informe" : i == 1 ? "informe informe" : "informe",
                           madrid(2026, 1, 1 + i));
    body(m, "el informe antiguo " + std::to_string(i));
  }
  std::vector<store::Message> newer;
  for (int i = 0; i < kHeadRows + 10; ++i) {
    newer.push_back(add("la reunión semanal del equipo y el informe de cierre", madrid(2026, 2, 1).Add(std::chrono::hours(i))));
    // The newest message has index kHeadRows + 9, so the two special ones, without a stored body
    // (+8) and without the word (+7), come right after it and are sure to be on the first screen.
    if (i == kHeadRows + 8) continue;
    body(newer.back(), i == kHeadRows + 7 ? "nada que ver" : "el informe número " + std::to_string(i));
  }
  store::Message alone = add("la cuenta de la luz", madrid(2026, 3, 1));
  body(alone, "la luz de marzo");

  // The excerpt of one message read alone, as the list would ask for it.
  auto excerpt = [&](const std::string& query, int64_t id) {
    auto r = mail.Fragments({}, {query, PackIDs({id})});
    EXPECT_TRUE(r) << r.error().Text();
    return r && r->count(id) ? r->at(id) : model::Match{};
  };
  struct Case {
    std::string query;
    size_t rows;  // with excerpts loaded
  };
  // "from:" only filters and has no words to mark, so it loads no excerpts at all.
  for (const Case& c : {Case{"informe", kHeadExcerpts}, Case{"luz", 1}, Case{"from:ana@acme.es", 0}}) {
    SCOPED_TRACE(c.query);
    const MailboxKey key{folder(c.query), 1000, 6, false};
    auto head = mail.MailboxHead({}, HeadKey(key));
    ASSERT_TRUE(head) << head.error().Text();
    // In the list's order: the best-ranked, then the rest of the page.
    std::vector<int64_t> order;
    for (int64_t t : head->Top)
      for (const store::ThreadSummary& s : head->Threads)
        if (s.Latest.ThreadID == t) order.push_back(s.Latest.ID);
    // Conversations already taken as best-ranked are skipped, since the list shows each one once.
    for (int i = 0; i < head->Paged; ++i)
      if (std::find(head->Top.begin(), head->Top.end(), head->Threads[i].Latest.ThreadID) == head->Top.end())
        order.push_back(head->Threads[i].Latest.ID);
    // Cut to the number of rows that get excerpts, before the sort below loses the list's order.
    order.resize(std::min(order.size(), c.rows));
    std::vector<int64_t> got;
    for (const auto& [id, m] : head->Matches) {
      got.push_back(id);
      EXPECT_EQ(m, excerpt(c.query, id)) << id;
    }
    // Matches is walked in rising ID order, so the expected IDs are sorted to match.
    std::sort(order.begin(), order.end());
    EXPECT_EQ(got, order);

    auto staged = mail.MailboxAfter({}, key, *head, [&](const base::Context& ctx) -> base::Result<int64_t> {
      return mail.Store->CountThreads(ctx, key.View);
    });
    ASSERT_TRUE(staged) << staged.error().Text();
    EXPECT_EQ(staged->Matches, head->Matches) << "the whole page keeps them";
    EXPECT_TRUE(load(key).Matches.empty()) << "only a first screen loads them";
  }
  // Every kind of row is among the first: best-ranked ones beyond the page,
  // one without the word in its body, one without a stored body.
  auto head = mail.MailboxHead({}, HeadKey({folder("informe"), 1000, 6, false}));
  ASSERT_TRUE(head);
  ASSERT_EQ(head->Top.size(), 3u);
  EXPECT_EQ(head->Threads.size(), static_cast<size_t>(kHeadRows) + 3);
  const auto& m = head->Matches;
  // at() throws on a missing key, so the entries are checked before they are read.
  ASSERT_TRUE(m.count(newer.back().ID) && m.count(newer[kHeadRows + 8].ID) && m.count(newer[kHeadRows + 7].ID));
  // The bytes 0x02 and 0x03 enclose each word found; MatchSpans later splits the text at them.
  EXPECT_NE(m.at(newer.back().ID).Text.find("\x02informe\x03"), std::string::npos);
  // The entry exists but is empty: the message was looked up and has no excerpt, which differs
  // from not having been looked up.
  EXPECT_EQ(m.at(newer[kHeadRows + 8].ID), model::Match{});
  EXPECT_EQ(m.at(newer[kHeadRows + 7].ID), model::Match{});
  // What follows the page in Threads are the best-ranked, whose bodies are the ones with
  // "antiguo".
  for (const store::ThreadSummary& s : std::vector(head->Threads.begin() + kHeadRows, head->Threads.end()))
    EXPECT_NE(m.at(s.Latest.ID).Text.find("antiguo"), std::string::npos);
}

TEST_F(MailboxLoad, FilterOnlySearch) {
  // Odd days are unread: 1, 3 and 5, hence the total of 3.
  for (int d = 1; d <= 5; ++d) add("Asunto", madrid(2026, 5, d), d % 2 == 0);
  data::Mailbox box = load({folder("is:unread"), 2, 1, false});
  EXPECT_FALSE(box.TextSearch);
  EXPECT_EQ(box.Paged, 2);
  EXPECT_EQ(box.Total, 3);
  // Three matches exceed the limit of 1, but a search made only of filters has no text to rank by.
  EXPECT_TRUE(box.Top.empty());
  EXPECT_EQ(box.Threads.size(), 2u);
}

// The list needs the tags with or without a query, so losing their table must fail the load with
// the store's error instead of showing a list that lacks them.
TEST_F(MailboxLoad, AFailedQueryFailsTheLoad) {
  add("informe", madrid(2026, 5, 1));
  breakTable("message_tags");
  for (std::string q : {"", "informe"}) {
    auto r = mail.Mailbox({}, {folder(q), 5, 6, false});
    ASSERT_FALSE(r) << q;
    EXPECT_NE(r.error().Text().find("message_tags"), std::string::npos) << r.error().Text();
  }
}

TEST_F(MailboxLoad, Fragments) {
  store::Message a = add("uno", madrid(2026, 5, 1));
  store::Message b = add("dos", madrid(2026, 5, 2));
  store::Body body;
  body.MessageID = a.ID;
  body.Text = "el informe trimestral está listo";
  ASSERT_TRUE(mail.Store->SaveBody(body));
  body.MessageID = b.ID;
  body.Text = "nada que ver";
  ASSERT_TRUE(mail.Store->SaveBody(body));

  auto r = mail.Fragments({}, {"informe", PackIDs({a.ID, b.ID})});
  ASSERT_TRUE(r) << r.error().Text();
  // The message whose body lacks the word has no entry at all.
  ASSERT_EQ(r->size(), 1u);
  const model::Match& m = r->at(a.ID);
  EXPECT_NE(m.Text.find("\x02informe\x03"), std::string::npos) << m.Text;
  // Spans is the same text already split at the markers, with Highlight set on the pieces that
  // matched.
  EXPECT_EQ(m.Spans, MatchSpans(m.Text));
  EXPECT_TRUE(std::any_of(m.Spans.begin(), m.Spans.end(),
                          [](const model::MatchSpan& s) { return s.Highlight && s.Text == "informe"; }));

  // No messages, or a query without words: both give an empty result, not an error.
  for (const FragmentKey& k : {FragmentKey{"informe", ""}, FragmentKey{"is:unread", PackIDs({a.ID, b.ID})}}) {
    r = mail.Fragments({}, k);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_TRUE(r->empty()) << k.Query;
  }
}

// The second field of the key picks one message of the conversation; 0 takes them all.
TEST_F(MailboxLoad, Conversation) {
  store::Message first = add("Obra", madrid(2026, 5, 14, 9));
  store::Message reply;
  reply.Subject = "Re: Obra";
  reply.From = {"Luis", "luis@acme.es"};
  reply.To = {{"", "yo@ejemplo.es"}, {"", "ana@acme.es"}};
  reply.Date = madrid(2026, 5, 15, 10);
  // These two headers put the reply in the first message's conversation. The check after put()
  // guards this, as everything below depends on it.
  reply.InReplyTo = first.MessageID;
  reply.References = {first.MessageID};
  reply.Flagged = true;
  reply = put(me.ID, reply);
  ASSERT_EQ(reply.ThreadID, first.ThreadID);
  store::Tag tag{0, "obras", "#00ff00"};
  auto tagID = mail.Store->SaveTag(tag);
  ASSERT_TRUE(tagID);
  ASSERT_TRUE(mail.Store->SetThreadTag(first.ThreadID, *tagID, true));

  auto c = mail.Conversation({}, {first.ThreadID, 0});
  ASSERT_TRUE(c) << c.error().Text();
  ASSERT_EQ(c->Messages.size(), 2u);
  // Messages are in date order, oldest first.
  EXPECT_EQ(c->Messages[0].ID, first.ID);
  // One flagged message is enough: the reply is flagged and the first message is not, so opening
  // the first alone gives false.
  EXPECT_TRUE(c->Flagged);
  EXPECT_EQ(c->Header.Subject, "Obra");
  EXPECT_EQ(c->Header.AccountID, me.ID);
  ASSERT_EQ(c->LatestTags.size(), 1u);
  EXPECT_EQ(c->LatestTags[0].Name, "obras");
  EXPECT_EQ(c->Headers.size(), 2u);
  // The account's own address is written as "mí".
  EXPECT_EQ(c->Headers[reply.ID].Recipients, "para mí y ana@acme.es");
  EXPECT_EQ(c->Headers[reply.ID].Time, "hoy, 10:00");
  // The first message is from Thursday 14 May, the day before the clock's, so its row gives the
  // weekday.
  EXPECT_EQ(c->SubRows[first.ID].Time, "jue 09:00");

  c = mail.Conversation({}, {first.ThreadID, first.ID});
  ASSERT_TRUE(c);
  ASSERT_EQ(c->Messages.size(), 1u);
  EXPECT_FALSE(c->Flagged);
  EXPECT_EQ(c->Headers.count(first.ID), 1u);

  store::Message other = add("Otra", madrid(2026, 5, 1));
  // A message from another conversation is not an error. It gives an empty result, in which even
  // the header keeps its default values.
  c = mail.Conversation({}, {first.ThreadID, other.ID});
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_TRUE(c->Messages.empty());
  EXPECT_TRUE(c->Headers.empty() && c->SubRows.empty() && c->LatestTags.empty());
  EXPECT_EQ(c->Header, model::ConversationHeader{});
  EXPECT_FALSE(c->Flagged);

  // Without the tags the conversation still opens.
  breakTable("message_tags");
  c = mail.Conversation({}, {first.ThreadID, 0});
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Messages.size(), 2u);
  EXPECT_TRUE(c->LatestTags.empty());
}

TEST_F(MailboxLoad, SuggestionsAndContacts) {
  add("a", madrid(2026, 5, 15, 9), true, "ana@acme.es");
  add("b", madrid(2026, 5, 14, 9), true, "ana@acme.es");
  // Has neither date nor recipients, so it adds only its sender to the contacts and leaves that
  // contact without a time.
  store::Message undated;
  undated.From = {"Sin Fecha", "sin@fecha.es"};
  put(me.ID, undated);

  auto s = mail.Suggestions({}, "ana");
  ASSERT_TRUE(s) << s.error().Text();
  // Without a name the address takes its place as the shown text. The 2 counts the messages seen
  // with that address.
  EXPECT_EQ(*s, (std::vector<model::Sender>{{"", "ana@acme.es", "ana@acme.es", "2"}}));
  s = mail.Suggestions({}, "sin");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (std::vector<model::Sender>{{"Sin Fecha", "Sin Fecha", "sin@fecha.es", "1"}}));

  auto c = mail.Contacts({}, "");
  ASSERT_TRUE(c) << c.error().Text();
  // Most recently used first, and the undated one last. Luis is there because add() writes to him,
  // so recipients count as well as senders.
  std::vector<model::ContactRow> want = {{"", "ana@acme.es", "09:00", 2},
                                         {"Luis", "luis@acme.es", "09:00", 2},
                                         {"Sin Fecha", "sin@fecha.es", "", 1}};
  EXPECT_EQ(*c, want);
  c = mail.Contacts({}, "fecha");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, std::vector<model::ContactRow>{want[2]});

  breakTable("contacts");
  EXPECT_FALSE(mail.Suggestions({}, "ana"));
  EXPECT_FALSE(mail.Contacts({}, ""));
}

TEST_F(MailboxLoad, MessageIDsAndCopies) {
  auto folders =
      store::testing::setFolders(*mail.Store, me.ID, {{"INBOX", "inbox"}, {"Archivo", "archive"}});
  store::Message a = add("Obra", madrid(2026, 5, 14, 9));
  store::Message b = add("Otra", madrid(2026, 5, 14, 10));
  // The same message again in a second folder: it keeps its Message-ID, and ID 0 makes the store
  // give it a row of its own.
  store::Message copy = a;
  copy.ID = 0;
  copy.FolderID = folders["Archivo"].ID;
  copy.UID = 90;
  copy.UIDValidity = 0;
  copy.ID = store::testing::addOne(*mail.Store, copy);
  ASSERT_NE(copy.ID, 0);

  store::View all;
  auto [ids, err] = mail.MessageIDs({a.ThreadID, b.ThreadID}, all);
  EXPECT_FALSE(err);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int64_t>{a.ID, b.ID, copy.ID}));
  // The view limits each conversation to the messages it holds, so the archived copy is gone. The
  // IDs follow the order in which the conversations were asked for.
  std::tie(ids, err) = mail.MessageIDs({b.ThreadID, a.ThreadID}, folder());
  EXPECT_FALSE(err);
  EXPECT_EQ(ids, (std::vector<int64_t>{b.ID, a.ID}));

  // Both copies in a view of every folder; only the inbox's in the inbox.
  auto copies = mail.MessageCopies({a.ID}, all);
  ASSERT_TRUE(copies) << copies.error().Text();
  ASSERT_EQ(copies->Messages.size(), 1u);
  EXPECT_EQ(copies->Messages[0].ID, a.ID);
  std::sort(copies->IDs.begin(), copies->IDs.end());
  EXPECT_EQ(copies->IDs, (std::vector<int64_t>{a.ID, copy.ID}));
  copies = mail.MessageCopies({a.ID}, folder());
  ASSERT_TRUE(copies);
  EXPECT_EQ(copies->IDs, std::vector<int64_t>{a.ID});
  // The message itself is kept even when the view does not hold it.
  store::View archive = folder();
  archive.FolderID = folders["Archivo"].ID;
  copies = mail.MessageCopies({a.ID, b.ID}, archive);
  ASSERT_TRUE(copies);
  // The archive holds only the copy, which comes first; then come the two messages asked for,
  // which the view lacks. An action on the selection thus still reaches the rows the user picked.
  EXPECT_EQ(copies->IDs, (std::vector<int64_t>{copy.ID, a.ID, b.ID}));

  // A filter that is gone fails every conversation.
  store::View gone;
  gone.Kind = std::string(store::ViewFilter);
  gone.FilterID = 999;
  std::tie(ids, err) = mail.MessageIDs({a.ThreadID, b.ThreadID}, gone);
  EXPECT_TRUE(ids.empty());
  ASSERT_TRUE(err);
  // Argument 1 is used twice, since both conversations fail with the same cause.
  EXPECT_EQ(err->Text(), fmt::format("thread {0}: {1}\nthread {2}: {1}", a.ThreadID, store::ErrNotFound.Text(),
                                     b.ThreadID));
  EXPECT_TRUE(base::Is(*err, store::ErrNotFound));
  EXPECT_FALSE(mail.MessageCopies({a.ID}, gone));
}

TEST_F(MailboxLoad, ThinReads) {
  // A text part and an attached file. The parts are numbered from 1, so the attachment is "2", the
  // name Attachment is asked for below.
  const std::string raw =
      "From: ana@acme.es\nTo: yo@ejemplo.es\nSubject: Plano\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nAdjunto.\n"
      "--b\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=\"plano.pdf\"\n"
      "Content-Transfer-Encoding: base64\n\nJVBERi0=\n--b--\n";
  store::Message m;
  m.Subject = "Plano";
  m.From = {"", "ana@acme.es"};
  m.Date = madrid(2026, 5, 14, 9);
  m.Seen = true;
  // Given raw text, put() also writes it to the engine's cache with CRLF line ends. The engine is
  // never started, so Raw and Attachment can only read it from there.
  m = put(me.ID, m, raw);
  store::Message unread = add("Nuevo", madrid(2026, 5, 14, 10), false);

  auto bytes = mail.Raw(m);
  ASSERT_TRUE(bytes) << bytes.error().Text();
  EXPECT_TRUE(bytes->starts_with("From: ana@acme.es\r\n"));
  auto file = mail.Attachment(m.ID, "2");
  ASSERT_TRUE(file) << file.error().Text();
  EXPECT_EQ(file->Filename, "plano.pdf");
  // The data comes back with its base64 transfer encoding undone.
  EXPECT_EQ(file->Data, "%PDF-");
  EXPECT_FALSE(mail.Attachment(m.ID, "9"));

  auto accounts = mail.Accounts();
  ASSERT_TRUE(accounts);
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_EQ(mail.Account(me.ID).value().Email, "yo@ejemplo.es");
  auto missing = mail.Account(me.ID + 1);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), store::ErrNotFound));
  // The first message was stored as seen, so only the second is unread.
  EXPECT_EQ(mail.ThreadsUnread(folder()).value(), std::vector<int64_t>{unread.ID});
  auto thread = mail.Thread(m.ThreadID);
  ASSERT_TRUE(thread);
  ASSERT_EQ(thread->size(), 1u);
  EXPECT_EQ((*thread)[0].ID, m.ID);
}

TEST_F(MailboxLoad, Drafts) {
  auto folders = store::testing::setFolders(*mail.Store, me.ID, {{"INBOX", "inbox"}, {"Borradores", "drafts"}});
  store::Message d = add("Borrador", madrid(2026, 5, 14, 9));
  // 0 means that no draft was found, while -1 would mean that the read failed. The Message-ID does
  // exist, but a copy outside the drafts folder does not count.
  EXPECT_EQ(mail.Draft(me.ID, d.MessageID).value_or(-1), 0);  // only in the inbox
  d.FolderID = folders["Borradores"].ID;
  d.UID = 5;
  d.UIDValidity = 0;
  // The same Message-ID is now stored in the drafts folder too, and it is this row's ID that Draft
  // must return, not the inbox's.
  int64_t id = store::testing::addOne(*mail.Store, d);
  EXPECT_EQ(mail.Draft(me.ID, d.MessageID).value_or(-1), id);
}

}  // namespace
}  // namespace ostrel::data
