/*
 * Turns bytes from a borrowed buffered reader into IMAP tokens. Token methods first try window(),
 * the buffered bytes within the line and size budgets, and take a token from it in one step; when
 * it ends too soon they fall back to readByte, which may refill the buffer and records failures.
 * Both paths keep the same counters, so each byte outside a literal body is counted once. A
 * literal header sets literal_ and hands the input to a LiteralReader, and tokens can be read
 * again once that flag is cleared. Larger items such as lists, mailbox names and number sets are
 * built from these tokens.
 */
#include "imap/decoder.h"

#include <charconv>
#include <cstring>

#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"
#include "imap/utf7.h"

namespace ostrel::imap {

const base::Error ErrMaxSizeExceeded("imapwire: max size exceeded");
const base::Error ErrLiteralOpen("imapwire: cannot decode while a literal is open");
const base::Error ErrMaxDepth("imapwire: exceeded max depth");
const base::Error ErrBadMailboxName("imapwire: invalid mailbox name");
const base::Error ErrLiteralSize("imapwire: literal size past 2^63-1 bytes refused");
const base::Error ErrContinuationCancelled("imapwire: continuation request cancelled");
const base::Error ErrLineTooLong("imapwire: line too long");

namespace {

using detail::kClasses;

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace


base::Error DecodeError(const Decoder& dec) { return dec.Err() ? *dec.Err() : base::Error("imapwire: syntax error"); }

// LiteralReader

base::Result<size_t> LiteralReader::Read(char* p, size_t n) {
  // No decoder means a quoted string's text, or a literal already released. In the second case
  // text_ is empty, so a further call answers ErrEOF instead of touching the input again.
  if (!dec_) {
    if (pos_ >= text_.size()) return base::Fail(base::ErrEOF);
    size_t k = std::min(n, text_.size() - pos_);
    std::memcpy(p, text_.data() + pos_, k);
    pos_ += k;
    left_ -= static_cast<int64_t>(k);
    return k;
  }
  // Reached for an empty literal "{0}": there is no last byte to trigger the release below, so one
  // Read call is needed before the decoder accepts tokens again.
  if (left_ <= 0) {
    dec_->literal_ = false;
    dec_ = nullptr;
    return base::Fail(base::ErrEOF);
  }
  // Capping at left_ keeps the tokens after the body in the input. With 5 bytes left and n = 4096,
  // at most 5 are asked for.
  size_t k = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), left_));
  auto r = dec_->r_->Read(p, k);
  if (!r) {
    // The source ended inside the announced body. Passing ErrEOF on would make a truncated literal
    // look complete to the caller.
    if (base::Is(r.error(), base::ErrEOF)) return base::Fail(base::ErrUnexpectedEOF);
    return r;
  }
  left_ -= static_cast<int64_t>(*r);
  if (left_ == 0) {
    // The body is read: decoding may go on after it.
    dec_->literal_ = false;
    dec_ = nullptr;
  }
  return r;
}

base::Result<std::string> LiteralReader::ReadAll(int64_t max) {
  // Checked before anything is read, so a refusal leaves the body in place. The limit applies to
  // what is left, while the message names the full size.
  if (left_ > max) return base::Fail(base::Errorf("imapwire: literal of %d bytes is too large", size_));
  std::string out;
  // Grow with what arrives, not with what the peer announced.
  out.reserve(static_cast<size_t>(std::min<int64_t>(left_, 1 << 16)));
  if (auto s = base::AppendAll(*this, out); !s) return base::Fail(s.error());
  return out;
}

// ContinuationRequest

void ContinuationRequest::Done(std::string text) {
  // The text must be stored before the event is set, since Wait reads it as soon as it wakes.
  // Cancel keeps the same order for err_.
  text_ = std::move(text);
  done_.Set();
}

void ContinuationRequest::Cancel(std::optional<base::Error> err) {
  err_ = err ? *err : ErrContinuationCancelled;
  done_.Set();
}

base::Result<std::string> ContinuationRequest::Wait() {
  done_.Wait();
  if (err_) return base::Fail(*err_);
  return text_;
}

// Decoder primitives

void Decoder::SetErr(base::Error err) {
  if (!err_) err_ = std::move(err);
}

void Decoder::expectError(std::string message) {
  if (err_) return;
  err_ = base::Error("imapwire: " + message).WithDetail(DecoderExpectError{std::move(message)});
}

