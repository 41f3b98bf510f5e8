/*
 * Sizes and places a tree of boxes in two steps. Measure answers how large a node would be under
 * given constraints, and Layout takes a final size, sets the children's frames and descends into
 * them. Both use flexPass or gridPass for containers, which measure children to find the content
 * size and touch frames only when commit is true. Each node's layoutCache links the steps: it
 * holds recent answers, those of the last layout and the stale marks, which let unchanged parts of
 * the tree be skipped until finish resets them.
 */
#include "ui/core/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace ostrel::ui {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

template <class T>
T get(const std::optional<T>& o, T def) {
  return o ? *o : def;
}

// What padding and border add around the content; the border counts on both sides. Padding of 8
// left and right with a border of 1 makes h() 18.
struct Frame {
  float pt, pr, pb, pl, bw;
  float h() const { return pl + pr + 2 * bw; }
  float v() const { return pt + pb + 2 * bw; }
};

Frame frameOf(const StyleData& s) {
  return Frame{get(s.padTop, 0.f), get(s.padRight, 0.f), get(s.padBottom, 0.f), get(s.padLeft, 0.f),
               get(s.borderWidth, 0.f)};
}

// The lower limit is applied last and so wins a conflict: clampTo(50, 80, 60) first gives 60, then
// 80.
float clampTo(float v, float lo, float hi) {
  if (v > hi) v = hi;
  if (v < lo) v = lo;
  return v;
}

// An absent outer size stays absent, which leaves the size to the content; a known one does not go
// below zero when the padding is larger.
std::optional<float> innerOf(std::optional<float> outer, float pad) {
  if (!outer) return std::nullopt;
  return std::max(0.f, *outer - pad);
}

SizeF contentSize(LayoutNode& n, std::optional<float> innerW, std::optional<float> innerH);
SizeF flexPass(LayoutNode& n, std::optional<float> innerW, std::optional<float> innerH, bool commit);
SizeF gridPass(LayoutNode& n, std::optional<float> innerW, std::optional<float> innerH, bool commit);

// Sizes closer than 0.01 count as equal so that float rounding does not defeat the cache. An
// absent size equals only another absent one.
bool eqOpt(const std::optional<float>& a, const std::optional<float>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || std::fabs(*a - *b) < 0.01f;
}

// One in-flow child during flexPass. base is its main size before flexing, main the size after it,
// both without margins. Auto margins stay 0 in m1 to c2 and are flagged in am1 to ac2, so they add
// nothing until free space is shared out.
struct Item {
  LayoutNode* n;
  const StyleData* s;
  float m1 = 0, m2 = 0, c1 = 0, c2 = 0;  // margins: main start/end, cross start/end
  bool am1 = false, am2 = false, ac1 = false, ac2 = false;
  float base = 0, main = 0, cross = 0;
  float minMain = 0, maxMain = kInf, minCross = 0, maxCross = kInf;
  float baseline = 0;
  bool frozen = false;
  bool crossFixed = false;
  bool measured = false;  // base is the content's own height or width
  bool autoMin = false;   // its minimum may still come from its content
  std::optional<float> crossW;
  Align align = Align::Stretch;
  float outerMain() const { return main + m1 + m2; }
  float outerCross() const { return cross + c1 + c2; }
};

// Whether anything at or under n scrolls; such an item may shrink to nothing
// since its content stays reachable.
bool holdsScroller(LayoutNode& n) {
  // Leaves are asked directly; a container's answer comes from its descendants.
  if (n.IsLeaf()) return n.Scrolls();
  for (size_t i = 0, count = n.LayoutCount(); i < count; ++i)
    if (holdsScroller(*n.LayoutChild(i))) return true;
  return false;
}

// The height of c's content at width w (its own height set aside), within
// its minimum and maximum.
float contentHeight(LayoutNode& c, std::optional<float> w, std::optional<float> baseH) {
  const StyleData& s = c.LayoutStyle();
  const Frame fr = frameOf(s);
  // Calls contentSize and not Measure, because Measure would apply the node's own height, which is
  // to be ignored here.
  float h = contentSize(c, innerOf(w, fr.h()), std::nullopt).h + fr.v();
  float minH = s.minHeight ? get(s.minHeight->Resolve(baseH), 0.f) : 0;
  float maxH = s.maxHeight ? get(s.maxHeight->Resolve(baseH), kInf) : kInf;
  return clampTo(h, minH, maxH);
}

