// The virtual list: rows built by the same builders as any element, but
// only those in view plus a small overscan exist as widgets. A row keeps its
// widgets while its key stays in or near the view (scrolling back and forth
// reuses them, a reload of the rows keeps them by key); rows that leave are
// disposed, or with recycle given to the rows that come in. Row heights are
// measured when a row is built; rows never built count at an estimate (the
// first measured height of their kind). After a change of the rows only the
// rows in view are built at once; those of the overscan follow once the
// window has painted.
//
//   auto& list = VirtualList<Row, Key>(rows, [](const Row& r) { return r.key; },
//       [&](const ListRow<Key>& row, Getter<Row> item) {
//         Text([item] { return item().subject; }).StyleIf(row.SelectedReader(), Selected);
//       },
//       {.header = [](const Row& r) { return r.isHeader; }, .selection = selected, .lead = lead,
//        .nearEnd = 50, .endReached = more});
//   list.Style(Style().Grow()).Key("messages");
//
// Keys are unique, ordered (the selection is a SignalSet) and hashable by
// std::hash or ordered by operator< for the row maps; K{} means "none" in
// the single selection and the lead, so it should not be a row's key.
// Costs: a change of the rows is one pass over them (keys, headers and
// heights); a scroll step costs O(log n) plus the rows that come and go.
// Widgets alive: the rows in view plus at most four times the overscan.
// A list over shared rows (a getter of a shared pointer) holds the vector it
// was given instead of a copy.
#pragma once

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "ui/controls/access.h"
#include "ui/element.h"
#include "ui/list/selection.h"
#include "ui/list/view.h"

namespace ostrel::ui {

// What a row builder gets of its row besides the item.
template <class K>
class ListRow {
 public:
  ListRow(Signal<K> key, Getter<bool> selected, Getter<bool> lead, Getter<bool> active, Getter<size_t> index,
          Element* host)
      : key_(std::move(key)),
        selected_(std::move(selected)),
        lead_(std::move(lead)),
        active_(std::move(active)),
        index_(std::move(index)),
        host_(host) {}
  // The row's key now (untracked). In a recycling list the row is given to
  // other keys over its life: its builder follows KeyReader and the item.
  const K& Key() const { return key_.Peek(); }
  // The key (tracked).
  Getter<K> KeyReader() const { return key_.Reader(); }
  // In the selection (tracked).
  bool Selected() const { return selected_(); }
  Getter<bool> SelectedReader() const { return selected_; }
  // The lead row (tracked).
  bool Lead() const { return lead_(); }
  Getter<bool> LeadReader() const { return lead_; }
  // The list holds the focus, or is marked always active (tracked).
  bool Active() const { return active_(); }
  // The row's position in the list (tracked).
  size_t Index() const { return index_(); }
  // The element the row is built into (for modifiers on the whole row).
  Element& Host() const { return *host_; }

 private:
  Signal<K> key_;
  Getter<bool> selected_, lead_, active_;
  Getter<size_t> index_;
  Element* host_;
};

template <class T, class K>
struct ListOptions {
  // Header rows: never selected, skipped by keyboard movement.
  std::function<bool(const T&)> header;
  // Multi-selection, bound both ways to the set.
  std::optional<SignalSet<K>> selection;
  // Single selection instead, bound both ways; K{} is none.
  std::optional<Signal<K>> single;
  // The lead row, moved by keys and clicks; K{} is none.
  std::optional<Signal<K>> lead;
  // endReached(last visible index) after a user's scroll that shows a row
  // within nearEnd rows of the end; once per row count, again after the
  // count changed or the view left that zone.
  size_t nearEnd = 0;
  std::function<void(size_t)> endReached;
  // The accessibility label of each row.
  std::function<std::string(const T&)> rowLabel;
  // A style on every row's element (a hover look, say).
  ui::Style rowStyle;
  // Rows keep their active look without the keyboard focus.
  bool alwaysActive = false;
  // Height counted for a row not yet built; 0: the first measured one.
  float estimate = 0;
  // Rows built beyond each edge of the view; rows are dropped only past
  // twice that, so short scrolls back and forth rebuild nothing.
  size_t overscan = 4;
  // A row whose key leaves (a reload, a scroll) keeps its widgets for a row
  // that comes in, of the same kind (header or not): its item, index and
  // key change in place, which costs far less than disposing a row and
  // building one. Only for builders that show everything through the item
  // getter and KeyReader (nothing read once at build time).
  bool recycle = false;
  // A grid of fixed cells instead of rows (VirtualGrid sets it).
  SizeF cell{};
};

template <class T, class K>
class VirtualListElement : public VirtualView {
 public:
  explicit VirtualListElement(QWidget* parent = nullptr) : VirtualView(parent) {}
  // Rows go while the selection rules they read are still here.
  ~VirtualListElement() override { scope().Dispose(); }

