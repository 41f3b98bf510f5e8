/*
 * Builds small graphs of signals, memos and effects, writes to the signals and compares how often,
 * and in what order, things ran. Most tests create effects inside Run on a root Scope, which then
 * owns them, and Dispose it at the end while the locals captured by reference still exist. An
 * effect runs once on creation, so counts usually include that run. Outside a Batch its reruns are
 * over when Set returns, which is why results can be checked on the next line.
 */
#include "ui/core/reactive.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::ui {
namespace {

TEST(Signal, EqualWritesNotifyNobody) {
  struct Case {
    const char* name;
    Equal<int> equal;
    std::vector<int> writes;
    int runs;  // effect runs after the first
  };
  // With the default, the writes 1, 1, 2, 2, 1 onto 0 change the value three times. By parity only
  // 3 and 6 differ from what went before. A null comparison lets every write through.
  const Case cases[] = {
      {"default equality", detail::defaultEqual<int>(), {1, 1, 2, 2, 1}, 3},
      {"custom equality by parity", [](const int& a, const int& b) { return a % 2 == b % 2; }, {2, 4, 3, 5, 6}, 2},
      {"never equal", nullptr, {0, 0, 0}, 3},
  };
  for (const Case& c : cases) {
    Scope s = Scope::Root();
    Signal<int> v(0, c.equal);
    // Starts at -1 so that the run on creation brings it to 0 and only reruns are counted.
    int runs = -1;
    s.Run([&] {
      Effect([&] {
        v.Get();
        ++runs;
      });
    });
    for (int w : c.writes) v.Set(w);
    EXPECT_EQ(runs, c.runs) << c.name;
    s.Dispose();
  }
}

TEST(Memo, GlitchFreeDiamond) {
  // a -> b, a -> c, (b, c) -> d: d and its effect must never see b and c
  // from different writes, and must run once per write.
  Scope s = Scope::Root();
  Signal<int> a(1);
  std::vector<std::string> seen;
  int dRuns = 0;
  s.Run([&] {
    Memo<int> b([&] { return a.Get() * 2; });
    Memo<int> c([&] { return a.Get() + 10; });
    // Copies b and c, since they are locals of the Run lambda and are gone when d runs again. The
    // same holds for d in the effect below.
    Memo<std::string> d([&, b, c] {
      ++dRuns;
      return std::to_string(b.Get()) + "/" + std::to_string(c.Get());
    });
    Effect([&, d] { seen.push_back(d.Get()); });
  });
  a.Set(2);
  a.Set(3);
  // One entry per value of a. A glitch would add a mixed one such as "4/11", from the new b and
  // the old c.
  EXPECT_EQ(seen, (std::vector<std::string>{"2/11", "4/12", "6/13"}));
  EXPECT_EQ(dRuns, 3);
  s.Dispose();
}

// The memo reruns for 5 and for 7, but its result stays true, so the effect is not woken until -1
// turns it false.
TEST(Memo, EqualResultStopsPropagation) {
  Scope s = Scope::Root();
  Signal<int> n(1);
  int memoRuns = 0, effectRuns = 0;
  s.Run([&] {
    Memo<bool> positive([&] {
      ++memoRuns;
      return n.Get() > 0;
    });
    Effect([&, positive] {
      positive.Get();
      ++effectRuns;
    });
  });
  n.Set(5);
  n.Set(7);
  EXPECT_EQ(memoRuns, 3);
  EXPECT_EQ(effectRuns, 1);
  n.Set(-1);
  EXPECT_EQ(effectRuns, 2);
  s.Dispose();
}

// The comparison sees only the length, so other contents of equal length never reach the effect,
// while going from three elements to one does.
TEST(Memo, CustomEqualityOnLists) {
  Scope s = Scope::Root();
  Signal<std::vector<int>> items(std::vector<int>{3, 1, 2});
  int runs = 0;
  s.Run([&] {
    Memo<std::vector<int>> sorted(
        [&] {
          // A copy, so sorting leaves the signal's own list untouched.
          auto v = items.Get();
          std::sort(v.begin(), v.end());
          return v;
        },
        [](const std::vector<int>& x, const std::vector<int>& y) { return x.size() == y.size(); });
    Effect([&, sorted] {
      sorted.Get();
      ++runs;
    });
  });
  items.Set({9, 8, 7});  // same length: equal for this memo
  EXPECT_EQ(runs, 1);
  items.Set({1});
  EXPECT_EQ(runs, 2);
  s.Dispose();
}

TEST(Effect, DependenciesFollowTheLastRun) {
  Scope s = Scope::Root();
  Signal<bool> useA(true);
  Signal<int> a(0), b(0);
  int runs = 0;
  s.Run([&] {
    Effect([&] {
      ++runs;
      // Only the branch taken is read, and each run replaces the earlier dependencies, so
      // switching useA swaps a for b.
      if (useA.Get()) a.Get(); else b.Get();
    });
  });
  b.Set(1);
  EXPECT_EQ(runs, 1);
  useA.Set(false);
  EXPECT_EQ(runs, 2);
  a.Set(1);  // no longer read
  EXPECT_EQ(runs, 2);
  b.Set(2);
  EXPECT_EQ(runs, 3);
  s.Dispose();
  b.Set(3);
  EXPECT_EQ(runs, 3);
}

TEST(Effect, InnerEffectsAndCleanupsGoBeforeEachRerun) {
  Scope s = Scope::Root();
  Signal<int> outer(0), inner(0);
  std::vector<std::string> log;
  s.Run([&] {
    Effect([&] {
      // Copied into the lambdas below so that each log line names the run that created it, even
      // after outer has changed.
      int o = outer.Get();
      OnCleanup([&log, o] { log.push_back("cleanup " + std::to_string(o)); });
      Effect([&log, &inner, o] { log.push_back("inner " + std::to_string(o) + ":" + std::to_string(inner.Get())); });
    });
  });
  inner.Set(1);
  outer.Set(1);
  inner.Set(2);  // only the inner effect of the second run exists now
  s.Dispose();
  // Writing outer first runs the old cleanup and drops the old inner effect, and only then does
  // the body create a new one. Otherwise inner.Set(2) would also log "inner 0:2".
  EXPECT_EQ(log, (std::vector<std::string>{"inner 0:0", "inner 0:1", "cleanup 0", "inner 1:1", "inner 1:2",
                                           "cleanup 1"}));
}

TEST(Effect, AFailingEffectDoesNotStopTheOthers) {
  Scope s = Scope::Root();
  Signal<int> v(0);
  std::vector<int> seen;
  s.Run([&] {
    Effect([&] {
      // Throws only for the value 1. The exception must not leave Set, or the test would end
      // there.
      if (v.Get() == 1) throw std::runtime_error("boom");
    });
    Effect([&] { seen.push_back(v.Get()); });
  });
  v.Set(1);
  v.Set(2);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  s.Dispose();
}

TEST(Scope, NestedOwnersDisposedOnceChildrenFirst) {
  std::vector<std::string> log;
  Scope root = Scope::Root();
  Scope child, grandchild;
  root.Run([&] {
    OnCleanup([&] { log.push_back("root"); });
    child = Scope::Create();
    child.Run([&] {
      OnCleanup([&] { log.push_back("child"); });
      grandchild = Scope::Create();
      grandchild.Run([&] { OnCleanup([&] { log.push_back("grandchild"); }); });
      OnCleanup([&] { log.push_back("child 2"); });
    });
  });
  grandchild.Dispose();
  grandchild.Dispose();
  root.Dispose();
  child.Dispose();
  root.Dispose();
  // A second Dispose does nothing, so each entry appears once. Disposing root takes child along
  // before root's own cleanup, and cleanups of one scope run last registered first, hence "child
  // 2" before "child".
  EXPECT_EQ(log, (std::vector<std::string>{"grandchild", "child 2", "child", "root"}));
  EXPECT_FALSE(child.Alive());
}

TEST(Batch, EffectsRunOnceAfterTheBatch) {
  Scope s = Scope::Root();
  Signal<int> a(0), b(0);
  std::vector<int> sums;
  s.Run([&] { Effect([&] { sums.push_back(a.Get() + b.Get()); }); });
  // Three writes lead to a single rerun that sees the final values, 3 + 2 = 5.
  Batch([&] {
    a.Set(1);
    b.Set(2);
    a.Set(3);
  });
  EXPECT_EQ(sums, (std::vector<int>{0, 5}));
  s.Dispose();
}

TEST(Untrack, ReadsAreNotDependencies) {
  Scope s = Scope::Root();
  Signal<int> a(0), b(0);
  int runs = 0;
  s.Run([&] {
    Effect([&] {
      a.Get();
      Untrack([&] { return b.Get(); });
      ++runs;
    });
  });
  b.Set(1);
  EXPECT_EQ(runs, 1);
  a.Set(1);
  EXPECT_EQ(runs, 2);
  s.Dispose();
}

// The handler gets 1 / 10 = 0 at once. Writing 5 gives 0 again and is not passed on; 25 gives 2.
TEST(Watch, RunsAtOnceAndOnlyOnSourceChanges) {
  Scope s = Scope::Root();
  Signal<int> src(1), other(0);
  std::vector<int> got;
  s.Run([&] {
    Watch<int>([&] { return src.Get() / 10; },
               [&](const int& v) {
                 other.Get();  // untracked inside the handler
                 got.push_back(v);
               });
  });
  src.Set(5);   // same source result
  other.Set(1); // not a source
  src.Set(25);
  EXPECT_EQ(got, (std::vector<int>{0, 2}));
  s.Dispose();
}

TEST(SignalSet, MembershipIsTrackedPerKey) {
  Scope s = Scope::Root();
  SignalSet<int> sel;
  int runs1 = 0, runs2 = 0, sizeRuns = 0;
  s.Run([&] {
    Effect([&] {
      sel.Has(1);
      ++runs1;
    });
    Effect([&] {
      sel.Has(2);
      ++runs2;
    });
    Effect([&] {
      sel.Size();
      ++sizeRuns;
    });
  });
  sel.Add(1);
  sel.Add(1);
  // Key 1 stays a member, so its effect does not rerun, but the size grows from one to two.
  sel.Assign({1, 3});
  sel.Toggle(2);
  sel.Clear();
  EXPECT_EQ(runs1, 3);     // first run, added, cleared
  EXPECT_EQ(runs2, 3);     // first run, toggled on, cleared
  EXPECT_EQ(sizeRuns, 5);  // first run and every real change
  EXPECT_TRUE(sel.Items().empty());
  s.Dispose();
}

TEST(Context, FoundFromOwnersBelow) {
  // The address serves as the key, not the value, and being static keeps that address fixed.
  static const char key = 0;
  Scope s = Scope::Root();
  std::shared_ptr<int> found;
  s.Run([&] {
    ProvideContext(&key, std::make_shared<int>(7));
    Effect([&] { found = FindContext<int>(&key); });
  });
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, 7);
  // Outside Run there is no current owner to search from, so nothing is found although the scope
  // is still alive.
  EXPECT_FALSE(FindContext<int>(&key));
  s.Dispose();
}

TEST(Prop, ValueOrGetter) {
  Signal<std::string> t("a");
  Prop<std::string> fixed("x");
  // The captured copy shares its state with t, so the later write to t shows through the getter.
  Prop<std::string> live([t] { return t.Get(); });
  EXPECT_EQ(fixed.Get(), "x");
  EXPECT_FALSE(fixed.Reactive());
  t.Set("b");
  EXPECT_EQ(live.Get(), "b");
  EXPECT_TRUE(live.Reactive());
}

}  // namespace
}  // namespace ostrel::ui