// An auto margin yields 0 and sets isAuto, so that flexPass can later give it free space. A margin
// that does not resolve also counts as 0.
float resolveMargin(const std::optional<Length>& l, std::optional<float> base, bool& isAuto) {
  isAuto = false;
  if (!l) return 0;
  if (l->IsAuto()) {
    isAuto = true;
    return 0;
  }
  return get(l->Resolve(base), 0.f);
}

// Works in stages that build on each other: collect the items, break them into lines, flex the
// main sizes, find the cross sizes, then place. The result is the content size without n's own
// padding and border. Main is horizontal for a row and vertical for a column.
SizeF flexPass(LayoutNode& n, std::optional<float> innerW, std::optional<float> innerH, bool commit) {
  const StyleData& s = n.LayoutStyle();
  const bool row = get(s.dir, Dir::Column) == Dir::Row;
  const bool wrap = get(s.wrap, false);
  const float mainGap = row ? get(s.colGap, 0.f) : get(s.rowGap, 0.f);
  const float crossGap = row ? get(s.rowGap, 0.f) : get(s.colGap, 0.f);
  const Align alignItems = get(s.alignItems, Align::Stretch);
  const std::optional<float> innerMain = row ? innerW : innerH;
  const std::optional<float> innerCross = row ? innerH : innerW;
  const Frame fr = frameOf(s);

  std::vector<Item> items;
  std::vector<LayoutNode*> absolutes;
  const size_t count = n.LayoutCount();
  items.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    LayoutNode* c = n.LayoutChild(i);
    const StyleData& cs = c->LayoutStyle();
    // Absolute children take no part in lines or content size; they are placed at the end of a
    // committing pass.
    if (get(cs.absolute, false)) {
      absolutes.push_back(c);
      continue;
    }
    Item it{c, &cs};
    // Percent margins resolve against the container's width, as in CSS.
    if (row) {
      it.m1 = resolveMargin(cs.marLeft, innerW, it.am1);
      it.m2 = resolveMargin(cs.marRight, innerW, it.am2);
      it.c1 = resolveMargin(cs.marTop, innerW, it.ac1);
      it.c2 = resolveMargin(cs.marBottom, innerW, it.ac2);
    } else {
      it.m1 = resolveMargin(cs.marTop, innerW, it.am1);
      it.m2 = resolveMargin(cs.marBottom, innerW, it.am2);
      it.c1 = resolveMargin(cs.marLeft, innerW, it.ac1);
      it.c2 = resolveMargin(cs.marRight, innerW, it.ac2);
    }
    it.align = get(cs.alignSelf, alignItems);
    const std::optional<Length>& minM = row ? cs.minWidth : cs.minHeight;
    const std::optional<Length>& maxM = row ? cs.maxWidth : cs.maxHeight;
    const std::optional<Length>& minC = row ? cs.minHeight : cs.minWidth;
    const std::optional<Length>& maxC = row ? cs.maxHeight : cs.maxWidth;
    if (minM) it.minMain = get(minM->Resolve(innerMain), 0.f);
    if (maxM) it.maxMain = get(maxM->Resolve(innerMain), kInf);
    if (minC) it.minCross = get(minC->Resolve(innerCross), 0.f);
    if (maxC) it.maxCross = get(maxC->Resolve(innerCross), kInf);
    const std::optional<Length>& crossLen = row ? cs.height : cs.width;
    std::optional<float> crossSize = crossLen ? crossLen->Resolve(innerCross) : std::nullopt;
    it.crossFixed = crossSize.has_value();

    std::optional<float> basis;
    bool measured = false;
    // The main size comes from basis, then from the width or height, and last from measuring the
    // content.
    if (cs.basis) basis = cs.basis->Resolve(innerMain);
    if (!basis) {
      const std::optional<Length>& mainLen = row ? cs.width : cs.height;
      if (mainLen) basis = mainLen->Resolve(innerMain);
    }
    std::optional<float> crossW = crossSize;
    // A stretched child of a column will get the container's width, so its height must be measured
    // at that width. Otherwise wrapped text would be measured as if it had unlimited room.
    if (!row && !crossW && it.align == Align::Stretch && innerW && !it.ac1 && !it.ac2)
      crossW = clampTo(*innerW - it.c1 - it.c2, it.minCross, it.maxCross);
    if (!basis) {
      measured = true;
      if (row) {
        basis = Measure(*c, std::nullopt, crossSize, innerW, innerH).w;
      } else {
        basis = Measure(*c, crossW, std::nullopt, innerW, innerH).h;
      }
    }
    it.base = *basis;
    it.measured = measured;
    it.crossW = crossW;
    // Rows get no automatic minimum. In a column, an explicit minimum height replaces it.
    it.autoMin = !row && !minM;
    // base itself stays unclamped, since the flexing below starts from it and applies the limits
    // afterwards.
    it.main = clampTo(it.base, it.minMain, it.maxMain);
    items.push_back(it);
  }

  // Lines.
  std::vector<std::pair<size_t, size_t>> lines;
  {
    size_t start = 0;
    float used = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      float add = items[i].outerMain() + (i > start ? mainGap : 0);
      // The test i > start keeps an oversized item on a line of its own instead of leaving an
      // empty line before it. With a width of 100, a gap of 10 and items of 40, two items use 90
      // and the third would reach 140, so it starts a new line.
      if (wrap && innerMain && i > start && used + add > *innerMain + 0.01f) {
        lines.emplace_back(start, i);
        start = i;
        used = items[i].outerMain();
      } else {
        used += add;
      }
    }
    // A container without items still gets one empty line, so that single holds below and a known
    // cross size becomes that line's size.
    if (start < items.size() || items.empty()) lines.emplace_back(start, items.size());
  }

  // Flexible lengths.
  if (innerMain) {
    // Without a known main size there is no free space to share, and the items keep their clamped
    // base.
    for (auto [a, b] : lines) {
      if (a == b) continue;
      // Too tall: what cannot scroll keeps its content's height.
      float want = mainGap * static_cast<float>(b - a - 1);
      for (size_t i = a; i < b; ++i) want += items[i].outerMain();
      if (want > *innerMain + 0.01f) {
        for (size_t i = a; i < b; ++i) {
          Item& it = items[i];
          if (!it.autoMin || get(it.s->shrink, 1.f) <= 0 || holdsScroller(*it.n)) continue;
          float content = it.measured ? it.base : contentHeight(*it.n, it.crossW, innerH);
          // The new minimum is the content's height, but no more than base or maxMain. An item
          // with a height of 100 and content of 40 may shrink to 40; one whose base was measured
          // from its content does not shrink at all.
          it.minMain = std::min(it.maxMain, std::max(it.minMain, std::min(it.base, content)));
          it.main = clampTo(it.base, it.minMain, it.maxMain);
        }
      }
      // An item stopped by a limit is frozen, and the rest is shared again among the others. Three
      // items with base 0 and grow 1 in 300 get 100 each; if one has a maximum of 50, it is frozen
      // there and the next pass gives the others 125 each.
      for (int pass = 0; pass < 8; ++pass) {
        float used = mainGap * static_cast<float>(b - a - 1);
        for (size_t i = a; i < b; ++i) used += items[i].frozen ? items[i].outerMain() : items[i].base + items[i].m1 + items[i].m2;
        float free = *innerMain - used;
        bool growing = free > 0;
        float total = 0;
        for (size_t i = a; i < b; ++i) {
          if (items[i].frozen) continue;
          // Shrinking is weighted by base so that larger items give up more. Bases of 200 and 100
          // in a space of 240 lack 60, so they lose 40 and 20 and end at 160 and 80.
          total += growing ? get(items[i].s->grow, 0.f) : get(items[i].s->shrink, 1.f) * items[i].base;
        }
        bool violated = false;
        for (size_t i = a; i < b; ++i) {
          Item& it = items[i];
          if (it.frozen) continue;
          float target = it.base;
          if (total > 0) {
            float share = growing ? get(it.s->grow, 0.f) : get(it.s->shrink, 1.f) * it.base;
            target = it.base + free * (share / total);
          }
          float clamped = clampTo(target, it.minMain, it.maxMain);
          it.main = clamped;
          if (std::fabs(clamped - target) > 0.001f) {
            it.frozen = true;
            violated = true;
          }
        }
        if (!violated || total <= 0) break;
      }
    }
  }

  // Cross sizes.
  std::vector<float> lineCross(lines.size(), 0);
  std::vector<float> lineBaseline(lines.size(), 0);
  const bool single = lines.size() == 1;
  for (size_t li = 0; li < lines.size(); ++li) {
    auto [a, b] = lines[li];
    float maxCross = 0, maxAbove = 0, maxBelow = 0;
    for (size_t i = a; i < b; ++i) {
      Item& it = items[i];
      const StyleData& cs = *it.s;
      const std::optional<Length>& crossLen = row ? cs.height : cs.width;
      std::optional<float> fixed = crossLen ? crossLen->Resolve(innerCross) : std::nullopt;
      bool stretch = it.align == Align::Stretch && !it.ac1 && !it.ac2 && !fixed;
      if (fixed) {
        it.cross = clampTo(*fixed, it.minCross, it.maxCross);
      } else if (stretch && single && innerCross) {
        it.cross = clampTo(*innerCross - it.c1 - it.c2, it.minCross, it.maxCross);
      } else if (row) {
        // Measured at the flexed main size, because the width an item ended up with decides how
        // its content wraps and so its height.
        it.cross = clampTo(Measure(*it.n, it.main, std::nullopt, innerW, innerH).h, it.minCross, it.maxCross);
      } else {
        it.cross = clampTo(Measure(*it.n, std::nullopt, it.main, innerW, innerH).w, it.minCross, it.maxCross);
      }
      if (row && it.align == Align::Baseline) {
        Frame cf = frameOf(cs);
        // The baseline is counted from the top of the margin box, so items with different margins,
        // borders and padding can be compared.
        it.baseline = it.c1 + cf.pt + cf.bw + it.n->Baseline();
        maxAbove = std::max(maxAbove, it.baseline);
        maxBelow = std::max(maxBelow, it.outerCross() - it.baseline);
      }
      maxCross = std::max(maxCross, it.outerCross());
    }
    // Aligned baselines can need more room than the tallest item. Heights of 25 and 30 with
    // baselines at 20 and 10 need 20 above and 20 below, so the line is 40 high.
    maxCross = std::max(maxCross, maxAbove + maxBelow);
    // A single line takes the container's whole cross size, even when its items are smaller or
    // larger, so that alignment works against the container.
    if (single && innerCross) maxCross = *innerCross;
    lineCross[li] = maxCross;
    lineBaseline[li] = maxAbove;
    // Stretch to the line.
    for (size_t i = a; i < b; ++i) {
      // The line's size is known only after all its items were measured, so stretching needs this
      // second loop.
      Item& it = items[i];
      const std::optional<Length>& crossLen = row ? it.s->height : it.s->width;
      bool fixed = crossLen && crossLen->Resolve(innerCross).has_value();
      if (it.align == Align::Stretch && !it.ac1 && !it.ac2 && !fixed)
        it.cross = clampTo(maxCross - it.c1 - it.c2, it.minCross, it.maxCross);
    }
  }

  SizeF content;
  {
    float mainMax = 0, crossSum = 0;
    for (size_t li = 0; li < lines.size(); ++li) {
      auto [a, b] = lines[li];
      float m = b > a ? mainGap * static_cast<float>(b - a - 1) : 0;
      for (size_t i = a; i < b; ++i) m += items[i].outerMain();
      // The longest line sets the main size, while the cross sizes of the lines add up with a gap
      // between neighbours.
      mainMax = std::max(mainMax, m);
      crossSum += lineCross[li] + (li > 0 ? crossGap : 0);
    }
    content = row ? SizeF{mainMax, crossSum} : SizeF{crossSum, mainMax};
  }
  // A measuring call ends here, before any child's frame is changed.
  if (!commit) return content;

  const float fullMain = innerMain ? *innerMain : (row ? content.w : content.h);
  const Justify justify = get(s.justify, Justify::Start);
  float crossPos = 0;
  for (size_t li = 0; li < lines.size(); ++li) {
    auto [a, b] = lines[li];
    size_t k = b - a;
    float used = k > 0 ? mainGap * static_cast<float>(k - 1) : 0;
    int autos = 0;
    for (size_t i = a; i < b; ++i) {
      used += items[i].outerMain();
      autos += items[i].am1 + items[i].am2;
    }
    float free = fullMain - used;
    float start = 0, between = mainGap;
    float autoShare = 0;
    // Auto margins take the free space before justify can. With 60 free and two auto margins, each
    // gets 30. When the items overflow, free is negative, both branches are skipped and the line
    // starts at 0.
    if (autos > 0 && free > 0) {
      autoShare = free / static_cast<float>(autos);
    } else if (free > 0 && k > 0) {
      // With 60 free and three items, SpaceBetween adds 30 to each gap, SpaceAround starts at 10
      // and adds 20, and SpaceEvenly starts at 15 and adds 15.
      switch (justify) {
        case Justify::Start: break;
        case Justify::End: start = free; break;
        case Justify::Center: start = free / 2; break;
        case Justify::SpaceBetween:
          if (k > 1) between += free / static_cast<float>(k - 1);
          break;
        case Justify::SpaceAround:
          start = free / static_cast<float>(k) / 2;
          between += free / static_cast<float>(k);
          break;
        case Justify::SpaceEvenly:
          start = free / static_cast<float>(k + 1);
          between += start;
          break;
      }
    }
    float pos = start;
    for (size_t i = a; i < b; ++i) {
      Item& it = items[i];
      pos += it.m1 + (it.am1 ? autoShare : 0);
      float c = crossPos + it.c1;
      // Negative when the item is larger than its line; centering then lets it stick out equally
      // on both sides.
      float room = lineCross[li] - it.outerCross();
      // Auto cross margins override the alignment: two center the item, one at the start pushes it
      // to the end, and one at the end leaves it at the start.
      if (it.ac1 && it.ac2) {
        c += room / 2;
      } else if (it.ac1) {
        c += room;
      } else if (!it.ac2) {
        switch (it.align) {
          case Align::Center: c += room / 2; break;
          case Align::End: c += room; break;
          case Align::Baseline:
            if (row) c += lineBaseline[li] - it.baseline;
            break;
          default: break;
        }
      }
      RectF r = row ? RectF{pos, c, it.main, it.cross} : RectF{c, pos, it.cross, it.main};
      // Positions so far were relative to the content box; the frame is relative to the
      // container's outer edge.
      r.x += fr.pl + fr.bw;
      r.y += fr.pt + fr.bw;
      it.n->SetFrame(r);
      Layout(*it.n, r.w, r.h);
      pos += it.main + it.m2 + (it.am2 ? autoShare : 0) + between;
    }
    crossPos += lineCross[li] + crossGap;
  }

  // Absolute children, in the padding box.
  const float boxW = (innerW ? *innerW : content.w) + fr.pl + fr.pr;
  const float boxH = (innerH ? *innerH : content.h) + fr.pt + fr.pb;
  for (LayoutNode* c : absolutes) {
    const StyleData& cs = c->LayoutStyle();
    std::optional<float> l = cs.insetLeft ? cs.insetLeft->Resolve(boxW) : std::nullopt;
    std::optional<float> r = cs.insetRight ? cs.insetRight->Resolve(boxW) : std::nullopt;
    std::optional<float> t = cs.insetTop ? cs.insetTop->Resolve(boxH) : std::nullopt;
    std::optional<float> btm = cs.insetBottom ? cs.insetBottom->Resolve(boxH) : std::nullopt;
    std::optional<float> w = cs.width ? cs.width->Resolve(boxW) : std::nullopt;
    std::optional<float> h = cs.height ? cs.height->Resolve(boxH) : std::nullopt;
    // Opposite insets set the size when no width is given: in a box of 200, a left of 10 and a
    // right of 30 give 160. An explicit width wins over them.
    if (!w && l && r) w = std::max(0.f, boxW - *l - *r);
    if (!h && t && btm) h = std::max(0.f, boxH - *t - *btm);
    SizeF sz = Measure(*c, w, h, boxW, boxH);
    // Left wins over right when both are set; with neither, the child sits at the left edge of the
    // padding box.
    float x = l ? *l : (r ? boxW - *r - sz.w : 0);
    float y = t ? *t : (btm ? boxH - *btm - sz.h : 0);
    RectF rect{x + fr.bw, y + fr.bw, sz.w, sz.h};
    c->SetFrame(rect);
    Layout(*c, rect.w, rect.h);
  }
  return content;
}

