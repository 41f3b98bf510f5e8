// Lists whose rows out of view wait for the window's paint: the step after
// the paint, and the staged list's rows, height and changes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>

#include <map>
#include <string>
#include <vector>

#include "ui/list/after_paint.h"
#include "ui/list/staged.h"
#include "ui/testing/harness.h"

namespace ostrel::ui {
namespace {

// Counts the paints of a window.
class Paints : public QObject {
 public:
  explicit Paints(QWidget* w) { w->installEventFilter(this); }
  int count = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::UpdateRequest) ++count;
    return false;
  }
};

// Delivers posted events, Qt's paint request among them, as the event loop
// does, without the harness's timers or its wait for quiet.
void deliverPosted(int rounds) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::sendPostedEvents();
}

TEST(AfterPaint, RunsOnceTheWindowHasPaintedEvenBehindPostedCalls) {
  Harness h;
  h.Mount([] { Box(Style().FullSize()).Key("box"); }, QSize(200, 100));
  Paints paints(&h.Root());
  std::vector<std::string> log;
  Scope scope = Scope::Root();
  scope.Run([&] {
    AfterPaint(h.Find("box"), [&] { log.push_back("painted:" + std::to_string(paints.count)); });
  });
  // A call posted after the request still comes before the paint.
  QMetaObject::invokeMethod(&h.Root(), [&] { log.push_back("posted:" + std::to_string(paints.count)); },
                            Qt::QueuedConnection);
  deliverPosted(4);
  EXPECT_EQ(log, (std::vector<std::string>{"posted:0", "painted:1"}));

  // A disposed scope cancels; a hidden widget, which paints nothing, runs soon.
  log.clear();
  scope.Run([&] { AfterPaint(h.Find("box"), [&] { log.push_back("cancelled"); }); });
  scope.Dispose();
  h.Find("box")->hide();
  AfterPaint(h.Find("box"), [&] { log.push_back("hidden"); });
  h.Flush();
  EXPECT_EQ(log, std::vector<std::string>{"hidden"});
  scope.Dispose();
}

struct Item {
  int id = 0;
  bool operator==(const Item&) const = default;
};

std::vector<Item> items(int n, int from = 1) {
  std::vector<Item> v;
  for (int i = 0; i < n; ++i) v.push_back({from + i});
  return v;
}

// Rows 30 high, each with a line 1 high, in a scrolling column with a
// gap of 4, 300 by 200; which rows were built before the window's first paint.
struct Fixture {
  Harness h;
  Signal<std::vector<Item>> rows{std::vector<Item>{}};
  std::map<int, bool> builtAfterPaint;
  std::unique_ptr<Paints> paints;

  void mount(bool staged) {
    h.Mount(
        [this, staged] {
          Scroll(Style().FullSize(), [this, staged] {
            Column(Style().Column().FullWidth().Gap(4), [this, staged] {
              Text("Cabecera").Key("head");
              auto row = [this](Getter<Item> item, Getter<size_t>) {
                const Item it = Untrack([&] { return item(); });
                builtAfterPaint[it.id] = paints && paints->count > 0;
                Box(Style().FullWidth().Height(30), [item] {
                  Text([item] { return "fila " + std::to_string(item().id); });
                }).Key("row-" + std::to_string(it.id));
                Box(Style().FullWidth().Height(1)).Key("line-" + std::to_string(it.id));
              };
              if (staged) {
                ForShownFirst<Item, int>(rows.Reader(), [](const Item& i) { return i.id; }, row);
              } else {
                For<Item, int>(rows, [](const Item& i) { return i.id; }, row);
              }
            }).Key("rows");
          }).Key("scroll");
        },
        QSize(300, 200));
    paints = std::make_unique<Paints>(&h.Root());
  }
  std::vector<std::string> built() {
    std::vector<std::string> out;
    for (const std::string& k : h.ChildKeys("scroll/rows"))
      if (k.rfind("row-", 0) == 0) out.push_back(k);
    return out;
  }
};

TEST(ForShownFirst, RowsOutOfViewComeAfterThePaintAsTheyWouldAtOnce) {
  Fixture at;
  at.mount(false);
  at.rows.Set(items(60));
  at.h.Flush();
  const std::vector<SeenText> whole = at.h.Texts();
  const float wholeHeight = at.h.Rect("scroll/rows").h;

  Fixture f;
  f.mount(true);
  f.paints->count = 0;
  f.rows.Set(items(60));
  f.h.Root().LayoutNow();
  // The first screen: the rows down to the view's bottom, and the column
  // already as high as all rows.
  const std::vector<std::string> first = f.built();
  ASSERT_GE(first.size(), 5u);
  EXPECT_LT(first.size(), 10u);
  EXPECT_GE(f.h.Rect("scroll/" + first.back()).y + 30, 200.f);
  EXPECT_FLOAT_EQ(f.h.Rect("scroll/rows").h, wholeHeight);
  deliverPosted(4);
  EXPECT_GT(f.paints->count, 0);
  ASSERT_EQ(f.built().size(), 60u);
  for (const auto& [id, after] : f.builtAfterPaint)
    EXPECT_EQ(after, static_cast<size_t>(id) > first.size()) << id;
  f.h.Flush();
  EXPECT_EQ(f.h.Texts(), whole);
  EXPECT_FLOAT_EQ(f.h.Rect("scroll/rows").h, wholeHeight);
  // The wheel reaches the last row.
  f.h.Wheel("scroll", 100);
  const RectF last = f.h.Rect("scroll/row-60"), view = f.h.Rect("scroll");
  EXPECT_LE(last.y + last.h, view.y + view.h);
  EXPECT_GE(last.y, view.y);
}

TEST(ForShownFirst, ANewListBeforeTheRestIsBuiltShowsOnlyItsOwnRows) {
  Fixture f;
  f.mount(true);
  f.rows.Set(items(60));
  f.h.Root().LayoutNow();
  ASSERT_LT(f.built().size(), 60u);
  f.rows.Set(items(30, 100));
  f.h.Flush();
  std::vector<std::string> want;
  for (int id = 100; id < 130; ++id) want.push_back("row-" + std::to_string(id));
  EXPECT_EQ(f.built(), want);

  // A list of no more rows than are built changes at once.
  f.rows.Set(items(30, 101));
  EXPECT_EQ(f.built().size(), 30u);
  EXPECT_TRUE(f.h.Exists("scroll/rows/row-130"));
  f.rows.Set({});
  f.h.Flush();
  EXPECT_TRUE(f.built().empty());
  EXPECT_FALSE(f.h.Exists("scroll/rows/row-100"));
}

}  // namespace
}  // namespace ostrel::ui
