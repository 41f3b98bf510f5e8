// The IMAP wire decoder: a pull reader of RFC 3501 / RFC 9051 tokens over a
// buffered reader, used by the client on server responses and by the server
// on client commands.
//
// Accept operations (SP, Atom, Quoted, List…) read a token if it is there and
// answer true, or answer false and leave the input as it was. Expect
// operations also record an error naming the missing token. The decoder keeps
// its first error (Err); later failures are dropped.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/event.h"
#include "imap/numset.h"
#include "base/io.h"

namespace ostrel::imap {

enum class ConnSide { Client = 1, Server = 2 };
enum class NumKind { Seq = 1, UID = 2 };

// "imapwire: max size exceeded", "imapwire: cannot decode while a literal is
// open", "imapwire: exceeded max depth".
extern const base::Error ErrMaxSizeExceeded;
extern const base::Error ErrLiteralOpen;
extern const base::Error ErrMaxDepth;
// A literal announced larger than any size this side can count.
extern const base::Error ErrLiteralSize;
// In the chain of ExpectMailbox's failure on a name that is not modified
// UTF-7 (the syntax around it was fine).
extern const base::Error ErrBadMailboxName;
// "imapwire: line too long": a line outside literals went past MaxLine.
extern const base::Error ErrLineTooLong;

// The deepest nesting of lists (and of body structures) any reader follows;
// deeper input is refused rather than recursed into.
inline constexpr int kMaxNesting = 256;
// "imapwire: continuation request cancelled": the command ended with OK
// before the server sent "+".
extern const base::Error ErrContinuationCancelled;

// The detail of a syntax error (read back with base::As); its error text is
// "imapwire: " followed by Message.
struct DecoderExpectError {
  std::string Message;
};

namespace detail {

constexpr bool atomChar(unsigned char c) {
  switch (c) {
    case ' ':
    case '"':
    case '%':
    case '(':
    case ')':
    case '*':
    case '\\':
    case ']':
    case '{':
      return false;
    default:
      return !(c <= 0x1f || (c >= 0x7f && c <= 0x9f));
  }
}

// The classes as tables: the token loops test every byte.
struct Classes {
  bool atom[256] = {};
  bool astring[256] = {};
  bool numSet[256] = {};
  bool quotedStop[256] = {};  // ends the plain run of a quoted string
  constexpr Classes() {
    for (int c = 0; c < 256; ++c) {
      auto u = static_cast<unsigned char>(c);
      atom[c] = atomChar(u);
      astring[c] = atom[c] || u == ']';
      numSet[c] = atom[c] || u == '*';
      quotedStop[c] = u == '"' || u == '\\' || u == '\r' || u == '\n';
    }
  }
};
inline constexpr Classes kClasses;

}  // namespace detail

// Character classes, byte by byte.
inline bool IsAtomChar(unsigned char c) { return detail::kClasses.atom[c]; }
inline bool IsAStringChar(unsigned char c) { return detail::kClasses.astring[c]; }
inline bool IsNumSetChar(unsigned char c) { return detail::kClasses.numSet[c]; }

class Decoder;

// The body of one literal (or of a quoted string handed out as a reader).
// While a literal's body is unread the decoder refuses every other read; the
// reader releases it once the last byte has been read. Read ends with
// base::ErrEOF; an input that ends early gives base::ErrUnexpectedEOF.
class LiteralReader : public base::Reader {
 public:
  int64_t Size() const { return size_; }
  base::Result<size_t> Read(char* p, size_t n) override;
  // Reads the rest of the body into a text, refusing more than max bytes.
  base::Result<std::string> ReadAll(int64_t max = INT64_MAX);

 private:
  friend class Decoder;
  LiteralReader(Decoder* dec, int64_t size) : dec_(dec), size_(size), left_(size) {}
  explicit LiteralReader(std::string s) : size_(static_cast<int64_t>(s.size())), left_(size_), text_(std::move(s)) {}
  Decoder* dec_ = nullptr;
  int64_t size_;
  int64_t left_;
  std::string text_;
  size_t pos_ = 0;
};

// A one-shot rendezvous between a thread that waits for the server's "+"
// (before a synchronising literal or the next SASL step) and the reader
// thread that sees it. Exactly one of Done or Cancel is called.
class ContinuationRequest {
 public:
  // Stores the text after "+ " and wakes the waiter.
  void Done(std::string text);
  // Wakes the waiter with err, or ErrContinuationCancelled when none.
  void Cancel(std::optional<base::Error> err);
  // Blocks until Done or Cancel; the text, or the error.
  base::Result<std::string> Wait();
  bool Completed() const { return done_.IsSet(); }