  // Scrolls so the row of k is in view, placed by align; nothing when k is
  // not listed. Before the view has a size, it is done after the first layout.
  // A centred row stays centred while rows at or above it are measured anew,
  // the rows reload with it still listed, or the viewport changes; until the
  // user scrolls, SetScrollY or another ScrollTo is called, or it is gone.
  void ScrollTo(const K& k, ScrollAlign align = ScrollAlign::Nearest) {
    pendingReveal_.reset();
    held_.reset();
    auto it = index_.find(k);
    if (it == index_.end()) return;
    if (viewHeight() <= 0) {
      pendingReveal_ = std::make_pair(k, align);
      return;
    }
    for (int pass = 0; pass < 3; ++pass) {
      // Rows above may be measured on the way, so aim again until it holds.
      int64_t want = targetY(it->second, align);
      if (want == ScrollY()) break;
      SetScrollY(static_cast<int>(want));
    }
    if (align == ScrollAlign::Center) held_ = k;
  }
  // The keys of the rows in view, in order (tracked; notifies when they change).
  Getter<std::vector<K>> VisibleKeys() const { return visible_.Reader(); }
  // The keys of the rows that exist as widgets, in order.
  std::vector<K> MountedKeys() const {
    std::vector<K> out;
    for (const auto& [i, k] : mountedOrder()) out.push_back(k);
    return out;
  }
  size_t MountedCount() const override { return rows_.size(); }
  // The position of k in the list.
  std::optional<size_t> IndexOf(const K& k) const {
    auto it = index_.find(k);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }
  size_t Count() const { return keys_.size(); }
  // Selects every row that is not a header (multi-selection only).
  void SelectAll() { rules_.SelectAll(rowsInOrder()); }
  // The number of columns (1 for a list).
  size_t Columns() const { return cols_; }

  // Internal: set up by the builders.
  void init(std::function<std::shared_ptr<const std::vector<T>>()> items, std::function<K(const T&)> key,
            std::function<void(const ListRow<K>&, Getter<T>)> row, ListOptions<T, K> opts) {
    key_ = std::move(key);
    row_ = std::move(row);
    opts_ = std::move(opts);
    grid_ = opts_.cell.w > 0 && opts_.cell.h > 0;
    rules_.multi = opts_.selection;
    rules_.single = opts_.single;
    if (opts_.lead) rules_.lead = *opts_.lead;
    Role(*this, AccessRole::List);
    scope().Run([&] {
      QPointer<VirtualListElement> self(this);
      Effect([self, items = std::move(items)] {
        std::shared_ptr<const std::vector<T>> list = items();
        VirtualListElement* me = self.data();
        if (me == nullptr) return;
        Untrack([&] { me->reload(list ? std::move(list) : std::make_shared<const std::vector<T>>()); });
      });
    });
  }

  void rowClicked(detail::RowHost& row, uint8_t mods) override {
    if (row.index >= keys_.size()) return;
    rules_.Click(rowsInOrder(), row.index, mods);
  }

