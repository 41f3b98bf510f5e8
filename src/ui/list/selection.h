// Selection rules of the virtual list and grid, over rows in order and by
// key, so a selection survives a reload of the rows. No Qt.
//
// Pointer: a click selects the row alone; Ctrl+click adds or removes it;
// Shift+click selects the rows from the anchor (the row last clicked or
// moved to without Shift) to it, Ctrl+Shift+click adds those to the
// selection. Keys move the lead: alone they select the row moved to;
// with Shift they extend from the anchor; with Ctrl they move the lead only,
// and Ctrl+Space then toggles the lead row. Header rows are never selected
// and keyboard movement skips them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>

#include "ui/controls/shortcuts.h"
#include "ui/core/reactive.h"

namespace ostrel::ui {

// What the rules read of the rows.
template <class K>
struct RowsInOrder {
  size_t count = 0;
  std::function<const K&(size_t)> key;
  std::function<bool(size_t)> header;                     // empty: no header rows
  std::function<std::optional<size_t>(const K&)> indexOf;  // empty when the key is not listed
};

// The value K{} stands for "none" in the single selection and the lead.
template <class K>
class SelectionRules {
 public:
  std::optional<SignalSet<K>> multi;  // many rows
  std::optional<Signal<K>> single;    // one row at most
  Signal<K> lead{K{}};

  // Whether k is selected (tracked).
  bool Has(const K& k) const {
    if (multi) return multi->Has(k);
    if (single) return single->Get() == k;
    return false;
  }

  void Click(const RowsInOrder<K>& rows, size_t i, uint8_t mods) {
    if (i >= rows.count || isHeader(rows, i)) return;
    const K& k = rows.key(i);
    Batch([&] {
      if (multi && (mods & kModShift)) {
        std::set<K> next = (mods & kModCtrl) ? multi->Items() : std::set<K>{};
        addRange(rows, anchorIndex(rows).value_or(i), i, next);
        multi->Assign(next);
      } else if (multi && (mods & kModCtrl)) {
        multi->Toggle(k);
        anchor_ = k;
      } else {
        selectOnly(k);
        anchor_ = k;
      }
      lead.Set(k);
    });
  }

  // Keyboard movement to row i (found by Step and its kin).
  void MoveTo(const RowsInOrder<K>& rows, size_t i, uint8_t mods) {
    if (i >= rows.count || isHeader(rows, i)) return;
    const K& k = rows.key(i);
    Batch([&] {
      if (multi && (mods & kModShift)) {
        std::set<K> next;
        addRange(rows, anchorIndex(rows).value_or(i), i, next);
        multi->Assign(next);
      } else if (!(multi && (mods & kModCtrl))) {
        selectOnly(k);
        anchor_ = k;
      }
      lead.Set(k);
    });
  }

  // Ctrl+Space: adds or removes the lead row.
  void ToggleLead(const RowsInOrder<K>& rows) {
    std::optional<size_t> i = LeadIndex(rows);
    if (!i || isHeader(rows, *i)) return;
    if (multi) {
      multi->Toggle(rows.key(*i));
    } else {
      selectOnly(rows.key(*i));
    }
    anchor_ = rows.key(*i);
  }

  void SelectAll(const RowsInOrder<K>& rows) {
    if (!multi) return;
    std::set<K> all;
    for (size_t i = 0; i < rows.count; ++i)
      if (!isHeader(rows, i)) all.insert(rows.key(i));
    multi->Assign(all);
  }

  std::optional<size_t> LeadIndex(const RowsInOrder<K>& rows) const {
    const K& k = lead.Peek();
    if (k == K{} || !rows.indexOf) return std::nullopt;
    return rows.indexOf(k);
  }

  // The first row that is not a header from i on in direction dir (+1 or
  // -1), stepping by step rows; none when there is none.
  static std::optional<size_t> Step(const RowsInOrder<K>& rows, size_t from, int dir, size_t step = 1) {
    int64_t i = static_cast<int64_t>(from);
    const int64_t n = static_cast<int64_t>(rows.count);
    while (true) {
      i += dir * static_cast<int64_t>(step);
      if (i < 0 || i >= n) return std::nullopt;
      if (!isHeader(rows, static_cast<size_t>(i))) return static_cast<size_t>(i);
    }
  }
  // The first row from i on (inclusive) in direction dir that is not a header.
  static std::optional<size_t> Nearest(const RowsInOrder<K>& rows, size_t i, int dir) {
    if (rows.count == 0) return std::nullopt;
    i = std::min(i, rows.count - 1);
    if (!isHeader(rows, i)) return i;
    return Step(rows, i, dir);
  }

 private:
  static bool isHeader(const RowsInOrder<K>& rows, size_t i) { return rows.header && rows.header(i); }
  void selectOnly(const K& k) {
    if (multi) multi->Assign(std::set<K>{k});
    if (single) single->Set(k);
  }
  std::optional<size_t> anchorIndex(const RowsInOrder<K>& rows) const {
    if (anchor_ && rows.indexOf)
      if (auto i = rows.indexOf(*anchor_)) return i;
    return LeadIndex(rows);
  }
  static void addRange(const RowsInOrder<K>& rows, size_t a, size_t b, std::set<K>& out) {
    if (a > b) std::swap(a, b);
    for (size_t i = a; i <= b && i < rows.count; ++i)
      if (!isHeader(rows, i)) out.insert(rows.key(i));
  }
  std::optional<K> anchor_;
};

}  // namespace ostrel::ui
