// The change tests of the application's reactive values: a value set to an
// equal content notifies nobody, so a sidebar reload that changes nothing
// re-renders nothing.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "ui/core/reactive.h"

namespace ostrel::app {

// Deep equality: lists and maps element by element, optionals and pointers by
// what they hold, everything else by its operator==. An empty list and an
// absent one (an empty optional or a null pointer) differ.
template <class T>
bool same(const T& a, const T& b);

namespace detail {
template <class T>
struct Same {
  static bool eq(const T& a, const T& b) { return a == b; }
};
template <class T, class A>
struct Same<std::vector<T, A>> {
  static bool eq(const std::vector<T, A>& a, const std::vector<T, A>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
};
template <class K, class V, class C, class A>
struct Same<std::map<K, V, C, A>> {
  static bool eq(const std::map<K, V, C, A>& a, const std::map<K, V, C, A>& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if (!same(i->first, j->first) || !same(i->second, j->second)) return false;
    return true;
  }
};
template <class T>
struct Same<std::optional<T>> {
  static bool eq(const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || same(*a, *b);
  }
};
template <class T>
struct Same<std::shared_ptr<T>> {
  static bool eq(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return same<std::remove_const_t<T>>(*a, *b);
  }
};
template <class A, class B>
struct Same<std::pair<A, B>> {
  static bool eq(const std::pair<A, B>& a, const std::pair<A, B>& b) {
    return same(a.first, b.first) && same(a.second, b.second);
  }
};
}  // namespace detail

template <class T>
bool same(const T& a, const T& b) {
  return detail::Same<T>::eq(a, b);
}

// A reactive value whose change test is same.
template <class T>
ui::Signal<T> newState(T initial = T{}) {
  return ui::Signal<T>(std::move(initial), [](const T& a, const T& b) { return same(a, b); });
}

// A reactive list of flat records: lengths, then the elements' own == in order.
template <class T>
ui::Signal<std::vector<T>> newSliceState(std::vector<T> initial = {}) {
  return ui::Signal<std::vector<T>>(std::move(initial), [](const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!(a[i] == b[i])) return false;
    return true;
  });
}

}  // namespace ostrel::app