 protected:
  int64_t contentHeight() override { return padTop() + bodyHeight() + padBottom(); }

  void sync() override {
    if (syncing_) return;
    if (viewWidth() <= 0 || viewHeight() <= 0) {
      dropSpares();
      return;
    }
    syncing_ = true;
    const float w = rowWidth();
    if (grid_) {
      size_t cols = std::max<size_t>(1, static_cast<size_t>(std::floor(w / opts_.cell.w)));
      if (cols != cols_) {
        // The first cell in view keeps its offset on its new line.
        const bool anchored = !keys_.empty() && ScrollY() > 0;
        const size_t a = anchored ? firstVisible() : 0;
        const int64_t delta = anchored ? topOf(a) - bodyY() : 0;
        cols_ = cols;
        if (anchored) setY(padTop() + topOf(a) - delta);
      }
    } else if (std::fabs(w - width_) > 0.5f) {
      // Another width wraps texts differently: measurements of rows not
      // built are dropped, built rows are measured again below.
      const bool anchored = !keys_.empty() && ScrollY() > 0;
      const size_t a = anchored ? firstVisible() : 0;
      const int64_t delta = anchored ? topOf(a) - bodyY() : 0;
      width_ = w;
      measured_.clear();
      for (auto& [k, r] : rows_) r.measured = false;
      rebuildHeights();
      if (anchored) setY(padTop() + topOf(a) - delta);
    }
    for (int pass = 0; pass < 4; ++pass) {
      if (!mountWindow()) break;
    }
    if (held_) keepHeld();
    placeRows();
    syncing_ = false;
    if (overscanDue_) {
      // Rows given up and not taken wait out of view for the overscan.
      for (auto& kind : spares_)
        for (RowState& r : kind)
          if (detail::RowHost* host = r.host.data()) host->SetFrame(RectF{0, -2.f * viewHeight() - 100, 1, 1});
      afterPaint();
    } else {
      dropSpares();
    }
  }

  void painted() override {
    if (!overscanDue_) return;
    overscanDue_ = false;
    sync();
    updateBar();
  }

  void offsetTaken() override {
    pendingReveal_.reset();
    held_.reset();
  }

  void afterLaidOut() override {
    if (pendingReveal_ && viewHeight() > 0) {
      auto [k, a] = *pendingReveal_;
      ScrollTo(k, a);
    }
  }

  bool key(const KeyPress& k) override {
    const RowsInOrder<K> rows = rowsInOrder();
    if (rows.count == 0) return false;
    const uint8_t mods = k.mods & (kModShift | kModCtrl);
    if (k.key == kKeyA && mods == kModCtrl) {
      rules_.SelectAll(rows);
      return true;
    }
    if (k.key == kKeySpace && mods == kModCtrl) {
      rules_.ToggleLead(rows);
      return true;
    }
    std::optional<size_t> lead = rules_.LeadIndex(rows);
    std::optional<size_t> to;
    using R = SelectionRules<K>;
    const size_t across = grid_ ? cols_ : 1;
    switch (k.key) {
      case kKeyDown:
        to = lead ? R::Step(rows, *lead, 1, across) : R::Nearest(rows, 0, 1);
        break;
      case kKeyUp:
        to = lead ? R::Step(rows, *lead, -1, across) : R::Nearest(rows, 0, 1);
        break;
      case kKeyRight:
      case kKeyLeft:
        if (!grid_) return false;
        to = lead ? R::Step(rows, *lead, k.key == kKeyRight ? 1 : -1) : R::Nearest(rows, 0, 1);
        break;
      case kKeyHome:
        to = R::Nearest(rows, 0, 1);
        break;
      case kKeyEnd:
        to = R::Nearest(rows, rows.count - 1, -1);
        break;
      case kKeyPageDown:
      case kKeyPageUp: {
        const int dir = k.key == kKeyPageDown ? 1 : -1;
        size_t from = lead ? *lead : firstVisible();
        int64_t y = topOf(from) + dir * static_cast<int64_t>(viewHeight());
        size_t at = y < 0 ? 0 : indexAt(y);
        if (grid_) at = std::min(rows.count - 1, at + from % cols_);
        to = R::Nearest(rows, std::min(at, rows.count - 1), dir);
        if (!to) to = R::Nearest(rows, std::min(at, rows.count - 1), -dir);
        break;
      }
      default:
        return false;
    }
    held_.reset();  // the user moves on from a revealed row
    if (!to) return true;  // nothing that way: the lead stays
    rules_.MoveTo(rows, *to, mods);
    int64_t want = targetY(*to, ScrollAlign::Nearest);
    if (want != ScrollY()) userScrollTo(want);
    return true;
  }

