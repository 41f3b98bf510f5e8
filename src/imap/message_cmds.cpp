// Message commands: STORE, COPY, MOVE (with its fallback), EXPUNGE and
// UID EXPUNGE, APPEND, and the COPYUID and APPENDUID codes.
#include "imap/message.h"

#include "base/format.h"
#include "imap/mailbox.h"

namespace ostrel::imap {

// Writes only the part after the message set and its space. For example, Add with Silent set,
// UnchangedSince 5 and the one flag \Seen gives "(UNCHANGEDSINCE 5) +FLAGS.SILENT (\Seen)"; Set
// leaves the prefix empty.
base::Status WriteStoreArgs(Encoder& enc, const StoreFlags& flags, const StoreOptions* opts) {
  std::string_view op;
  switch (flags.Op) {
    case StoreFlagsOp::Set:
      break;
    case StoreFlagsOp::Add:
      op = "+";
      break;
    case StoreFlagsOp::Del:
      op = "-";
      break;
    default:
      return base::Fail(base::Errorf("imapclient: unknown store flags op: %v", static_cast<int>(flags.Op)));
  }
  // Zero means no condition was asked for, so the modifier is left out just as it is for null
  // opts.
  if (opts && opts->UnchangedSince != 0) {
    enc.Special('(').Atom("UNCHANGEDSINCE").SP().ModSeq(opts->UnchangedSince).Special(')').SP();
  }
  enc.Atom(std::string(op) + "FLAGS" + (flags.Silent ? ".SILENT" : "")).SP();
  enc.List(flags.Flags.size(), [&](size_t i) { enc.Flag(flags.Flags[i]); });
  return {};
}

base::Result<CopyData> ReadRespCodeCopyUID(Decoder& dec) {
  CopyData data;
  if (!dec.ExpectNumber(&data.UIDValidity) || !dec.ExpectSP()) return base::Fail(DecodeError(dec));
  NumSet src, dst;
  if (!dec.ExpectNumSet(NumKind::UID, &src) || !dec.ExpectSP() || !dec.ExpectNumSet(NumKind::UID, &dst)) {
    return base::Fail(DecodeError(dec));
  }
  // "*" names no UID the client could record.
  if (src.Dynamic() || dst.Dynamic()) return CopyData{};
  // UIDs() gives null for a set of sequence numbers, so these dereferences rely on both sets
  // having been read with NumKind::UID.
  data.SourceUIDs = *src.UIDs();
  data.DestUIDs = *dst.UIDs();
  return data;
}

base::Result<AppendData> ReadRespCodeAppendUID(Decoder& dec) {
  AppendData data;
  if (!dec.ExpectNumber(&data.UIDValidity) || !dec.ExpectSP() || !dec.ExpectUIDSet(&data.UIDs)) {
    return base::Fail(DecodeError(dec));
  }
  // Dynamic() is true for "$" as well as for "*". Together the two checks leave at least one range
  // with real bounds for front() below.
  if (data.UIDs.Dynamic() || data.UIDs.Ranges().empty()) return base::Fail(base::Error("imapwire: APPENDUID without UIDs"));
  // Ranges are kept sorted, so this is the lowest UID: "7:9" gives UID 7, while UIDs keeps the
  // whole range.
  data.UID = data.UIDs.Ranges().front().Start;
  return data;
}

}  // namespace ostrel::imap

// The client's message commands

#include "imap/families.h"