bool Decoder::readByte(unsigned char* b) {
  // Tests the bytes already counted, so with readBytes_ equal to MaxSize one more byte is read and
  // the call after it fails. window() adds 1 to its limit to match.
  if (MaxSize > 0 && readBytes_ > MaxSize) {
    SetErr(ErrMaxSizeExceeded);
    return false;
  }
  crlf_ = false;
  if (literal_) {
    SetErr(ErrLiteralOpen);
    return false;
  }
  // Nothing is recorded here: the call that set readFailed_ already passed its error to SetErr.
  if (readFailed_) return false;
  if (MaxLine > 0 && lineBytes_ >= MaxLine) {
    SetErr(base::Errorf("%w: more than %d bytes without a line end", ErrLineTooLong, MaxLine));
    return false;
  }
  // With DeferConsume, bytes already taken may still sit at the front of r. Without this step
  // ReadByte would return one of them a second time.
  Sync();
  auto r = r_->ReadByte();
  if (!r) {
    readFailed_ = true;
    SetErr(base::Is(r.error(), base::ErrEOF) ? base::ErrUnexpectedEOF : r.error());
    return false;
  }
  ++readBytes_;
  // The line end resets the count. The limit above is tested before the read, so the LF needs room
  // too: with MaxLine 10, eight characters plus CR LF still fit.
  lineBytes_ = *r == '\n' ? 0 : lineBytes_ + 1;
  *b = *r;
  return true;
}

void Decoder::mustUnreadByte() {
  // Only valid straight after a successful readByte. A refusal by r means that the order of calls
  // was broken, not that the input is bad, hence the fatal stop.
  if (!r_->UnreadByte()) base::Fatalf("imapwire: failed to unread byte: %v", "no byte to push back");
  --readBytes_;
  if (lineBytes_ > 0) --lineBytes_;
}

std::string_view Decoder::lookAhead() {
  if (literal_ || readFailed_ || (MaxLine > 0 && lineBytes_ >= MaxLine) || (MaxSize > 0 && readBytes_ > MaxSize)) {
    return {};
  }
  crlf_ = false;
  return r_->Buffered().substr(pending_);
}

void Decoder::readNow(size_t n, char* out) {
  // Takes from the front of r, which is the decoder's own position only while pending_ is 0.
  // Callers pass at most the size of the window, so a short buffer here is a broken invariant and
  // not an end of input.
  while (n > 0) {
    // The bytes are buffered: each read takes what it asks for.
    char sink[32];
    size_t k = out ? n : std::min(n, sizeof sink);
    auto r = r_->Read(out ? out : sink, k);
    if (!r || *r == 0) base::Fatalf("imapwire: buffered bytes went missing: %v", "short read");
    n -= *r;
    if (out) out += *r;
  }
}

void Decoder::syncPending() {
  char sink[512];
  while (pending_ > 0) {
    auto r = r_->Read(sink, std::min(pending_, sizeof sink));
    if (!r || *r == 0) base::Fatalf("imapwire: buffered bytes went missing: %v", "short read");
    // The budgets are left alone: consume counted these bytes when it took them.
    pending_ -= *r;
  }
}

bool Decoder::acceptByteSlow(unsigned char want) {
  unsigned char b;
  if (!readByte(&b)) return false;
  if (b != want) {
    mustUnreadByte();
    return false;
  }
  return true;
}

bool Decoder::AtEOF() {
  if (literal_) return false;
  Sync();
  // Peek looks at r directly, hence the Sync before it. A clean end is not recorded as an error,
  // so a caller can tell a closed connection from a truncated token.
  auto r = r_->Peek();
  if (r) return false;
  if (base::Is(r.error(), base::ErrEOF)) return true;
  SetErr(r.error());
  return false;
}

bool Decoder::expectFailed(std::string_view name) {
  if (!err_) {
    std::string msg = base::Sprintf("expected %v", name);
    // Looks only at what is buffered, so building an error message never waits for the peer. Bytes
    // before pending_ are already taken and would name the wrong character.
    auto buf = r_->Buffered().substr(pending_);
    if (!buf.empty() && !literal_) msg += base::Sprintf(", got %q", std::string(1, buf[0]));
    expectError(std::move(msg));
  }
  return false;
}

// Tokens