  void userScrolled() override {
    if (!opts_.endReached || keys_.empty()) return;
    const size_t n = keys_.size();
    const size_t last = lastVisible();
    if (last + opts_.nearEnd + 1 >= n) {
      if (firedFor_ == n) return;
      firedFor_ = n;
      auto fn = opts_.endReached;
      fn(last);
    } else {
      firedFor_ = 0;
    }
  }

 private:
  struct RowState {
    Scope scope;
    detail::Slot* slot = nullptr;
    QPointer<detail::RowHost> host;
    Signal<T> item;
    Signal<size_t> index;
    Signal<K> key;
    bool measured = false;
    std::unique_ptr<ListRow<K>> handle;  // lives as long as the row, so builders may keep references
  };
  using Map = std::conditional_t<detail::Hashable<K>, std::unordered_map<K, size_t>, std::map<K, size_t>>;
  using Rows = std::conditional_t<detail::Hashable<K>, std::unordered_map<K, RowState>, std::map<K, RowState>>;
  using Heights = std::conditional_t<detail::Hashable<K>, std::unordered_map<K, int>, std::map<K, int>>;

  float padTopF() const { return LayoutStyle().padTop.value_or(0); }
  int64_t padTop() const { return static_cast<int64_t>(std::lround(padTopF())); }
  int64_t padBottom() const { return static_cast<int64_t>(std::lround(LayoutStyle().padBottom.value_or(0))); }
  float padLeft() const { return LayoutStyle().padLeft.value_or(0); }
  float rowWidth() const {
    return std::max(0.f, viewWidth() - padLeft() - LayoutStyle().padRight.value_or(0));
  }
  int64_t bodyHeight() const {
    if (!grid_) return heights_.Total();
    size_t lines = (keys_.size() + cols_ - 1) / cols_;
    return static_cast<int64_t>(lines) * cellH();
  }
  int64_t cellH() const { return static_cast<int64_t>(std::lround(opts_.cell.h)); }
  int64_t topOf(size_t i) const { return grid_ ? static_cast<int64_t>(i / cols_) * cellH() : heights_.Top(i); }
  int64_t heightOf(size_t i) const { return grid_ ? cellH() : heights_.Height(i); }
  // The row at body offset y (Count() past the end).
  size_t indexAt(int64_t y) const {
    if (!grid_) return heights_.At(y);
    if (y < 0) return 0;
    return std::min(keys_.size(), static_cast<size_t>(y / cellH()) * cols_);
  }
  int64_t bodyY() const { return static_cast<int64_t>(ScrollY()) - padTop(); }
  size_t firstVisible() const { return std::min(indexAt(std::max<int64_t>(0, bodyY())), keys_.size() - 1); }
  size_t lastVisible() const {
    int64_t bottom = bodyY() + static_cast<int64_t>(viewHeight()) - 1;
    size_t i = indexAt(std::max<int64_t>(0, bottom));
    if (grid_) i = std::min(keys_.size(), i + cols_) - 1;
    return std::min(i, keys_.size() - 1);
  }
  int64_t targetY(size_t i, ScrollAlign align) const {
    const int64_t top = padTop() + topOf(i), h = heightOf(i), vh = static_cast<int64_t>(viewHeight());
    const int64_t y = ScrollY();
    switch (align) {
      case ScrollAlign::Start: return top;
      case ScrollAlign::Center: return top + h / 2 - vh / 2;
      case ScrollAlign::Nearest: break;
    }
    if (top < y) return top;
    if (top + h > y + vh) return std::min(top, top + h - vh);
    return y;
  }