// Fills equal columns row by row in child order. A row starts as high as its track minimum or its
// tallest child, and rows with a fraction may then grow into a known height.
SizeF gridPass(LayoutNode& n, std::optional<float> innerW, std::optional<float> innerH, bool commit) {
  const StyleData& s = n.LayoutStyle();
  const int cols = std::max(1, get(s.gridColumns, 1));
  const float colMin = get(s.gridColumnMin, 0.f);
  const float colGap = get(s.colGap, 0.f), rowGap = get(s.rowGap, 0.f);
  const Frame fr = frameOf(s);
  const size_t count = n.LayoutCount();
  // Rounds up so that a partly filled last row counts: 7 children in 3 columns give (7 + 2) / 3 =
  // 3 rows.
  const size_t rows = (count + static_cast<size_t>(cols) - 1) / static_cast<size_t>(cols);
  float colW;
  if (innerW) {
    // The gaps are taken off first: 320 wide with 3 columns and a gap of 10 gives 100 each. The
    // column minimum wins even if the columns then exceed the container.
    colW = std::max(colMin, (*innerW - colGap * static_cast<float>(cols - 1)) / static_cast<float>(cols));
  } else {
    // With no known width, the widest child sets the width of all columns.
    colW = colMin;
    for (size_t i = 0; i < count; ++i)
      colW = std::max(colW, Measure(*n.LayoutChild(i), std::nullopt, std::nullopt, std::nullopt, innerH).w);
  }
  std::vector<Track> tracks(rows);
  if (s.gridRows) {
    // Rows beyond the given list keep a default Track, and surplus list entries are ignored.
    for (size_t r = 0; r < rows && r < s.gridRows->size(); ++r) tracks[r] = (*s.gridRows)[r];
  }
  std::vector<float> rowH(rows, 0);
  float totalFr = 0;
  for (size_t r = 0; r < rows; ++r) {
    float h = tracks[r].min;
    for (size_t c = 0; c < static_cast<size_t>(cols); ++c) {
      size_t i = r * static_cast<size_t>(cols) + c;
      if (i >= count) break;
      h = std::max(h, Measure(*n.LayoutChild(i), colW, std::nullopt, colW, std::nullopt).h);
    }
    rowH[r] = h;
    totalFr += tracks[r].fr;
  }
  float sumH = rows > 0 ? rowGap * static_cast<float>(rows - 1) : 0;
  for (float h : rowH) sumH += h;
  if (innerH && totalFr > 0 && *innerH > sumH) {
    // Fraction rows share the free height, each at least its minimum/content.
    float avail = *innerH - (rows > 0 ? rowGap * static_cast<float>(rows - 1) : 0);
    // Rows without a fraction keep their height and reduce the room for the others. With a height
    // of 300, no gap, one row of 60 and fractions of 1 and 2, 240 is left and the shares are 80
    // and 160.
    for (size_t r = 0; r < rows; ++r)
      if (tracks[r].fr <= 0) avail -= rowH[r];
    for (int pass = 0; pass < 4; ++pass) {
      float frLeft = 0, room = avail;
      for (size_t r = 0; r < rows; ++r) {
        if (tracks[r].fr <= 0) continue;
        frLeft += tracks[r].fr;
      }
      bool changed = false;
      for (size_t r = 0; r < rows; ++r) {
        if (tracks[r].fr <= 0) continue;
        float share = room * tracks[r].fr / frLeft;
        // Rows only grow here, so one whose content is higher than its share keeps its height.
        if (share > rowH[r]) {
          rowH[r] = share;
          changed = true;
        }
      }
      if (!changed) break;
    }
    sumH = rows > 0 ? rowGap * static_cast<float>(rows - 1) : 0;
    for (float h : rowH) sumH += h;
  }
  SizeF content{colW * static_cast<float>(cols) + colGap * static_cast<float>(cols - 1), sumH};
  if (!commit) return content;
  float y = fr.pt + fr.bw;
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < static_cast<size_t>(cols); ++c) {
      size_t i = r * static_cast<size_t>(cols) + c;
      if (i >= count) break;
      LayoutNode* ch = n.LayoutChild(i);
      const StyleData& cs = ch->LayoutStyle();
      bool dummy;
      // The auto flag is dropped: in a grid, auto margins count as 0. Percentages refer to the
      // column's width.
      float ml = resolveMargin(cs.marLeft, colW, dummy), mr = resolveMargin(cs.marRight, colW, dummy);
      float mt = resolveMargin(cs.marTop, colW, dummy), mb = resolveMargin(cs.marBottom, colW, dummy);
      // Margins are cut out of the cell: in a column of 100, margins of 8 and 12 leave a child 80
      // wide, starting 8 into the cell.
      RectF rect{fr.pl + fr.bw + static_cast<float>(c) * (colW + colGap) + ml, y + mt, colW - ml - mr,
                 rowH[r] - mt - mb};
      ch->SetFrame(rect);
      Layout(*ch, rect.w, rect.h);
    }
    y += rowH[r] + rowGap;
  }
  return content;
}

