// SELECT, EXAMINE, UNSELECT, CLOSE, STATUS, CREATE, DELETE, RENAME,
// SUBSCRIBE, UNSUBSCRIBE and NAMESPACE.
#include "base/format.h"
#include "base/strings.h"
#include "imapserver/internal.h"
#include "imapserver/server.h"

namespace ostrel::imapserver {

using S = imap::ConnState;

// Parses the arguments of the mailbox commands, hands them to the connection's session and writes
// the untagged replies they call for. Each handler reads its line through the CRLF, then checks
// the connection state, and only then calls session_, so a malformed command never reaches the
// backend. Selecting and unselecting also maintain state_ and readOnly_, which last from one
// command to the next. A select writes its own tagged OK, while the other handlers just return a
// status. decErr turns the decoder's error into the failed status a handler returns.
base::Status decErr(imap::Decoder& dec) { return base::Fail(imap::DecodeError(dec)); }

// Items only switch on flags in o, so naming one twice changes nothing. After a failure o may be
// partly filled and must not be used.
base::Status readStatusItems(imap::Decoder& dec, const imap::CapSet& caps, imap::StatusOptions* o) {
  std::optional<base::Error> bad;
  auto st = dec.ExpectList([&]() -> base::Status {
    std::string name;
    if (!dec.ExpectAtom(&name)) return decErr(dec);
    // Item names compare without regard to case: unseen and UNSEEN set the same flag.
    name = base::ToUpperASCII(name);
    if (name == "MESSAGES") {
      o->NumMessages = true;
    } else if (name == "RECENT") {
      // RECENT belongs to IMAP4rev1 and was dropped in IMAP4rev2, so without the rev1 capability
      // it is refused like an unknown item.
      if (!caps.Has("IMAP4rev1")) return base::Fail(Refuse("BAD", "", "Unknown STATUS data item"));
      o->NumRecent = true;
    } else if (name == "UIDNEXT") {
      o->UIDNext = true;
    } else if (name == "UIDVALIDITY") {
      o->UIDValidity = true;
    } else if (name == "UNSEEN") {
      o->NumUnseen = true;
    } else if (name == "DELETED") {
      o->NumDeleted = true;
    } else if (name == "SIZE") {
      o->Size = true;
    } else if (name == "APPENDLIMIT") {
      o->AppendLimit = true;
    } else if (name == "DELETED-STORAGE") {
      o->DeletedStorage = true;
    } else {
      return base::Fail(Refuse("BAD", "", "Unknown STATUS data item"));
    }
    return {};
  });
  if (!st) return st;
  return {};
}

// Items come out in the fixed order below, whatever order the client asked in, and only those set
// in o are written.
base::Status Conn::writeStatus(const imap::StatusData& d, const imap::StatusOptions& o) {
  ResponseEncoder re(this);
  auto& enc = re.enc();
  enc.Atom("*").SP().Atom("STATUS").SP().Mailbox(d.Mailbox).SP().Special('(');
  bool first = true;
  // Writes the separator and the name, then returns the encoder for the value. With 3 messages and
  // next UID 8 the list reads (MESSAGES 3 UIDNEXT 8); only the first item goes without a leading
  // space.
  auto item = [&](const char* name) -> imap::Encoder& {
    if (!first) enc.SP();
    first = false;
    return enc.Atom(name).SP();
  };
  // A count the backend left out (a breach of its contract) is written as 0.
  if (o.NumMessages) item("MESSAGES").Number(d.NumMessages.value_or(0));
  if (o.UIDNext) item("UIDNEXT").Number(d.UIDNext);
  if (o.UIDValidity) item("UIDVALIDITY").Number(d.UIDValidity);
  if (o.NumUnseen) item("UNSEEN").Number(d.NumUnseen.value_or(0));
  if (o.NumDeleted) item("DELETED").Number(d.NumDeleted.value_or(0));
  // The sizes of a whole mailbox can add up to more than 32 bits hold, hence Number64.
  if (o.Size) item("SIZE").Number64(d.Size.value_or(0));
  if (o.AppendLimit) {
    if (d.AppendLimit) {
      item("APPENDLIMIT").Number(*d.AppendLimit);
    } else {
      // NIL says there is no limit to report; a 0 would read as a ban on every append.
      item("APPENDLIMIT").NIL();
    }
  }
  if (o.DeletedStorage) item("DELETED-STORAGE").Number64(d.DeletedStorage.value_or(0));
  if (o.NumRecent) item("RECENT").Number(d.NumRecent.value_or(0));
  enc.Special(')');
  return enc.CRLF();
}

base::Status Conn::handleSelect(std::string_view tag, imap::Decoder& dec, bool readOnly) {
  std::string name;
  if (!dec.ExpectSP() || !dec.ExpectMailbox(&name) || !dec.ExpectCRLF()) return decErr(dec);
  if (auto st = checkState(S::Authenticated); !st) return st;
  // The old mailbox is left before the new one is opened, so when Select below fails the
  // connection stays authenticated with nothing selected. The CLOSED response marks for the client
  // where replies about the old mailbox end.
  if (state_ == S::Selected) {
    if (auto st = session_->Unselect(); !st) return st;
    state_ = S::Authenticated;
    if (auto st = writeStatusResp("", imap::Error{"OK", "CLOSED", "Previous mailbox is now closed"}); !st) return st;
  }
  imap::SelectOptions opts;
  opts.ReadOnly = readOnly;
  auto data = session_->Select(name, opts);
  if (!data) return base::Fail(data.error());

  if (auto st = writeExists(data->NumMessages); !st) return st;
  // RECENT and the UNSEEN code are IMAP4rev1 responses, left out once the client has enabled rev2.
  // A FirstUnseenSeqNum of 0 means there is no such message, as sequence numbers start at 1.
  if (!rev2Enabled() && server_->caps_.Has("IMAP4rev1")) {
    if (auto st = writeObsoleteRecent(data->NumRecent); !st) return st;
    if (data->FirstUnseenSeqNum != 0) {
      ResponseEncoder re(this);
      re.enc().Atom("*").SP().Atom("OK").SP().Special('[').Atom("UNSEEN").SP().Number(data->FirstUnseenSeqNum);
      re.enc().Special(']').SP().Text("First unseen message");
      if (auto st = re.enc().CRLF(); !st) return st;
    }
  }
  {
    // The block ends this encoder's life before the next response creates its own.
    ResponseEncoder re(this);
    re.enc().Atom("*").SP().Atom("OK").SP().Special('[').Atom("UIDVALIDITY").SP().Number(data->UIDValidity);
    re.enc().Special(']').SP().Text("UIDs valid");
    if (auto st = re.enc().CRLF(); !st) return st;
  }
  {
    ResponseEncoder re(this);
    re.enc().Atom("*").SP().Atom("OK").SP().Special('[').Atom("UIDNEXT").SP().Number(data->UIDNext);
    re.enc().Special(']').SP().Text("Predicted next UID");
    if (auto st = re.enc().CRLF(); !st) return st;
  }
  if (auto st = writeFlags(data->Flags); !st) return st;
  if (auto st = writePermanentFlags(data->PermanentFlags); !st) return st;
  if (data->List) {
    if (auto st = writeList(*data->List, false, nullptr); !st) return st;
  }
  state_ = S::Selected;
  // Either side can make the mailbox read-only: EXAMINE asks for it, or the backend reports it. A
  // SELECT of a mailbox the backend holds read-only is answered [READ-ONLY] SELECT completed,
  // since the text below follows the command and not the outcome.
  readOnly_ = readOnly || data->ReadOnly;
  ResponseEncoder re(this);
  re.enc().Atom(tag).SP().Atom("OK").SP().Special('[').Atom(readOnly_ ? "READ-ONLY" : "READ-WRITE").Special(']');
  re.enc().SP().Text(base::Sprintf("%v completed", readOnly ? "EXAMINE" : "SELECT"));
  return re.enc().CRLF();
}

base::Status Conn::handleUnselect(imap::Decoder& dec, bool expunge) {
  if (!dec.ExpectCRLF()) return decErr(dec);
  if (auto st = checkState(S::Selected); !st) return st;
  // A mailbox opened read-only loses no messages here, even when expunge is asked for. A failed
  // expunge returns before Unselect, so the mailbox stays selected.
  if (expunge && !readOnly_) {
    ExpungeWriter silent(nullptr);
    if (auto st = session_->Expunge(silent, nullptr); !st) return st;
  }
  if (auto st = session_->Unselect(); !st) return st;
  state_ = S::Authenticated;
  return {};
}

base::Status Conn::handleStatus(imap::Decoder& dec) {
  std::string name;
  if (!dec.ExpectSP() || !dec.ExpectMailbox(&name) || !dec.ExpectSP()) return decErr(dec);
  imap::StatusOptions o;
  // Items are parsed before the state check, so a bad item is reported even when the connection is
  // in the wrong state.
  if (auto st = readStatusItems(dec, server_->caps_, &o); !st) return st;
  if (!dec.ExpectCRLF()) return decErr(dec);
  if (auto st = checkState(S::Authenticated); !st) return st;
  auto data = session_->Status(name, o);
  if (!data) return base::Fail(data.error());
  return writeStatus(*data, o);
}

base::Status Conn::handleCreate(imap::Decoder& dec) {
  std::string name;
  if (!dec.ExpectSP() || !dec.ExpectMailbox(&name)) return decErr(dec);
  imap::CreateOptions o;
  // The parameter list is optional; without it o keeps its defaults. In CREATE Old (USE
  // (\Archive)) the outer parentheses are read here and the inner list by ExpectMailboxAttrList.
  if (dec.SP()) {
    std::string param;
    if (!dec.ExpectSpecial('(') || !dec.ExpectAtom(&param) || !dec.ExpectSP()) return decErr(dec);
    if (!base::EqualFoldASCII(param, "USE")) return base::Fail(Refuse("BAD", "CLIENTBUG", "unknown CREATE parameter"));
    auto attrs = imap::ExpectMailboxAttrList(dec);
    if (!attrs) return base::Fail(attrs.error());
    o.SpecialUse = std::move(*attrs);
    if (!dec.ExpectSpecial(')')) return decErr(dec);
  }
  if (!dec.ExpectCRLF()) return decErr(dec);
  if (auto st = checkState(S::Authenticated); !st) return st;
  return session_->Create(name, o);
}

// op must arrive in upper case and be one of the three commands: the comparison is exact, and
// whatever is not DELETE or SUBSCRIBE ends up as an unsubscribe.
base::Status Conn::handleMailboxOp(imap::Decoder& dec, std::string_view op) {
  std::string name;
  if (!dec.ExpectSP() || !dec.ExpectMailbox(&name) || !dec.ExpectCRLF()) return decErr(dec);
  if (auto st = checkState(S::Authenticated); !st) return st;
  if (op == "DELETE") return session_->Delete(name);
  if (op == "SUBSCRIBE") return session_->Subscribe(name);
  return session_->Unsubscribe(name);
}

base::Status Conn::handleRename(imap::Decoder& dec) {
  std::string from, to;
  if (!dec.ExpectSP() || !dec.ExpectMailbox(&from) || !dec.ExpectSP() || !dec.ExpectMailbox(&to) ||
      !dec.ExpectCRLF()) {
    return decErr(dec);
  }
  if (auto st = checkState(S::Authenticated); !st) return st;
  return session_->Rename(from, to, imap::RenameOptions{});
}

base::Status Conn::handleNamespace(imap::Decoder& dec) {
  if (!dec.ExpectCRLF()) return decErr(dec);
  if (auto st = checkState(S::Authenticated); !st) return st;
  // Namespace support is an optional interface of the session, found at run time; a session
  // without it gets the command refused.
  auto* ns = dynamic_cast<SessionNamespace*>(session_.get());
  if (!ns) return base::Fail(Refuse("BAD", "CLIENTBUG", "NAMESPACE is not supported"));
  auto data = ns->Namespace();
  if (!data) return base::Fail(data.error());
  // The encoder is created only once the data is in hand, so a failing backend leaves no
  // half-written response. One personal namespace with prefix Mail/ and delimiter / gives *
  // NAMESPACE (("Mail/" "/")) NIL NIL.
  ResponseEncoder re(this);
  auto& enc = re.enc();
  enc.Atom("*").SP().Atom("NAMESPACE");
  // The record has no absent lists; an empty one is written as NIL.
  for (const auto* list : {&data->Personal, &data->Other, &data->Shared}) {
    enc.SP();
    if (list->empty()) {
      enc.NIL();
      continue;
    }
    enc.Special('(');
    for (size_t i = 0; i < list->size(); ++i) {
      const auto& d = (*list)[i];
      if (i) enc.SP();
      enc.Special('(').String(d.Prefix).SP();
      // A delimiter of 0 stands for a flat namespace without hierarchy, which the protocol writes
      // as NIL.
      if (d.Delim == 0) {
        enc.NIL();
      } else {
        enc.Quoted(std::string(1, static_cast<char>(d.Delim)));
      }
      enc.Special(')');
    }
    enc.Special(')');
  }
  return enc.CRLF();
}

}  // namespace ostrel::imapserver