bool Decoder::spSlow() {
  unsigned char b;
  if (!readByte(&b)) return false;
  if (b == '(') {
    // A missing space before a list is tolerated.
    mustUnreadByte();
    return true;
  }
  if (b != ' ') {
    mustUnreadByte();
    return false;
  }
  // A space counts as a separator only if something follows it on the line. For " \r\n" the space
  // is consumed, the CR stays and the answer is false.
  if (!readByte(&b)) return false;
  mustUnreadByte();
  return b != '\r' && b != '\n';
}

bool Decoder::CRLF() {
  auto w = window();
  size_t n = 0;
  // The space and the CR are both optional, so " \r\n", "\r\n" and a bare "\n" all end a line. For
  // " \r\n" n stops at 2 and three bytes are consumed.
  if (n < w.size() && w[n] == ' ') ++n;
  if (n < w.size() && w[n] == '\r') ++n;
  if (n < w.size() && w[n] == '\n') {
    consume(n + 1, nullptr, true);
    // Must come after consume, which clears the flag.
    crlf_ = true;
    return true;
  }
  acceptByte(' ');
  acceptByte('\r');
  if (!acceptByte('\n')) return false;
  crlf_ = true;
  return true;
}

template <class F>
size_t Decoder::takeBuffered(std::string& s, F valid) {
  // Taking nothing is always allowed: the caller then goes on to readByte, which reports the
  // reason.
  if (literal_ || readFailed_ || err_) return 0;
  Sync();
  auto buf = r_->Buffered();
  size_t k = 0;
  while (k < buf.size() && valid(static_cast<unsigned char>(buf[k]))) ++k;
  // Stay within the budgets; the byte-wise path reports going past them.
  if (MaxLine > 0) k = std::min<int64_t>(k, std::max<int64_t>(0, MaxLine - lineBytes_));
  if (MaxSize > 0) k = std::min<int64_t>(k, std::max<int64_t>(0, MaxSize - readBytes_));
  if (k == 0) return 0;
  size_t old = s.size();
  s.resize(old + k);
  // Reads straight from r into the tail of s, which is why Sync had to run first. The second
  // resize drops the part that was not filled.
  auto r = r_->Read(s.data() + old, k);
  size_t got = r ? *r : 0;
  s.resize(old + got);
  readBytes_ += static_cast<int64_t>(got);
  lineBytes_ += static_cast<int64_t>(got);  // no line end among them
  crlf_ = false;
  return got;
}

template <class F>
bool Decoder::run(std::string* out, F valid) {
  if (auto w = window(); !w.empty()) {
    size_t k = 0;
    while (k < w.size() && w[k] != '\n' && valid(static_cast<unsigned char>(w[k]))) ++k;
    // The run ends inside the window: taken in one read.
    if (k < w.size()) {
      // The first byte is visible and does not belong to the token, so the answer is false with
      // nothing consumed. When k reaches the end of the window instead, the token may continue in
      // bytes not yet buffered and the loop below takes over.
      if (k == 0) return false;
      out->assign(w.data(), k);
      consume(k);
      return true;
    }
  }
  std::string s;
  for (;;) {
    // Whole runs from the buffer first, one byte at a time only at its end.
    takeBuffered(s, [valid](unsigned char c) { return c != '\n' && valid(c); });
    unsigned char b;
    // A token counts only once the byte that ends it has been seen. If the input stops first, the
    // bytes gathered so far are dropped and out is left untouched.
    if (!readByte(&b)) return false;
    if (!valid(b)) {
      mustUnreadByte();
      break;
    }
    s += static_cast<char>(b);
  }
  // An empty run is not a token; this makes Text answer false on an empty line.
  if (s.empty()) return false;
  *out = std::move(s);
  return true;
}

bool Decoder::Func(std::string* out, bool (*valid)(unsigned char)) { return run(out, valid); }

bool Decoder::Atom(std::string* out) {
  return run(out, [](unsigned char c) { return kClasses.atom[c]; });
}

bool Decoder::ExpectNIL() {
  std::string s;
  if (!ExpectAtom(&s)) return false;
  // The comparison is case-sensitive, and the atom has been consumed by the time it fails.
  return Expect(s == "NIL", "NIL");
}

bool Decoder::ExpectSpecial(char b) {
  if (Special(b)) return true;
  return Expect(false, base::Sprintf("'%v'", b));  // the text only on failure
}

bool Decoder::PeekSpecial(char want) {
  if (auto ahead = lookAhead(); !ahead.empty()) return ahead[0] == want;
  unsigned char b;
  if (!readByte(&b)) return false;
  mustUnreadByte();
  return b == static_cast<unsigned char>(want);
}