 private:
  base::Event done_;
  std::string text_;
  std::optional<base::Error> err_;
};

class Decoder {
 public:
  // Asked before a literal is read whole (Literal); an error refuses it and
  // becomes the decoder's error.
  std::function<std::optional<base::Error>(int64_t size, bool nonSync)> CheckBufferedLiteralFunc;
  // Byte budget outside literal bodies; 0 is no limit.
  int64_t MaxSize = 0;
  // Longest line outside literal bodies (a literal's header ends a line); 0
  // is no limit.
  int64_t MaxLine = 0;

  // When set, bytes taken from the buffer may stay there, already counted as
  // read, until Sync or the decoder's own next read of r: whoever else reads
  // r (or peeks at it) calls Sync first. Off, every call leaves r exact.
  bool DeferConsume = false;

  // Borrows r. A server-side decoder accepts the non-synchronising "{n+}".
  Decoder(base::BufferedReader* r, ConnSide side) : r_(r), side_(side) {}

  const std::optional<base::Error>& Err() const { return err_; }
  // True at a clean end of input (nothing consumed); other read failures are
  // recorded and answer false.
  bool AtEOF();
  // Returns ok; when it is false records "expected <name>" (with the next
  // buffered byte, if any) unless an error is recorded already.
  bool Expect(bool ok, std::string_view name) { return ok || expectFailed(name); }

  bool SP();
  bool ExpectSP() { return Expect(SP(), "SP"); }
  bool CRLF();
  bool ExpectCRLF() { return Expect(CRLF(), "CRLF"); }
  bool Func(std::string* out, bool (*valid)(unsigned char));
  bool Atom(std::string* out);
  bool ExpectAtom(std::string* out) { return Expect(Atom(out), "atom"); }
  bool ExpectNIL();
  bool Special(char b) { return acceptByte(static_cast<unsigned char>(b)); }
  bool ExpectSpecial(char b);
  bool PeekSpecial(char b);
  bool Text(std::string* out);
  bool ExpectText(std::string* out) { return Expect(Text(out), "text"); }
  bool Number(uint32_t* out);
  bool ExpectNumber(uint32_t* out) { return Expect(Number(out), "number"); }
  bool Number64(int64_t* out);
  bool ExpectNumber64(int64_t* out) { return Expect(Number64(out), "number64"); }
  bool ModSeq(uint64_t* out);
  bool ExpectModSeq(uint64_t* out) { return Expect(ModSeq(out), "mod-sequence-value"); }
  // A number, or "-1" read as 0 (some servers send it as a part's size).
  bool ExpectBodyFldOctets(uint32_t* out);
  bool ExpectUID(imap::UID* out) { return ExpectNumber(out); }
  bool Quoted(std::string* out);
  bool String(std::string* out);
  bool ExpectString(std::string* out) { return Expect(String(out), "string"); }
  bool ExpectAString(std::string* out);
  // NIL reads as the empty text.
  bool ExpectNString(std::string* out);
  // NIL gives no reader; a quoted string a reader over its bytes; a literal
  // its open reader, which the caller must read to its end.
  bool ExpectNStringReader(std::unique_ptr<imap::LiteralReader>* out, bool* nonSync);

  // A parenthesised list: false when no "(" is next; true when a list was
  // read; an error from f, or "imapwire: exceeded max depth" once kMaxNesting
  // non-empty lists are nested (that one is returned, not recorded).
  base::Result<bool> List(const std::function<base::Status()>& f);
  base::Status ExpectList(const std::function<base::Status()>& f);
  // NIL (f never called) or a list.
  base::Status ExpectNList(const std::function<base::Status()>& f);

  // An astring; "INBOX" in any case gives "INBOX", other names are decoded
  // from modified UTF-7.
  bool ExpectMailbox(std::string* out);
  // "$" gives the saved-result marker; else a set of the given kind.
  bool ExpectNumSet(NumKind kind, imap::NumSet* out);
  bool ExpectUIDSet(UIDSet* out);

  // A literal header "{n}" CRLF ("{n+}" too on the server side); the decoder
  // stays in literal state until the returned reader has been read to its end.
  bool AcceptLiteralReader(std::unique_ptr<imap::LiteralReader>* out, bool* nonSync);
  bool ExpectLiteralReader(std::unique_ptr<imap::LiteralReader>* out, bool* nonSync) {
    return Expect(AcceptLiteralReader(out, nonSync), "literal");
  }
  // A literal read whole, after CheckBufferedLiteralFunc allowed it.
  bool Literal(std::string* out);

  void DiscardUntilByte(char b);
  void DiscardLine();
  bool DiscardValue();
  // Drops everything up to and including the line end, skipping the bodies of
  // literals on the way (an unknown response of unknown syntax).
  bool DiscardResponse();

  // One more level of nesting for readers that open their own "(" (body
  // structures); false, with ErrMaxDepth recorded, past kMaxNesting. Every
  // Nest that answered true is paired with one Unnest.
  bool Nest();
  void Unnest() { --listDepth_; }
  // Whether n more levels would still be within kMaxNesting.
  bool Nestable(int n) const { return listDepth_ + n < kMaxNesting; }

