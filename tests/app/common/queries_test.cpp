/*
 * Runs the request helper and the mail endpoints through their whole cycle: ask, load, deliver,
 * invalidate and ask again. The first tests use a scripted endpoint whose results sit in a queue
 * until the test applies them, so the test decides exactly when a waiter hears its answer. The
 * later ones open a real App over a mail.db in the fixture's folder, where rows must be written
 * and the store closed before the App opens it. There the tests wait on the fixture's until,
 * because answers come back asynchronously.
 */
#include <deque>

#include "app/app_fixture.h"
#include "store/fixture.h"

namespace ostrel::app::testing {
namespace {

// An endpoint whose loads answer from a script and whose results wait in a
// queue until the test runs them, on a fake clock.
struct Scripted {
  // Declared before e because e's initializer uses it, and members are built in declaration order
  // and destroyed in reverse.
  base::FakeClock clock;
  // Guards posted, which a load's thread may fill while the test waits in settle.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> posted;
  // Counts load attempts, failed ones included. The count is also part of each answer, so a test
  // can tell which load produced a value.
  std::atomic<int> loads{0};
  // Read when a load runs, not when it is requested, so a test must set it before the request that
  // should fail.
  std::atomic<bool> fail{false};
  query::Endpoint<std::string, int> e{
      [this](std::function<void()> fn) {
        // Only queues the result. Nothing reaches a waiter until settle runs the function.
        std::lock_guard l(mu);
        posted.push_back(std::move(fn));
        cv.notify_all();
      },
      [this](const base::Context&, const std::string& k) -> base::Result<int> {
        // Counted before the failure check, so a failed load uses up a number: after one success
        // and one failure the next answer ends in 3.
        int n = ++loads;
        if (fail) return base::Fail(base::Error("sin conexión"));
        // Encodes key length and load number: "ab" on the first load gives 2 * 100 + 1 = 201, and
        // "abc" gives 301.
        return static_cast<int>(k.size()) * 100 + n;
      },
      clock};
  // Waits for the load's result and applies it, as the UI thread would.
  void settle() {
    std::unique_lock l(mu);
    // The wait is in real time, not on the fake clock. A failed ASSERT leaves settle only; the
    // calling test goes on.
    ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return !posted.empty(); }));
    auto fn = std::move(posted.front());
    posted.pop_front();
    // Released before fn runs, since a result that posts again would lock the same non-recursive
    // mutex.
    l.unlock();
    fn();
  }
};

// Collects what one request is told, in order. The callback holds this, so the object must stay in
// place until its answers have arrived.
struct Answers {
  std::vector<query::Result<int>> got;
  std::function<void(const query::Result<int>&)> cb() {
    return [this](const query::Result<int>& r) { got.push_back(r); };
  }
};

// Three requests for one key: the first waits for load 1, the second is answered from the cache
// inside the call, and the third, after Invalidate, waits for load 2. The final size checks show
// that load 2 did not call the two earlier callbacks again.
TEST(Request, ACachedAnswerComesAtOnceAndOnce) {
  ui::Harness h;
  Scripted s;
  Answers first;
  request<std::string, int>(s.e, "ab", first.cb());
  EXPECT_TRUE(first.got.empty());
  s.settle();
  ASSERT_EQ(first.got.size(), 1u);
  EXPECT_EQ(*first.got[0].Data, 201);

  Answers hit;
  request<std::string, int>(s.e, "ab", hit.cb());
  ASSERT_EQ(hit.got.size(), 1u);  // before request returned
  EXPECT_EQ(*hit.got[0].Data, 201);
  EXPECT_FALSE(hit.got[0].Loading);
  // A later load reaches only its own waiter.
  s.e.Invalidate("ab");
  Answers next;
  request<std::string, int>(s.e, "ab", next.cb());
  s.settle();
  ASSERT_EQ(next.got.size(), 1u);
  EXPECT_EQ(*next.got[0].Data, 202);
  EXPECT_EQ(hit.got.size(), 1u);
  EXPECT_EQ(first.got.size(), 1u);
}