bool Decoder::Text(std::string* out) {
  return run(out, [](unsigned char c) { return c != '\r' && c != '\n'; });
}

template <class T>
bool Decoder::number(T* out) {
  // Cleared on each call, so that after a false answer the flag tells "no number here" from
  // "number too large". For 4294967296 read as uint32_t the ten digits are consumed, the flag is
  // set and out keeps its old value.
  overflow_ = false;
  if (auto w = window(); !w.empty()) {
    size_t k = 0;
    while (k < w.size() && isDigit(static_cast<unsigned char>(w[k]))) ++k;
    if (k < w.size()) {
      if (k == 0) return false;
      auto [p, ec] = std::from_chars(w.data(), w.data() + k, *out);
      consume(k);
      overflow_ = ec == std::errc::result_out_of_range;
      return ec == std::errc();
    }
  }
  std::string s;
  if (!run(&s, isDigit)) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  overflow_ = ec == std::errc::result_out_of_range;
  return ec == std::errc();
}

bool Decoder::literalSize(int64_t* out) {
  if (Number64(out)) return true;
  // The digits are already consumed, so an "expected number64" message would point at the wrong
  // place.
  if (overflow_) {
    SetErr(ErrLiteralSize);
    return false;
  }
  return Expect(false, "number64");
}

bool Decoder::Number(uint32_t* out) { return number(out); }
bool Decoder::Number64(int64_t* out) { return number(out); }
bool Decoder::ModSeq(uint64_t* out) { return number(out); }

bool Decoder::ExpectBodyFldOctets(uint32_t* out) {
  if (acceptByte('-')) {
    uint32_t n = 0;
    // The minus sign is consumed by now and not put back, so anything other than 1 after it is an
    // error.
    bool ok = Number(&n) && n == 1;
    if (ok) *out = 0;
    return Expect(ok, "-1 (body-fld-octets workaround)");
  }
  return ExpectNumber(out);
}

bool Decoder::quotedFast(std::string_view w, std::string* out) {
  if (w.size() < 2 || w[0] != '"') return false;
  size_t k = 1;
  while (k < w.size() && !kClasses.quotedStop[static_cast<unsigned char>(w[k])]) ++k;
  // Plain text up to the closing quote, all buffered; escapes take the
  // byte-wise path.
  if (k == w.size() || w[k] != '"') return false;
  // For "abc" in quotes, k stops at 4 on the closing quote: three characters are copied from index
  // 1 and five bytes consumed. An empty pair of quotes gives k = 1 and an empty text.
  out->assign(w.data() + 1, k - 1);
  consume(k + 1);
  return true;
}

bool Decoder::Quoted(std::string* out) {
  if (quotedFast(window(), out)) return true;
  if (!acceptByte('"')) return false;
  std::string s;
  for (;;) {
    takeBuffered(s, [](unsigned char c) { return c != '"' && c != '\\' && c != '\r' && c != '\n'; });
    unsigned char b;
    if (!readByte(&b)) return false;
    if (b == '"') break;
    if (b == '\\') {
      // The byte after a backslash is taken as it is, so an escaped quote does not end the string.
      // The line-end test below still applies to it.
      if (!readByte(&b)) return false;
    }
    if (b == '\r' || b == '\n') {
      expectError("CR or LF in a quoted string");
      return false;
    }
    s += static_cast<char>(b);
  }
  *out = std::move(s);
  return true;
}

// No literal is looked for once the quoted string failed with an error.
bool Decoder::String(std::string* out) { return Quoted(out) || (!err_ && Literal(out)); }

bool Decoder::ExpectAString(std::string* out) {
  if (Quoted(out)) return true;
  if (Literal(out)) return true;
  if (err_) return false;  // a refused or broken literal
  // Tried last, as the unquoted form. It admits "]", which an atom does not, but neither a quote
  // nor "{", so it cannot swallow the start of the other two forms.
  return Expect(Func(out, IsAStringChar), "ASTRING-CHAR");
}

