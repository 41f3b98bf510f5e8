// The multipart reader: the parts of a multipart body, as byte ranges of it.
// No transfer decoding happens here; the IMAP server's section walker and
// Parse both build on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::mime {

// Delimiters count only at a line start: "--" boundary, optional trailing
// blanks, then the line end; "--" boundary "--" closes. The line-end style
// (CRLF or LF) is learned from the first delimiter line, and a part's bytes
// end before the line end that precedes the next delimiter. Text before the
// first delimiter (the preamble) is skipped.
class MultipartReader {
 public:
  MultipartReader(std::string_view body, std::string_view boundary);

  // The next part's bytes (its header and body, as written), or nothing at
  // the closing delimiter, at a delimiter line followed by junk, or when the
  // input ends. A last part without a closing delimiter runs to the end.
  std::optional<std::string_view> Next();
  // Bytes of the body read so far: all of it when no delimiter was found.
  size_t Consumed() const { return pos_; }
  // True once "--boundary--" was read.
  bool Closed() const { return closed_; }

 private:
  std::string_view body_;
  std::string dash_;  // "--" boundary
  std::string_view nl_ = "\r\n";
  size_t pos_ = 0;
  bool started_ = false;
  bool done_ = false;
  bool closed_ = false;
};

}  // namespace ostrel::mime
