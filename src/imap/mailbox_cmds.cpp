// Mailbox commands: SELECT and EXAMINE, UNSELECT and CLOSE, CREATE, DELETE,
// RENAME, (UN)SUBSCRIBE and STATUS, with the STATUS reader.
#include "imap/mailbox.h"

#include <charconv>

#include "base/format.h"
#include "base/strings.h"

namespace ostrel::imap {

// The utf8 branch takes the name as it stands and only folds INBOX; the other leaves the decoding
// to ExpectMailbox.
bool ReadMailboxName(Decoder& dec, bool utf8, std::string* out) {
  if (!utf8) return dec.ExpectMailbox(out);
  if (!dec.ExpectAString(out)) return false;
  if (base::EqualFoldASCII(*out, "INBOX")) *out = "INBOX";
  return true;
}

Encoder& WriteMailboxName(Encoder& enc, std::string_view name) {
  // INBOX goes through Mailbox even under quoted UTF-8, which keeps it an atom. The encoder is
  // returned so that calls can be chained, as Rename does.
  if (enc.QuotedUTF8 && !base::EqualFoldASCII(name, "INBOX")) return enc.String(name);
  return enc.Mailbox(name);
}

void WriteStatusItems(Encoder& enc, const StatusOptions& o) {
  std::vector<std::string_view> items;
  if (o.NumMessages) items.push_back("MESSAGES");
  if (o.UIDNext) items.push_back("UIDNEXT");
  if (o.UIDValidity) items.push_back("UIDVALIDITY");
  if (o.NumUnseen) items.push_back("UNSEEN");
  if (o.NumDeleted) items.push_back("DELETED");
  if (o.Size) items.push_back("SIZE");
  if (o.AppendLimit) items.push_back("APPENDLIMIT");
  if (o.DeletedStorage) items.push_back("DELETED-STORAGE");
  if (o.HighestModSeq) items.push_back("HIGHESTMODSEQ");
  enc.List(items.size(), [&](size_t i) { enc.Atom(items[i]); });
}

// Reads the mailbox name, then a list of attribute and value pairs in whatever order the server
// sends them. Fields whose attribute does not appear keep their initial value.
base::Result<StatusData> ReadStatus(Decoder& dec, bool utf8) {
  StatusData data;
  if (!ReadMailboxName(dec, utf8, &data.Mailbox) || !dec.ExpectSP()) {
    return base::Fail(base::Errorf("in status: %w", DecodeError(dec)));
  }
  auto st = dec.ExpectList([&]() -> base::Status {
    std::string name;
    if (!dec.ExpectAtom(&name) || !dec.ExpectSP()) return base::Fail(DecodeError(dec));
    // Attribute names are matched in upper case, so the server may send them in any case.
    name = base::ToUpperASCII(name);
    bool ok = true;
    uint32_t n = 0;
    int64_t n64 = 0;
    if (name == "MESSAGES" || name == "UNSEEN" || name == "DELETED" || name == "UIDNEXT" || name == "UIDVALIDITY") {
      // The 32-bit attributes share one read, and the name then picks the field. A failed read may
      // still set a field, but data is dropped with the error below.
      ok = dec.ExpectNumber(&n);
      if (name == "MESSAGES") data.NumMessages = n;
      if (name == "UNSEEN") data.NumUnseen = n;
      if (name == "DELETED") data.NumDeleted = n;
      if (name == "UIDNEXT") data.UIDNext = n;
      if (name == "UIDVALIDITY") data.UIDValidity = n;
    } else if (name == "SIZE" || name == "DELETED-STORAGE") {
      // Sizes are read as 64-bit numbers, since a mailbox may well hold more than 4 GiB.
      ok = dec.ExpectNumber64(&n64);
      (name == "SIZE" ? data.Size : data.DeletedStorage) = n64;
    } else if (name == "HIGHESTMODSEQ") {
      ok = dec.ExpectModSeq(&data.HighestModSeq);
    } else if (name == "APPENDLIMIT") {
      std::string nil;
      // NIL and a number can both arrive as an atom, so the text is read first and told apart
      // afterwards.
      if (dec.Atom(&nil)) {
        if (nil == "NIL") {
          // The largest 32-bit value stands for "no limit"; a server that sends 4294967295 as a
          // number gives the same result.
          data.AppendLimit = UINT32_MAX;
        } else {
          auto [p, ec] = std::from_chars(nil.data(), nil.data() + nil.size(), n);
          // The whole atom must be digits that fit 32 bits: "12x" stops before its end, and
          // 4294967296 is out of range.
          ok = ec == std::errc() && p == nil.data() + nil.size();
          // Reading the atom succeeded, so the error is set on the decoder by hand for DecodeError
          // to report below.
          if (!ok) dec.SetErr(base::Errorf("imapwire: expected number or NIL, got %q", nil));
          data.AppendLimit = n;
        }
      } else {
        ok = dec.ExpectNumber(&n);
        data.AppendLimit = n;
      }
    } else {
      // The value of an unknown attribute is consumed, so that the next name is read from the
      // right place.
      ok = dec.DiscardValue();
    }
    if (!ok) return base::Fail(base::Errorf("in status-att-val: %w", DecodeError(dec)));
    return {};
  });
  if (!st) return base::Fail(base::Errorf("in status: %w", st.error()));
  return data;
}

}  // namespace ostrel::imap

