/*
 * Turns IMAP values into wire text by sending each token through writeString, which checks the
 * kept error and the open-literal flag before it touches the buffered writer. Literal bodies
 * bypass it: Literal writes the size header, sets literal_ and hands out a LiteralWriter that
 * writes to the same buffer until Close clears the flag. CRLF flushes the buffer, also in the
 * middle of a command when a literal must wait for a continuation.
 */
#include "imap/encoder.h"

#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"
#include "imap/utf7.h"

namespace ostrel::imap {

namespace {
constexpr size_t kMaxQuoted = 4096;
const base::Error errEncodeLiteralOpen("imapwire: cannot encode while a literal is open");
}  // namespace

Encoder& Encoder::writeString(std::string_view s) {
  if (err_) return *this;
  // A token written now would land inside the announced body and be counted by the peer as literal
  // bytes, so it becomes a kept error instead.
  if (literal_) {
    err_ = errEncodeLiteralOpen;
    return *this;
  }
  if (auto st = w_->Write(s); !st) err_ = st.error();
  return *this;
}

Encoder& Encoder::Number(uint32_t v) { return writeString(std::to_string(v)); }
Encoder& Encoder::Number64(int64_t v) { return writeString(std::to_string(v)); }
Encoder& Encoder::ModSeq(uint64_t v) { return writeString(std::to_string(v)); }

Encoder& Encoder::Quoted(std::string_view s) {
  std::string q;
  q.reserve(s.size() + 2);
  q += '"';
  for (char c : s) {
    // The bytes a"b go out as "a\"b". CR, LF and NUL are not looked for here; String does that
    // before it picks this form.
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  q += '"';
  return writeString(q);
}

Encoder& Encoder::String(std::string_view s) {
  // A text over 4096 bytes becomes a literal without a scan; otherwise the loop stops at the first
  // byte that forces one. So eight is complete only while literal is false, the one case in which
  // it is read below.
  bool literal = s.size() > kMaxQuoted, eight = false;
  for (size_t i = 0; !literal && i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0 || c == '\r' || c == '\n' || (c >= 0x80 && !QuotedUTF8)) literal = true;
    eight = eight || c >= 0x80;
  }
  // A quoted string must be UTF-8; other 8-bit text (a raw header) can only
  // travel as a literal.
  if (!literal && eight && !base::ValidUTF8(s)) literal = true;
  if (!literal) return Quoted(s);
  stringLiteral(s);
  return *this;
}

void Encoder::stringLiteral(std::string_view s) {
  // With LiteralMinus a text of 4096 bytes goes out without waiting and one of 4097 does not;
  // LiteralPlus lifts the limit, and the server side never waits.
  bool sync = side_ == ConnSide::Client && !LiteralPlus && !(LiteralMinus && s.size() <= kMaxQuoted);
  std::shared_ptr<ContinuationRequest> req;
  if (sync) {
    if (NewContinuationRequest) req = NewContinuationRequest();
    if (!req) {
      SetErr(base::Error("imapwire: cannot send synchronizing literal"));
      return;
    }
  }
  auto w = Literal(static_cast<int64_t>(s.size()), req);
  auto st = w->Write(s);
  // Close runs even after a failed Write because it clears literal_; the write error then wins
  // over the too-few-bytes error that follows from it.
  auto cl = w->Close();
  if (!st) {
    SetErr(st.error());
  } else if (!cl) {
    SetErr(cl.error());
  }
}

Encoder& Encoder::Mailbox(std::string_view name) {
  if (base::EqualFoldASCII(name, "INBOX")) return Atom("INBOX");
  return String(QuotedUTF8 ? utf7::Escape(name) : utf7::Encode(name));
}

Encoder& Encoder::NumSet(const imap::NumSet& s) {
  if (!IsSearchRes(s) && s.Empty()) {
    SetErr(base::Error("imapwire: cannot encode empty sequence set"));
    return *this;
  }
  return writeString(s.String());
}

Encoder& Encoder::Flag(std::string_view f) {
  bool ok = f == "\\*";
  if (!ok && !f.empty()) {
    ok = true;
    for (size_t i = 0; i < f.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(f[i]);
      if (i == 0 && c == '\\') continue;
      if (!IsAtomChar(c)) ok = false;
    }
    if (f == "\\") ok = false;
  }
  if (!ok) {
    SetErr(base::Errorf("imapwire: invalid flag %q", f));
    return *this;
  }
  return writeString(f);
}

Encoder& Encoder::MailboxAttr(std::string_view a) {
  bool ok = a.size() > 1 && a[0] == '\\';
  for (size_t i = 1; ok && i < a.size(); ++i) ok = IsAtomChar(static_cast<unsigned char>(a[i]));
  if (!ok) {
    SetErr(base::Errorf("imapwire: invalid mailbox attribute %q", a));
    return *this;
  }
  return writeString(a);
}

Encoder& Encoder::List(size_t n, const std::function<void(size_t)>& item) {
  Special('(');
  for (size_t i = 0; i < n; ++i) {
    if (i) SP();
    item(i);
  }
  return Special(')');
}

ListEncoder Encoder::BeginList() {
  Special('(');
  return ListEncoder(this);
}

Encoder& ListEncoder::Item() {
  if (n_++ > 0) enc_->SP();
  return *enc_;
}

void ListEncoder::End() {
  if (enc_) enc_->Special(')');
  enc_ = nullptr;
}

std::unique_ptr<LiteralWriter> Encoder::Literal(int64_t size, std::shared_ptr<ContinuationRequest> req) {
  if (req && side_ == ConnSide::Server) base::Fatalf("imapwire: sync must be nil on a server-side Encoder.Literal");
  // For five bytes a client without a request writes {5+}; a client with one, or a server, writes
  // {5}.
  writeString(base::Sprintf("{%d%s}", size, !req && side_ == ConnSide::Client ? "+" : ""));
  if (req) {
    // The header has to be flushed before the wait, since the peer answers only after seeing it.
    if (auto st = CRLF(); !st) return std::unique_ptr<LiteralWriter>(new LiteralWriter(st.error()));
    auto r = req->Wait();
    if (!r) {
      SetErr(r.error());
      return std::unique_ptr<LiteralWriter>(new LiteralWriter(r.error()));
    }
  } else {
    writeString("\r\n");
  }
  if (err_) return std::unique_ptr<LiteralWriter>(new LiteralWriter(*err_));
  // Set only now, because writeString would have refused the header and its line end.
  literal_ = true;
  return std::unique_ptr<LiteralWriter>(new LiteralWriter(this, size));
}

base::Status Encoder::CRLF() {
  writeString("\r\n");
  if (err_) return base::Fail(*err_);
  if (auto st = w_->Flush(); !st) {
    err_ = st.error();
    return st;
  }
  return {};
}

base::Status LiteralWriter::Write(std::string_view s) {
  if (err_) return base::Fail(*err_);
  if (static_cast<int64_t>(s.size()) > left_) return base::Fail(base::Error("wrote too many bytes in literal"));
  auto st = enc_->w_->Write(s);
  if (!st) return st;
  left_ -= static_cast<int64_t>(s.size());
  return {};
}

base::Status LiteralWriter::Close() {
  if (onClose_) {
    // Moved out first, so a second Close does not run the callback again.
    auto f = std::move(onClose_);
    onClose_ = nullptr;
    f();
  }
  if (err_) return base::Fail(*err_);
  if (enc_) enc_->literal_ = false;
  if (left_ != 0) return base::Fail(base::Errorf("wrote too few bytes in literal (%v remaining)", left_));
  return {};
}

}  // namespace ostrel::imap
