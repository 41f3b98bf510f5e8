// The message list with 10,000 conversation rows (tags, sender and account
// avatars, search excerpts) and a date header every 40 rows: the time to
// mount it, a frame while the wheel scrolls it from top to bottom, the row
// widgets alive, and the cost of one changed row (in 1,000 and 10,000 rows,
// to show it follows the change, not the list).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/accounts/views/avatar.h"
#include "app/mail/views/mail_views.h"
#include "ui/testing/harness.h"
#include "ui/window.h"

namespace {

using namespace ostrel;
using render::Mail;

// One type serves both kinds of row, told apart by header alone. The defaulted comparison takes in
// the whole thread, so flipping Unread is enough to make two versions of a row unequal.
struct Row {
  // Negative for date headers, positive for conversations, so the two never share a key.
  int64_t key = 0;
  std::string header;  // not empty: a date header
  model::ListThread thread;
  std::vector<model::MatchSpan> spans;
  bool operator==(const Row&) const = default;
};

std::vector<Row> makeRows(int n) {
  std::vector<Row> v;
  // Room for the most headers there can be: for n = 10000 it reserves 10251 and 10250 are used,
  // 250 of them headers.
  v.reserve(static_cast<size_t>(n + n / 40 + 1));
  for (int i = 0; i < n; ++i) {
    if (i % 40 == 0) v.push_back({-(i + 1), "Semana " + std::to_string(i / 40), {}, {}});
    Row r;
    r.key = i + 1;
    r.thread.ID = i + 1;
    r.thread.AccountID = i % 3 + 1;
    r.thread.Count = i % 4 + 1;
    // The fields vary with different periods (3, 5, 7), so rows show mixed combinations of marks.
    // The minutes stay within 10 to 59 and so always have two digits.
    r.thread.Message = {.Name = "Remitente " + std::to_string(i),
                        .AvatarName = "Remitente " + std::to_string(i),
                        .AvatarAddress = "r" + std::to_string(i) + "@example.org",
                        .Subject = "Asunto número " + std::to_string(i) + " sobre el presupuesto",
                        .Preview = "Texto de vista previa del mensaje " + std::to_string(i),
                        .Time = "10:" + std::to_string(10 + i % 50),
                        .Unread = i % 3 == 0,
                        .Flagged = i % 7 == 0,
                        .Attachments = i % 5 == 0};
    r.thread.Tags = {{"Trabajo", "#2f855a"}, {"Urgente", "#c53030"}};
    r.spans = {{"…el ", false}, {"presupuesto", true}, {" de " + std::to_string(i), false}};
    v.push_back(std::move(r));
  }
  return v;
}

Mail icons() {
  Mail m;
  // One inline drawing stands in for the four icons, so the benchmark needs no icon files.
  const ui::Svg dot = ui::Svg::FromData(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="6"/></svg>)");
  for (ui::Svg* s : {&m.ChevronD, &m.ChevronR, &m.Star, &m.Clip}) *s = dot;
  return m;
}

struct Fixture {
  Mail m = icons();
  ui::Signal<std::vector<Row>> rows;
  ui::SignalSet<int64_t> selection;
  // Set by build() and read only while the Mount that ran it is alive.
  ui::VirtualListElement<Row, int64_t>* view = nullptr;
  // Runs of the row builder since the fixture was made; the benchmarks take differences of it.
  int built = 0;
  explicit Fixture(int n) : rows(makeRows(n)) {}

