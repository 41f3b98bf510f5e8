#include "ui/core/layout.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ostrel::ui {
namespace {

// A box with a style, children, and optionally fixed content (like a text
// that wraps: content width w, or as many lines of lineH as needed).
struct Node : LayoutNode {
  StyleData style;
  std::vector<std::unique_ptr<Node>> kids;
  std::optional<SizeF> content;  // leaf content when set
  bool wraps = false;
  bool scrolls = false;
  RectF frame;
  const StyleData& LayoutStyle() const override { return style; }
  size_t LayoutCount() const override { return kids.size(); }
  LayoutNode* LayoutChild(size_t i) const override { return kids[i].get(); }
  bool IsLeaf() const override { return content.has_value(); }
  bool Scrolls() const override { return scrolls; }
  std::optional<SizeF> MeasureContent(std::optional<float> width) override {
    if (!wraps || !width || *width >= content->w) return content;
    int lines = static_cast<int>((content->w + *width - 1) / *width);
    return SizeF{*width, content->h * static_cast<float>(lines)};
  }
  void SetFrame(const RectF& r) override { frame = r; }
  Node& add(const Style& s, std::optional<SizeF> c = std::nullopt) {
    kids.push_back(std::make_unique<Node>());
    kids.back()->style = s.Data();
    kids.back()->content = c;
    return *kids.back();
  }
};

std::string rect(const Node& n) {
  char b[96];
  std::snprintf(b, sizeof b, "%g,%g %gx%g", n.frame.x, n.frame.y, n.frame.w, n.frame.h);
  return b;
}

std::vector<std::string> layoutRects(Node& root, float w, float h) {
  Layout(root, w, h);
  std::vector<std::string> out;
  for (auto& k : root.kids) out.push_back(rect(*k));
  return out;
}

TEST(Layout, FlexRows) {
  struct Case {
    const char* name;
    Style container;
    std::vector<Style> items;
    float width;
    std::vector<std::string> want;
  };
  const SizeF c40{40, 10};
  const Case cases[] = {
      {"gap and padding, items centred", Style().Row().Gap(8).Padding(4, 8).Center(),
       {Style(), Style().Height(20)}, 200, {"8,9 40x10", "56,4 40x20"}},
      {"grow shares the free space", Style().Row(), {Style().Grow(1), Style().Grow(3)}, 200,
       {"0,0 70x28", "70,0 130x28"}},
      {"shrink by basis down to the minimum", Style().Row(),
       {Style().Basis(100), Style().Basis(100).MinWidth(90)}, 150, {"0,0 60x28", "60,0 90x28"}},
      {"shrink 0 never shrinks", Style().Row(), {Style().Basis(100).Shrink(0), Style().Basis(100)}, 150,
       {"0,0 100x28", "100,0 50x28"}},
      {"automatic start margin pushes to the end", Style().Row(), {Style(), Style().MarginLeft(kAuto)}, 200,
       {"0,0 40x28", "160,0 40x28"}},
      {"justify space-between", Style().Row().Justify(Justify::SpaceBetween), {Style(), Style(), Style()}, 200,
       {"0,0 40x28", "80,0 40x28", "160,0 40x28"}},
      {"justify end with negative margin", Style().Row().Justify(Justify::End), {Style().MarginRight(-6)}, 200,
       {"166,0 40x28"}},
      {"percent width and max width", Style().Row(), {Style().Width(Pct(50)), Style().Width(Pct(100)).MaxWidth(30)},
       200, {"0,0 100x28", "100,0 30x28"}},
  };
  for (const Case& c : cases) {
    Node root;
    root.style = c.container.Data();
    for (const Style& s : c.items) root.add(s, c40);
    EXPECT_EQ(layoutRects(root, c.width, 28), c.want) << c.name;
  }
}

TEST(Layout, ColumnsStretchAndWrapText) {
  Node root;
  root.style = Style().Column().Gap(2).Padding(10).Data();
  Node& text = root.add(Style(), SizeF{300, 12});
  text.wraps = true;
  root.add(Style().AlignSelf(Align::Center), SizeF{40, 10});
  // A wrapping text in a 120-wide column: 100 wide content, 3 lines.
  EXPECT_EQ(layoutRects(root, 120, 200), (std::vector<std::string>{"10,10 100x36", "40,48 40x10"}));
  EXPECT_EQ(Measure(root, 120.f, std::nullopt, std::nullopt, std::nullopt).h, 10 + 36 + 2 + 10 + 10);
}

TEST(Layout, WrapMovesItemsToTheNextLine) {
  Node root;
  root.style = Style().Row().Wrap().Gap(10).AlignItems(Align::Start).Data();
  root.add(Style().Grow().Basis(180), SizeF{50, 20});
  root.add(Style().MarginLeft(kAuto), SizeF{100, 16});
  EXPECT_EQ(layoutRects(root, 400, 100), (std::vector<std::string>{"0,0 290x20", "300,0 100x16"}));
  // Narrow: the actions take a line of their own, still pushed to its end.
  EXPECT_EQ(layoutRects(root, 250, 100), (std::vector<std::string>{"0,0 250x20", "150,30 100x16"}));
}

TEST(Layout, BaselineAlignment) {
  struct Text : Node {
    float base;
    float Baseline() const override { return base; }
  };
  Node root;
  root.style = Style().Row().AlignItems(Align::Baseline).Data();
  for (float b : {12.f, 8.f}) {
    auto t = std::make_unique<Text>();
    t->content = SizeF{20, b + 4};
    t->base = b;
    root.kids.push_back(std::move(t));
  }
  EXPECT_EQ(layoutRects(root, 100, 40), (std::vector<std::string>{"0,0 20x16", "20,4 20x12"}));
}

TEST(Layout, AbsoluteChildren) {
  Node root;
  root.style = Style().Padding(5).Data();
  root.add(Style().Absolute(kAuto, 0, 0, kAuto), SizeF{10, 10});
  root.add(Style().Absolute(0, 0, 0, 0), SizeF{1, 1});
  EXPECT_EQ(layoutRects(root, 100, 50), (std::vector<std::string>{"90,40 10x10", "0,0 100x50"}));
}

TEST(Layout, GridOfEqualColumnsAndFractionRows) {
  Node root;
  root.style = Style().Grid(3, 50).Gap(16, 12).GridRows({{0, 0}, {1, 22}, {1, 22}}).Data();
  for (int i = 0; i < 7; ++i) root.add(Style(), SizeF{10, 14});
  auto rects = layoutRects(root, 324, 200);
  EXPECT_EQ(rects[0], "0,0 100x14");
  EXPECT_EQ(rects[2], "224,0 100x14");
  // Two fraction rows share 200 - 14 - 2 × 16 = 154.
  EXPECT_EQ(rects[3], "0,30 100x77");
  EXPECT_EQ(rects[6], "0,123 100x77");
  // Too narrow: columns keep their minimum.
  EXPECT_EQ(Measure(root, std::nullopt, std::nullopt, std::nullopt, std::nullopt).w, 3 * 50 + 2 * 12);
}

// A pane of bars above a list far taller than the pane (100,000 rows): the
// list gives way, the bars keep their content's height.
TEST(Layout, ColumnBarsKeepTheirHeightOverATallList) {
  struct Case {
    const char* name;
    Style bar;
    bool wrapped;  // the list inside a box of its own
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a bar sized by its content", Style().Column().Padding(0, 12, 10, 12), false,
       {"0,0 300x40", "0,40 300x1", "0,41 300x559"}},
      {"a fixed height shrinks only to its content", Style().Height(52), false,
       {"0,0 300x30", "0,30 300x1", "0,31 300x569"}},
      {"a list inside a box still gives way", Style().Column(), true, {"0,0 300x30", "0,30 300x1", "0,31 300x569"}},
      {"a minimum of its own stands", Style().Column().MinHeight(10), false,
       {"0,0 300x10", "0,10 300x1", "0,11 300x589"}},
  };
  for (const Case& c : cases) {
    Node root;
    root.style = Style().Column().Data();
    Node& bar = root.add(c.bar);
    bar.add(Style(), SizeF{200, 30});
    root.add(Style(), SizeF{300, 1});
    Node* list = &root.add(Style().Grow(1));
    if (c.wrapped) list = &list->add(Style().Grow(1));
    list->content = SizeF{300, 7'200'000};
    list->scrolls = true;
    std::vector<std::string> got = layoutRects(root, 300, 600);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(layoutRects(root, 300, 600), got) << c.name << ": a second layout moves nothing";
  }
  // Nothing that scrolls: the column overflows rather than crush its bars.
  Node root;
  root.style = Style().Column().Data();
  for (int i = 0; i < 3; ++i) root.add(Style(), SizeF{100, 40});
  EXPECT_EQ(layoutRects(root, 100, 100), (std::vector<std::string>{"0,0 100x40", "0,40 100x40", "0,80 100x40"}));
}

