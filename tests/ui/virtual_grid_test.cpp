// The virtual grid: fixed cells filled line by line, only lines near the
// view exist, arrows move by a cell and by a line, near-end and resizing.
#include <gtest/gtest.h>

#include <QApplication>

#include <set>
#include <string>
#include <vector>

#include "ui/list/grid.h"
#include "ui/testing/harness.h"

namespace ostrel::ui {
namespace {

struct Cell {
  std::string key;
  int index = 0;
  bool operator==(const Cell&) const = default;
};

std::vector<Cell> cells(int n) {
  std::vector<Cell> v;
  for (int i = 0; i < n; ++i) v.push_back({"file-" + std::to_string(i), i});
  return v;
}

struct GridFixture {
  Harness h;
  Signal<std::vector<Cell>> items;
  SignalSet<std::string> selection;
  Signal<std::string> lead;
  std::vector<size_t> reports;
  VirtualListElement<Cell, std::string>* grid = nullptr;

  // Cells of 100 × 50 with padding 10: 450 px hold four to a line.
  void mount(int n, QSize size = QSize(450, 200)) {
    items.Set(cells(n));
    ListOptions<Cell, std::string> opts;
    opts.selection = selection;
    opts.lead = lead;
    opts.nearEnd = 8;
    opts.endReached = [this](size_t last) { reports.push_back(last); };
    h.Mount(
        [&, opts] {
          grid = &VirtualGrid<Cell, std::string>(
              items, [](const Cell& c) { return c.key; }, SizeF{100, 50},
              [](const ListRow<std::string>& cell, Getter<Cell> item) {
                cell.Host().Key(cell.Key());
                Text([item] { return std::to_string(item().index); });
              },
              opts);
          grid->Style(Style().FullSize().Padding(10)).Key("grid");
        },
        size);
  }
  void key(uint16_t k, uint8_t mods = 0) { h.Press("grid", mods, k); }
  void wheel(int notches) { h.Wheel("grid", notches); }
};

TEST(VirtualGrid, CellsFillLinesAndOnlyLinesNearTheViewExist) {
  GridFixture g;
  g.mount(10000);
  EXPECT_EQ(g.grid->Columns(), 4u);
  EXPECT_EQ(g.h.Rect("file-0").x, 10);
  EXPECT_EQ(g.h.Rect("file-0").y, 10);
  EXPECT_EQ(g.h.Rect("file-5").x, 110);
  EXPECT_EQ(g.h.Rect("file-5").y, 60);
  EXPECT_EQ(g.h.Rect("file-5").w, 100);
  EXPECT_EQ(g.h.Rect("file-5").h, 50);
  // 200 px: four lines in view (the fifth starts at 210), four more below.
  EXPECT_EQ(g.grid->MountedCount(), 8u * 4);
  g.grid->ScrollTo("file-6001", ScrollAlign::Start);
  g.h.Flush();
  EXPECT_FALSE(g.h.Exists("file-0"));
  EXPECT_EQ(g.h.Rect("file-6000").y, 0);
  EXPECT_EQ(g.h.Rect("file-6001").x, 110);
  EXPECT_LE(g.grid->MountedCount(), (4u + 4 * 4) * 4);
  // A wider view holds more to a line; the first cell in view stays in view.
  g.h.Resize(QSize(650, 200));
  EXPECT_EQ(g.grid->Columns(), 6u);
  ASSERT_TRUE(g.h.Exists("file-6000"));
  EXPECT_EQ(g.h.Rect("file-6000").y, 0);
}

TEST(VirtualGrid, ArrowsMoveByCellAndLineAndSelectionFollowsTheRules) {
  GridFixture g;
  g.mount(10);
  g.key(kKeyRight);
  EXPECT_EQ(g.lead.Peek(), "file-0");
  g.key(kKeyRight);
  g.key(kKeyDown);
  EXPECT_EQ(g.lead.Peek(), "file-5");
  g.key(kKeyDown);
  EXPECT_EQ(g.lead.Peek(), "file-9");
  g.key(kKeyDown);  // no line below: stays
  EXPECT_EQ(g.lead.Peek(), "file-9");
  g.key(kKeyLeft, kModShift);
  g.key(kKeyLeft, kModShift);
  EXPECT_EQ(g.selection.Items(), (std::set<std::string>{"file-7", "file-8", "file-9"}));
  g.h.Click("file-2");
  EXPECT_EQ(g.selection.Items(), (std::set<std::string>{"file-2"}));
  EXPECT_EQ(g.lead.Peek(), "file-2");
  g.key(kKeyUp);
  EXPECT_EQ(g.lead.Peek(), "file-2");
}

TEST(VirtualGrid, NearEndCountsCellsAndNeedsAUserScroll) {
  GridFixture g;
  g.mount(100);  // 25 lines of 50 px
  EXPECT_TRUE(g.reports.empty());
  g.grid->SetScrollY(1000);
  g.h.Flush();
  EXPECT_TRUE(g.reports.empty());
  g.wheel(1);  // lines 21..24 in view: the last cell 99 is within 8 of the end
  ASSERT_EQ(g.reports.size(), 1u);
  EXPECT_EQ(g.reports[0], 99u);
  g.wheel(-1);
  g.wheel(1);
  EXPECT_EQ(g.reports.size(), 1u);
}

}  // namespace
}  // namespace ostrel::ui
