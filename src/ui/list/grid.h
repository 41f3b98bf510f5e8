// The virtual grid: cells of one fixed size, as many to a line as the width
// holds, filled line by line; only the lines in view plus an overscan exist
// as widgets. Keys, selection, keyboard movement (arrows move by a cell and
// by a line), near-end and scrolling are those of the virtual list
// (list.h); a grid has no header cells and measures nothing.
#pragma once

#include "ui/list/list.h"

namespace ostrel::ui {

// A grid over items, each cell built by cell into an element of size cell.
// opts.cell is set from cell; overscan counts lines.
template <class T, class K>
VirtualListElement<T, K>& VirtualGrid(Getter<std::vector<T>> items, std::function<K(const T&)> key, SizeF cell,
                                      std::function<void(const ListRow<K>&, Getter<T>)> build,
                                      ListOptions<T, K> opts = {}) {
  opts.cell = SizeF{std::max(1.f, cell.w), std::max(1.f, cell.h)};
  opts.header = nullptr;
  return VirtualList<T, K>(std::move(items), std::move(key), std::move(build), std::move(opts));
}
template <class T, class K, class S>
  requires InPlaceSource<S, std::vector<T>>
VirtualListElement<T, K>& VirtualGrid(const S& items, std::function<K(const T&)> key,
                                      SizeF cell, std::function<void(const ListRow<K>&, Getter<T>)> build,
                                      ListOptions<T, K> opts = {}) {
  opts.cell = SizeF{std::max(1.f, cell.w), std::max(1.f, cell.h)};
  opts.header = nullptr;
  return VirtualList<T, K>(items, std::move(key), std::move(build), std::move(opts));
}

}  // namespace ostrel::ui
