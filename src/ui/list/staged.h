// A keyed list of rows laid out in its parent like For, whose rows out of
// view wait for the first paint: when the list gets rows it has not built
// (a new search's results, say), only those down to the bottom of the view
// that shows them are built, laid out and painted first; the rest follow
// once the window has painted. Until then one empty box of their estimated
// height (the mean of the rows built, gaps included) stands for them after
// the built rows, so the parent's height and its scroll bar are right from
// the first paint. A person sees the same rows; the list's items are read
// anew at each step, so no row of an earlier list is ever built late.
//
//   ForShownFirst<Hit, int64_t>(hits, [](const Hit& h) { return h.id; },
//       [](Getter<Hit> hit, Getter<size_t>) { HitRow(hit); });
#pragma once

#include <QPointer>

#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include "ui/element.h"

namespace ostrel::ui {
namespace detail {

// How many rows a staged list builds now; shared by its memo, its rows and
// its steps after layout and paint.
class Staging {
 public:
  static constexpr size_t kAll = std::numeric_limits<size_t>::max();
  explicit Staging(Element* parent, Scope scope) : parent_(parent), scope_(std::move(scope)) {}
  // The rows to build of a list of n, from the memo; a list with rows not
  // built starts the steps.
  size_t Take(size_t n);
  // The row built at index 0 was built into slot (its top is the rows' top).
  void First(Slot* slot);
  // The box standing for the rows not built.
  void Rest(Element* e) { rest_ = e; }
  Signal<float> restHeight{0.f};
  Signal<uint64_t> tick{0};  // read by the memo: the cap changed

 private:
  void fit();
  void open();
  QPointer<Element> parent_, first_, rest_;
  Scope scope_;
  size_t cap_ = kAll;    // rows that may be built now
  size_t built_ = 0;     // rows the memo let through last
  size_t total_ = 0;     // rows of the list
  bool fitDue_ = false;
  bool opened_ = false;  // the next take builds every row
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for steps queued past its life
};

}  // namespace detail

template <class T, class K>
void ForShownFirst(Getter<std::vector<T>> items, std::function<K(const T&)> key,
                   std::function<void(Getter<T> item, Getter<size_t> index)> row) {
  auto st = std::make_shared<detail::Staging>(CurrentParent(), CurrentScope());
  Memo<std::vector<T>> all(std::move(items));
  Memo<std::vector<T>> built([all, st] {
    const std::vector<T>& v = all.Get();
    st->tick.Get();
    size_t n = st->Take(v.size());
    return std::vector<T>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
  });
  detail::forRows<T, K>([built]() -> const std::vector<T>& { return built.Get(); }, std::move(key),
                        [st, row = std::move(row)](Getter<T> item, Getter<size_t> index) {
                          detail::Slot* slot = detail::pos().slot;
                          row(item, index);
                          if (Untrack([&] { return index(); }) == 0) st->First(slot);
                        });
  Show([all, built] { return built.Get().size() < all.Get().size(); }, [st] {
    Element& rest = Box(ui::Style().FullWidth().Shrink(0));
    rest.StyleFrom([st] { return ui::Style().Height(st->restHeight.Get()); });
    st->Rest(&rest);
  });
}

}  // namespace ostrel::ui