// Load 1 succeeds with 201, load 2 fails, and load 3 succeeds with 203. In between, a request made
// before the retry time must be answered at once, without a load.
TEST(Request, AFailedKeyAnswersWithTheOldDataUntilItsRetryTime) {
  ui::Harness h;
  Scripted s;
  Answers a;
  request<std::string, int>(s.e, "ab", a.cb());
  s.settle();
  s.fail = true;
  s.e.Invalidate("ab");
  Answers b;
  request<std::string, int>(s.e, "ab", b.cb());
  s.settle();
  ASSERT_EQ(b.got.size(), 1u);
  ASSERT_TRUE(b.got[0].Err);

  // left is the remaining wait before the key may load again. It is read here, while the clock
  // stands still, and used below to advance by just that much.
  auto [left, failed] = s.e.RetryIn("ab");
  ASSERT_TRUE(failed);
  Answers early;
  request<std::string, int>(s.e, "ab", early.cb());
  ASSERT_EQ(early.got.size(), 1u);
  EXPECT_EQ(*early.got[0].Data, 201);  // the old data, with the error
  EXPECT_EQ(early.got[0].Err->Text(), "sin conexión");
  // Still the two loads from before, so the early answer started none.
  EXPECT_EQ(s.loads, 2);

  s.fail = false;
  s.clock.Advance(left);
  Answers late;
  request<std::string, int>(s.e, "ab", late.cb());
  EXPECT_TRUE(late.got.empty());  // loads again
  s.settle();
  ASSERT_EQ(late.got.size(), 1u);
  EXPECT_EQ(*late.got[0].Data, 203);
  EXPECT_FALSE(late.got[0].Err);
  EXPECT_EQ(early.got.size(), 1u);
}

// Both requests are made before settle, so the second joins the load already under way. A single
// settle must then serve both callbacks.
TEST(Request, WaitersOfOneLoadEachGetItsResultOnce) {
  ui::Harness h;
  Scripted s;
  Answers a, b;
  request<std::string, int>(s.e, "abc", a.cb());
  request<std::string, int>(s.e, "abc", b.cb());
  s.settle();
  ASSERT_EQ(a.got.size(), 1u);
  ASSERT_EQ(b.got.size(), 1u);
  EXPECT_EQ(*a.got[0].Data, 301);
  EXPECT_EQ(a.got[0].Data, b.got[0].Data);  // one load, shared
  EXPECT_EQ(s.loads, 1);
}

TEST(Invalidation, DropsTheMailAnswersAndAsksAgainForTheAwaitedConversation) {
  Fixture f;
  App& a = f.make();
  ASSERT_TRUE(a.Open());
  f.h.Flush();
  // A conversation the list waits to locate is asked for again on each
  // invalidation, whether the search's suggestions show or not (their
  // reload is the search bar's): the answer clears the wait.
  ThreadList& list = a.mailList->list;
  SearchState& search = a.mailList->search;
  // Sets a nonzero locate, invalidates, and waits for the answer to reset it to 0. A false result
  // means no new request cleared the wait in time.
  auto resolves = [&](const std::function<void()>& invalidate) {
    list.locate = 424242;
    invalidate();
    return f.until([&] { return list.locate == 0; });
  };
  search.showSuggest.Set(false);
  f.h.Flush();
  EXPECT_TRUE(resolves([&] { a.invalidateMessageQueries(); }));
  EXPECT_TRUE(resolves([&] { a.events->invalidateMessageContent(); }));
  search.showSuggest.Set(true);
  EXPECT_TRUE(resolves([&] { a.invalidateMessageQueries(); }));
  EXPECT_TRUE(resolves([&] { a.events->invalidateMessageContent(); }));
  search.showSuggest.Set(false);

  // The excerpts and conversations are asked again after it.
  auto& q = a.mailQueries;
  bool done = false;
  data::ConversationKey ck{1, 0};
  request<data::ConversationKey, data::Conversation>(*q.conversation, ck, [&](const auto&) { done = true; });
  ASSERT_TRUE(f.until([&] { return done; }));
  // Establishes that the key is settled, so the Loading seen after the invalidation below can only
  // come from that invalidation.
  EXPECT_FALSE(q.conversation->Request(ck).Loading);
  data::FragmentKey fk{"hola", data::PackIDs({1})};
  // The flag is shared by both callbacks; without the reset the second wait would end at once.
  done = false;
  request<data::FragmentKey, std::map<int64_t, model::Match>>(*q.fragments, fk, [&](const auto&) { done = true; });
  ASSERT_TRUE(f.until([&] { return done; }));
  a.events->invalidateMessageContent();
  EXPECT_TRUE(q.conversation->Request(ck).Loading);
  EXPECT_TRUE(q.fragments->Request(fk).Loading);
  f.h.Flush();
}