// Reached from Measure with the padding already taken off. A leaf measures its own content at the
// given width, and one without content is empty; a container runs its pass without committing,
// which in turn measures its children.
SizeF contentSize(LayoutNode& n, std::optional<float> innerW, std::optional<float> innerH) {
  if (n.IsLeaf()) {
    if (auto c = n.MeasureContent(innerW)) return *c;
    return SizeF{};
  }
  if (n.LayoutStyle().gridColumns) return gridPass(n, innerW, innerH, false);
  return flexPass(n, innerW, innerH, false);
}

}  // namespace

namespace {

// The entries are used as a ring. Overwriting one in use sets overflowed, because the entries then
// no longer show every question this node was asked.
void remember(LayoutCache& cache, std::optional<float> w, std::optional<float> h, std::optional<float> bw,
              std::optional<float> bh, SizeF out) {
  LayoutCache::Entry& e = cache.entries[cache.next];
  if (e.used) cache.overflowed = true;
  cache.next = (cache.next + 1) % cache.entries.size();
  e = LayoutCache::Entry{w, h, bw, bh, out, true};
}

// The base sizes are part of the key, since percentages can give another answer for the same exact
// sizes.
const LayoutCache::Entry* findEntry(const std::array<LayoutCache::Entry, 4>& entries, std::optional<float> w,
                                    std::optional<float> h, std::optional<float> bw, std::optional<float> bh) {
  for (auto& e : entries)
    if (e.used && eqOpt(e.w, w) && eqOpt(e.h, h) && eqOpt(e.baseW, bw) && eqOpt(e.baseH, bh)) return &e;
  return nullptr;
}

}  // namespace

