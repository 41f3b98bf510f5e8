// The cost of updating a keyed For of N rows after one row changes. The
// widgets touched stay the one row, and the layout touches only that row's
// branch; what grows with N is one pass over the keys (hash lookups). When a
// key is replaced, the rows after it move, so their parent is laid out again.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <string>
#include <vector>

#include "ui/element.h"
#include "ui/testing/harness.h"
#include "ui/window.h"

namespace {

using namespace ostrel::ui;

struct Item {
  int id;
  std::string text;
  bool operator==(const Item&) const = default;
};

std::vector<Item> makeItems(int n) {
  std::vector<Item> v;
  v.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v.push_back({i, "Asunto número " + std::to_string(i)});
  return v;
}

// mode 0: one row's item changes; mode 1: one key is replaced by a new one.
void run(benchmark::State& state, int mode) {
  EnsureApp();
  const int n = static_cast<int>(state.range(0));
  Signal<std::vector<Item>> items(makeItems(n));
  int built = 0;
  {
    Mount m(
        [&] {
          Scroll(Style().FullSize(), [&] {
            Column(Style().Gap(2), [&] {
              For<Item, int>(
                  items, [](const Item& it) { return it.id; },
                  [&](Getter<Item> item, Getter<size_t>) {
                    ++built;
                    Row(Style().Gap(8).Padding(4, 8), [&] {
                      Text([item] { return std::to_string(item().id); }, Style().Width(60));
                      Text([item] { return item().text; }, Style().Ellipsis().Grow().MinWidth(0));
                    });
                  });
            });
          });
        },
        QSize(600, 400));
    m.Root().LayoutNow();
    const int startBuilt = built;
    int round = 0;
    double setNs = 0, layoutNs = 0;
    for (auto _ : state) {
      const size_t at = static_cast<size_t>(n / 2);
      ++round;
      auto t0 = std::chrono::steady_clock::now();
      items.Update([&](std::vector<Item>& v) {
        if (mode == 0) {
          v[at].text = "Cambiado " + std::to_string(round);
        } else {
          v[at].id = n + round;
        }
      });
      auto t1 = std::chrono::steady_clock::now();
      // What the event loop does next: the queued layout and deferred deletions.
      QCoreApplication::sendPostedEvents();
      m.Root().LayoutNow();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      auto t2 = std::chrono::steady_clock::now();
      setNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
      layoutNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    const double iters = static_cast<double>(state.iterations());
    state.counters["update_us"] = benchmark::Counter(setNs / iters / 1000);
    state.counters["layout_us"] = benchmark::Counter(layoutNs / iters / 1000);
    state.counters["rows_built_per_change"] =
        benchmark::Counter(static_cast<double>(built - startBuilt) / static_cast<double>(state.iterations()));
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_ForOneRowChanged(benchmark::State& state) { run(state, 0); }
void BM_ForOneKeyReplaced(benchmark::State& state) { run(state, 1); }

BENCHMARK(BM_ForOneRowChanged)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForOneKeyReplaced)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