bool Decoder::ExpectNString(std::string* out) {
  // NIL or a plain quoted string, the usual forms, straight from the buffer.
  if (auto w = window(); w.size() >= 4) {
    if (w[0] == '"') {
      if (quotedFast(w, out)) return true;
      if (Quoted(out)) return true;
      if (err_) return false;
    } else if (w.compare(0, 3, "NIL") == 0 && !kClasses.atom[static_cast<unsigned char>(w[3])]) {
      // The fourth byte shows that the atom ends here; for "NILS" the general path below reads the
      // whole atom and refuses it.
      consume(3);
      out->clear();
      return true;
    }
  }
  std::string s;
  if (Atom(&s)) {
    if (s == "NIL") {
      out->clear();
      return true;
    }
    return Expect(false, "nstring");
  }
  // Atom consumed nothing: neither a quote nor "{" is an atom character, so the string is still
  // intact.
  return ExpectString(out);
}

bool Decoder::ExpectNStringReader(std::unique_ptr<imap::LiteralReader>* out, bool* nonSync) {
  *nonSync = false;
  std::string s;
  if (Atom(&s)) {
    if (s == "NIL") {
      out->reset();
      return true;
    }
    return Expect(false, "nstring");
  }
  if (Quoted(&s)) {
    // This reader owns its text and has no decoder, so tokens can be read on while it is still
    // unread.
    out->reset(new imap::LiteralReader(std::move(s)));
    return true;
  }
  if (AcceptLiteralReader(out, nonSync)) return true;
  return Expect(false, "nstring");
}

base::Result<bool> Decoder::List(const std::function<base::Status()>& f) {
  if (!acceptByte('(')) return false;
  if (acceptByte(')')) return true;
  ++listDepth_;
  // Restores the depth on each way out, including errors from f.
  struct Depth {
    int& d;
    ~Depth() { --d; }
  } depth{listDepth_};
  // The list being opened is already counted, so 255 nested lists pass and the 256th fails. An
  // empty list returned earlier and does not count.
  if (listDepth_ >= kMaxNesting) return base::Fail(ErrMaxDepth);
  for (;;) {
    if (auto st = f(); !st) return base::Fail(st.error());
    if (acceptByte(')')) return true;
    // SP also accepts a "(" without consuming it, so "((a)(b))" is read as two elements.
    if (!ExpectSP()) return base::Fail(*err_);
  }
}

base::Status Decoder::ExpectList(const std::function<base::Status()>& f) {
  auto r = List(f);
  if (!r) return base::Fail(r.error());
  if (!*r) {
    Expect(false, "(");
    return base::Fail(*err_);
  }
  return {};
}

base::Status Decoder::ExpectNList(const std::function<base::Status()>& f) {
  std::string s;
  if (Atom(&s)) {
    if (s == "NIL") return {};
    Expect(false, "NIL");
    return base::Fail(*err_);
  }
  return ExpectList(f);
}

bool Decoder::ExpectMailbox(std::string* out) {
  std::string s;
  if (!ExpectAString(&s)) return false;
  if (base::EqualFoldASCII(s, "INBOX")) {
    *out = "INBOX";
    return true;
  }
  auto name = utf7::Decode(s);
  if (!name) {
    // Built by hand instead of through expectError, because ErrBadMailboxName has to be in the
    // chain. The name itself is consumed, so the input stands just after it.
    if (!err_) {
      std::string message = "invalid mailbox name: " + name.error().Text();
      err_ = base::Error("imapwire: " + message, {ErrBadMailboxName}).WithDetail(DecoderExpectError{message});
    }
    return false;
  }
  *out = std::move(*name);
  return true;
}

bool Decoder::ExpectNumSet(NumKind kind, imap::NumSet* out) {
  // Must be tested before the set is read: "$" is also a number-set character and would end up in
  // ParseSet.
  if (acceptByte('$')) {
    *out = UIDSet::SearchRes();
    return true;
  }
  std::string s;
  if (!Expect(Func(&s, IsNumSetChar), "sequence-set")) return false;
  // The character class is far wider than the grammar, letters included; the real check is made
  // here.
  auto [set, err] = imap::ParseSet(s);
  if (err) {
    expectError("invalid sequence-set: " + err->Text());
    return false;
  }
  if (kind == NumKind::UID) {
    *out = UIDSet(std::move(set));
  } else {
    *out = SeqSet(std::move(set));
  }
  return true;
}

bool Decoder::ExpectUIDSet(UIDSet* out) {
  imap::NumSet s;
  // With NumKind::UID both branches of ExpectNumSet store a UIDSet, "$" included, so UIDs() has a
  // set to give.
  if (!ExpectNumSet(NumKind::UID, &s)) return false;
  *out = *s.UIDs();
  return true;
}