// True when node is stale only below children that all still measure as in
// the last layout: then node's own measurements of the last layout hold.
static bool staleKidsHold(LayoutNode& node) {
  const LayoutCache& cache = node.layoutCache;
  if (!cache.dirty || cache.selfDirty || node.IsLeaf()) return false;
  // A baseline can move while the sizes stay equal, and the comparison below sees sizes only.
  if (node.LayoutStyle().alignItems == Align::Baseline) return false;
  for (LayoutNode* c : cache.staleKids) {
    const LayoutCache& cc = c->layoutCache;
    if (!cc.dirty) continue;
    // After an overflow some of the last answers are lost, so comparing the remaining ones would
    // prove nothing.
    if (cc.prevOverflowed || c->LayoutStyle().alignSelf == Align::Baseline) return false;
    bool any = false;
    auto prev = cc.prev;
    for (const auto& e : prev) {
      if (!e.used) continue;
      any = true;
      // Asks the child again what it was asked before the last layout finished; one different
      // answer means the parent's own result may change. The new answers are cached, so a later
      // full pass can reuse them.
      if (!(Measure(*c, e.w, e.h, e.baseW, e.baseH) == e.out)) return false;
    }
    // A changed child with no recorded answers offers nothing to compare, so the parent has to be
    // worked out again.
    if (!any && cc.selfDirty) return false;
  }
  return true;
}

