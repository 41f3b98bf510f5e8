// Byte streams: the reader and writer interfaces the protocol layers read and
// write through, their end-of-data errors, and buffered forms of both.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrel::base {

// The clean end of a stream ("EOF"); readers of a framed protocol turn an end
// in the middle of a frame into ErrUnexpectedEOF ("unexpected EOF").
extern const Error ErrEOF;
extern const Error ErrUnexpectedEOF;

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads at most n bytes (n > 0) into p; returns how many, at least one, or
  // fails. The end of data fails with ErrEOF.
  virtual Result<size_t> Read(char* p, size_t n) = 0;
};

// Appends what r yields to out up to its end (ErrEOF); another error is
// returned, with the bytes read before it left in out.
Status AppendAll(Reader& r, std::string& out);
// Reads r to its end and drops what it yields.
Status Drain(Reader& r);

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of s or fails.
  virtual Status Write(std::string_view s) = 0;
};

// Reads from a text held in memory; ends with ErrEOF.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string s) : s_(std::move(s)) {}
  Result<size_t> Read(char* p, size_t n) override;

 private:
  std::string s_;
  size_t pos_ = 0;
};

// Appends everything written to a text.
class StringWriter : public Writer {
 public:
  Status Write(std::string_view s) override {
    s_.append(s);
    return {};
  }
  const std::string& Str() const { return s_; }
  void Clear() { s_.clear(); }

 private:
  std::string s_;
};

// A buffered reader over a borrowed source. Errors are not sticky: a failed
// fill (a time-out, say) is reported once and the next call reads again.
class BufferedReader : public Reader {
 public:
  explicit BufferedReader(Reader* src, size_t size = 4096);

  // The next byte, consumed. Fails with the source's error (ErrEOF at the end).
  Result<unsigned char> ReadByte();
  // Pushes back the byte just read by ReadByte; false when there is none.
  bool UnreadByte();
  // The next byte without consuming it, filling the buffer when it is empty.
  Result<unsigned char> Peek();
  // Reads from the buffer, or from the source when the buffer is empty.
  Result<size_t> Read(char* p, size_t n) override;

  // Bytes waiting in the buffer (looked at, never refilled).
  std::string_view Buffered() const { return std::string_view(buf_.data() + r_, w_ - r_); }
  // Removes and returns the buffered bytes (handed to TLS on STARTTLS).
  std::string TakeBuffered();
  // Reads from another source from now on; the buffered bytes stay.
  void SetSource(Reader* src) { src_ = src; }

 private:
  Status fill();
  Reader* src_;
  std::string buf_;
  size_t r_ = 0, w_ = 0;
  bool canUnread_ = false;
};

// A buffered writer over a borrowed sink; bytes reach the sink when the
// buffer is full or at Flush.
class BufferedWriter : public Writer {
 public:
  explicit BufferedWriter(Writer* dst, size_t size = 4096) : dst_(dst), size_(size) { buf_.reserve(size); }
  Status Write(std::string_view s) override;
  Status Flush();
  size_t Buffered() const { return buf_.size(); }

 private:
  Writer* dst_;
  size_t size_;
  std::string buf_;
};

}  // namespace ostrel::base
