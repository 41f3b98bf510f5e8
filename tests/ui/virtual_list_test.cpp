// The virtual list: only rows near the view exist, selection and keyboard
// rules, header rows, near-end reports, and rows that keep their key, widget
// and place when rows are inserted above the view.
#include <gtest/gtest.h>

#include <QApplication>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ui/controls/access.h"
#include "ui/list/list.h"
#include "ui/testing/harness.h"

namespace ostrel::ui {
namespace {

struct Item {
  int id = 0;
  std::string text;
  bool header = false;
  bool tall = false;
  bool operator==(const Item&) const = default;
};

std::vector<Item> makeItems(int n, int from = 1) {
  std::vector<Item> v;
  for (int i = 0; i < n; ++i) v.push_back({from + i, "fila " + std::to_string(from + i)});
  return v;
}

std::string rowKey(int id) { return "row-" + std::to_string(id); }

// A row 20 high (40 when tall), keyed "row-<id>", counting builds.
struct Fixture {
  Harness h;
  Signal<std::vector<Item>> items;
  SignalSet<int> selection;
  Signal<int> lead{0};
  int builds = 0;
  std::vector<std::string> log;
  VirtualListElement<Item, int>* list = nullptr;

  void mount(std::vector<Item> v, ListOptions<Item, int> opts = {}, QSize size = QSize(300, 200)) {
    items.Set(std::move(v));
    if (!opts.selection && !opts.single) opts.selection = selection;
    if (!opts.lead) opts.lead = lead;
    opts.header = [](const Item& it) { return it.header; };
    h.Mount(
        [&, opts] {
          Column(Style().FullSize(), [&, opts] {
            list = &VirtualList<Item, int>(
                items, [](const Item& it) { return it.id; },
                [this](const ListRow<int>& row, Getter<Item> item) {
                  ++builds;
                  row.Host().Key(rowKey(row.Key()));
                  Text([item] { return item().text; }, Style().Lines(1)).StyleFrom([item] {
                    return Style().Height(Length(item().tall ? 40 : 20));
                  });
                },
                opts);
            list->Style(Style().Grow().MinHeight(0)).Key("list");
          });
        },
        size);
  }
  void click(int id, uint8_t mods = 0) { h.Click(rowKey(id), mods); }
  void key(uint16_t k, uint8_t mods = 0) { h.Press("list", mods, k); }
  void wheel(int notches) { h.Wheel("list", notches); }
  std::set<int> selected() { return selection.Items(); }
};

TEST(VirtualList, OnlyRowsNearTheViewExistAndScrollingReusesThem) {
  Fixture f;
  f.mount(makeItems(10000));
  // 200 px of 20-px rows: 10 in view, 4 more below.
  EXPECT_EQ(f.list->MountedCount(), 14u);
  EXPECT_TRUE(f.h.Exists(rowKey(1)));
  EXPECT_FALSE(f.h.Exists(rowKey(20)));
  EXPECT_EQ(f.list->VisibleKeys()(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(f.h.Rect(rowKey(3)).y, 40);

  // A jump to the middle: rows there exist, the first ones are gone.
  f.list->SetScrollY(100000);
  f.h.Flush();
  EXPECT_FALSE(f.h.Exists(rowKey(1)));
  EXPECT_TRUE(f.h.Exists(rowKey(5001)));
  EXPECT_EQ(f.h.Rect(rowKey(5001)).y, 0);
  EXPECT_LE(f.list->MountedCount(), 10u + 4 * 4);
  EXPECT_EQ(f.list->VisibleKeys()().front(), 5001);

  // A short scroll down and back builds no row twice.
  int before = f.builds;
  Element* kept = f.h.Find(rowKey(5003));
  f.wheel(1);
  f.wheel(-1);
  EXPECT_EQ(f.builds - before, 3);  // the rows that came in at the bottom
  EXPECT_EQ(f.h.Find(rowKey(5003)), kept);
  EXPECT_EQ(f.h.Rect(rowKey(5003)).y, 40);
  // The harness sees the rows in their order.
  std::vector<std::string> keys = f.h.ChildKeys("list");
  ASSERT_FALSE(keys.empty());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(VirtualList, RowsOfMeasuredHeightStackAndScrollToFindsThem) {
  Fixture f;
  std::vector<Item> v = makeItems(500);
  for (auto& it : v) it.tall = it.id % 3 == 0;
  f.mount(v);
  EXPECT_EQ(f.h.Rect(rowKey(3)).y, 40);
  EXPECT_EQ(f.h.Rect(rowKey(3)).h, 40);
  EXPECT_EQ(f.h.Rect(rowKey(4)).y, 80);

  f.list->ScrollTo(400, ScrollAlign::Start);
  f.h.Flush();
  ASSERT_TRUE(f.h.Exists(rowKey(400)));
  EXPECT_EQ(f.h.Rect(rowKey(400)).y, 0);
  RectF a = f.h.Rect(rowKey(401)), b = f.h.Rect(rowKey(402));
  EXPECT_EQ(a.y, 20);  // 400 is short
  EXPECT_EQ(b.y, a.y + a.h);
  // Nearest: a row in view does not move.
  f.list->ScrollTo(402);
  f.h.Flush();
  EXPECT_EQ(f.h.Rect(rowKey(402)).y, b.y);
  // A key not listed does nothing.
  int y = f.list->ScrollY();
  f.list->ScrollTo(99999);
  EXPECT_EQ(f.list->ScrollY(), y);
  // A row that grows pushes the rows below it down, the rows above stay.
  const RectF above = f.h.Rect(rowKey(400));
  f.items.Update([](std::vector<Item>& rows) { rows[400].tall = true; });  // id 401
  f.h.Flush();
  EXPECT_EQ(f.h.Rect(rowKey(400)).y, above.y);
  EXPECT_EQ(f.h.Rect(rowKey(401)).h, 40);
  EXPECT_EQ(f.h.Rect(rowKey(402)).y, b.y + 20);
}

TEST(VirtualList, PointerSelectionRules) {
  std::vector<Item> v = makeItems(8);
  v[3].header = true;  // id 4 heads the rows after it
  struct Case {
    const char* name;
    std::vector<std::pair<int, uint8_t>> clicks;
    std::set<int> want;
    int lead;
  };
  const uint8_t none = 0, shift = kModShift, ctrl = kModCtrl;
  const std::vector<Case> cases = {
      {"plain click selects one", {{2, none}, {5, none}}, {5}, 5},
      {"ctrl adds and removes", {{2, none}, {5, ctrl}, {6, ctrl}, {2, ctrl}}, {5, 6}, 2},
      {"shift selects from the anchor, headers left out", {{2, none}, {6, shift}}, {2, 3, 5, 6}, 6},
      {"shift upwards", {{6, none}, {2, shift}}, {2, 3, 5, 6}, 2},
      {"shift again replaces the range from the same anchor", {{5, none}, {8, shift}, {6, shift}}, {5, 6}, 6},
      {"ctrl+shift adds a range", {{1, none}, {5, ctrl}, {7, shift | ctrl}}, {1, 5, 6, 7}, 7},
      {"ctrl moves the anchor", {{1, none}, {6, ctrl}, {8, shift}}, {6, 7, 8}, 8},
      {"a header is never selected", {{2, none}, {4, none}}, {2}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.mount(v);
    for (auto [id, mods] : c.clicks) f.click(id, mods);
    EXPECT_EQ(f.selected(), c.want);
    EXPECT_EQ(f.lead.Peek(), c.lead);
  }
}

TEST(VirtualList, SingleSelectionAndSelectedStateOfRows) {
  Fixture f;
  Signal<int> one{0};
  ListOptions<Item, int> opts;
  opts.single = one;
  opts.rowLabel = [](const Item& it) { return "etiqueta " + it.text; };
  opts.rowStyle = Style().Hover(Style().Background(Color(Role::Text, 5)));
  f.items.Set(makeItems(5));
  f.h.Mount([&] {
    VirtualList<Item, int>(
        f.items, [](const Item& it) { return it.id; },
        [](const ListRow<int>& row, Getter<Item>) {
          row.Host().Checked(row.SelectedReader()).Key(rowKey(row.Key()));
          Text("x", Style().Height(20));
        },
        opts)
        .Style(Style().FullSize())
        .Key("list");
  });
  f.list = nullptr;
  f.click(2);
  f.click(4, kModCtrl);  // single: Ctrl does not add
  EXPECT_EQ(one.Peek(), 4);
  EXPECT_TRUE(f.h.Checked(rowKey(4)));
  EXPECT_FALSE(f.h.Checked(rowKey(2)));
  EXPECT_EQ(AccessibleRole(f.h.Find("list")), QAccessible::List);
  EXPECT_EQ(AccessibleRole(f.h.Find(rowKey(4))), QAccessible::ListItem);
  EXPECT_TRUE(AccessibleState(f.h.Find(rowKey(4))).selected);
  EXPECT_FALSE(AccessibleState(f.h.Find(rowKey(2))).selected);
  EXPECT_EQ(f.h.AccessibleName(rowKey(3)), "etiqueta fila 3");
  f.h.Hover(rowKey(3));
  EXPECT_EQ(f.h.Background(rowKey(3)).a, 13);
  // The signal drives the rows too.
  one.Set(1);
  f.h.Flush();
  EXPECT_TRUE(f.h.Checked(rowKey(1)));
  EXPECT_FALSE(f.h.Checked(rowKey(4)));
}

TEST(VirtualList, KeyboardMovesTheLeadAndSkipsHeaders) {
  Fixture f;
  std::vector<Item> v = makeItems(60);
  v[0].header = true;
  v[4].header = true;
  v[59].header = true;
  f.mount(v);
  // No lead yet: Down goes to the first row that is not a header.
  f.key(kKeyDown);
  EXPECT_EQ(f.lead.Peek(), 2);
  EXPECT_EQ(f.selected(), (std::set<int>{2}));
  f.key(kKeyDown);
  f.key(kKeyDown);
  f.key(kKeyDown);  // over the header 5
  EXPECT_EQ(f.lead.Peek(), 6);
  EXPECT_EQ(f.selected(), (std::set<int>{6}));
  f.key(kKeyUp, kModShift);
  f.key(kKeyUp, kModShift);
  EXPECT_EQ(f.lead.Peek(), 3);
  EXPECT_EQ(f.selected(), (std::set<int>{3, 4, 6}));
  // Ctrl moves the lead alone, Ctrl+Space toggles it.
  f.key(kKeyDown, kModCtrl);
  f.key(kKeyDown, kModCtrl);
  f.key(kKeyDown, kModCtrl);
  EXPECT_EQ(f.lead.Peek(), 7);
  EXPECT_EQ(f.selected(), (std::set<int>{3, 4, 6}));
  f.key(kKeySpace, kModCtrl);
  EXPECT_EQ(f.selected(), (std::set<int>{3, 4, 6, 7}));
  // Up at the top stays (the only row above is a header).
  f.key(kKeyHome);
  EXPECT_EQ(f.lead.Peek(), 2);
  f.key(kKeyUp);
  EXPECT_EQ(f.lead.Peek(), 2);
  // End skips the trailing header, scrolls the row into view; Down stays.
  f.key(kKeyEnd);
  EXPECT_EQ(f.lead.Peek(), 59);
  ASSERT_TRUE(f.h.Exists(rowKey(59)));
  RectF r = f.h.Rect(rowKey(59));
  EXPECT_GE(r.y, 0);
  EXPECT_LE(r.y + r.h, 200);
  f.key(kKeyDown);
  EXPECT_EQ(f.lead.Peek(), 59);
  EXPECT_EQ(f.selected(), (std::set<int>{59}));
  // Page up moves by a view's height.
  f.key(kKeyPageUp);
  EXPECT_EQ(f.lead.Peek(), 49);
  f.key(kKeyA, kModCtrl);
  EXPECT_EQ(f.selected().size(), 57u);
}

TEST(VirtualList, NearEndIsReportedOncePerCountAfterUserScrolls) {
  Fixture f;
  std::vector<size_t> reports;
  ListOptions<Item, int> opts;
  opts.nearEnd = 50;
  opts.endReached = [&](size_t last) { reports.push_back(last); };
  f.mount(makeItems(100), opts);
  // Rows in view reach the zone at once, but only a user's scroll reports.
  EXPECT_TRUE(reports.empty());
  f.list->SetScrollY(400);
  f.h.Flush();
  EXPECT_TRUE(reports.empty());
  f.wheel(1);  // 60 px: rows 24..33 in view, 33 < 100 - 51
  EXPECT_TRUE(reports.empty());
  f.wheel(1);  // rows 26..35: the zone starts at index 49
  f.list->SetScrollY(760);  // rows 39..48 in view
  f.h.Flush();
  f.wheel(1);  // rows 42..51: last index 50 >= 49
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], 50u);
  f.wheel(1);
  EXPECT_EQ(reports.size(), 1u);  // same count: no second report
  // More rows: the next scroll in the zone reports again.
  f.items.Update([](std::vector<Item>& v) {
    auto more = makeItems(100, 101);
    v.insert(v.end(), more.begin(), more.end());
  });
  f.h.Flush();
  EXPECT_EQ(reports.size(), 1u);
  f.list->SetScrollY(3760);
  f.h.Flush();
  f.wheel(1);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_GE(reports[1], 149u);
  // Leaving the zone and coming back reports again for the same count.
  f.list->SetScrollY(0);
  f.h.Flush();
  f.wheel(1);
  f.list->SetScrollY(3760);
  f.h.Flush();
  f.wheel(1);
  EXPECT_EQ(reports.size(), 3u);
  // Keyboard moves that scroll count as the user's.
  f.items.Update([](std::vector<Item>& v) { v.push_back({1000, "última"}); });
  f.h.Flush();
  f.key(kKeyEnd);
  EXPECT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports.back(), 200u);
}

TEST(VirtualList, RowsKeepKeyWidgetAndPlaceWhenRowsAreInsertedAbove) {
  Fixture f;
  f.mount(makeItems(300, 100));
  f.list->ScrollTo(200, ScrollAlign::Start);
  f.h.Flush();
  f.click(202);
  Element* widget = f.h.Find(rowKey(202));
  const RectF at = f.h.Rect(rowKey(202));
  const int builds = f.builds;
  // Ten rows arrive at the top (new mail), one row above the view goes.
  f.items.Update([](std::vector<Item>& v) {
    auto top = makeItems(10, 1);
    v.erase(v.begin() + 5);
    v.insert(v.begin(), top.begin(), top.end());
  });
  f.h.Flush();
  EXPECT_EQ(f.h.Find(rowKey(202)), widget);
  EXPECT_EQ(f.h.Rect(rowKey(202)).y, at.y);
  EXPECT_EQ(f.builds, builds);
  EXPECT_EQ(f.selected(), (std::set<int>{202}));
  EXPECT_EQ(f.list->IndexOf(202), std::optional<size_t>(202 - 100 + 10 - 1));
  // The keys move the lead from where it is now.
  f.key(kKeyDown);
  EXPECT_EQ(f.lead.Peek(), 203);
  // At the top, new rows show up instead.
  f.list->SetScrollY(0);
  f.h.Flush();
  f.items.Update([](std::vector<Item>& v) { v.insert(v.begin(), Item{5000, "nueva"}); });
  f.h.Flush();
  EXPECT_EQ(f.list->VisibleKeys()().front(), 5000);
  // A changed item reaches its row without a rebuild.
  f.items.Update([](std::vector<Item>& v) { v[0].text = "cambiada"; });
  f.h.Flush();
  EXPECT_EQ(f.h.Text(rowKey(5000)), "cambiada");
}

TEST(VirtualList, OverlayDimAndEmptyList) {
  Harness h;
  Signal<std::vector<Item>> items;
  Signal<bool> pending{true};
  VirtualView* view = nullptr;
  h.Mount(
      [&] {
        Box(Style().FullSize().Background(Color(Rgba{255, 255, 255, 255})), [&] {
          view = &VirtualList<Item, int>(
              items, [](const Item& it) { return it.id; },
              [](const ListRow<int>& row, Getter<Item>) {
                row.Host().Key(rowKey(row.Key()));
                Box(Style().Height(20).Background(Color(Rgba{0, 0, 0, 255})));
              });
          view->Dim(pending.Reader()).Overlay([&] {
            Show([&] { return items().empty(); }, [] { Text("No hay mensajes").Key("empty"); });
          });
          view->Key("list").Style(Style().FullSize());
        });
      },
      QSize(200, 100));
  EXPECT_EQ(h.Text("list/empty"), "No hay mensajes");
  EXPECT_FLOAT_EQ(view->Opacity(), 0.5f);
  items.Set(makeItems(3));
  h.Flush();
  // A black row drawn at half opacity over white: half grey.
  QColor dimmed = h.Grab().pixelColor(10, 10);
  EXPECT_NEAR(dimmed.red(), 128, 2);
  EXPECT_EQ(h.Grab().pixelColor(10, 90), QColor(255, 255, 255));
  pending.Set(false);
  h.Flush();
  EXPECT_FLOAT_EQ(view->Opacity(), 1.0f);
  EXPECT_EQ(h.Grab().pixelColor(10, 10), QColor(0, 0, 0));
  EXPECT_FALSE(h.Exists("list/empty"));
  EXPECT_TRUE(h.Exists("list/" + rowKey(3)));
}

}  // namespace
}  // namespace ostrel::ui

namespace ostrel::ui {
namespace {

TEST(VirtualList, ScrollToBeforeTheFirstLayoutAndResizing) {
  Harness h;
  Signal<std::vector<Item>> items(makeItems(1000));
  VirtualListElement<Item, int>* list = nullptr;
  h.Mount(
      [&] {
        list = &VirtualList<Item, int>(
            items, [](const Item& it) { return it.id; },
            [](const ListRow<int>& row, Getter<Item> item) {
              row.Host().Key(rowKey(row.Key()));
              // Wraps to two lines of about 15 px when narrow.
              Text([item] { return item().text + " con un texto bastante largo"; }, Style().FontSize(11));
            });
        list->Style(Style().FullSize()).Key("list");
        // The view has no size yet: done after its first layout.
        list->ScrollTo(700, ScrollAlign::Start);
      },
      QSize(400, 200));
  ASSERT_TRUE(h.Exists(rowKey(700)));
  EXPECT_EQ(h.Rect(rowKey(700)).y, 0);
  const float tall = h.Rect(rowKey(700)).h;
  // Narrower: rows wrap and are measured again; the first row in view stays.
  h.Resize(QSize(120, 200));
  ASSERT_TRUE(h.Exists(rowKey(700)));
  EXPECT_EQ(h.Rect(rowKey(700)).y, 0);
  EXPECT_GT(h.Rect(rowKey(700)).h, tall);
  RectF a = h.Rect(rowKey(701));
  EXPECT_EQ(h.Rect(rowKey(702)).y, a.y + a.h);
}

}  // namespace
}  // namespace ostrel::ui

namespace ostrel::ui {
namespace {

// Rows 30 high (44 once grown) against an estimate of 20, so every row is
// measured taller than it was counted; a grown row changes its height with
// no reload of the rows, as a row whose content arrives later does.
struct Centred {
  Harness h;
  Signal<std::vector<Item>> items{makeItems(1000)};
  Signal<std::set<int>> grown{std::set<int>{}};
  Signal<int> lead{0};
  VirtualListElement<Item, int>* list = nullptr;