namespace ostrel::imap {

// What an APPEND holds while its message is still being sent. A non-null w_ is the sign that the
// command is open, and lit, declared last, is destroyed before the encoder it came from.
struct AppendCommand::Writing {
  std::unique_ptr<Client::CommandEncoder> enc;
  std::unique_ptr<LiteralWriter> lit;
};

AppendCommand::AppendCommand() : CommandBase(Kind::Plain) {}

base::Result<CopyData> CopyCommand::Wait() {
  if (auto st = result(); !st) return base::Fail(st.error());
  return data_;
}

// Message sequence numbers start at 1, so 0 is free to mark the end; the loops in Close and
// Collect stop on it.
uint32_t ExpungeCommand::Next() {
  auto n = recvUntilDone(seqNums_, Done());
  return n ? *n : 0;
}

base::Status ExpungeCommand::Close() {
  while (Next() != 0) {
  }
  return result();
}

// The numbers received before a failure are returned along with the error. They keep their order
// of arrival, which matters because the server renumbers after each removal: expunging messages 3
// and 4 can arrive as 3, 3.
std::pair<std::vector<uint32_t>, std::optional<base::Error>> ExpungeCommand::Collect() {
  std::vector<uint32_t> out;
  while (uint32_t n = Next()) out.push_back(n);
  auto st = result();
  return {std::move(out), st ? std::nullopt : std::optional<base::Error>(st.error())};
}

std::shared_ptr<FetchCommand> Client::Store(const NumSet& numSet, const StoreFlags& flags, const StoreOptions* opts) {
  std::shared_ptr<FetchCommand> cmd(new FetchCommand());
  // The variant has two alternatives, so this is true only for one left without a value by an
  // exception.
  if (!numSet.IsSeq() && !numSet.IsUID()) {
    completeCommand(cmd, base::Error("imap: invalid NumSet type"));
    return cmd;
  }
  // Checked before beginCommand because WriteStoreArgs would refuse the op only after the command
  // name and the set had been written, leaving a broken line.
  if (flags.Op != StoreFlagsOp::Set && flags.Op != StoreFlagsOp::Add && flags.Op != StoreFlagsOp::Del) {
    completeCommand(cmd, base::Errorf("imapclient: unknown store flags op: %v", static_cast<int>(flags.Op)));
    return cmd;
  }
  cmd->numSet_ = numSet;
  auto enc = beginCommand(numSet.IsUID() ? "UID STORE" : "STORE", cmd);
  enc->Enc().SP().NumSet(numSet).SP();
  (void)WriteStoreArgs(enc->Enc(), flags, opts);
  enc->End();
  return cmd;
}

std::shared_ptr<CopyCommand> Client::Copy(const NumSet& numSet, std::string_view mailbox) {
  std::shared_ptr<CopyCommand> cmd(new CopyCommand());
  if (!numSet.IsSeq() && !numSet.IsUID()) {
    completeCommand(cmd, base::Error("imap: invalid NumSet type"));
    return cmd;
  }
  auto enc = beginCommand(numSet.IsUID() ? "UID COPY" : "COPY", cmd);
  WriteMailboxName(enc->Enc().SP().NumSet(numSet).SP(), mailbox);
  enc->End();
  return cmd;
}

// Sends MOVE, or only the COPY step of the fallback. The client and the set are kept in the
// command because Wait sends the remaining steps, so the client must still exist then.
std::shared_ptr<MoveCommand> Client::Move(const NumSet& numSet, std::string_view mailbox) {
  std::shared_ptr<MoveCommand> cmd(new MoveCommand());
  cmd->client_ = this;
  cmd->numSet_ = numSet;
  if (!numSet.IsSeq() && !numSet.IsUID()) {
    completeCommand(cmd, base::Error("imap: invalid NumSet type"));
    return cmd;
  }
  // Caps() can give null; that counts as having neither MOVE nor UIDPLUS, so the move is refused.
  auto caps = Caps();
  bool move = caps && caps->Has("MOVE");
  if (!move) {
    // The fallback ends with UID EXPUNGE of exactly these messages; a plain
    // EXPUNGE would also remove what other clients flagged \Deleted.
    if (!numSet.IsUID() || !caps || !caps->Has("UIDPLUS")) {
      completeCommand(cmd, base::Error("imapclient: cannot move without MOVE unless by UID with UIDPLUS"));
      return cmd;
    }
    cmd->fallback_ = true;
  }
  std::string name = std::string(numSet.IsUID() ? "UID " : "") + (move ? "MOVE" : "COPY");
  auto enc = beginCommand(name, cmd);
  WriteMailboxName(enc->Enc().SP().NumSet(numSet).SP(), mailbox);
  enc->End();
  return cmd;
}

// In the fallback the originals are removed here and not in Move: without a call to Wait the
// messages are merely copied. call_once keeps the STORE and UID EXPUNGE from being sent twice, and
// later callers get the same stored outcome.
base::Result<MoveData> MoveCommand::Wait() {
  std::call_once(once_, [this] {
    // A failed COPY must stop here, or messages without a copy would be deleted.
    if (auto st = result(); !st) {
      moveErr_ = st.error();
      return;
    }
    if (!fallback_) return;
    StoreFlags del{StoreFlagsOp::Add, true, {FlagDeleted}};
    // If flagging fails nothing is expunged, so the originals stay beside their copies.
    if (auto st = client_->Store(numSet_, del)->Close(); !st) {
      moveErr_ = st.error();
      return;
    }
    // UIDs() is not null here, since Move sets fallback_ only for a UID set.
    if (auto st = client_->UIDExpunge(*numSet_.UIDs())->Close(); !st) moveErr_ = st.error();
  });
  if (moveErr_) return base::Fail(*moveErr_);
  return data_;
}

std::shared_ptr<ExpungeCommand> Client::Expunge() {
  std::shared_ptr<ExpungeCommand> cmd(new ExpungeCommand());
  beginCommand("EXPUNGE", cmd)->End();
  return cmd;
}

std::shared_ptr<ExpungeCommand> Client::UIDExpunge(const UIDSet& uids) {
  std::shared_ptr<ExpungeCommand> cmd(new ExpungeCommand());
  auto enc = beginCommand("UID EXPUNGE", cmd);
  enc->Enc().SP().NumSet(NumSet(uids));
  enc->End();
  return cmd;
}

// Gives the notice to a pending ExpungeCommand, whose Next then returns n. The message count is
// lowered here only in that case, since the unhandled path lowers it elsewhere.
base::Status Client::families::handleExpunge(Client& c, uint32_t n, bool* handled) {
  auto cmd = findPending<ExpungeCommand>(c);
  if (!cmd) {
    *handled = false;  // the core lowers the count and calls Expunge
    return {};
  }
  {
    // The lock ends with this block, so mu_ is not held by it during the Send below.
    std::lock_guard lk(c.mu_);
    if (c.state_ == ConnState::Selected && c.mailbox_ && c.mailbox_->NumMessages > 0) {
      // The mailbox is replaced by a changed copy, so whoever holds the earlier pointer keeps an
      // unchanging snapshot.
      auto mb = std::make_shared<SelectedMailbox>(*c.mailbox_);
      --mb->NumMessages;
      c.mailbox_ = std::move(mb);
    }
  }
  (void)cmd->seqNums_.Send(n);
  return {};
}

// Returns with the command still open: the caller passes the message, size bytes in all, to Write,
// then calls Close, then Wait. Each optional argument writes its own trailing space, so the
// literal follows a single space whichever of them are present.
std::shared_ptr<AppendCommand> Client::Append(std::string_view mailbox, int64_t size, const AppendOptions* opts) {
  std::shared_ptr<AppendCommand> cmd(new AppendCommand());
  cmd->client_ = this;
  cmd->w_ = std::make_unique<AppendCommand::Writing>();
  cmd->w_->enc = beginCommand("APPEND", cmd);
  Encoder& e = cmd->w_->enc->Enc();
  WriteMailboxName(e.SP(), mailbox).SP();
  if (opts && !opts->Flags.empty()) {
    e.List(opts->Flags.size(), [&](size_t i) { e.Flag(opts->Flags[i]); });
    e.SP();
  }
  if (opts && !opts->Time.IsZero()) {
    e.String(FormatDateTime(opts->Time)).SP();
  }
  cmd->w_->lit = cmd->w_->enc->Literal(size);
  return cmd;
}

// Finishes an APPEND the caller left open; its status is lost. After an explicit Close w_ is null
// and nothing happens.
AppendCommand::~AppendCommand() {
  if (w_) (void)Close();
}

base::Status AppendCommand::Write(std::string_view b) {
  if (!w_ || !w_->lit) return base::Fail(base::Error("imapclient: APPEND already closed"));
  return w_->lit->Write(b);
}

base::Status AppendCommand::Close() {
  if (!w_) return base::Fail(base::Error("imapclient: APPEND already closed"));
  auto st = w_->lit->Close();
  // A refused literal (tagged NO or BAD instead of "+") owes nothing.
  bool short_ = !st && w_->lit->Remaining() > 0 && !Done().IsSet();
  // short_ is worked out before this point because it reads w_->lit, which the reset destroys.
  // With size 10 and 6 bytes written, 4 remain and the connection is closed below, unless the
  // command is already done.
  w_->enc->End();
  w_.reset();
  // The server still waits for the missing bytes and would read the next
  // command as message text: only closing the connection keeps it in step.
  if (short_) client_->closeWithError(st.error());
  return st;
}

base::Result<AppendData> AppendCommand::Wait() {
  if (auto st = result(); !st) return base::Fail(st.error());
  return data_;
}

}  // namespace ostrel::imap