// Returns the outer size, with padding and border but without margins. An exact size is the
// parent's decision and is taken as it is; otherwise the style's own size, resolved against the
// base, is used, and then the content. All results go into the cache under the four arguments.
SizeF Measure(LayoutNode& node, std::optional<float> exactW, std::optional<float> exactH, std::optional<float> baseW,
              std::optional<float> baseH) {
  LayoutCache& cache = node.layoutCache;
  if (const auto* e = findEntry(cache.entries, exactW, exactH, baseW, baseH)) return e->out;
  // Only descendants changed and their sizes hold: the last answer stands,
  // without walking every child again.
  if (cache.dirty && !cache.selfDirty && !cache.prevOverflowed) {
    if (const auto* e = findEntry(cache.prev, exactW, exactH, baseW, baseH)) {
      SizeF out = e->out;
      if (staleKidsHold(node)) {
        // Stored among the current entries, so that the same question is answered at once next
        // time.
        remember(cache, exactW, exactH, baseW, baseH, out);
        return out;
      }
    }
  }
  const StyleData& s = node.LayoutStyle();
  const Frame fr = frameOf(s);
  std::optional<float> w = exactW, h = exactH;
  if (!w && s.width) w = s.width->Resolve(baseW);
  if (!h && s.height) h = s.height->Resolve(baseH);
  float minW = s.minWidth ? get(s.minWidth->Resolve(baseW), 0.f) : 0;
  float maxW = s.maxWidth ? get(s.maxWidth->Resolve(baseW), kInf) : kInf;
  float minH = s.minHeight ? get(s.minHeight->Resolve(baseH), 0.f) : 0;
  float maxH = s.maxHeight ? get(s.maxHeight->Resolve(baseH), kInf) : kInf;
  if (w && !exactW) w = clampTo(*w, minW, maxW);
  if (h && !exactH) h = clampTo(*h, minH, maxH);
  if (!w || !h) {
    SizeF c = contentSize(node, innerOf(w, fr.h()), innerOf(h, fr.v()));
    if (!w) {
      float want = c.w + fr.h();
      w = clampTo(want, minW, maxW);
      // A limit changed the width, so the content may wrap differently. Content that wants 500 but
      // is held to 200 must be measured again at 200, or its height would be that of the wide
      // form.
      if (!h && std::fabs(*w - want) > 0.01f) c = contentSize(node, innerOf(w, fr.h()), std::nullopt);
    }
    if (!h) h = clampTo(c.h + fr.v(), minH, maxH);
  }
  SizeF out{std::max(0.f, *w), std::max(0.f, *h)};
  remember(cache, exactW, exactH, baseW, baseH, out);
  return out;
}