  explicit Centred(int target) {
    ListOptions<Item, int> opts;
    opts.estimate = 20;
    opts.single = Signal<int>(0);
    opts.lead = lead;
    h.Mount(
        [this, target, opts] {
          list = &VirtualList<Item, int>(
              items, [](const Item& it) { return it.id; },
              [this](const ListRow<int>& row, Getter<Item> item) {
                row.Host().Key(rowKey(row.Key()));
                const int id = row.Key();
                Text([item] { return item().text; }, Style().Lines(1)).StyleFrom([this, id] {
                  return Style().Height(Length(grown.Get().count(id) ? 44 : 30));
                });
              },
              opts);
          list->Style(Style().FullSize()).Key("list");
          // Asked before the view has a size, as a link that mounts the list does.
          list->ScrollTo(target, ScrollAlign::Center);
        },
        QSize(300, 200));
  }
  float centre(int id) {
    RectF r = h.Rect(rowKey(id));
    return r.y + r.h / 2;
  }
  void grow(int id) {
    grown.Update([id](std::set<int>& s) { s.insert(id); });
    h.Flush();
  }
};

TEST(VirtualList, ACentredRowStaysCentredUntilTheUserMovesOn) {
  Centred c(500);
  ASSERT_TRUE(c.h.Exists(rowKey(500)));
  EXPECT_EQ(c.centre(500), 100);
  // Rows between the first in view and the target are measured anew.
  c.grow(498);
  EXPECT_EQ(c.h.Rect(rowKey(498)).h, 44);
  EXPECT_EQ(c.centre(500), 100);
  c.grow(499);
  c.grow(500);
  EXPECT_EQ(c.centre(500), 100);
  // A row below it changes nothing about it.
  c.grow(501);
  EXPECT_EQ(c.centre(500), 100);
  // Rows that reload with new content or with rows inserted above it.
  c.items.Update([](std::vector<Item>& v) { v[497].text = "otra"; });
  c.grow(497);
  EXPECT_EQ(c.centre(500), 100);
  c.items.Update([](std::vector<Item>& v) {
    std::vector<Item> above = makeItems(3, 5000);
    v.insert(v.begin(), above.begin(), above.end());
  });
  c.h.Flush();
  EXPECT_EQ(c.centre(500), 100);
  // Another viewport: centred in it.
  c.h.Resize(QSize(300, 260));
  EXPECT_EQ(c.centre(500), 130);
  c.h.Resize(QSize(200, 120));
  EXPECT_EQ(c.centre(500), 60);

  // Each way of moving on ends it: the first row in view keeps its place
  // and the target moves down by what a row above it grew.
  struct Case {
    const char* name;
    std::function<void(Centred&)> leave;
  };
  const std::vector<Case> cases = {
      {"wheel", [](Centred& at) { at.h.Wheel("list", 1); }},
      {"scroll offset set", [](Centred& at) { at.list->SetScrollY(at.list->ScrollY()); }},
      {"key", [](Centred& at) {
         at.lead.Set(500);
         at.h.Press("list", 0, kKeyDown);
       }},
      {"another reveal", [](Centred& at) { at.list->ScrollTo(500, ScrollAlign::Nearest); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Centred d(500);
    k.leave(d);
    const float before = d.centre(500);
    d.grow(499);
    EXPECT_EQ(d.centre(500), before + 14);
  }
}

}  // namespace
}  // namespace ostrel::ui