bool Decoder::AcceptLiteralReader(std::unique_ptr<imap::LiteralReader>* out, bool* nonSync) {
  *nonSync = false;
  if (!acceptByte('{')) return false;
  int64_t size = 0;
  // From here on each failure records an error. A false answer without one therefore means that no
  // "{" was next.
  if (!literalSize(&size)) return false;
  if (side_ == ConnSide::Server) *nonSync = acceptByte('+');
  if (!ExpectSpecial('}') || !ExpectCRLF()) return false;
  Sync();  // the body is read from r itself
  literal_ = true;
  // The reader borrows this decoder and must not outlive it while the body is unread. Dropping it
  // early leaves literal_ set, and the next readByte records ErrLiteralOpen.
  out->reset(new imap::LiteralReader(this, size));
  return true;
}

bool Decoder::Literal(std::string* out) {
  std::unique_ptr<imap::LiteralReader> lr;
  bool nonSync = false;
  if (!AcceptLiteralReader(&lr, &nonSync)) return false;
  if (CheckBufferedLiteralFunc) {
    if (auto e = CheckBufferedLiteralFunc(lr->Size(), nonSync)) {
      // Clears the flag by hand, since lr goes away without reading. The body stays in the input,
      // so a caller must not go on reading tokens from here.
      literal_ = false;
      SetErr(*e);
      return false;
    }
  }
  auto s = lr->ReadAll();
  if (!s) {
    literal_ = false;
    SetErr(s.error());
    return false;
  }
  *out = std::move(*s);
  return true;
}

bool Decoder::Nest() {
  // The same bound as in List, with which it shares listDepth_. At depth 255 the call is refused
  // and adds no level, so it needs no Unnest.
  if (listDepth_ + 1 >= kMaxNesting) {
    SetErr(ErrMaxDepth);
    return false;
  }
  ++listDepth_;
  return true;
}

// Skipping

void Decoder::DiscardUntilByte(char want) {
  for (;;) {
    unsigned char b;
    if (!readByte(&b)) return;
    // The wanted byte is put back for the caller to read. Literal headers get no special treatment
    // here.
    if (b == static_cast<unsigned char>(want)) {
      mustUnreadByte();
      return;
    }
  }
}

void Decoder::DiscardLine() {
  // A line end that CRLF has just read is not followed by a second discard, which would drop the
  // next line.
  if (crlf_) return;
  std::string s;
  // The result is ignored because Text answers false on an empty line; CRLF still has to run.
  Text(&s);
  CRLF();
}

bool Decoder::DiscardValue() {
  std::string s;
  if (String(&s)) return true;
  if (err_) return false;
  // Recurses once per nested list, and List's depth limit bounds that recursion.
  auto r = List([this]() -> base::Status {
    if (!DiscardValue()) return base::Fail(err_ ? *err_ : base::Error("imapwire: bad value"));
    return {};
  });
  if (!r) {
    // List only returns ErrMaxDepth, so it is recorded here.
    SetErr(r.error());
    return false;
  }
  if (*r) return true;
  if (Atom(&s)) return true;
  return Expect(false, "value");
}

bool Decoder::DiscardResponse() {
  if (crlf_) return true;
  for (;;) {
    unsigned char b;
    if (!readByte(&b)) return false;
    if (b == '\n') {
      crlf_ = true;
      return true;
    }
    if (b != '{') continue;
    // A literal: "{n}" or "{n+}", CRLF, then n bytes that may hold anything.
    int64_t size = 0;
    if (!Number64(&size)) {
      // No digits followed, so the "{" was ordinary text and the scan goes on. A size too large to
      // count cannot be skipped and ends the scan with an error.
      if (!overflow_) continue;
      SetErr(ErrLiteralSize);
      return false;
    }
    acceptByte('+');
    // A mismatch leaves the byte that did not fit for the next round, so a line end after a broken
    // header is still noticed.
    if (!acceptByte('}')) continue;
    acceptByte('\r');
    if (!acceptByte('\n')) continue;
    Sync();
    literal_ = true;
    imap::LiteralReader lr(this, size);
    // Skips the body by length, so line ends inside it do not end the response: after "{3}" CRLF,
    // the bytes "a", LF, "b" are dropped and the scan resumes behind them.
    if (auto s = base::Drain(lr); !s) {
      literal_ = false;
      SetErr(s.error());
      return false;
    }
  }
}

}  // namespace ostrel::imap