  void build() {
    render::ListActions a{
        .SenderAvatar =
            [](const std::string& name, const std::string&) {
              render::Avatar(
                  [name] { return render::AvatarLook{.Initials = name.substr(0, 2), .Color = ui::Hex("#3b82f6")}; },
                  32);
            },
        .AccountAvatar =
            [](int64_t id) {
              render::Avatar(
                  [id] { return render::AvatarLook{.Initials = std::to_string(id), .Color = ui::Hex("#0f766e")}; }, 14);
            },
        .ThreadMenu = [](ui::Menu&, int64_t) {},
        .ToggleThread = [](int64_t) {}};
    view = &render::MailList<Row, int64_t>(
        rows, [](const Row& r) { return r.key; },
        [this, a](const ui::ListRow<int64_t>& lr, ui::Getter<Row> item) {
          ui::Getter<bool> selected = lr.SelectedReader();
          ui::Dynamic<Row>(item, [this, a, selected](const Row& r) {
            // Counted inside the Dynamic body, so it rises both when a row comes into being and
            // when a changed item has its content built again. Date headers count as well.
            ++built;
            if (!r.header.empty()) {
              m.GroupHeader(r.header, 40, false, {});
            } else {
              m.ThreadRow(r.thread, r.spans, selected, false, a);
            }
          });
        },
        [](const Row& r) { return !r.header.empty(); }, {.Selection = selection});
    view->Style(ui::Style().FullSize());
  }
};

// Does by hand what a running event loop would: delivers queued work, lays out, then frees widgets
// given to deleteLater. Those deletions need their own call by type, because with no event loop
// running Qt leaves them out of a plain sendPostedEvents.
void settle(ui::Mount& m) {
  QCoreApplication::sendPostedEvents();
  m.Root().LayoutNow();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A negative vertical delta scrolls towards the end: 400 pixels are sent as a pixel delta of -400
// and an angle delta of -800. sendEvent delivers at once and doesn't take ownership, so the event
// can live on the stack.
void wheel(QWidget* w, int pixels) {
  QPointF at(10, 10);
  QWheelEvent ev(at, w->mapToGlobal(at), QPoint(0, -pixels), QPoint(0, -pixels * 2), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &ev);
}

void BM_MailListMount(benchmark::State& state) {
  ui::EnsureApp();
  const int n = static_cast<int>(state.range(0));
  size_t alive = 0;
  for (auto _ : state) {
    Fixture f(n);
    {
      // The inner block ends the Mount before the fixture, whose signals its rows read. The time
      // covers making the rows, mounting and tearing down.
      ui::Mount m([&] { f.build(); }, QSize(420, 800));
      settle(m);
      alive = f.view->MountedCount();
    }
    // Deletions queued by the teardown are done while the fixture still exists, and aren't left
    // for the next iteration to pay for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  state.counters["rows_alive"] = benchmark::Counter(static_cast<double>(alive));
}

// Each iteration is one sweep of the wheel from the top to the end.
void BM_MailListScroll(benchmark::State& state) {
  ui::EnsureApp();
  Fixture f(static_cast<int>(state.range(0)));
  {
    ui::Mount m([&] { f.build(); }, QSize(420, 800));
    settle(m);
    // Taken after the first settle, so the rows built by mounting aren't charged to the scrolling.
    const int startBuilt = f.built;
    size_t maxAlive = 0;
    double totalNs = 0, worstNs = 0;
    int64_t frames = 0;
    for (auto _ : state) {
      f.view->SetScrollY(0);
      settle(m);
      for (;;) {
        auto t0 = std::chrono::steady_clock::now();
        // The end is found by a wheel step that leaves the position as it was. That last step is
        // dropped from the times and the frame count.
        const int before = f.view->ScrollY();
        wheel(f.view, 400);  // a quick flick: four notches
        settle(m);
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        if (f.view->ScrollY() == before) break;  // the end
        totalNs += ns;
        worstNs = std::max(worstNs, ns);
        ++frames;
        maxAlive = std::max(maxAlive, f.view->MountedCount());
      }
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames));
    // Nanoseconds to microseconds per frame: 3,000,000 ns over 2 frames gives 1500. At least one
    // step must have moved the list, since frames is the divisor.
    state.counters["frame_us"] = benchmark::Counter(totalNs / static_cast<double>(frames) / 1000);
    state.counters["worst_frame_us"] = benchmark::Counter(worstNs / 1000);
    state.counters["rows_alive_max"] = benchmark::Counter(static_cast<double>(maxAlive));
    state.counters["rows_built_per_frame"] =
        benchmark::Counter(static_cast<double>(f.built - startBuilt) / static_cast<double>(frames));
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// One conversation in view turns read and back: the list passes over its
// keys, and only that row is built again.
void BM_MailListChangeOneRow(benchmark::State& state) {
  ui::EnsureApp();
  Fixture f(static_cast<int>(state.range(0)));
  {
    ui::Mount m([&] { f.build(); }, QSize(420, 800));
    settle(m);
    const int startBuilt = f.built;
    int64_t changes = 0;
    for (auto _ : state) {
      // Index 0 is a date header, so index 3 is the third conversation, near the top and thus in
      // view. It starts as read (2 % 3 is not 0), and each iteration flips it.
      f.rows.Update([](std::vector<Row>& v) { v[3].thread.Message.Unread = !v[3].thread.Message.Unread; });
      settle(m);
      ++changes;
    }
    // A value of 1 means that each change built just the changed row again.
    state.counters["rows_built_per_change"] =
        benchmark::Counter(static_cast<double>(f.built - startBuilt) / static_cast<double>(changes));
    state.counters["rows_alive"] = benchmark::Counter(static_cast<double>(f.view->MountedCount()));
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

BENCHMARK(BM_MailListMount)->Arg(10000)->Unit(benchmark::kMillisecond);
// A single iteration is one full sweep. With more, the rows built by each jump back to the top
// would be counted in rows_built_per_frame, though the jump is no frame.
BENCHMARK(BM_MailListScroll)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MailListChangeOneRow)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