  RowsInOrder<K> rowsInOrder() {
    RowsInOrder<K> r;
    r.count = keys_.size();
    r.key = [this](size_t i) -> const K& { return keys_[i]; };
    if (opts_.header) r.header = [this](size_t i) { return static_cast<bool>(header_[i]); };
    r.indexOf = [this](const K& k) { return IndexOf(k); };
    return r;
  }

  int estimate(size_t i) const {
    const int kind = header_.empty() || !header_[i] ? 0 : 1;
    if (estimates_[kind] > 0) return estimates_[kind];
    if (opts_.estimate > 0) return static_cast<int>(std::ceil(opts_.estimate));
    return estimates_[1 - kind] > 0 ? estimates_[1 - kind] : 40;
  }
  void rebuildHeights() {
    if (grid_) return;
    std::vector<int> h(keys_.size());
    for (size_t i = 0; i < keys_.size(); ++i) {
      auto it = measured_.find(keys_[i]);
      h[i] = it != measured_.end() ? it->second : estimate(i);
    }
    heights_.Assign(std::move(h));
  }

  // Aims the held centred reveal again: rows at or above it measured anew,
  // or another viewport, move where centring puts it (rows above the view
  // keep the first row in view in place, not the revealed one).
  void keepHeld() {
    auto it = index_.find(*held_);
    if (it == index_.end()) {
      held_.reset();
      return;
    }
    for (int pass = 0; pass < 3; ++pass) {
      const int64_t maxY = std::max<int64_t>(0, contentHeight() - static_cast<int64_t>(viewHeight()));
      const int64_t want = std::clamp<int64_t>(targetY(it->second, ScrollAlign::Center), 0, maxY);
      if (want == ScrollY()) return;
      setY(want);
      for (int p = 0; p < 4; ++p) {
        if (!mountWindow()) break;
      }
    }
  }

  void reload(std::shared_ptr<const std::vector<T>> list) {
    // Rows inserted or removed above the view leave the rows in view where
    // they are: the first row in view keeps its offset from the top.
    std::optional<std::pair<K, int64_t>> anchor;
    if (ScrollY() > 0 && !keys_.empty()) {
      size_t a = firstVisible();
      anchor = std::make_pair(keys_[a], topOf(a) - bodyY());
    }
    items_ = std::move(list);
    const std::vector<T>& items = *items_;
    keys_.clear();
    keys_.reserve(items.size());
    header_.assign(opts_.header ? items.size() : 0, 0);
    index_.clear();
    if constexpr (detail::Hashable<K>) index_.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      K k = key_(items[i]);
      if (opts_.header) header_[i] = opts_.header(items[i]) ? 1 : 0;
      index_.emplace(k, i);  // a repeated key keeps its first row
      keys_.push_back(std::move(k));
    }
    if (!measured_.empty()) {
      for (auto it = measured_.begin(); it != measured_.end();)
        it = index_.count(it->first) ? std::next(it) : measured_.erase(it);
    }
    rebuildHeights();
    if (held_ && !index_.count(*held_)) held_.reset();
    Batch([&] {
      for (auto it = rows_.begin(); it != rows_.end();) {
        auto at = index_.find(it->first);
        if (at == index_.end()) {
          it = retire(it);
          continue;
        }
        RowState& r = it->second;
        setItem(r, items[at->second]);
        r.index.Set(at->second);
        if (detail::RowHost* host = r.host.data()) host->index = at->second;
        ++it;
      }
    });
    // The rows in view come at once, the overscan after the next paint.
    overscanDue_ = true;
    if (anchor) {
      auto at = index_.find(anchor->first);
      if (at != index_.end()) setY(padTop() + topOf(at->second) - anchor->second);
    }
    updateBar();
    sync();
    updateBar();
  }

