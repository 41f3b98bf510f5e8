// LIST: the extended command arguments and the reader of LIST responses.
#include "imap/list.h"

#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"
#include "imap/mailbox.h"
#include "imap/utf7.h"

namespace ostrel::imap {

namespace {


// The views in atoms must outlive the call to enc.List, which reads them by index; the callers
// here pass string literals.
void writeAtoms(Encoder& enc, const std::vector<std::string_view>& atoms) {
  enc.List(atoms.size(), [&](size_t i) { enc.Atom(atoms[i]); });
}

// One code point of valid UTF-8 (U+FFFD, a decoder's stand-in, is refused).
bool singleRune(const std::string& s, char32_t* out) {
  // The empty string is refused first because s[0] is read next, and the UTF-8 check is what lets
  // the length be taken from the lead byte alone.
  if (s.empty() || !base::ValidUTF8(s)) return false;
  auto c = static_cast<unsigned char>(s[0]);
  size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // A second character makes the size differ from the first one's length, so "//" (size 2, length
  // 1) is refused.
  if (s.size() != len) return false;
  // The lead byte gives its low bits and each following byte adds six. For C3 A9 the length is 2,
  // the lead gives 3, and 3 << 6 | 0x29 is 0xE9.
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  if (cp == 0xFFFD) return false;
  *out = cp;
  return true;
}

// Reads the list of name and value pairs that may close a LIST entry. Each value has to be
// consumed even when it is of no interest, or the decoder would stand in the middle of it when the
// next pair is read.
base::Status readExtended(Decoder& dec, bool utf8, ListData* data) {
  return dec.ExpectList([&]() -> base::Status {
    std::string name;
    if (!dec.Atom(&name) && !dec.ExpectString(&name)) return base::Fail(DecodeError(dec));
    if (!dec.ExpectSP()) return base::Fail(DecodeError(dec));
    std::string key = base::ToUpperASCII(name);
    if (key == "CHILDINFO") {
      ListDataChildInfo info;
      auto st = dec.ExpectList([&]() -> base::Status {
        std::string opt;
        if (!dec.Atom(&opt) && !dec.ExpectString(&opt)) return base::Fail(DecodeError(dec));
        // Other options in the list are read and dropped; info then still marks that CHILDINFO was
        // present.
        if (base::EqualFoldASCII(opt, "SUBSCRIBED")) info.Subscribed = true;
        return {};
      });
      if (!st) return base::Fail(base::Errorf("in childinfo-extended-item: %w", st.error()));
      data->ChildInfo = info;
    } else if (key == "OLDNAME") {
      // The old name comes in parentheses of its own, as in OLDNAME ("Old"), so both are consumed
      // around it.
      if (!(dec.ExpectSpecial('(') && ReadMailboxName(dec, utf8, &data->OldName) && dec.ExpectSpecial(')'))) {
        return base::Fail(base::Errorf("in oldname-extended-item: %w", DecodeError(dec)));
      }
    } else if (!dec.DiscardValue()) {
      return base::Fail(base::Errorf("in tagged-ext-val: %w", DecodeError(dec)));
    }
    return {};
  });
}

// Reads attributes, delimiter, name and optional extended data, in wire order. Syntax errors
// return at once, while a bad name is kept in bad until the whole entry has been consumed.
base::Result<ListData> readList(Decoder& dec, bool utf8) {
  ListData data;
  auto attrs = ExpectMailboxAttrList(dec);
  if (!attrs) return base::Fail(base::Errorf("in mbx-list-flags: %w", attrs.error()));
  data.Attrs = std::move(*attrs);
  if (!dec.ExpectSP()) return base::Fail(DecodeError(dec));
  std::string delim;
  if (dec.Quoted(&delim)) {
    // NIL instead of a quoted delimiter leaves data.Delim at its initial value.
    if (!singleRune(delim, &data.Delim)) return base::Fail(base::Error("mailbox delimiter must be a single rune"));
  } else if (!dec.ExpectNIL()) {
    return base::Fail(DecodeError(dec));
  }
  // The name is checked only once the entry is read whole: a bad one costs
  // that entry, not the rest of the list.
  std::string raw;
  if (!dec.ExpectSP() || !dec.ExpectAString(&raw)) return base::Fail(DecodeError(dec));
  std::optional<base::Error> bad;
  // INBOX in any case is stored as "INBOX" before any decoding, so later comparisons see one
  // spelling.
  if (base::EqualFoldASCII(raw, "INBOX")) {
    data.Mailbox = "INBOX";
  } else if (raw.find('\0') != std::string::npos) {
    bad = base::Error("NUL in mailbox name");
  } else if (utf8) {
    if (!base::ValidUTF8(raw)) bad = base::Error("mailbox name is not valid UTF-8");
    data.Mailbox = raw;
  } else if (auto name = utf7::Decode(raw); name) {
    data.Mailbox = std::move(*name);
  } else {
    bad = name.error();
  }
  if (dec.SP()) {
    // A failure here is returned ahead of a bad name and without its InvalidListName detail: the
    // entry was not read to its end, so it can't be skipped.
    if (auto st = readExtended(dec, utf8, &data); !st) {
      return base::Fail(base::Errorf("in mbox-list-extended: %w", st.error()));
    }
  }
  if (bad) {
    // The detail is what handleList looks for to tell a skippable entry from a broken stream.
    return base::Fail(base::Errorf("invalid mailbox name %q: %w", raw, *bad).WithDetail(InvalidListName{raw}));
  }
  return data;
}

}  // namespace

void WriteListArgs(Encoder& enc, std::string_view ref, std::string_view pattern, const ListOptions* o) {
  // One list for the options before the reference, one for those after RETURN. Both stay empty
  // when o is null, so a plain LIST goes out.
  std::vector<std::string_view> sel, ret;
  if (o) {
    if (o->SelectSubscribed) sel.push_back("SUBSCRIBED");
    if (o->SelectRemote) sel.push_back("REMOTE");
    if (o->SelectRecursiveMatch) sel.push_back("RECURSIVEMATCH");
    if (o->SelectSpecialUse) sel.push_back("SPECIAL-USE");
    if (o->ReturnSubscribed) ret.push_back("SUBSCRIBED");
    if (o->ReturnChildren) ret.push_back("CHILDREN");
    if (o->ReturnStatus) ret.push_back("STATUS");
    if (o->ReturnSpecialUse) ret.push_back("SPECIAL-USE");
  }
  if (!sel.empty()) {
    enc.SP();
    writeAtoms(enc, sel);
  }
  // The reference and the pattern are strings always: a pattern of "*" or
  // "%" is no atom, and an empty reference must be written as "".
  auto name = [&](std::string_view n) {
    // INBOX is quoted here because WriteMailboxName would write it as an atom.
    if (n.empty()) {
      enc.Quoted("");
    } else if (base::EqualFoldASCII(n, "INBOX")) {
      enc.Quoted("INBOX");
    } else {
      WriteMailboxName(enc, n);
    }
  };
  enc.SP();
  name(ref);
  enc.SP();
  name(pattern);
  if (!ret.empty()) {
    enc.SP().Atom("RETURN").SP();
    enc.List(ret.size(), [&](size_t i) {
      enc.Atom(ret[i]);
      // STATUS carries its own item list inside the RETURN list, as in RETURN (SUBSCRIBED STATUS
      // (MESSAGES UNSEEN)). It is in ret only if ReturnStatus is set, so the dereference holds.
      if (ret[i] == "STATUS") {
        enc.SP();
        WriteStatusItems(enc, *o->ReturnStatus);
      }
    });
  }
}

base::Result<ListData> ReadList(Decoder& dec, bool utf8) {
  auto r = readList(dec, utf8);
  // Wrapping with %w keeps the InvalidListName detail within reach of base::As in handleList.
  if (!r) return base::Fail(base::Errorf("in LIST: %w", r.error()));
  return r;
}

}  // namespace ostrel::imap

