// APPEND, STORE, COPY, MOVE, EXPUNGE and UID EXPUNGE.
#include <chrono>

#include "base/format.h"
#include "base/strings.h"
#include "imapserver/internal.h"
#include "imapserver/server.h"

namespace ostrel::imapserver {

// Parses the commands that add, flag, copy, move and remove messages, and hands the work to the
// session. Each handler reads its arguments first, then checks the connection state, then calls
// the session, so a command in the wrong state has still been read off the stream. APPEND differs
// because its message is a literal that the session reads straight from the connection, and the
// rest of the line follows afterwards. APPEND and COPY write their own tagged OK, which can carry
// UID data; the others return a status or let a writer report.
base::Status Conn::handleAppend(std::string_view tag, imap::Decoder& dec) {
  std::string mailbox;
  if (!dec.ExpectSP() || !dec.ExpectMailbox(&mailbox) || !dec.ExpectSP()) return decErr(dec);
  imap::AppendOptions opts;
  if (dec.PeekSpecial('(')) {
    auto flags = imap::ExpectFlagList(dec);
    if (!flags) return base::Fail(flags.error());
    opts.Flags = std::move(*flags);
    if (!dec.ExpectSP()) return decErr(dec);
  }
  auto t = imap::DecodeDateTime(dec);
  if (!t) return base::Fail(t.error());
  // The date is optional. A zero time means none was given, and then there is no following space
  // to expect.
  if (!t->IsZero()) {
    opts.Time = *t;
    if (!dec.ExpectSP()) return decErr(dec);
  }
  bool utf8 = false;
  std::string ext;
  // An atom here can only introduce the form UTF8 (~{n}...), whose closing parenthesis is checked
  // once the literal has been read.
  if (dec.Atom(&ext)) {
    if (!base::EqualFoldASCII(ext, "UTF8")) return base::Fail(Refuse("BAD", "CLIENTBUG", "Unknown APPEND data extension"));
    utf8 = true;
    if (!dec.ExpectSP() || !dec.ExpectSpecial('(') || !dec.ExpectSpecial('~')) return decErr(dec);
  } else {
    dec.Special('~');  // literal8
  }
  std::unique_ptr<imap::LiteralReader> lit;
  bool nonSync = false;
  if (!dec.ExpectLiteralReader(&lit, &nonSync)) return decErr(dec);

  uint32_t limit = kDefaultAppendLimit;
  // A session that implements SessionAppendLimit overrides the default limit.
  if (auto* al = dynamic_cast<SessionAppendLimit*>(session_.get())) limit = al->AppendLimit();
  // Tested on the announced size, before the literal is accepted, so an oversized message is
  // refused without being read. A size equal to the limit still passes.
  if (lit->Size() > static_cast<int64_t>(limit)) {
    // A non-synchronising literal comes anyway; its bytes are not commands.
    if (nonSync) refusedLiteral_ = lit->Size();
    return base::Fail(Refuse("NO", "TOOBIG", base::Sprintf("Literals are limited to %v bytes for this command", limit)));
  }
  if (auto e = acceptLiteral(lit->Size(), nonSync)) return base::Fail(*e);
  // A large message may arrive slowly, so reads get 300 seconds instead of 30. The guard below
  // puts 30 back on every way out, errors included.
  setReadTimeout(std::chrono::seconds(300));
  struct Restore {
    Conn* c;
    ~Restore() { c->setReadTimeout(std::chrono::seconds(30)); }
  } restore{this};

  if (auto st = checkState(imap::ConnState::Authenticated); !st) {
    // The literal has been accepted by now, so its bytes are read and dropped; left in the stream,
    // they would be parsed as the next command.
    if (auto d = base::Drain(*lit); !d) return d;
    dec.CRLF();
    return st;
  }
  auto data = session_->Append(mailbox, *lit, opts);
  // The session may stop before the end of the literal, on failure for instance. The remainder
  // must go before the rest of the line can be parsed, which is why the session's own error is
  // returned later.
  if (auto d = base::Drain(*lit); !d) return d;
  if (utf8 && !dec.ExpectSpecial(')')) return decErr(dec);
  if (!dec.ExpectCRLF()) return decErr(dec);
  if (!data) return base::Fail(data.error());
  // Runs before the tagged line, because IMAP sends untagged data ahead of a command's completion.
  if (auto st = poll("APPEND"); !st) return st;

  ResponseEncoder re(this);
  re.enc().Atom(tag).SP().Atom("OK").SP();
  // The session may succeed without UID data; the reply is then a plain OK.
  if (*data) {
    re.enc().Special('[').Atom("APPENDUID").SP().Number((*data)->UIDValidity).SP().Number((*data)->UID);
    re.enc().Special(']').SP();
  }
  re.enc().Text("APPEND completed");
  return re.enc().CRLF();
}

base::Status Conn::handleStore(imap::Decoder& dec, NumKind kind) {
  imap::NumSet set;
  std::string item;
  if (!dec.ExpectSP() || !dec.ExpectNumSet(kind, &set) || !dec.ExpectSP() || !dec.ExpectAtom(&item) ||
      !dec.ExpectSP()) {
    return decErr(dec);
  }
  imap::StoreFlags flags;
  if (dec.PeekSpecial('(')) {
    auto list = imap::ExpectFlagList(dec);
    if (!list) return base::Fail(list.error());
    flags.Flags = std::move(*list);
  } else {
    // Flags may also come without parentheses, separated by spaces; at least one is required.
    do {
      auto f = imap::ExpectFlag(dec);
      if (!f) return base::Fail(f.error());
      flags.Flags.push_back(*f);
    } while (dec.SP());
  }
  if (!dec.ExpectCRLF()) return decErr(dec);
  item = base::ToUpperASCII(item);
  constexpr std::string_view kSilent = ".SILENT";
  // The suffix is cut first, then the sign. "+flags.silent" becomes "+FLAGS.SILENT", then "+FLAGS"
  // with Silent set, then "FLAGS" with Op set to Add. Without a sign, Op keeps its default.
  if (item.size() >= kSilent.size() && item.compare(item.size() - kSilent.size(), kSilent.size(), kSilent) == 0) {
    flags.Silent = true;
    item.resize(item.size() - kSilent.size());
  }
  if (!item.empty() && item[0] == '+') {
    flags.Op = imap::StoreFlagsOp::Add;
    item.erase(0, 1);
  } else if (!item.empty() && item[0] == '-') {
    flags.Op = imap::StoreFlagsOp::Del;
    item.erase(0, 1);
  }
  if (item != "FLAGS") return base::Fail(Refuse("BAD", "CLIENTBUG", "STORE can only change FLAGS"));
  if (auto st = checkState(imap::ConnState::Selected); !st) return st;
  FetchWriter w(this, FetchWriterOptions{});
  return session_->Store(w, set, flags, imap::StoreOptions{});
}

namespace {

// COPY and MOVE take the same arguments, so both read them here, up to the end of the line.
base::Status readCopy(imap::Decoder& dec, NumKind kind, imap::NumSet* set, std::string* dest) {
  if (!dec.ExpectSP() || !dec.ExpectNumSet(kind, set) || !dec.ExpectSP() || !dec.ExpectMailbox(dest) ||
      !dec.ExpectCRLF()) {
    return decErr(dec);
  }
  return {};
}

}  // namespace

base::Status Conn::handleCopy(std::string_view tag, imap::Decoder& dec, NumKind kind) {
  imap::NumSet set;
  std::string dest;
  if (auto st = readCopy(dec, kind, &set, &dest); !st) return st;
  if (auto st = checkState(imap::ConnState::Selected); !st) return st;
  auto data = session_->Copy(set, dest);
  if (!data) return base::Fail(data.error());
  if (auto st = poll(kind == NumKind::UID ? "UID COPY" : "COPY"); !st) return st;
  ResponseEncoder re(this);
  re.enc().Atom(tag).SP().Atom("OK").SP();
  // Gets the session's result as it is, before the text, since a response code stands between OK
  // and the text.
  writeCopyUID(re.enc(), *data);
  re.enc().Text("COPY completed");
  return re.enc().CRLF();
}

base::Status Conn::handleMove(imap::Decoder& dec, NumKind kind) {
  imap::NumSet set;
  std::string dest;
  if (auto st = readCopy(dec, kind, &set, &dest); !st) return st;
  if (auto st = checkState(imap::ConnState::Selected); !st) return st;
  // MOVE is an optional session interface. A session without it gets a refusal here rather than an
  // imitation by copy and delete.
  auto* m = dynamic_cast<SessionMove*>(session_.get());
  if (!m) return base::Fail(Refuse("BAD", "CLIENTBUG", "MOVE is not supported"));
  MoveWriter w(this);
  return m->Move(w, set, dest);
}

base::Status Conn::handleExpunge(imap::Decoder& dec) {
  if (!dec.ExpectCRLF()) return decErr(dec);
  if (auto st = checkState(imap::ConnState::Selected); !st) return st;
  ExpungeWriter w(this);
  // A null set stands for plain EXPUNGE, with no limit by UID; UID EXPUNGE passes its set instead.
  return session_->Expunge(w, nullptr);
}

base::Status Conn::handleUIDExpunge(imap::Decoder& dec) {
  imap::UIDSet set;
  if (!dec.ExpectSP() || !dec.ExpectUIDSet(&set) || !dec.ExpectCRLF()) return decErr(dec);
  if (auto st = checkState(imap::ConnState::Selected); !st) return st;
  ExpungeWriter w(this);
  return session_->Expunge(w, &set);
}

}  // namespace ostrel::imapserver
