// Printf-style formatting with the verbs our messages use.
//   %v  a value's or an error's text      %s  a string (or any value)
//   %d  an integer                        %q  a string quoted with Go escapes
//   %w  (Errorf only) an error's text, also kept as a cause in the chain
//   %x %X hex, %f %g %e floats, %c a code point, %t a bool, %% a percent sign.
// Flags "-", "0", "+", " " and width and precision digits work as in printf.
// A missing argument prints "%!v(MISSING)", a surplus one "%!(EXTRA …)".
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"

namespace ostrel::base {
namespace detail {

struct Arg {
  enum Kind { kString, kInt, kUint, kFloat, kBool, kError, kOther } kind = kOther;
  std::string_view str;
  long long i = 0;
  unsigned long long u = 0;
  double f = 0;
  bool b = false;
  const Error* err = nullptr;
  std::string owned;  // text of values formatted through fmt
};

template <class T>
Arg makeArg(const T& v) {
  Arg a;
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, Error>) {
    a.kind = Arg::kError;
    a.err = &v;
  } else if constexpr (std::is_same_v<D, bool>) {
    a.kind = Arg::kBool;
    a.b = v;
  } else if constexpr (std::is_same_v<D, char>) {
    a.kind = Arg::kString;
    a.owned = std::string(1, v);
    a.str = a.owned;
  } else if constexpr (std::is_enum_v<D>) {
    a.kind = Arg::kInt;
    a.i = static_cast<long long>(v);
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = Arg::kInt;
    a.i = v;
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = Arg::kUint;
    a.u = v;
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = Arg::kFloat;
    a.f = static_cast<double>(v);
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    a.kind = Arg::kString;
    a.str = std::string_view(v);
  } else {
    a.kind = Arg::kOther;
    a.owned = fmt::format("{}", v);
  }
  return a;
}

template <class... A>
std::vector<Arg> makeArgs(const A&... args) {
  std::vector<Arg> list;
  list.reserve(sizeof...(A));
  (list.push_back(makeArg(args)), ...);
  // Point at owned texts only once the vector no longer moves them.
  for (auto& a : list) {
    if (!a.owned.empty() || a.kind == Arg::kOther) a.str = a.owned;
  }
  return list;
}

// Formats with the arguments; %w arguments are appended to *wrapped when given.
std::string vformat(std::string_view format, std::vector<Arg>& args, std::vector<Error>* wrapped);

}  // namespace detail

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  auto list = detail::makeArgs(args...);
  return detail::vformat(format, list, nullptr);
}

// An error whose text is the formatted string; %w arguments become its causes.
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  auto list = detail::makeArgs(args...);
  std::vector<Error> causes;
  std::string text = detail::vformat(format, list, &causes);
  return Error(std::move(text), std::move(causes));
}

}  // namespace ostrel::base
