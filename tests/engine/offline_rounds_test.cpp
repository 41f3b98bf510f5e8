// How the offline saver groups what it stores against a private Dovecot: a
// steady flow in a few large rounds, what comes alone at once.
#include <gtest/gtest.h>

#include <numeric>

#include "engine/actions_fixture.h"
#include "engine/offline.h"

namespace ostrel::engine {
namespace {

using testing::OnServer;

// The conversations each saver round reported from event from on (one event
// a round; every message here is a conversation of its own).
std::vector<size_t> roundsSince(OnServer& o, size_t from) {
  std::lock_guard lock(o.f->mu);
  std::vector<size_t> out;
  for (size_t i = from; i < o.f->events.size(); ++i) {
    if (!o.f->events[i].Bodies.empty()) out.push_back(o.f->events[i].Bodies.size());
  }
  return out;
}

size_t fetched(OnServer& o) {
  size_t n = 0;
  for (const auto& m : o.stored("INBOX")) n += m.BodyFetched;
  return n;
}

TEST(OfflineRounds, ASteadyFlowGoesInRoundsOfHalfTheHoldAndALoneBodyAtOnce) {
  // The engine's clock stands still: a saver that waited for its time bound
  // instead of storing what no further fetch adds to would never store.
  struct Case {
    const char* name;
    int messages;
    size_t fewest, most;  // rounds
  } cases[] = {
      {"a lone body", 1, 1, 1},
      {"less than a round", 250, 1, 1},
      // The hold is 600: a round of at least 300 is stored while the next
      // one comes; a busy machine's saver gathers more before it stores.
      {"more than the hold", 700, 2, 3},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    OnServer o("", {}, [](Timings& t) {
      auto before = t.OnWorker;
      t.OnWorker = [before](Worker& w) {
        if (before) before(w);
        // Everything comes through the offline steps, none as recent mail.
        w.bodyStep = [](Conn&) { return base::Result<bool>(false); };
      };
    });
    o.seed("INBOX", k.messages);
    o.start();
    size_t mark = o.f->eventCount();
    ASSERT_TRUE(o.f->st->SetSetting("offline", "all"));
    Engine::signal(o.f->worker(o.id)->kick);
    until([&] { return fetched(o) == static_cast<size_t>(k.messages); });
    auto got = roundsSince(o, mark);
    ASSERT_GE(got.size(), k.fewest) << ::testing::PrintToString(got);
    ASSERT_LE(got.size(), k.most) << ::testing::PrintToString(got);
    EXPECT_EQ(std::accumulate(got.begin(), got.end(), size_t{0}), static_cast<size_t>(k.messages));
    for (size_t i = 0; i + 1 < got.size(); ++i) EXPECT_GE(got[i], 300u) << ::testing::PrintToString(got);
    for (size_t n : got) EXPECT_LE(n, 600u) << ::testing::PrintToString(got);
  }
}

}  // namespace
}  // namespace ostrel::engine
