// Errors as values: a text, an optional chain of causes, an identity that
// sentinels are compared by, and an optional typed detail.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace ostrel::base {

class Error {
 public:
  // An error with the given text and a fresh identity.
  explicit Error(std::string text);
  // An error with the given text wrapping causes (kept in the chain for Is/As).
  Error(std::string text, std::vector<Error> causes);

  // The full text, causes' texts included where the format put them.
  const std::string& Text() const { return state_->text; }
  // The errors this one wraps, outermost first.
  const std::vector<Error>& Causes() const { return state_->causes; }

  // Attaches a typed detail (an IMAP status, an SQLite code…) read back by As<T>.
  template <class T>
  Error WithDetail(T detail) const {
    Error copy = *this;
    auto st = std::make_shared<State>(*state_);
    st->detail = std::make_shared<T>(std::move(detail));
    st->detailType = &typeid(T);
    copy.state_ = std::move(st);
    return copy;
  }

  // True when both are the same error (or copies of it).
  bool SameAs(const Error& other) const { return identity() == other.identity(); }

 private:
  struct State {
    std::string text;
    std::vector<Error> causes;
    std::shared_ptr<const int> id;  // identity token, shared by copies
    std::shared_ptr<const void> detail;
    const std::type_info* detailType = nullptr;
  };
  const void* identity() const { return state_->id.get(); }
  template <class T>
  friend const T* As(const Error& err);
  std::shared_ptr<const State> state_;
};

template <class T>
using Result = tl::expected<T, Error>;
using Status = Result<void>;

// An unexpected value for returning an error from a Result function.
inline tl::unexpected<Error> Fail(Error err) { return tl::unexpected<Error>(std::move(err)); }

// True when err or any error in its chain is target (by identity).
bool Is(const Error& err, const Error& target);

// The first detail of type T in err's chain, or nullptr.
template <class T>
const T* As(const Error& err) {
  if (err.state_->detailType && *err.state_->detailType == typeid(T)) {
    return static_cast<const T*>(err.state_->detail.get());
  }
  for (const Error& c : err.Causes()) {
    if (const T* d = As<T>(c)) return d;
  }
  return nullptr;
}

// Quotes s in double quotes with Go-style escapes: \n \r \t \" \\, \xNN for
// bytes that are not printable UTF-8, \uNNNN for non-printable code points.
std::string Quote(std::string_view s);

}  // namespace ostrel::base