  void dispose(RowState& r) {
    r.scope.Dispose();
    rowSlot()->removeSub(r.slot);
  }

  static void setItem(RowState& r, const T& v) {
    if constexpr (std::equality_comparable<T>) {
      if (!(r.item.Peek() == v)) r.item.Set(v);
    } else {
      r.item.Set(v);
    }
  }

  // A row whose key is no longer wanted: disposed, or kept for another key.
  typename Rows::iterator retire(typename Rows::iterator it) {
    if (opts_.recycle) {
      const int kind = opts_.header && opts_.header(it->second.item.Peek()) ? 1 : 0;
      spares_[kind].push_back(std::move(it->second));
    } else {
      dispose(it->second);
    }
    return rows_.erase(it);
  }

  void dropSpares() {
    for (auto& kind : spares_) {
      for (RowState& r : kind) dispose(r);
      kind.clear();
    }
  }

  // Builds the rows in view and drops those far from it; true when rows
  // came or their heights changed (the window must be worked out again).
  bool mountWindow() {
    if (keys_.empty()) {
      for (auto& [k, r] : rows_) dispose(r);
      rows_.clear();
      return false;
    }
    const int64_t y = bodyY(), vh = static_cast<int64_t>(viewHeight());
    const size_t n = keys_.size();
    const size_t over = opts_.overscan * (grid_ ? cols_ : 1);
    const size_t build = overscanDue_ ? 0 : over;
    size_t first = indexAt(std::max<int64_t>(0, y));
    size_t last = vh > 0 ? std::min(n, indexAt(std::max<int64_t>(0, y + vh - 1)) + (grid_ ? cols_ : 1)) : first;
    first = std::min(first, n);
    const size_t from = first > build ? first - build : 0;
    const size_t to = std::min(n, last + build);
    const size_t keepFrom = first > 2 * over ? first - 2 * over : 0;
    const size_t keepTo = std::min(n, last + 2 * over);
    for (auto it = rows_.begin(); it != rows_.end();) {
      size_t i = it->second.index.Peek();
      if (i < keepFrom || i >= keepTo) {
        it = retire(it);
      } else {
        ++it;
      }
    }
    // The first row in view stays put while rows above it get measured.
    const size_t anchor = std::min(first, n - 1);
    const int64_t anchorDelta = topOf(anchor) - y;
    bool changed = false;
    for (size_t i = from; i < to; ++i) {
      if (rows_.find(keys_[i]) == rows_.end()) {
        mount(i);
        changed = true;
      }
    }
    if (!grid_) {
      const float w = rowWidth();
      for (auto& [k, r] : rows_) {
        detail::RowHost* host = r.host.data();
        if (host == nullptr) continue;
        if (r.measured && !host->layoutCache.dirty) continue;
        int h = static_cast<int>(std::ceil(Measure(*host, w, std::nullopt, w, std::nullopt).h - 0.01f));
        h = std::max(0, h);
        r.measured = true;
        size_t i = r.index.Peek();
        const int kind = header_.empty() || !header_[i] ? 0 : 1;
        if (estimates_[kind] == 0 && opts_.estimate <= 0) {
          estimates_[kind] = std::max(1, h);
          // Rows of this kind not built yet take the new estimate.
          measured_[k] = h;
          rebuildHeights();
          changed = true;
        }
        measured_[k] = h;
        if (heights_.Height(i) != h) {
          heights_.Set(i, h);
          changed = true;
        }
      }
      if (changed && ScrollY() > 0) setY(padTop() + topOf(anchor) - anchorDelta);
    }
    return changed;
  }