  // The bytes that may be taken now without a read, within the line and size
  // budgets (empty when only the byte-wise path can tell), for readers that
  // parse a whole item from the buffer in one pass; Take consumes n of them,
  // none of them a line end.
  std::string_view Buffered() { return window(); }
  void Take(size_t n) { consume(n); }

  // Removes from r the bytes taken but left there (DeferConsume).
  void Sync() {
    if (pending_ > 0) syncPending();
  }

  // Bytes consumed outside literal bodies.
  int64_t ReadBytes() const { return readBytes_; }
  bool LiteralOpen() const { return literal_; }
  bool AtLineEnd() const { return crlf_; }
  // Records err unless an error is recorded already.
  void SetErr(base::Error err);
  // A text for readers that parse a token at once and keep nothing of it;
  // kept from token to token so that it is not allocated each time.
  std::string& Scratch() { return scratch_; }

 private:
  friend class imap::LiteralReader;
  bool readByte(unsigned char* b);
  void mustUnreadByte();
  bool acceptByte(unsigned char b);
  bool acceptByteSlow(unsigned char b);
  bool spSlow();
  // The buffered bytes when a read could take the first one now; empty when
  // only a read can tell (then the byte-wise path runs).
  std::string_view lookAhead();
  // The buffered bytes that may be consumed now without a read and within
  // the line and size budgets; empty when only the byte-wise path can tell.
  std::string_view window();
  // Consumes n bytes of the window (into out when given); none is a line end
  // unless lineEnd.
  void consume(size_t n, char* out = nullptr, bool lineEnd = false);
  void readNow(size_t n, char* out);
  void syncPending();
  // Appends the run of buffered bytes that satisfy valid (never a line end)
  // without refilling; the count taken.
  template <class F>
  size_t takeBuffered(std::string& s, F valid);
  template <class F>
  bool run(std::string* out, F valid);
  template <class T>
  bool number(T* out);
  // A literal's size; ErrLiteralSize recorded past 2^63-1.
  bool literalSize(int64_t* out);
  // A quoted string without escapes that ends inside w (the window).
  bool quotedFast(std::string_view w, std::string* out);
  void expectError(std::string message);
  bool expectFailed(std::string_view name);

  base::BufferedReader* r_;
  ConnSide side_;
  std::optional<base::Error> err_;
  bool literal_ = false;
  bool crlf_ = false;
  int listDepth_ = 0;
  bool overflow_ = false;  // the last number ran past its type
  int64_t readBytes_ = 0;
  int64_t lineBytes_ = 0;
  size_t pending_ = 0;  // taken from r's buffer, not yet read from it
  // A failed read of the source (a time-out, a reset) is not tried again.
  bool readFailed_ = false;
  std::string scratch_;
};

// Inline: every token goes through them.
inline std::string_view Decoder::window() {
  if (literal_ || readFailed_) return {};
  std::string_view buf = r_->Buffered();
  buf.remove_prefix(pending_);
  if (MaxLine > 0) {
    if (lineBytes_ >= MaxLine) return {};
    if (static_cast<int64_t>(buf.size()) > MaxLine - lineBytes_) buf = buf.substr(0, MaxLine - lineBytes_);
  }
  if (MaxSize > 0) {
    if (readBytes_ > MaxSize) return {};
    if (static_cast<int64_t>(buf.size()) > MaxSize - readBytes_ + 1) buf = buf.substr(0, MaxSize - readBytes_ + 1);
  }
  crlf_ = false;
  return buf;
}

inline void Decoder::consume(size_t n, char* out, bool lineEnd) {
  readBytes_ += static_cast<int64_t>(n);
  lineBytes_ = lineEnd ? 0 : lineBytes_ + static_cast<int64_t>(n);
  crlf_ = false;
  if (!DeferConsume) return readNow(n, out);
  if (out && n > 0) std::memcpy(out, r_->Buffered().data() + pending_, n);
  pending_ += n;
}

inline bool Decoder::acceptByte(unsigned char want) {
  if (auto w = window(); !w.empty()) {
    if (static_cast<unsigned char>(w[0]) != want) return false;
    consume(1, nullptr, want == '\n');
    return true;
  }
  return acceptByteSlow(want);
}

inline bool Decoder::SP() {
  if (auto w = window(); w.size() >= 2) {
    if (w[0] == '(') return true;
    if (w[0] != ' ') return false;
    bool lineEnd = w[1] == '\r' || w[1] == '\n';
    consume(1);
    return !lineEnd;
  }
  return spSlow();
}

// The decoder's recorded error, else "imapwire: syntax error" (an Accept
// operation that answered false records none).
base::Error DecodeError(const Decoder& dec);

}  // namespace ostrel::imap
