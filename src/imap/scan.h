// A one-pass reader over bytes already buffered, for items whose usual forms
// the client reads without a token read per field (envelopes, body
// structures). Each read takes the usual form or answers false; the caller
// then drops the whole pass, consumes nothing, and lets the token reader
// read the item from its start (and report what is wrong with it).
#pragma once

#include <charconv>
#include <string>
#include <string_view>

#include "imap/decoder.h"

namespace ostrel::imap {

class BufferScan {
 public:
  explicit BufferScan(std::string_view w) : w_(w) {}
  // The bytes read so far, for Decoder::Take.
  size_t Used() const { return i_; }
  bool Peek(char c) const { return i_ < w_.size() && w_[i_] == c; }
  bool Byte(char c) {
    if (!Peek(c)) return false;
    ++i_;
    return true;
  }
  // NIL, and the byte after it is no atom character.
  bool NIL() {
    if (w_.size() - i_ < 4 || w_.compare(i_, 3, "NIL") != 0 || IsAtomChar(static_cast<unsigned char>(w_[i_ + 3]))) {
      return false;
    }
    i_ += 3;
    return true;
  }
  // A quoted string without escapes or line ends.
  bool Quoted(std::string& out) {
    if (!Peek('"')) return false;
    size_t from = i_ + 1, k = from;
    while (k < w_.size() && !detail::kClasses.quotedStop[static_cast<unsigned char>(w_[k])]) ++k;
    if (k == w_.size() || w_[k] != '"') return false;
    out.assign(w_.data() + from, k - from);
    i_ = k + 1;
    return true;
  }
  // The run of bytes valid takes, ending inside the buffer; empty when none.
  template <class F>
  std::string_view Run(F valid) {
    size_t k = i_;
    while (k < w_.size() && valid(static_cast<unsigned char>(w_[k]))) ++k;
    if (k == w_.size()) return {};
    auto r = w_.substr(i_, k - i_);
    i_ = k;
    return r;
  }
  // The bytes read since from (a Used() taken before).
  std::string_view Since(size_t from) const { return w_.substr(from, i_ - from); }
  // NIL reads as the empty text.
  bool NString(std::string& out) {
    if (NIL()) {
      out.clear();
      return true;
    }
    return Quoted(out);
  }
  // Digits that fit in T, followed by a buffered byte that is not one.
  template <class T>
  bool Number(T& out) {
    size_t k = i_;
    while (k < w_.size() && w_[k] >= '0' && w_[k] <= '9') ++k;
    if (k == i_ || k == w_.size()) return false;
    if (std::from_chars(w_.data() + i_, w_.data() + k, out).ec != std::errc()) return false;
    i_ = k;
    return true;
  }

 private:
  std::string_view w_;
  size_t i_ = 0;
};

}  // namespace ostrel::imap
