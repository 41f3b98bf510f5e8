/*
 * Reads streams to their end and puts buffers in front of readers and writers. BufferedReader
 * keeps its unread bytes between r_ and w_ and goes back to the source when the two meet.
 * BufferedWriter gathers small pieces and passes them on together. The end of data travels as an
 * ordinary error, which readToEnd turns into success.
 */
#include "base/io.h"

#include <cstring>

namespace ostrel::base {

const Error ErrEOF("EOF");
const Error ErrUnexpectedEOF("unexpected EOF");

namespace {

// Reads r to its end, handing each piece to take.
template <class F>
Status readToEnd(Reader& r, F take) {
  char buf[16384];
  for (;;) {
    auto n = r.Read(buf, sizeof buf);
    if (!n) {
      if (Is(n.error(), ErrEOF)) return {};
      return Fail(n.error());
    }
    take(buf, *n);
  }
}

}  // namespace

Status AppendAll(Reader& r, std::string& out) {
  return readToEnd(r, [&](const char* p, size_t n) { out.append(p, n); });
}

Status Drain(Reader& r) {
  return readToEnd(r, [](const char*, size_t) {});
}

Result<size_t> StringReader::Read(char* p, size_t n) {
  if (pos_ >= s_.size()) return Fail(ErrEOF);
  size_t k = std::min(n, s_.size() - pos_);
  std::memcpy(p, s_.data() + pos_, k);
  pos_ += k;
  return k;
}

BufferedReader::BufferedReader(Reader* src, size_t size) : src_(src), buf_(size, '\0') {}

Status BufferedReader::fill() {
  if (r_ > 0) {
    // Keep the last byte so that UnreadByte still works after a refill.
    size_t keep = (r_ == w_ && canUnread_) ? 1 : 0;
    std::memmove(buf_.data(), buf_.data() + r_ - keep, w_ - r_ + keep);
    w_ -= r_ - keep;
    r_ = keep;
  }
  // The callers fill only when nothing is unread, so at most the one kept byte takes up room here.
  auto n = src_->Read(buf_.data() + w_, buf_.size() - w_);
  if (!n) return Fail(n.error());
  w_ += *n;
  return {};
}

Result<unsigned char> BufferedReader::ReadByte() {
  if (r_ == w_) {
    if (auto st = fill(); !st) {
      canUnread_ = false;
      return Fail(st.error());
    }
  }
  canUnread_ = true;
  return static_cast<unsigned char>(buf_[r_++]);
}

bool BufferedReader::UnreadByte() {
  if (!canUnread_ || r_ == 0) return false;
  --r_;
  // Only one step back is possible; a second call in a row returns false until ReadByte succeeds
  // again.
  canUnread_ = false;
  return true;
}

Result<unsigned char> BufferedReader::Peek() {
  if (r_ == w_) {
    if (auto st = fill(); !st) return Fail(st.error());
  }
  return static_cast<unsigned char>(buf_[r_]);
}

Result<size_t> BufferedReader::Read(char* p, size_t n) {
  if (n == 0) return size_t{0};
  canUnread_ = false;
  if (r_ == w_) {
    // Large reads skip the buffer.
    if (n >= buf_.size()) return src_->Read(p, n);
    r_ = w_ = 0;
    if (auto st = fill(); !st) return Fail(st.error());
  }
  // Returns what is at hand without topping up: 3 waiting bytes and n of 10 give 3.
  size_t k = std::min(n, w_ - r_);
  std::memcpy(p, buf_.data() + r_, k);
  r_ += k;
  return k;
}

std::string BufferedReader::TakeBuffered() {
  std::string out(buf_.data() + r_, w_ - r_);
  r_ = w_ = 0;
  canUnread_ = false;
  return out;
}

Status BufferedWriter::Write(std::string_view s) {
  if (buf_.size() + s.size() <= size_) {
    buf_.append(s);
    return {};
  }
  // What is held goes out first to keep the order. With size 4096, 4000 held and 200 arriving, the
  // 4000 are written and the 200 start a new buffer.
  if (auto st = Flush(); !st) return st;
  if (s.size() >= size_) return dst_->Write(s);
  buf_.append(s);
  return {};
}

Status BufferedWriter::Flush() {
  if (buf_.empty()) return {};
  auto st = dst_->Write(buf_);
  // Cleared after a failed write too, so a later Flush doesn't send those bytes again.
  buf_.clear();
  return st;
}

}  // namespace ostrel::base
