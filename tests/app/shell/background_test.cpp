/*
 * Drives the application's background machinery on a fake clock and checks when work happens, how
 * often, and that it stops at shutdown. The event tests put counting loaders behind the query
 * endpoints, feed engine events to the application and step the clock to either side of a
 * deadline, so both an early and a late reload fail. The other tests cover delayed calls,
 * callbacks posted to the view's queue, reloads of a section, mutations and runs kept in order.
 * Loaders answer through the application's update queue, so a test has to flush or poll before it
 * reads a result.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/app_fixture.h"

namespace ostrel::app::testing {
namespace {

// Thread 7 gives message 70 in thread 7, so thread and message IDs differ and a mix-up between
// them shows.
store::ThreadSummary summary(int64_t thread) {
  store::ThreadSummary s;
  s.Latest.ID = thread * 10;
  s.Latest.ThreadID = thread;
  s.Count = 1;
  return s;
}

// An application whose list pages come from a stand-in loader: the inbox page
// lists conversation 7, every other page conversation 8.
struct EventsFixture : Fixture {
  std::atomic<int> inboxLoads{0};
  data::MailboxKey other;

  EventsFixture() {
    App& a = make();
    // Replaced before Open(), so pages asked for from then on come from this loader. The inbox key
    // is captured by value here, and later keys are compared with that copy.
    a.mailQueries.mailbox = std::make_shared<query::Endpoint<data::MailboxKey, data::Mailbox>>(
        [&a](std::function<void()> fn) { a.update(std::move(fn)); },
        [this, inbox = a.mailList->currentMailbox()](const base::Context&,
                                            const data::MailboxKey& k) -> base::Result<data::Mailbox> {
          if (k == inbox) ++inboxLoads;
          data::Mailbox m;
          m.Threads.push_back(summary(k == inbox ? 7 : 8));
          return m;
        });
    EXPECT_TRUE(a.Open());
    other = a.mailList->currentMailbox();
    // Differs from the inbox key in the role alone, which is enough for a cache entry of its own
    // that lists conversation 8.
    other.View.Role = "archive";
    // Both pages must hold a cached answer before a test starts, otherwise dropped() would report
    // a load that no event caused.
    load(a.mailList->currentMailbox());
    load(other);
  }
  // Returns once the answer has arrived: the callback writes to a local, so the wait has to happen
  // in here.
  void load(const data::MailboxKey& k) {
    bool done = false;
    request<data::MailboxKey, data::Mailbox>(*app->mailQueries.mailbox, k,
                                            [&](const query::Result<data::Mailbox>&) { done = true; });
    EXPECT_TRUE(until([&] { return done; }));
  }
  // Whether the page's cached answer was dropped (asking starts a load).
  bool dropped(const data::MailboxKey& k) {
    // The question has a side effect: a dropped page starts loading again, so a second call would
    // no longer tell what the event did.
    bool loading = app->mailQueries.mailbox->Request(k).Loading;
    h.Flush();
    return loading;
  }
};

TEST(EngineEvents, ABurstCostsOneInvalidation150msAfterItsFirstEvent) {
  EventsFixture f;
  engine::Event e;
  e.Messages = true;
  // The events fall at 0, 10, ... 90 ms and the loop ends at 100 ms. A delay restarted by each
  // event would end at 240 ms and miss the check at 150 ms.
  for (int i = 0; i < 10; ++i) {
    f.app->events->onEngineEvent(e);
    f.advance(10ms);
  }
  f.advance(40ms);  // 140 ms after the first
  EXPECT_EQ(f.contentInvalidations(), 0);
  f.advance(10ms);
  EXPECT_EQ(f.contentInvalidations(), 1);
  // The other nine events of the burst left no timer of their own behind.
  f.advance(1s);
  EXPECT_EQ(f.contentInvalidations(), 1);
  // An event while idle again arms a new one.
  f.app->events->onEngineEvent(e);
  f.advance(150ms);
  EXPECT_EQ(f.contentInvalidations(), 2);
}

TEST(EngineEvents, AnAccountStateChangeReloadsTheStatusAndNoMail) {
  EventsFixture f;
  std::atomic<int> statusLoads{0};
  // Swapped in after the fixture opened the application, so the count starts at zero with the
  // event below.
  f.app->mailQueries.statusQuery = std::make_shared<query::Endpoint<data::Empty, std::map<int64_t, engine::Status>>>(
      [a = f.app.get()](std::function<void()> fn) { a->update(std::move(fn)); },
      [&](const base::Context&, const data::Empty&) -> base::Result<std::map<int64_t, engine::Status>> {
        ++statusLoads;
        engine::Status s;
        s.AccountID = 1;
        s.State = "offline";
        s.Error = "sin red";
        return std::map<int64_t, engine::Status>{{1, s}};
      });
  engine::Event e;
  e.AccountID = 1;
  e.Status = true;
  f.app->events->onEngineEvent(e);
  f.advance(1s);
  EXPECT_EQ(statusLoads, 1);
  // Must hold before the at(1) below, which throws on a missing account.
  ASSERT_EQ(f.app->status.Peek().count(1), 1u);
  EXPECT_EQ(f.app->status.Peek().at(1).Error, "sin red");
  EXPECT_EQ(f.contentInvalidations(), 0);
  // The archive page still answers from its cache: a status change alone drops no mail.
  EXPECT_FALSE(f.dropped(f.other));
  // The same change with stored mail reloads everything.
  e.Messages = true;
  f.app->events->onEngineEvent(e);
  f.advance(1s);
  EXPECT_EQ(f.contentInvalidations(), 1);
  EXPECT_TRUE(f.dropped(f.other));
}

TEST(EngineEvents, StoredBodiesReloadWhatShowsThemOncePerSecond) {
  struct Case {
    const char* name;
    std::optional<int64_t> open;
    // One event is sent for each ID, 300 ms apart.
    std::vector<int64_t> bodies;
    bool content;  // the open and listed content reloads
  } cases[] = {
      {"open", 5, {5}, true},
      {"listed", std::nullopt, {7}, true},
      {"neither", 5, {9, 11}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventsFixture f;
    if (c.open) {
      // The reader opens the conversation for real; its one message is read,
      // so opening it marks nothing.
      f.app->mailQueries.conversation = std::make_shared<query::Endpoint<data::ConversationKey, data::Conversation>>(
          [a = f.app.get()](std::function<void()> fn) { a->update(std::move(fn)); },
          [thread = *c.open](const base::Context&, const data::ConversationKey&) -> base::Result<data::Conversation> {
            data::Conversation conv;
            conv.Messages.push_back(summary(thread).Latest);
            conv.Messages.back().Seen = true;
            return conv;
          });
      f.app->reader.open(*c.open);
      ASSERT_TRUE(f.until([&] { return !f.app->reader.loaded.Peek().Messages.empty(); }));
    }
    ASSERT_EQ(f.app->column->openConversation(), c.open);
    for (int64_t id : c.bodies) {
      engine::Event e;
      e.Bodies = {id};
      f.app->events->onEngineEvent(e);
      f.advance(300ms);
    }
    // Lands 999 ms after the first event whatever the number of bodies: 300 + 699 for one, 600 +
    // 399 for two.
    f.advance(1s - 300ms * static_cast<int>(c.bodies.size()) - 1ms);
    EXPECT_TRUE(f.conversationDrops.empty());
    // Read just before the deadline, so loads made by the fixture or by opening the conversation
    // don't count.
    int shownLoads = f.inboxLoads;
    f.advance(1ms);
    // Events inside the same second are merged: 9 and 11 arrive separately and come out as one
    // drop.
    ASSERT_EQ(f.conversationDrops.size(), 1u);
    // The list on screen reloads only when it shows one of them.
    if (c.content) {
      // An empty set is what the recorder gets when shown content reloads; otherwise the set names
      // the conversations whose copies go.
      EXPECT_TRUE(f.conversationDrops[0].empty());
      EXPECT_EQ(f.inboxLoads, shownLoads + 1);
    } else {
      EXPECT_EQ(f.conversationDrops[0], std::set<int64_t>(c.bodies.begin(), c.bodies.end()));
      EXPECT_EQ(f.inboxLoads, shownLoads);
    }
    // Pages not on screen are dropped in all three cases, even though this one lists conversation
    // 8, which no case stores a body for.
    EXPECT_TRUE(f.dropped(f.other));
  }
}

// The reader's own hook, not the fixture's recorder: bodies stored for a
// conversation neither open nor listed leave its cached copy stale, and only
// its copies.
TEST(EngineEvents, BodiesOfConversationsNotShownMakeTheirCachedCopiesReload) {
  Fixture f;
  auto made = App::New(f.options());
  ASSERT_TRUE(made) << made.error().Text();
  f.app = std::move(*made);
  App& a = *f.app;
  ASSERT_TRUE(a.Open());
  std::map<int64_t, int> loads;
  std::mutex mu;
  a.mailQueries.conversation = std::make_shared<query::Endpoint<data::ConversationKey, data::Conversation>>(
      [&a](std::function<void()> fn) { a.update(std::move(fn)); },
      [&](const base::Context&, const data::ConversationKey& k) -> base::Result<data::Conversation> {
        std::lock_guard l(mu);
        // Packs both parts of the key into one number: {21, 5} counts under 2105 and {21, 0} under
        // 2100.
        ++loads[k.Thread * 100 + k.Only];
        return data::Conversation{};
      });
  // Two cached copies of conversation 21 and one of 22, to show that the drop covers each copy of
  // a conversation and spares the neighbour.
  const std::vector<data::ConversationKey> keys = {{21, 0}, {21, 5}, {22, 0}};
  auto loadAll = [&] {
    for (const data::ConversationKey& k : keys) {
      bool done = false;
      request<data::ConversationKey, data::Conversation>(*a.mailQueries.conversation, k,
                                                         [&](const query::Result<data::Conversation>&) { done = true; });
      ASSERT_TRUE(f.until([&] { return done; }));
    }
  };
  loadAll();
  engine::Event e;
  // Conversation 40 was never loaded; naming it must neither fail nor start a load.
  e.Bodies = {21, 40};
  a.events->onEngineEvent(e);
  f.advance(1s);
  // Asks for the same keys again: the two copies of 21 reach the loader a second time, while 22 is
  // answered from the cache and stays at one.
  loadAll();
  std::lock_guard l(mu);
  EXPECT_EQ(loads, (std::map<int64_t, int>{{2100, 2}, {2105, 2}, {2200, 1}}));
}

TEST(EngineEvents, EmbeddingsNotifyNothingAndUndoReloadsAtOnce) {
  EventsFixture f;
  std::atomic<int> explore{0};
  f.app->mailQueries.exploreStatus = std::make_shared<query::Endpoint<data::Empty, model::ExploreStatus>>(
      [a = f.app.get()](std::function<void()> fn) { a->update(std::move(fn)); },
      [&](const base::Context&, const data::Empty&) -> base::Result<model::ExploreStatus> {
        ++explore;
        return model::ExploreStatus{};
      });
  f.app->section.Set(Section::Explore);
  // What the section shown asked for itself is answered first.
  bool answered = false;
  request<data::Empty, model::ExploreStatus>(*f.app->mailQueries.exploreStatus, data::Empty{},
                                             [&](const query::Result<model::ExploreStatus>&) { answered = true; });
  ASSERT_TRUE(f.until([&] { return answered; }));
  // Lets reloads deferred by the section change run out before the count is taken as the baseline.
  f.advance(2s);
  const int before = explore;
  engine::Event e;
  e.Embeddings = true;
  // With Embeddings set, the mail flag and the new message on the same event must cause neither a
  // content reload nor a notification.
  e.Messages = true;
  store::Message m;
  m.AccountID = 1;
  m.Subject = "Hola";
  e.New = {m};
  f.app->events->onEngineEvent(e);
  f.advance(2s);
  // The explore section's status is asked again, once.
  EXPECT_TRUE(f.until([&] { return explore > before; }));
  f.advance(2s);
  EXPECT_TRUE(f.notes->shown.empty());
  EXPECT_EQ(f.contentInvalidations(), 0);
  EXPECT_EQ(explore, before + 1);

  engine::Event undo;
  undo.UndoCompleted = true;
  f.app->events->onEngineEvent(undo);
  // The clock isn't advanced: a completed undo skips the 150 ms wait that other mail events go
  // through.
  f.h.Flush();
  EXPECT_EQ(f.contentInvalidations(), 1);
}

TEST(Background, CallsPendingAtShutdownNeverRun) {
  EventsFixture f;
  std::vector<int> ran;
  f.app->after(1s, [&] { ran.push_back(1); });
  f.app->after(2s, [&] { ran.push_back(2); });
  f.app->after(10ms, [&] { ran.push_back(0); });
  f.advance(10ms);
  EXPECT_EQ(ran, std::vector<int>{0});
  engine::Event e;
  e.Folders = true;
  // Arms an invalidation that is still waiting when Close() comes, next to the calls due at 1 s
  // and 2 s.
  f.app->events->onEngineEvent(e);
  f.app->Close();
  f.advance(5s);
  EXPECT_EQ(ran, std::vector<int>{0});
  EXPECT_EQ(f.contentInvalidations(), 0);
  // Nothing is armed once shutdown began.
  f.app->events->onEngineEvent(e);
  f.app->after(1ms, [&] { ran.push_back(3); });
  f.advance(1s);
  EXPECT_EQ(ran, std::vector<int>{0});
  // Calls made after Close() are refused at the door, not queued and skipped later.
  EXPECT_EQ(f.app->core()->timerQueue->Pending(), 0u);
}

TEST(Background, CallsPostedForAGoneApplicationNeverRun) {
  // A view that outlives the application (a test's harness, a hosted view)
  // keeps its queue: what the application posted must not run from it.
  Fixture f;
  App& a = f.make();
  f.h.Mount([&a] { a.core()->attach(ui::PostTo(ui::CurrentScope())); });
  bool before = false, after = false;
  // Shows that the attached queue does deliver, so the silence checked below comes from the
  // shutdown.
  a.update([&] { before = true; });
  f.h.Flush();
  EXPECT_TRUE(before);
  // Left in the view's queue without a flush, so it is still pending when the application goes.
  a.update([&] { after = true; });
  std::shared_ptr<Core> core = a.core();  // as a background run holds it
  a.Close();
  // The reference a is dangling from here on; only the shared core may be used.
  f.app.reset();
  f.h.Flush();
  EXPECT_FALSE(after);
  core->update([&] { after = true; });
  f.h.Flush();
  EXPECT_FALSE(after);
}

TEST(Background, ACallbackThatThrowsIsLoggedAndTheRestRuns) {
  EventsFixture f;
  bool later = false;
  // Posted first on purpose: the exception must not reach the flush or take the next callback with
  // it.
  f.app->update([] { throw std::runtime_error("boom"); });
  f.app->update([&] { later = true; });
  f.h.Flush();
  EXPECT_TRUE(later);
  EXPECT_TRUE(f.logged("callback: boom"));
}

TEST(Sections, ReloadAtMostOnceEvery2Seconds) {
  struct Case {
    const char* name;
    bool leave;  // the user leaves the section before the deferred reload
    int reloads;
  } cases[] = {{"stays", false, 2}, {"leaves", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventsFixture f;
    // Each reload of the section reads the attachment list again.
    std::atomic<int> reloads{0};
    f.app->mailQueries.galleryQuery =
        std::make_shared<query::Endpoint<data::Empty, std::vector<store::AttachmentInfo>>>(
            [a = f.app.get()](std::function<void()> fn) { a->update(std::move(fn)); },
            [&](const base::Context&, const data::Empty&) -> base::Result<std::vector<store::AttachmentInfo>> {
              ++reloads;
              return std::vector<store::AttachmentInfo>{};
            });
    f.app->section.Set(Section::Attachments);
    f.app->events->applySidebar(data::Sidebar{});
    EXPECT_TRUE(f.until([&] { return reloads == 1; }));
    f.advance(500ms);
    // At 500 ms, inside the 2 s window of the first reload: both calls merge into one reload due
    // at 2000 ms.
    f.app->events->applySidebar(data::Sidebar{});
    f.app->events->applySidebar(data::Sidebar{});
    f.h.Flush();
    EXPECT_EQ(reloads, 1);
    if (c.leave) f.app->section.Set(Section::Mail);
    // Reaches 1999 ms, the last moment at which the reload must still be held back.
    f.advance(1499ms);
    EXPECT_EQ(reloads, 1);
    f.advance(1ms);
    EXPECT_TRUE(f.until([&] { return reloads == c.reloads; }));
    // For "leaves" the wait above is met at once, so this stretch is what shows that no late
    // reload follows.
    f.advance(5s);
    EXPECT_EQ(reloads, c.reloads);
  }
}

TEST(Background, MutateInvalidatesOnEveryWayOut) {
  EventsFixture f;
  std::atomic<int> done{0};
  auto ok = f.app->mutate([&]() -> base::Status {
    ++done;
    return {};
  });
  auto bad = f.app->mutate([&]() -> base::Status {
    ++done;
    return base::Fail(base::Error("sin conexión"));
  });
  f.app->run("Archivar", ok);
  f.app->run("Mover", bad);
  // One invalidation for the success and one for the failure: a failed mutation may have changed
  // something before it stopped.
  EXPECT_TRUE(f.until([&] { return f.contentInvalidations() == 2; }));
  EXPECT_TRUE(f.logged("Mover: sin conexión"));
  // The successful run gives no notice, so one toast in all is expected, with the run's label
  // before the error text.
  EXPECT_TRUE(f.until([&] { return f.toasts.size() == 1; }));
  EXPECT_EQ(f.toasts[0], "Mover: sin conexión");
}

TEST(Background, RunsInOrderStartOnceTheEarlierOnesEnded) {
  EventsFixture f;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> ran;
  f.app->runInOrder("Marcar", [&]() -> base::Status {
    std::unique_lock l(mu);
    // A later run started beside this one would be seen here first.
    cv.wait_for(l, 200ms, [&] { return !ran.empty(); });
    ran.push_back(1);
    return base::Fail(base::Error("sin conexión"));
  });
  f.app->runInOrder("Marcar como leído", [&]() -> base::Status {
    std::lock_guard l(mu);
    ran.push_back(2);
    cv.notify_all();
    return {};
  });
  ASSERT_TRUE(f.until([&] {
    std::lock_guard l(mu);
    return ran.size() == 2;
  }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2})) << "a failed run still lets the next one go";
  EXPECT_TRUE(f.logged("Marcar: sin conexión"));
  // The lane is idle again: a new run starts a new drain.
  std::atomic<bool> third{false};
  f.app->runInOrder("Destacar", [&]() -> base::Status {
    third = true;
    return {};
  });
  EXPECT_TRUE(f.until([&] { return third.load(); }));
}

}  // namespace
}  // namespace ostrel::app::testing
