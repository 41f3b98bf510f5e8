// Our flex and grid layout engine (Qt has none). Plain C++ with no Qt: it
// works on any tree of LayoutNode, so it is tested without widgets.
//
// What it follows of CSS flexbox: row/column, wrap, gaps, padding, border,
// margins (negative and automatic), grow/shrink/basis, min/max sizes, width
// and height in pixels or percent of the parent's content box, align-items,
// align-self (stretch, baseline), justify-content and absolute children.
// Where it differs: an item's default minimum width is 0 (not its content);
// in a column an item holds its content height as its minimum unless it has
// a minimum of its own or something in it scrolls (a bar never gives its
// room to a list taller than the pane); wrapped lines stack from the start
// (no align-content).
// Grids: equal column fractions with a minimum width, rows sized to content
// or fractions of the free height with a minimum, filled row by row.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "ui/core/style.h"

namespace ostrel::ui {

struct SizeF {
  float w = 0, h = 0;
  bool operator==(const SizeF&) const = default;
};
struct RectF {
  float x = 0, y = 0, w = 0, h = 0;
  bool operator==(const RectF&) const = default;
};

// Per-node memory of one layout: measurements made and the size last laid out.
class LayoutNode;

struct LayoutCache {
  struct Entry {
    std::optional<float> w, h, baseW, baseH;
    SizeF out;
    bool used = false;
  };
  std::array<Entry, 4> entries{};
  std::array<Entry, 4> prev{};  // the measurements of the last layout, kept when it went stale
  size_t next = 0;
  bool overflowed = false;      // a measurement of this layout pushed out another
  bool prevOverflowed = false;  // so prev may miss one
  bool dirty = true;      // needs a layout
  bool selfDirty = true;  // its own style, content or children changed (not only a descendant's)
  // While only descendants changed: the children they are under.
  std::vector<LayoutNode*> staleKids;
  std::optional<SizeF> laidOut;
  // The node itself changed.
  void Invalidate() { stale(true); }
  // A descendant under the child kid changed.
  void InvalidateBelow(LayoutNode* kid) {
    stale(false);
    if (std::find(staleKids.begin(), staleKids.end(), kid) == staleKids.end()) staleKids.push_back(kid);
  }

 private:
  void stale(bool self) {
    if (!dirty) {
      prev = entries;
      prevOverflowed = overflowed;
    }
    dirty = true;
    selfDirty = selfDirty || self;
    for (auto& e : entries) e.used = false;
  }
};

class LayoutNode {
 public:
  virtual ~LayoutNode() = default;
  // The style that layout reads (without state variants).
  virtual const StyleData& LayoutStyle() const = 0;
  // Children in order; hidden ones are left out.
  virtual size_t LayoutCount() const = 0;
  virtual LayoutNode* LayoutChild(size_t i) const = 0;
  // For a node with content of its own (text, image, a scroll view): the size
  // of its content box for a width (empty: as wide as it likes). Empty for a
  // container, whose children are laid out instead.
  virtual std::optional<SizeF> MeasureContent(std::optional<float> width) {
    (void)width;
    return std::nullopt;
  }
  // True for a node with content of its own: its children are not laid out.
  virtual bool IsLeaf() const { return false; }
  // True for a leaf whose content scrolls inside its box (a scroll view, a
  // list), so that any height serves it.
  virtual bool Scrolls() const { return false; }
  // The first baseline, from the top of the content box (0 when none).
  virtual float Baseline() const { return 0; }
  // Places the node in its parent's box (border box, parent's coordinates).
  virtual void SetFrame(const RectF& r) = 0;
  // Called when the node itself was laid out at this size (after SetFrame).
  virtual void LaidOut(SizeF size) { (void)size; }

  LayoutCache layoutCache;
};

// The border-box size node wants. exactW/exactH fix that side; base is the
// parent's content box for percentages.
SizeF Measure(LayoutNode& node, std::optional<float> exactW, std::optional<float> exactH,
              std::optional<float> baseW, std::optional<float> baseH);

// Lays out node's descendants inside a node of this border-box size. Nodes
// whose cache is clean and whose size did not change are skipped with their
// whole subtree. A node that is stale only because of descendants, and whose
// stale children measure as they did, keeps its children's frames and lays
// out only those children, so a pass costs the changed parts, not the tree.
void Layout(LayoutNode& node, float width, float height);

}  // namespace ostrel::ui
