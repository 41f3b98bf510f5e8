// Templates of element.h: the build position and the keyed and dynamic blocks.
#pragma once

#include <concepts>
#include <map>
#include <type_traits>
#include <unordered_map>
#include <memory>
#include <utility>
#include <vector>

namespace ostrel::ui {
namespace detail {

// An ordered run of a parent element's children. Show, Dynamic and For rows
// each fill a slot of their own, nested at their position, so rebuilding one
// keeps its place among its siblings.
struct Slot {
  explicit Slot(Element* o, Slot* u = nullptr) : owner(o), up(u) {}
  ~Slot();
  struct Entry {
    Element* el = nullptr;
    std::unique_ptr<Slot> sub;
  };
  Element* owner;
  Slot* up;
  bool hidden = false;
  std::vector<Entry> entries;

  void flatten(std::vector<Element*>& out) const;
  void add(Element* e);
  void remove(Element* e);
  Slot* addSub();
  void removeSub(Slot* s);
  // Puts the sub-slots in this order (all present, none other).
  void reorder(const std::vector<Slot*>& order);
  bool anyHidden() const;
  void setHidden(bool h);
  void changed();
};

struct Pos {
  Element* parent = nullptr;
  Slot* slot = nullptr;
};
Pos& pos();

class PosGuard {
 public:
  PosGuard(Element* parent, Slot* slot);
  ~PosGuard();
  PosGuard(const PosGuard&) = delete;
  PosGuard& operator=(const PosGuard&) = delete;

 private:
  Pos saved_;
};

// Places a new element at the current position and gives it its owner.
void adopt(Element* e);
// While one is alive, an element added straight into a parent that is on
// screen waits hidden and is shown as the batch ends, with everything built
// inside it by then: Qt shows a widget under a visible parent with a pointer
// query to the window system and a show of its own each, while children
// shown by their parent's show cost neither. Batches nest; each shows what
// was added during it.
class ShowBatch {
 public:
  ShowBatch();
  ~ShowBatch();
  ShowBatch(const ShowBatch&) = delete;
  ShowBatch& operator=(const ShowBatch&) = delete;

 private:
  size_t from_;
};
template <class E>
E& make() {
  E* e = new E(pos().parent);
  adopt(e);
  return *e;
}
// A new slot at the current position, removed when the current scope goes.
Slot* openSlot();
// Runs build; a throw goes to the nearest error boundary, or on to the caller
// when there is none (a rebuild's throw would otherwise only be logged).
void buildOrReport(const std::function<void()>& build);

}  // namespace detail

template <class T>
void Dynamic(Getter<T> value, std::function<void(const T&)> build, Equal<T> equal) {
  detail::Slot* slot = detail::openSlot();
  Element* parent = detail::pos().parent;
  Memo<T> m(std::move(value), std::move(equal));
  Effect([m, build = std::move(build), slot, parent] {
    T v = m.Get();
    Untrack([&] {
      detail::PosGuard g(parent, slot);
      detail::ShowBatch shows;
      detail::buildOrReport([&] { build(v); });
    });
  });
}

namespace detail {

template <class K>
concept Hashable = requires(const K& k) {
  { std::hash<K>{}(k) } -> std::convertible_to<size_t>;
};

template <class T, class K>
void forRows(std::function<const std::vector<T>&()> items, std::function<K(const T&)> key,
             std::function<void(Getter<T> item, Getter<size_t> index)> row) {
  detail::Slot* slot = detail::openSlot();
  Element* parent = detail::pos().parent;
  Scope owner = CurrentScope();
  struct RowState {
    Scope scope;
    detail::Slot* slot;
    Signal<T> item;
    Signal<size_t> index;
    uint64_t seen;
  };
  // Hashed when the key type can be, for a cheaper pass over long lists.
  using Rows = std::conditional_t<Hashable<K>, std::unordered_map<K, RowState>, std::map<K, RowState>>;
  auto rows = std::make_shared<Rows>();
  auto gen = std::make_shared<uint64_t>(0);
  Effect([=] {
    const std::vector<T>& list = items();
    Untrack([&] {
      uint64_t g = ++*gen;
      std::vector<detail::Slot*> order;
      order.reserve(list.size());
      bool membership = false;
      Batch([&] {
        for (size_t i = 0; i < list.size(); ++i) {
          K k = key(list[i]);
          auto it = rows->find(k);
          if (it != rows->end()) {
            if (it->second.seen == g) continue;  // a repeated key keeps its first row
            it->second.seen = g;
            if constexpr (std::equality_comparable<T>) {
              if (!(it->second.item.Peek() == list[i])) it->second.item.Set(list[i]);
            } else {
              it->second.item.Set(list[i]);
            }
            it->second.index.Set(i);
            order.push_back(it->second.slot);
            continue;
          }
          membership = true;
          RowState r{owner.Child(), slot->addSub(), Signal<T>(list[i]), Signal<size_t>(i), g};
          order.push_back(r.slot);
          auto [pos, inserted] = rows->emplace(std::move(k), std::move(r));
          RowState& rs = pos->second;
          rs.scope.Run([&] {
            detail::PosGuard pg(parent, rs.slot);
            detail::ShowBatch shows;
            row(rs.item.Reader(), rs.index.Reader());
          });
        }
        for (auto it = rows->begin(); it != rows->end();) {
          if (it->second.seen == g) {
            ++it;
            continue;
          }
          membership = true;
          it->second.scope.Dispose();
          slot->removeSub(it->second.slot);
          it = rows->erase(it);
        }
      });
      bool moved = membership || order.size() != slot->entries.size();
      for (size_t i = 0; !moved && i < order.size(); ++i) moved = slot->entries[i].sub.get() != order[i];
      if (moved) slot->reorder(order);
    });
  });
  OnCleanup([rows] { rows->clear(); });
}

}  // namespace detail

template <class T, class K>
void For(Getter<std::vector<T>> items, std::function<K(const T&)> key,
         std::function<void(Getter<T> item, Getter<size_t> index)> row) {
  auto held = std::make_shared<std::vector<T>>();
  detail::forRows<T, K>(
      [items = std::move(items), held]() -> const std::vector<T>& {
        *held = items();
        return *held;
      },
      std::move(key), std::move(row));
}

template <class T, class K>
void For(const Signal<std::vector<T>>& items, std::function<K(const T&)> key,
         std::function<void(Getter<T> item, Getter<size_t> index)> row) {
  detail::forRows<T, K>([items]() -> const std::vector<T>& { return items.Get(); }, std::move(key), std::move(row));
}

}  // namespace ostrel::ui