  void mount(size_t i) {
    const K& k = keys_[i];
    const T& value = (*items_)[i];
    std::vector<RowState>& spare = spares_[!header_.empty() && header_[i] ? 1 : 0];
    if (!spare.empty()) {
      // A recycled row: everything it shows follows its item and key.
      auto [pos, inserted] = rows_.emplace(k, std::move(spare.back()));
      spare.pop_back();
      RowState& rs = pos->second;
      rs.measured = false;
      if (detail::RowHost* host = rs.host.data()) host->index = i;
      Batch([&] {
        rs.key.Set(k);
        setItem(rs, value);
        rs.index.Set(i);
      });
      return;
    }
    RowState r{scope().Child(), rowSlot()->addSub(), nullptr, Signal<T>(value), Signal<size_t>(i), Signal<K>(k),
               false, nullptr};
    auto [pos, inserted] = rows_.emplace(k, std::move(r));
    RowState& rs = pos->second;
    Signal<size_t> index = rs.index;
    Signal<K> key = rs.key;
    Getter<bool> selected = [this, key] { return rules_.Has(key.Get()); };
    Signal<K> lead = rules_.lead;
    Getter<bool> isLead = [lead, key] { return lead.Get() == key.Get(); };
    Getter<bool> active = opts_.alwaysActive ? Getter<bool>([] { return true; }) : focusedReader();
    rs.scope.Run([&] {
      detail::PosGuard pg(this, rs.slot);
      detail::ShowBatch shows;  // the row is shown once, whole
      auto* host = new detail::RowHost(canvas(), this);
      detail::adopt(host);
      host->index = i;
      host->Style(opts_.rowStyle);
      Role(*host, AccessRole::ListItem);
      SelectedState(*host, selected);
      rs.host = host;
      if (opts_.rowLabel) {
        Signal<T> item = rs.item;
        auto label = opts_.rowLabel;
        host->Label(Prop<std::string>(Getter<std::string>([item, label] { return label(item.Get()); })));
      }
      if (grid_) host->Style(ui::Style().Size(opts_.cell.w, opts_.cell.h));
      rs.handle = std::make_unique<ListRow<K>>(key, selected, isLead, active, index.Reader(), host);
      detail::PosGuard inner(host, &host->rootSlot());
      row_(*rs.handle, rs.item.Reader());
    });
  }

  std::vector<std::pair<size_t, K>> mountedOrder() const {
    std::vector<std::pair<size_t, K>> order;
    order.reserve(rows_.size());
    for (const auto& [k, r] : rows_) order.emplace_back(r.index.Peek(), k);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return order;
  }

  void placeRows() {
    const float w = rowWidth();
    std::vector<std::pair<size_t, K>> order = mountedOrder();
    std::vector<detail::Slot*> subSlots;
    subSlots.reserve(order.size());
    std::vector<K> visible;
    const int64_t vh = static_cast<int64_t>(viewHeight());
    for (const auto& [i, k] : order) {
      RowState& r = rows_.find(k)->second;
      subSlots.push_back(r.slot);
      detail::RowHost* host = r.host.data();
      if (host == nullptr) continue;
      // Rows are placed in the viewport, whose top is at the scroll offset.
      const int64_t top = padTop() + topOf(i) - ScrollY();
      const float x = grid_ ? padLeft() + static_cast<float>(i % cols_) * opts_.cell.w : padLeft();
      const float rw = grid_ ? opts_.cell.w : w;
      const float rh = static_cast<float>(heightOf(i));
      RectF frame{x, static_cast<float>(top), rw, rh};
      host->SetFrame(frame);
      Layout(*host, rw, rh);
      if (top + static_cast<int64_t>(rh) > 0 && top < vh) visible.push_back(k);
    }
    // Spare rows keep their slots, after the rows in order.
    for (const auto& kind : spares_)
      for (const RowState& r : kind) subSlots.push_back(r.slot);
    bool moved = subSlots.size() != rowSlot()->entries.size();
    for (size_t j = 0; !moved && j < subSlots.size(); ++j) moved = rowSlot()->entries[j].sub.get() != subSlots[j];
    if (moved) rowSlot()->reorder(subSlots);
    visible_.Set(std::move(visible));
  }

