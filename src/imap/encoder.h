// The IMAP wire encoder: atoms, numbers, strings (quoted or as literals),
// lists, number sets, flags and mailbox names, written into a buffered writer
// and sent at CRLF. One encoder per command (client) or response (server).
// The first failure is kept; every later write then does nothing and CRLF
// reports it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "imap/decoder.h"
#include "imap/numset.h"
#include "base/io.h"

namespace ostrel::imap {

class Encoder;

// The writer of one literal's body: exactly the announced number of bytes,
// then Close. A writer made over a failure fails every call with it.
class LiteralWriter : public base::Writer {
 public:
  // Refuses a buffer longer than what is still owed ("wrote too many bytes in
  // literal") and writes none of it.
  base::Status Write(std::string_view s) override;
  // Ends the literal; "wrote too few bytes in literal (%v remaining)" when
  // bytes are still owed.
  base::Status Close();
  int64_t Remaining() const { return left_; }
  // Runs f at the start of Close (the client moves its write deadline there).
  void OnClose(std::function<void()> f) { onClose_ = std::move(f); }

 private:
  friend class Encoder;
  LiteralWriter(Encoder* enc, int64_t size) : enc_(enc), left_(size) {}
  explicit LiteralWriter(base::Error err) : err_(std::move(err)) {}
  Encoder* enc_ = nullptr;
  int64_t left_ = 0;
  std::optional<base::Error> err_;
  std::function<void()> onClose_;
};

class ListEncoder {
 public:
  // Writes the separating space before every item but the first.
  Encoder& Item();
  void End();

 private:
  friend class Encoder;
  explicit ListEncoder(Encoder* enc) : enc_(enc) {}
  Encoder* enc_;
  size_t n_ = 0;
};

class Encoder {
 public:
  // 8-bit strings travel quoted and mailbox names as UTF-8.
  bool QuotedUTF8 = false;
  // The peer takes non-synchronising literals up to 4096 bytes / of any size.
  bool LiteralMinus = false;
  bool LiteralPlus = false;
  // How a client-side encoder gets the request to wait on before a
  // synchronising literal; without it such a literal cannot be sent.
  std::function<std::shared_ptr<ContinuationRequest>()> NewContinuationRequest;

  // Borrows w.
  Encoder(base::BufferedWriter* w, ConnSide side) : w_(w), side_(side) {}

  const std::optional<base::Error>& Err() const { return err_; }
  void SetErr(base::Error err) {
    if (!err_) err_ = std::move(err);
  }

  Encoder& Atom(std::string_view s) { return writeString(s); }
  Encoder& Text(std::string_view s) { return writeString(s); }
  Encoder& SP() { return writeString(" "); }
  Encoder& Special(char c) { return writeString(std::string_view(&c, 1)); }
  Encoder& NIL() { return writeString("NIL"); }
  Encoder& Number(uint32_t v);
  Encoder& UID(imap::UID v) { return Number(v); }
  Encoder& Number64(int64_t v);
  Encoder& ModSeq(uint64_t v);
  // "\"" and "\\" are escaped; no other byte is changed.
  Encoder& Quoted(std::string_view s);
  // Quoted, or a literal when longer than 4096 bytes or holding NUL, CR, LF
  // (or 8-bit bytes without QuotedUTF8, or bytes that are not UTF-8).
  Encoder& String(std::string_view s);
  // INBOX (any case) as an atom; else a string of the name in modified UTF-7,
  // or UTF-8 with "&" escaped when QuotedUTF8 is on.
  Encoder& Mailbox(std::string_view name);
  // Refuses an empty set; the saved-result marker writes "$".
  Encoder& NumSet(const imap::NumSet& s);
  // "\*", or atom characters with at most one backslash, as the first byte.
  Encoder& Flag(std::string_view f);
  // A backslash followed by atom characters.
  Encoder& MailboxAttr(std::string_view a);
  // "(", item(i) for each i with spaces between, ")".
  Encoder& List(size_t n, const std::function<void(size_t)>& item);
  ListEncoder BeginList();

  // A literal header "{n}" (waiting for req's "+" after flushing the line)
  // or, without a request on the client side, "{n+}". The caller writes the
  // body to the returned writer and closes it before any other write.
  std::unique_ptr<LiteralWriter> Literal(int64_t size, std::shared_ptr<ContinuationRequest> req);

  // CR LF and a flush; the first recorded error instead (nothing written).
  base::Status CRLF();

  base::BufferedWriter* Writer() const { return w_; }

 private:
  friend class LiteralWriter;
  Encoder& writeString(std::string_view s);
  void stringLiteral(std::string_view s);

  base::BufferedWriter* w_;
  ConnSide side_;
  std::optional<base::Error> err_;
  bool literal_ = false;
};

}  // namespace ostrel::imap