// The client's LIST

#include "imap/families.h"

namespace ostrel::imap {

std::optional<ListData> ListCommand::Next() {
  auto d = recvUntilDone(mailboxes_, Done());
  if (!d) return std::nullopt;
  return std::move(*d);
}

// Reads and drops the entries still to come before it asks for the result.
base::Status ListCommand::Close() {
  while (Next()) {
  }
  return result();
}

// Entries received before a failure are returned along with the error. Next has run dry by the
// time result() is called, so no Close is needed.
std::pair<std::vector<ListData>, std::optional<base::Error>> ListCommand::Collect() {
  std::vector<ListData> out;
  while (auto d = Next()) out.push_back(std::move(*d));
  auto st = result();
  return {std::move(out), st ? std::nullopt : std::optional<base::Error>(st.error())};
}

std::shared_ptr<ListCommand> Client::List(std::string_view ref, std::string_view pattern, const ListOptions* opts) {
  std::shared_ptr<ListCommand> cmd(new ListCommand());
  // Set before the command is begun, since handleList reads it to decide whether an entry goes out
  // at once or waits for its STATUS.
  cmd->returnStatus_ = opts && opts->ReturnStatus;
  auto enc = beginCommand("LIST", cmd);
  WriteListArgs(enc->Enc(), ref, pattern, opts);
  enc->End();
  return cmd;
}

namespace {
// Only INBOX ignores case: "Inbox" and "INBOX" match, "Work" and "work" do not.
bool sameMailbox(const std::string& a, const std::string& b) {
  return a == b || (base::EqualFoldASCII(a, "INBOX") && base::EqualFoldASCII(b, "INBOX"));
}
}  // namespace

base::Status Client::families::handleList(Client& c) {
  auto data = ReadList(*c.dec_, utf8(c));
  // Reports success for an entry with a bad name, so that reading goes on with the next response.
  if (!data && base::As<InvalidListName>(data.error())) {
    base::Logf("imapclient: skipped LIST entry: %v", data.error().Text());
    return {};
  }
  if (!data) return base::Fail(data.error());
  std::shared_ptr<CommandBase> taker;
  {
    std::lock_guard lk(c.mu_);
    // The first match in pending order takes the entry. A LIST command takes any entry; a SELECT
    // takes only one for its own mailbox, and only while it has none yet.
    for (const auto& p : c.pendingCmds_) {
      if (families::as<ListCommand>(p)) {
        taker = p;
        break;
      }
      auto sel = families::as<SelectCommand>(p);
      if (sel && !sel->data_.List && sameMailbox(sel->mailbox_, data->Mailbox)) {
        taker = p;
        break;
      }
    }
  }
  if (auto sel = families::as<SelectCommand>(taker)) {
    sel->data_.List = std::move(*data);
    return {};
  }
  if (auto list = families::as<ListCommand>(taker)) {
    if (!list->returnStatus_) {
      (void)list->mailboxes_.Send(std::move(*data));
      return {};
    }
    // With RETURN STATUS one entry is held back until its STATUS arrives. After LIST A, LIST B,
    // STATUS B, entry A goes out without a status when B arrives, and B goes out with its own.
    if (list->pending_) (void)list->mailboxes_.Send(std::move(*list->pending_));
    list->pending_ = std::move(*data);
    return {};
  }
  // No pending command wants the entry. The handler runs after c.mu_ has been released.
  if (c.options_.UnilateralDataHandler.List) c.options_.UnilateralDataHandler.List(*data);
  return {};
}

// Joins a STATUS response to the entry held back by handleList and sends the two as one. On false,
// status has not been moved from, so handleStatus can still pass it to the handler.
bool Client::families::offerListStatus(Client& c, StatusData& status) {
  auto list = findPending<ListCommand>(c, [&](ListCommand& l) {
    return l.returnStatus_ && l.pending_ && sameMailbox(l.pending_->Mailbox, status.Mailbox);
  });
  if (!list) return false;
  ListData d = std::move(*list->pending_);
  list->pending_.reset();
  d.Status = std::move(status);
  (void)list->mailboxes_.Send(std::move(d));
  return true;
}

// The last entry may still be waiting for a STATUS that never came. It has to be sent before the
// channel is closed, or it would be lost.
void Client::families::completeList(ListCommand& cmd) {
  if (cmd.pending_) {
    (void)cmd.mailboxes_.Send(std::move(*cmd.pending_));
    cmd.pending_.reset();
  }
  cmd.mailboxes_.Close();
}

}  // namespace ostrel::imap