  std::function<K(const T&)> key_;
  std::function<void(const ListRow<K>&, Getter<T>)> row_;
  ListOptions<T, K> opts_;
  SelectionRules<K> rules_;
  bool grid_ = false;
  size_t cols_ = 1;
  std::shared_ptr<const std::vector<T>> items_ = std::make_shared<const std::vector<T>>();
  std::vector<K> keys_;
  std::vector<uint8_t> header_;
  Map index_;
  Rows rows_;
  Heights measured_;
  RowHeights heights_;
  int estimates_[2] = {0, 0};
  float width_ = -1;
  bool syncing_ = false;
  size_t firedFor_ = 0;
  std::optional<std::pair<K, ScrollAlign>> pendingReveal_;
  std::optional<K> held_;  // a centred reveal kept after it was aimed
  // Rows given up, by kind (0 plain, 1 header), waiting to be given a key.
  std::vector<RowState> spares_[2];
  // The rows changed: the overscan is built once the window has painted.
  bool overscanDue_ = false;
  Signal<std::vector<K>> visible_{std::vector<K>{}};
};

// A list source read in place: a signal or memo whose Get() returns a
// reference. Getters and Prop, whose reads copy, are not.
template <class S, class T>
concept InPlaceSource = requires(const S& s) {
  { s.Get() } -> std::same_as<const T&>;
};

namespace detail {
template <class T, class K>
VirtualListElement<T, K>& virtualView(std::function<std::shared_ptr<const std::vector<T>>()> items,
                                       std::function<K(const T&)> key,
                                       std::function<void(const ListRow<K>&, Getter<T>)> row,
                                       ListOptions<T, K> opts) {
  auto& e = make<VirtualListElement<T, K>>();
  e.init(std::move(items), std::move(key), std::move(row), std::move(opts));
  return e;
}
}  // namespace detail

// A virtual list over items: one row per item, keyed by key (keys must be
// unique; a repeated key keeps its first row), built by row when it comes
// into view. Returns the list element, to style, key, scroll and read.
template <class T, class K>
VirtualListElement<T, K>& VirtualList(Getter<std::vector<T>> items, std::function<K(const T&)> key,
                                      std::function<void(const ListRow<K>&, Getter<T>)> row,
                                      ListOptions<T, K> opts = {}) {
  return detail::virtualView<T, K>(
      [items = std::move(items)] { return std::make_shared<const std::vector<T>>(items()); }, std::move(key),
      std::move(row), std::move(opts));
}
// The same over a signal or memo, read in place (and copied once per change).
template <class T, class K, class S>
  requires InPlaceSource<S, std::vector<T>>
VirtualListElement<T, K>& VirtualList(const S& items, std::function<K(const T&)> key,
                                      std::function<void(const ListRow<K>&, Getter<T>)> row,
                                      ListOptions<T, K> opts = {}) {
  return detail::virtualView<T, K>([items] { return std::make_shared<const std::vector<T>>(items.Get()); },
                                   std::move(key), std::move(row), std::move(opts));
}
// The same over shared rows: the list holds the vector it is given, no copy.
template <class T, class K>
VirtualListElement<T, K>& VirtualList(Getter<std::shared_ptr<const std::vector<T>>> items,
                                      std::function<K(const T&)> key,
                                      std::function<void(const ListRow<K>&, Getter<T>)> row,
                                      ListOptions<T, K> opts = {}) {
  return detail::virtualView<T, K>(std::move(items), std::move(key), std::move(row), std::move(opts));
}

}  // namespace ostrel::ui
