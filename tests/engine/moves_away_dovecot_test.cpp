// Moves and deletes made while the account cannot reach its server: they
// stay done in the store and reach the server when it comes back; an undo
// works before and after.
#include <gtest/gtest.h>

#include <functional>

#include "engine/actions_fixture.h"
#include "engine/undo.h"

namespace ostrel::engine {
namespace {

using testing::OnServer;

// Cuts the account off and waits until its worker has given up connecting.
void goAway(OnServer& o) {
  o.relay->down();
  o.f->waitState(o.id, StateError);
}

// Lets the server back and has the worker connect again at once.
void comeBack(OnServer& o) {
  o.relay->back();
  o.f->e->SyncNow(o.id);
}

// Waits until n jobs wait on the worker for the connection.
void waitDeferred(OnServer& o, size_t n) {
  auto w = o.f->worker(o.id);
  until([&] { return w->deferred() >= n; });
}

size_t nonProvisional(const std::vector<store::Message>& rows) {
  size_t n = 0;
  for (const auto& m : rows) n += !store::HasProvisionalUID(m);
  return n;
}

TEST(AwayMoves, AMoveStaysDoneAndReachesTheServerWhenItComesBack) {
  struct Case {
    std::string what;
    std::vector<std::string> folders;
    std::string dst;
    std::function<base::Result<std::shared_ptr<Undo>>(OnServer&, const std::vector<int64_t>&)> act;
  };
  const std::vector<Case> cases = {
      {"archive", {"Archive"}, "Archive",
       [](OnServer& o, const std::vector<int64_t>& ids) { return o.f->e->MoveToRole(ids, "archive"); }},
      {"delete to the trash", {"Trash"}, "Trash",
       [](OnServer& o, const std::vector<int64_t>& ids) { return o.f->e->Delete(ids); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OnServer o("", c.folders);
    ASSERT_TRUE(o.f);
    o.seed("INBOX", 2);
    o.start();
    auto ids = o.idsIn("INBOX");
    goAway(o);
    auto u = c.act(o, ids);
    ASSERT_TRUE(u) << u.error().Text();
    ASSERT_EQ((*u)->moves.size(), 1u);
    waitDeferred(o, 1);
    // Not put back while the server is away, and no error for it.
    EXPECT_FALSE((*u)->moves[0]->done.IsSet());
    EXPECT_TRUE(o.idsIn("INBOX").empty());
    EXPECT_EQ(o.idsIn(c.dst).size(), 2u);
    EXPECT_TRUE(o.f->e->Errors().empty());

    comeBack(o);
    (*u)->moves[0]->done.Wait();
    EXPECT_FALSE((*u)->moves[0]->failed);
    o.f->waitState(o.id, StateIdle);
    EXPECT_EQ(o.onServer("INBOX").size(), 0u);
    EXPECT_EQ(o.onServer(c.dst).size(), 2u);
    EXPECT_TRUE(o.idsIn("INBOX").empty());
    EXPECT_EQ(nonProvisional(o.stored(c.dst)), 2u);

    // The undo after the server came back takes them back there.
    (*u)->Run();
    o.waitUndo();
    EXPECT_EQ(o.onServer("INBOX").size(), 2u);
    EXPECT_EQ(o.onServer(c.dst).size(), 0u);
    EXPECT_EQ(o.idsIn("INBOX").size(), 2u);
    EXPECT_TRUE(o.f->e->Errors().empty());
  }
}

TEST(AwayMoves, AnUndoBeforeTheServerComesBackPutsBackAtOnceAndSendsNothing) {
  OnServer o("", {"Archive"});
  ASSERT_TRUE(o.f);
  o.seed("INBOX", 2);
  o.start();
  auto ids = o.idsIn("INBOX");
  goAway(o);
  auto u = o.f->e->MoveToRole(ids, "archive");
  ASSERT_TRUE(u) << u.error().Text();
  waitDeferred(o, 1);
  (*u)->Run();
  o.waitUndo();
  EXPECT_EQ(o.idsIn("INBOX").size(), 2u);
  EXPECT_TRUE(o.idsIn("Archive").empty());

  size_t mark = o.relay->mark();
  comeBack(o);
  o.f->waitState(o.id, StateIdle);
  o.idle();
  EXPECT_TRUE(o.relay->since(mark, "UID MOVE").empty());
  EXPECT_EQ(o.onServer("INBOX").size(), 2u);
  EXPECT_EQ(o.idsIn("INBOX").size(), 2u);
  EXPECT_TRUE(o.f->e->Errors().empty());
}

TEST(AwayMoves, ADeleteForGoodIsNotBroughtBackByTheNextSync) {
  OnServer o("", {"Trash"});
  ASSERT_TRUE(o.f);
  o.seed("Trash", 2);
  o.start();
  auto ids = o.idsIn("Trash");
  ASSERT_EQ(ids.size(), 2u);
  goAway(o);
  auto u = o.f->e->Delete(ids);
  ASSERT_TRUE(u) << u.error().Text();
  EXPECT_TRUE(o.idsIn("Trash").empty());
  waitDeferred(o, 1);

  comeBack(o);
  until([&] { return o.onServer("Trash").empty(); });
  o.f->waitState(o.id, StateIdle);
  o.idle();
  EXPECT_TRUE(o.idsIn("Trash").empty());
  EXPECT_TRUE(o.f->e->Errors().empty());
}

}  // namespace
}  // namespace ostrel::engine