namespace {

// A node that was not laid out yet has no size and does not match.
bool sameSize(const std::optional<SizeF>& a, float w, float h) {
  return a && std::fabs(a->w - w) < 0.01f && std::fabs(a->h - h) < 0.01f;
}

// Only descendants changed: when every stale child still measures as it did
// in the last layout, the frames of all children stand, and only the stale
// children need laying out again.
bool layoutStaleChildren(LayoutNode& node) {
  if (!staleKidsHold(node)) return false;
  std::vector<LayoutNode*> kids = node.layoutCache.staleKids;
  // All children are checked before the first is laid out. One without an earlier size needs a
  // frame from the parent's full pass.
  for (LayoutNode* c : kids)
    if (c->layoutCache.dirty && !c->layoutCache.laidOut) return false;
  for (LayoutNode* c : kids)
    if (c->layoutCache.dirty) Layout(*c, c->layoutCache.laidOut->w, c->layoutCache.laidOut->h);
  return true;
}

// Ends a layout. The current entries are kept, as they describe the state just laid out, while the
// last layout's answers and the stale marks go. LaidOut is called last, so a mark set from inside
// it is not wiped.
void finish(LayoutNode& node, SizeF size) {
  LayoutCache& cache = node.layoutCache;
  cache.dirty = false;
  cache.selfDirty = false;
  cache.overflowed = false;
  cache.prevOverflowed = false;
  cache.staleKids.clear();
  for (auto& e : cache.prev) e.used = false;
  cache.laidOut = size;
  node.LaidOut(size);
}

}  // namespace

// The caller sets the node's own frame; this places what is inside. A clean node of unchanged size
// returns at once, one with only stale descendants tries to lay out just those, and all others run
// the full pass.
void Layout(LayoutNode& node, float width, float height) {
  LayoutCache& cache = node.layoutCache;
  SizeF size{width, height};
  if (!cache.dirty && sameSize(cache.laidOut, width, height)) return;
  if (cache.dirty && !cache.selfDirty && !node.IsLeaf() && sameSize(cache.laidOut, width, height) &&
      layoutStaleChildren(node)) {
    finish(node, size);
    return;
  }
  const StyleData& s = node.LayoutStyle();
  const Frame fr = frameOf(s);
  // Both inner sizes are known here, unlike while measuring, so items can flex and fraction rows
  // can grow.
  std::optional<float> iw = std::max(0.f, width - fr.h()), ih = std::max(0.f, height - fr.v());
  if (!node.IsLeaf()) {
    if (s.gridColumns) {
      gridPass(node, iw, ih, true);
    } else {
      flexPass(node, iw, ih, true);
    }
  }
  finish(node, size);
}

}  // namespace ostrel::ui