// The client's mailbox commands

#include "imap/families.h"

namespace ostrel::imap {

// The reader's handlers fill data_ while the command is pending, so it is copied out only after
// result() has reported success.
base::Result<SelectData> SelectCommand::Wait() {
  if (auto st = result(); !st) return base::Fail(st.error());
  return data_;
}

base::Result<StatusData> StatusCommand::Wait() {
  if (auto st = result(); !st) return base::Fail(st.error());
  return data_;
}

std::shared_ptr<SelectCommand> Client::Select(std::string_view mailbox, const SelectOptions* opts) {
  std::shared_ptr<SelectCommand> cmd(new SelectCommand());
  cmd->mailbox_ = std::string(mailbox);
  // The folded name is what handleList compares and what completeSelect publishes as the mailbox's
  // name. It is set before the command begins, so responses always find it.
  if (base::EqualFoldASCII(mailbox, "INBOX")) cmd->mailbox_ = "INBOX";
  auto enc = beginCommand(opts && opts->ReadOnly ? "EXAMINE" : "SELECT", cmd);
  WriteMailboxName(enc->Enc().SP(), mailbox);
  // The parameter follows the name in parentheses, as in SELECT work (CONDSTORE).
  if (opts && opts->CondStore) enc->Enc().SP().Special('(').Atom("CONDSTORE").Special(')');
  enc->End();
  return cmd;
}

// Turns the data gathered by the response handlers into the client's selected mailbox. The object
// is built before the lock is taken; state and mailbox then change under one lock, so a reader
// holding c.mu_ never sees one without the other.
void Client::families::completeSelect(Client& c, SelectCommand& cmd) {
  auto mb = std::make_shared<SelectedMailbox>();
  mb->Name = cmd.mailbox_;
  mb->NumMessages = cmd.data_.NumMessages;
  mb->Flags = cmd.data_.Flags;
  mb->PermanentFlags = cmd.data_.PermanentFlags;
  mb->ReadOnly = cmd.data_.ReadOnly;
  std::lock_guard lk(c.mu_);
  c.setStateLocked(ConnState::Selected);
  c.mailbox_ = std::move(mb);
}

std::shared_ptr<Command> Client::Unselect() {
  std::shared_ptr<Command> cmd(new Command(CommandBase::Kind::Unselect));
  beginCommand("UNSELECT", cmd)->End();
  return cmd;
}

// CLOSE also removes the messages marked \Deleted, which UNSELECT leaves in place. Both share the
// Unselect kind.
std::shared_ptr<Command> Client::UnselectAndExpunge() {
  std::shared_ptr<Command> cmd(new Command(CommandBase::Kind::Unselect));
  beginCommand("CLOSE", cmd)->End();
  return cmd;
}

std::shared_ptr<Command> Client::Create(std::string_view mailbox, const CreateOptions* opts) {
  std::shared_ptr<Command> cmd(new Command());
  auto enc = beginCommand("CREATE", cmd);
  Encoder& e = enc->Enc();
  WriteMailboxName(e.SP(), mailbox);
  if (opts && !opts->SpecialUse.empty()) {
    // The attributes form a list inside the USE parameter, as in (USE (\Archive)).
    e.SP().Special('(').Atom("USE").SP();
    e.List(opts->SpecialUse.size(), [&](size_t i) { e.MailboxAttr(opts->SpecialUse[i]); });
    e.Special(')');
  }
  enc->End();
  return cmd;
}

// Shared path of the commands whose only argument is a mailbox name. The make callback supplies
// the command object, which must exist before beginCommand takes it.
std::shared_ptr<Command> Client::families::mailboxCommand(Client& c, std::string_view name, std::string_view mailbox,
                                                         const std::function<std::shared_ptr<Command>()>& make) {
  auto cmd = make();
  auto enc = c.beginCommand(name, cmd);
  WriteMailboxName(enc->Enc().SP(), mailbox);
  enc->End();
  return cmd;
}

std::shared_ptr<Command> Client::Delete(std::string_view mailbox) {
  return families::mailboxCommand(*this, "DELETE", mailbox, [] { return std::shared_ptr<Command>(new Command()); });
}

std::shared_ptr<Command> Client::Subscribe(std::string_view mailbox) {
  return families::mailboxCommand(*this, "SUBSCRIBE", mailbox, [] { return std::shared_ptr<Command>(new Command()); });
}

std::shared_ptr<Command> Client::Unsubscribe(std::string_view mailbox) {
  return families::mailboxCommand(*this, "UNSUBSCRIBE", mailbox,
                                  [] { return std::shared_ptr<Command>(new Command()); });
}

// The options are accepted but not used.
std::shared_ptr<Command> Client::Rename(std::string_view mailbox, std::string_view newName, const RenameOptions*) {
  std::shared_ptr<Command> cmd(new Command());
  auto enc = beginCommand("RENAME", cmd);
  // The inner call runs first: a space, the old name, a space, then the new name.
  WriteMailboxName(WriteMailboxName(enc->Enc().SP(), mailbox).SP(), newName);
  enc->End();
  return cmd;
}

std::shared_ptr<StatusCommand> Client::Status(std::string_view mailbox, const StatusOptions* opts) {
  std::shared_ptr<StatusCommand> cmd(new StatusCommand());
  // Kept as the caller spelled it; handleStatus allows for the case of INBOX when it compares.
  cmd->mailbox_ = std::string(mailbox);
  StatusOptions none;
  // With no options, opts points to the local none, which is used only within this call.
  if (!opts) opts = &none;
  if (opts->NumRecent) {
    // Refused before anything is sent. The caller still gets a command, already completed with the
    // error, and sees it from Wait.
    completeCommand(cmd, base::Error("StatusOptions.NumRecent is not supported in imapclient"));
    return cmd;
  }
  auto enc = beginCommand("STATUS", cmd);
  WriteMailboxName(enc->Enc().SP(), mailbox).SP();
  WriteStatusItems(enc->Enc(), *opts);
  enc->End();
  return cmd;
}

// Takes FLAGS for a pending SELECT. *handled is written only to decline, so the caller must set it
// to true beforehand.
base::Status Client::families::handleFlags(Client& c, bool* handled) {
  auto select = findPending<SelectCommand>(c);
  // Decided before anything is read from the decoder, so a declined response is left whole for the
  // other handler.
  if (!select) {
    *handled = false;  // the core's handler
    return {};
  }
  if (!c.dec_->ExpectSP()) return base::Fail(decErr(c));
  auto flags = ExpectFlagList(*c.dec_);
  if (!flags) return base::Fail(flags.error());
  {
    std::lock_guard lk(c.mu_);
    if (c.state_ == ConnState::Selected && c.mailbox_) {
      // A changed copy replaces the mailbox instead of an edit in place, so whoever holds the old
      // pointer keeps a consistent snapshot.
      auto mb = std::make_shared<SelectedMailbox>(*c.mailbox_);
      mb->Flags = *flags;
      c.mailbox_ = std::move(mb);
    }
  }
  // Moved only here, after the copy above has been taken from the same flags.
  select->data_.Flags = std::move(*flags);
  return {};
}

// The number comes before the word EXISTS on the wire, so it arrives already parsed. As in
// handleFlags, *handled is touched only to decline.
base::Status Client::families::handleExists(Client& c, uint32_t n, bool* handled) {
  auto select = findPending<SelectCommand>(c);
  if (!select) {
    *handled = false;
    return {};
  }
  select->data_.NumMessages = n;
  return {};
}

// Offers the response first to a STATUS command that asked for this mailbox, then to a LIST that
// waits for its status, and last to the unilateral handler.
base::Status Client::families::handleStatus(Client& c) {
  auto data = ReadStatus(*c.dec_, utf8(c));
  if (!data) return base::Fail(data.error());
  // The asked name, byte for byte; "INBOX" in any case is one mailbox.
  auto same = [&](const std::string& asked) {
    // A command that asked for "inbox" matches a reply for "INBOX"; one that asked for "work" does
    // not match "Work".
    return asked == data->Mailbox || (data->Mailbox == "INBOX" && base::EqualFoldASCII(asked, "INBOX"));
  };
  if (auto cmd = findPending<StatusCommand>(c, [&](StatusCommand& s) { return same(s.mailbox_); })) {
    cmd->data_ = std::move(*data);
    return {};
  }
  // Moves from *data only when it returns true, so the handler below still gets the full status.
  if (offerListStatus(c, *data)) return {};
  if (c.options_.UnilateralDataHandler.Status) c.options_.UnilateralDataHandler.Status(*data);
  return {};
}

}  // namespace ostrel::imap