TEST(Layout, OnlyChangedPartsAreLaidOutAgain) {
  Node root;
  root.style = Style().Column().Data();
  Node& a = root.add(Style().Row());
  a.add(Style(), SizeF{10, 10});
  Node& b = root.add(Style().Row());
  b.add(Style(), SizeF{10, 10});
  Node& c = root.add(Style().Row());
  c.add(Style(), SizeF{10, 10});
  Layout(root, 100, 100);
  auto mark = [](Node& n) { n.frame = RectF{-1, -1, -1, -1}; };
  auto change = [&](SizeF content) {
    // What an element does when its content changes: itself, then its ancestors.
    b.kids[0]->content = content;
    b.kids[0]->layoutCache.Invalidate();
    b.layoutCache.InvalidateBelow(b.kids[0].get());
    root.layoutCache.InvalidateBelow(&b);
  };
  mark(*a.kids[0]);
  mark(c);
  Layout(root, 100, 100);
  EXPECT_EQ(a.kids[0]->frame.x, -1);  // nothing changed: nothing laid out

  // The stale child measures differently: its row is laid out again, and the
  // column too, since the row's height changed.
  change(SizeF{20, 30});
  Layout(root, 100, 100);
  EXPECT_EQ(rect(*b.kids[0]), "0,0 20x30");
  EXPECT_EQ(rect(c), "0,40 100x10");
  EXPECT_EQ(a.kids[0]->frame.x, -1);  // a clean subtree

  // Same height, other width: only b's row is laid out again; c keeps its frame.
  mark(c);
  change(SizeF{25, 30});
  Layout(root, 100, 100);
  EXPECT_EQ(rect(*b.kids[0]), "0,0 25x30");
  EXPECT_EQ(c.frame.x, -1);
}

}  // namespace
}  // namespace ostrel::ui
