// Scrolling through 100,000 rows of a virtual list (and cells of a virtual
// grid) with the wheel. A frame is one wheel step: the scroll, the rows that
// come and go, their layout, and what the event loop runs next (queued
// layouts, deferred deletions). The widgets alive stay bounded by the view.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ui/list/grid.h"
#include "ui/list/list.h"
#include "ui/testing/harness.h"
#include "ui/window.h"

namespace {

using namespace ostrel::ui;

struct Item {
  int id;
  std::string name;
  std::string subject;
  bool header;
  bool operator==(const Item&) const = default;
};

std::vector<Item> makeItems(int n) {
  std::vector<Item> v;
  v.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // A date header every 40 rows, as the message list has.
    bool header = i % 40 == 0;
    v.push_back({i + 1, header ? "Semana " + std::to_string(i / 40) : "Remitente " + std::to_string(i),
                 "Asunto número " + std::to_string(i), header});
  }
  return v;
}

void wheel(QWidget* w, int pixels) {
  QPointF at(10, 10);
  QWheelEvent ev(at, w->mapToGlobal(at), QPoint(0, -pixels), QPoint(0, -pixels * 2), Qt::NoButton,
                 Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &ev);
}

// grid false: message-like rows of two lines; true: 210 × 160 cells.
void run(benchmark::State& state, bool grid) {
  EnsureApp();
  const int n = static_cast<int>(state.range(0));
  Signal<std::vector<Item>> items(makeItems(n));
  SignalSet<int> selection;
  int built = 0;
  VirtualListElement<Item, int>* view = nullptr;
  auto key = [](const Item& it) { return it.id; };
  auto row = [&](const ListRow<int>& r, Getter<Item> item) {
    ++built;
    if (item().header) {
      Text([item] { return item().name; }, Style().Bold().Padding(14, 10, 6, 10));
      return;
    }
    Column(Style().Gap(2).Padding(9, 10).Radius(8), [&] {
      Text([item] { return item().name; }, Style().Ellipsis().MinWidth(0));
      Text([item] { return item().subject; }, Style().Ellipsis().MinWidth(0).FontSize(13));
    }).StyleIf(r.SelectedReader(), Style().Background(Color(Role::Accent)));
  };
  {
    Mount m(
        [&] {
          ListOptions<Item, int> opts;
          opts.selection = selection;
          if (grid) {
            view = &VirtualGrid<Item, int>(items, key, SizeF{210, 160}, row, opts);
          } else {
            opts.header = [](const Item& it) { return it.header; };
            view = &VirtualList<Item, int>(items, key, row, opts);
          }
          view->Style(Style().FullSize());
        },
        QSize(900, 700));
    m.Root().LayoutNow();
    QCoreApplication::sendPostedEvents();
    const int startBuilt = built;
    size_t maxAlive = 0;
    double frameNs = 0, worstNs = 0;
    int64_t frames = 0;
    const int step = 400;  // a fast flick of the wheel
    for (auto _ : state) {
      auto t0 = std::chrono::steady_clock::now();
      int before = view->ScrollY();
      wheel(view, step);
      if (view->ScrollY() == before) view->SetScrollY(0);  // at the end: start over
      QCoreApplication::sendPostedEvents();
      m.Root().LayoutNow();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      auto t1 = std::chrono::steady_clock::now();
      double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
      frameNs += ns;
      worstNs = std::max(worstNs, ns);
      ++frames;
      maxAlive = std::max(maxAlive, view->MountedCount());
    }
    state.counters["frame_us"] = benchmark::Counter(frameNs / static_cast<double>(frames) / 1000);
    state.counters["worst_frame_us"] = benchmark::Counter(worstNs / 1000);
    state.counters["rows_alive_max"] = benchmark::Counter(static_cast<double>(maxAlive));
    state.counters["rows_built_per_frame"] =
        benchmark::Counter(static_cast<double>(built - startBuilt) / static_cast<double>(frames));
    state.counters["rows"] = benchmark::Counter(static_cast<double>(n));
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The cost of a reload of every row (new mail at the top): one pass over
// the rows, the rows in view kept by key.
void BM_VirtualListReload(benchmark::State& state) {
  EnsureApp();
  const int n = static_cast<int>(state.range(0));
  Signal<std::vector<Item>> items(makeItems(n));
  VirtualListElement<Item, int>* view = nullptr;
  {
    Mount m(
        [&] {
          view = &VirtualList<Item, int>(
              items, [](const Item& it) { return it.id; },
              [](const ListRow<int>&, Getter<Item> item) { Text([item] { return item().subject; }); });
          view->Style(Style().FullSize());
        },
        QSize(900, 700));
    m.Root().LayoutNow();
    view->SetScrollY(100000);
    int next = n + 1;
    for (auto _ : state) {
      items.Update([&](std::vector<Item>& v) { v.insert(v.begin(), Item{next++, "Nuevo", "Nuevo", false}); });
      QCoreApplication::sendPostedEvents();
      m.Root().LayoutNow();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["rows_alive"] = benchmark::Counter(static_cast<double>(view->MountedCount()));
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_VirtualListScroll(benchmark::State& state) { run(state, false); }
void BM_VirtualGridScroll(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_VirtualListScroll)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VirtualGridScroll)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VirtualListReload)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