// Asks an endpoint once and waits for the answer.
template <class K, class V>
query::Result<V> ask(Fixture& f, query::Endpoint<K, V>& e, const K& key) {
  // Empty until the callback runs, which tells "no answer yet" from an answer holding an error. On
  // a timeout the EXPECT fails and a default Result is returned, so the caller can carry on.
  std::optional<query::Result<V>> got;
  request<K, V>(e, key, [&](const query::Result<V>& r) { got = r; });
  EXPECT_TRUE(f.until([&] { return got.has_value(); }));
  return got.value_or(query::Result<V>{});
}

TEST(Endpoints, EachAnswersFromTheStore) {
  Fixture f;
  // Known rows: an account with two messages of one conversation.
  std::filesystem::create_directories(f.dataDir());
  int64_t account = 0, thread = 0;
  {
    // The scope ends with the store closed, before the App opens the same file.
    auto st = store::testing::mustOpen(f.dataDir() + "/mail.db");
    account = store::testing::addAccount(*st, "yo@ejemplo.es");
    auto folders = store::testing::setFolders(*st, account, {{"INBOX", "inbox"}});
    auto m1 = store::testing::message(account, folders.at("INBOX").ID, 1, "<a@x>", "Presupuesto");
    m1.From = {"Ana Ruiz", "ana@acme.example"};
    int64_t id1 = store::testing::addOne(*st, m1);
    auto m2 = store::testing::message(account, folders.at("INBOX").ID, 2, "<b@x>", "Re: Presupuesto",
                                      store::testing::day(2026, 3, 2));
    // Links the reply to the first message's id. The checks below rely on the two forming one
    // conversation: two messages, but one thread in the mailbox.
    m2.InReplyTo = "<a@x>";
    m2.From = {"Ana Ruiz", "ana@acme.example"};
    store::testing::addOne(*st, m2);
    thread = st->Message(id1)->ThreadID;
    (void)st->Close();
  }
  App& a = f.make();
  ASSERT_TRUE(a.Open());
  a.Log().Printf("hola operaciones");
  auto& q = a.mailQueries;
  data::Empty none;

  // Each check returns an empty string on success or a short reason, so a failure prints both the
  // reason and the endpoint's name.
  struct Case {
    const char* name;
    std::function<std::string()> check;  // "" when right
  } cases[] = {
      {"sidebar",
       [&]() -> std::string {
         auto r = ask(f, *q.sidebarQuery, none);
         if (r.Err) return r.Err->Text();
         return r.Data->Accounts.size() == 1 && r.Data->Accounts[0].Email == "yo@ejemplo.es" ? "" : "accounts";
       }},
      {"status",
       [&]() -> std::string {
         auto r = ask(f, *q.statusQuery, none);
         return r.Err ? r.Err->Text() : "";
       }},
      {"operations",
       [&]() -> std::string {
         auto r = ask(f, *q.operationsQuery, none);
         if (r.Err) return r.Err->Text();
         for (const auto& l : r.Data->Log)
           if (l.find("hola operaciones") != std::string::npos) return "";
         return "log line missing";
       }},
      {"conversation",
       [&]() -> std::string {
         auto r = ask(f, *q.conversation, data::ConversationKey{thread, 0});
         if (r.Err) return r.Err->Text();
         return r.Data->Messages.size() == 2 ? "" : std::to_string(r.Data->Messages.size()) + " messages";
       }},
      {"mailbox",
       [&]() -> std::string {
         auto r = ask(f, *q.mailbox, a.mailList->currentMailbox());
         if (r.Err) return r.Err->Text();
         return r.Data->Threads.size() == 1 ? "" : std::to_string(r.Data->Threads.size()) + " threads";
       }},
      {"profile",
       [&]() -> std::string {
         auto r = ask(f, *q.profiles, std::string("ana@acme.example"));
         return r.Err ? r.Err->Text() : "";
       }},
      {"day senders",
       [&]() -> std::string {
         auto r = ask(f, *q.daySenders, std::string("ana"));
         if (r.Err) return r.Err->Text();
         // Both stored messages come from this address, yet it must be listed once.
         return r.Data->size() == 1 && (*r.Data)[0] == "ana@acme.example" ? "" : "senders";
       }},
      {"gallery",
       [&]() -> std::string {
         auto r = ask(f, *q.galleryQuery, none);
         if (r.Err) return r.Err->Text();
         return r.Data->empty() ? "" : "attachments";
       }},
      {"summary",
       [&]() -> std::string {
         auto r = ask(f, *q.summaryQuery, std::string("no-such-key"));
         // An unknown key may answer with an error or with nothing; it only must not stay loading.
         return r.Loading ? "loading" : "";
       }},
      {"offline",
       [&]() -> std::string {
         auto r = ask(f, *q.offlineQuery, none);
         return r.Err ? r.Err->Text() : "";
       }},
      {"explore",
       [&]() -> std::string {
         auto r = ask(f, *q.exploreStatus, none);
         return r.Err ? r.Err->Text() : "";
       }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.check(), "") << c.name;
  (void)account;
}

TEST(Endpoints, ASearchsCountWaitsForItsFirstScreen) {
  Fixture f;
  std::filesystem::create_directories(f.dataDir());
  {
    auto st = store::testing::mustOpen(f.dataDir() + "/mail.db");
    int64_t account = store::testing::addAccount(*st, "yo@ejemplo.es");
    auto folders = store::testing::setFolders(*st, account, {{"INBOX", "inbox"}});
    for (uint32_t uid = 1; uid <= 3; ++uid)
      store::testing::addOne(*st, store::testing::message(account, folders.at("INBOX").ID, uid,
                                                          "<" + std::to_string(uid) + "@x>",
                                                          "Presupuesto " + std::to_string(uid)));
    (void)st->Close();
  }
  App& a = f.make();
  ASSERT_TRUE(a.Open());
  // The query goes into the view first, because currentMailbox below builds its key from the
  // view's state.
  store::View v = a.view.Peek();
  v.Query = "presupuesto";
  a.view.Set(v);
  const data::MailboxKey page = a.mailList->currentMailbox();
  auto& q = *a.mailQueries.mailbox;
  // Asks for the count alone. The test never requests the first screen before this, so finding it
  // ready afterwards shows the count brought it in.
  auto r = ask(f, q, data::CountKey(page));
  ASSERT_FALSE(r.Err) << r.Err->Text();
  EXPECT_EQ(r.Data->Total, 3);
  // Its first screen was loaded for it, and is there for the list.
  query::Result<data::Mailbox> head = q.Request(data::HeadKey(page));
  EXPECT_FALSE(head.Loading);
  EXPECT_EQ(head.Data->Paged, 3);
}

}  // namespace
}  // namespace ostrel::app::testing
