// The client core: construction, the reader thread and response dispatch,
// command bookkeeping, read and write deadlines, capabilities and closing.
#include "imap/client.h"

#include <charconv>
#include <exception>

#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"
#include "imap/words.h"

namespace ostrel::imap {

// Reads the connection, first moving the read deadline when a reply is
// awaited, so that every read of a long response gets its own time limit.
class Client::deadlineReader : public base::Reader {
 public:
  // Sits directly under the BufferedReader, so Read runs just when the buffer is empty and the
  // reader thread is about to block. That is the moment to hand over batched FETCH messages: held
  // back, they would stay invisible to their consumers for as long as the server is silent.
  deadlineReader(Client* c, base::Reader* src) : c_(c), src_(src) {}
  base::Result<size_t> Read(char* p, size_t n) override {
    // What is decoded reaches its consumers before the wait for more.
    c_->flushFetchBatches();
    {
      std::lock_guard lk(c_->mu_);
      // force moves a deadline that is already running; without it updateReadDeadlineLocked
      // returns early because nothing changed. With Timings.Read at 90 s, a response arriving in
      // ten reads may take up to 90 s for each of them, not 90 s in total.
      c_->updateReadDeadlineLocked(true);
    }
    auto r = src_->Read(p, n);
    // Counted on the reader thread and loaded by Received() on others. Relaxed order is enough
    // because no other data is published through this counter.
    if (r) c_->received_.fetch_add(*r, std::memory_order_relaxed);
    return r;
  }

 private:
  Client* c_;
  base::Reader* src_;
};

// Copies what was read to DebugWriter. debugMu_ is needed because the reader thread and the thread
// writing a command share that one writer. A failing DebugWriter is ignored, so it cannot disturb
// the connection.
class Client::teeReader : public base::Reader {
 public:
  teeReader(Client* c, base::Reader* src) : c_(c), src_(src) {}
  base::Result<size_t> Read(char* p, size_t n) override {
    auto r = src_->Read(p, n);
    if (r) {
      std::lock_guard lk(c_->debugMu_);
      (void)c_->options_.DebugWriter->Write(std::string_view(p, *r));
    }
    return r;
  }

 private:
  Client* c_;
  base::Reader* src_;
};

// The copy is made after the real write and whether or not that succeeded, but the caller gets the
// status of the real write alone. debugMute_ is looked at once per write, so beginCommand must
// flush bw_ before setting it and End must flush before clearing it.
class Client::teeWriter : public base::Writer {
 public:
  teeWriter(Client* c, base::Writer* dst) : c_(c), dst_(dst) {}
  base::Status Write(std::string_view s) override {
    auto st = dst_->Write(s);
    std::lock_guard lk(c_->debugMu_);
    if (!c_->debugMute_) (void)c_->options_.DebugWriter->Write(s);
    return st;
  }

 private:
  Client* c_;
  base::Writer* dst_;
};

// caps_ is read without mu_. That works because handleCapability fills it before the tagged reply
// reaches completeCommand, whose done_.Set() is what releases result().
base::Result<CapSet> CapabilityCommand::Wait() {
  if (auto st = result(); !st) return base::Fail(st.error());
  return caps_;
}

base::Result<EnableData> EnableCommand::Wait() {
  if (auto st = result(); !st) return base::Fail(st.error());
  return data_;
}

base::Result<IDData> IDCommand::Wait() {
  if (auto st = result(); !st) return base::Fail(st.error());
  return data_;
}

// Construction

Client::Client(std::unique_ptr<net::Conn> conn, Options opts) : conn_(std::move(conn)), options_(std::move(opts)) {
  // Builds two chains. Reading goes dec_, br_, timedReader_, then tee_ if there is a DebugWriter,
  // then conn_; writing goes bw_, teeW_ if present, conn_. Each link holds a bare pointer to the
  // next, so the lower ones must stay in place as long as the upper ones are used.
  base::Reader* in = conn_.get();
  base::Writer* out = conn_.get();
  if (options_.DebugWriter) {
    tee_ = std::make_unique<teeReader>(this, conn_.get());
    teeW_ = std::make_unique<teeWriter>(this, conn_.get());
    in = tee_.get();
    out = teeW_.get();
  }
  timedReader_ = std::make_unique<deadlineReader>(this, in);
  br_ = std::make_unique<base::BufferedReader>(timedReader_.get(), 64 << 10);
  bw_ = std::make_unique<base::BufferedWriter>(out, 4096);
  dec_ = std::make_unique<Decoder>(br_.get(), ConnSide::Client);
  dec_->MaxLine = kMaxResponseLine;
  // Only the reader thread reads br_, and it syncs the decoder before it does.
  dec_->DeferConsume = true;
  // The lambda captures a copy of WordDecoder and not this, because messages handed out share the
  // function and may decode after the client is gone. It never fails: a text that cannot be
  // decoded comes back as it was received.
  textDecode_ = std::make_shared<const TextDecodeFunc>([wd = options_.WordDecoder](std::string_view s) {
    // Without "=?" there is no encoded word for the default decoder to turn.
    if (!wd && s.find("=?") == std::string_view::npos) return std::string(s);
    auto r = wd ? wd(s) : DecodeWordsUTF8(s);
    return r ? std::move(*r) : std::string(s);
  });
  // Asked with the announced size, before memory is spent on the literal. The limit itself is
  // allowed: 67108864 bytes (64 << 20) pass, 67108865 are refused, and the error then ends the
  // read loop.
  dec_->CheckBufferedLiteralFunc = [](int64_t size, bool) -> std::optional<base::Error> {
    if (size > kMaxBufferedLiteral) {
      return base::Errorf("imapclient: literal of %d bytes is over the %d-byte limit", size, kMaxBufferedLiteral);
    }
    return std::nullopt;
  };
}

// The reader starts only after the constructor has finished, since readLoop uses dec_, br_ and the
// deadlines from its first step.
std::unique_ptr<Client> Client::New(std::unique_ptr<net::Conn> conn, Options opts) {
  std::unique_ptr<Client> c(new Client(std::move(conn), std::move(opts)));
  c->start();
  return c;
}

void Client::start() {
  reader_ = std::jthread([this] { readLoop(); });
}

// The order matters. Close comes first because it makes the reader fail every pending command; a
// capability refresh blocked in Wait would otherwise keep tasks_.Wait() from returning. Stop then
// refuses new tasks before the running ones are awaited.
Client::~Client() {
  (void)Close();
  // Tasks may start tasks (a capability refresh); Wait counts them all. The
  // reader thread, declared last, is joined first of the members.
  tasks_.Stop();
  tasks_.Wait();
}

bool Client::spawn(std::function<void()> fn) { return tasks_.Go(std::move(fn)); }

// Reader thread

void Client::setReadingResponse(bool v) {
  std::lock_guard lk(mu_);
  readingResponse_ = v;
  updateReadDeadlineLocked(false);
}

void Client::readLoop() {
  // No command need be pending before the greeting, so the mark is set by hand here to put a time
  // limit on it. The first readResponse clears it when it returns.
  setReadingResponse(true);
  try {
    for (;;) {
      dec_->Sync();
      // Waits for the first byte of a response without consuming it. This separates an end between
      // responses, which leaves decErr_ empty and lets Close succeed, from an end inside one,
      // which readResponse reports as a failure.
      auto peek = br_->Peek();
      if (!peek) {
        const base::Error& e = peek.error();
        if (base::Is(e, base::ErrEOF) || base::Is(e, net::ErrClosed)) break;
        // A time-out while a reply is awaited ends the connection; one that
        // raced with the last reply's arrival is only a cleared deadline.
        bool awaited = true;
        if (base::Is(e, net::ErrTimeout)) {
          std::lock_guard lk(mu_);
          awaited = readTimed_;
        }
        if (!awaited) continue;
        decErr_ = base::Is(e, net::ErrTimeout)
                      ? base::Errorf("imapclient: no reply within %d ms: %w",
                                     static_cast<int64_t>(options_.Timings.Read.count()), e)
                      : e;
        break;
      }
      if (auto st = readResponse(); !st) {
        decErr_ = st.error();
        break;
      }
      // A refused greeting ends the loop without setting decErr_: WaitGreeting reports
      // greetingErr_, while commands already pending fail with ErrUnexpectedEOF.
      if (greetingErr_) break;
    }
  } catch (const std::exception& ex) {
    // UnilateralDataHandler callbacks run on this thread, and an exception leaving the thread
    // function would terminate the process. Caught here, it becomes the connection's error like
    // any other.
    decErr_ = base::Errorf("imapclient: panic reading response: %v\n%s", ex.what(), "(no stack trace)");
  } catch (...) {
    decErr_ = base::Errorf("imapclient: panic reading response: %v\n%s", "unknown exception", "(no stack trace)");
  }
  {
    // What the reader met after an Abort is only the closed socket.
    std::lock_guard lk(mu_);
    if (abortErr_) decErr_ = abortErr_;
  }
  // Pending commands are failed before decCh_ is set, so whoever wakes on Closed() finds them all
  // completed. After an orderly end decErr_ is empty; the commands still need an error, since
  // their replies will not come.
  closeWithError(decErr_ ? *decErr_ : base::ErrUnexpectedEOF);
  // The delivery task hands over what is queued, then ends.
  unsolicited_.Close();
  decCh_.Set();
}

base::Status Client::readResponse() {
  setReadingResponse(true);
  // Clears the mark on every return path, errors included, and only after upgradeStartTLS has run,
  // so the handshake still counts as part of the response.
  struct Unmark {
    Client* c;
    ~Unmark() { c->setReadingResponse(false); }
  } unmark{this};

  if (dec_->Special('+')) {
    if (auto st = readContinueReq(); !st) return base::Fail(base::Errorf("in continue-req: %w", st.error()));
    return {};
  }
  auto decErr = [this] { return DecodeError(*dec_); };
  std::string tag, type;
  if (dec_->Special('*')) {
    tag = "*";
  } else if (!dec_->ExpectAtom(&tag)) {
    return base::Fail(base::Errorf("in response: cannot read tag: %w", decErr()));
  }
  if (!dec_->ExpectSP()) return base::Fail(base::Errorf("in response: %w", decErr()));
  if (!dec_->ExpectAtom(&type)) return base::Fail(base::Errorf("in response: cannot read type: %w", decErr()));
  // Response types are matched without regard to case: "* ok" and "* OK" take the same path
  // through the comparisons below.
  type = base::ToUpperASCII(type);

  std::shared_ptr<StartTLSCommand> upgrade;
  if (tag == "*") {
    if (auto st = readResponseData(type); !st) return base::Fail(base::Errorf("in %v: %w", "response-data", st.error()));
  } else {
    if (auto st = readResponseTagged(tag, type, &upgrade); !st) {
      return base::Fail(base::Errorf("in %v: %w", "response-tagged", st.error()));
    }
  }
  if (!dec_->AtLineEnd() && !dec_->ExpectCRLF()) return base::Fail(base::Errorf("in response: %w", decErr()));
  // The upgrade waits until the line end of the tagged OK has been consumed, because what follows
  // that line on the wire belongs to the TLS handshake and not to this decoder.
  if (upgrade) return upgradeStartTLS(*upgrade);
  return {};
}

// A "+" line names no command, so it is matched by order alone: the oldest entry of contReqs_ gets
// it. Entries are added by the holder of the writer lock, which makes their order that of the
// wire. A "+" with no entry means both sides are out of step, and the connection ends.
base::Status Client::readContinueReq() {
  dec_->Special(' ');
  std::string text;
  dec_->Text(&text);
  if (!dec_->ExpectCRLF()) return base::Fail(*dec_->Err());
  std::shared_ptr<ContinuationRequest> req;
  {
    std::lock_guard lk(mu_);
    if (contReqs_.empty()) return base::Fail(base::Error("received unmatched continuation request"));
    ContReq front = contReqs_.front();
    contReqs_.pop_front();
    req = front.req;
    // The server accepted an IDLE: silence is expected from now on.
    if (front.cmd->kind_ == CommandBase::Kind::Idle) {
      // The IDLE is made quiet only if it is still pending. closeWithError may have taken it out
      // of the queue on another thread, and the raw pointer in quietIdle_ should name a command of
      // the queue.
      for (const auto& p : pendingCmds_) {
        if (p.get() == front.cmd) {
          quietIdle_ = front.cmd;
          updateReadDeadlineLocked(false);
          break;
        }
      }
    }
  }
  req->Done(std::move(text));
  return {};
}

// Reads names up to a line end or "]", so it serves both the untagged response and the response
// code. Runs of spaces count as one and a trailing space is accepted: " IMAP4rev1  IDLE \r\n"
// gives two names. SP() returning false also covers a decoder failure, hence the check of Err()
// after the loop.
base::Result<CapSet> Client::readCapabilities() {
  CapSet::Builder caps;
  while (dec_->SP()) {
    while (dec_->Special(' ')) {
    }
    // A trailing space before the line end.
    if (dec_->PeekSpecial('\r') || dec_->PeekSpecial('\n') || dec_->PeekSpecial(']')) break;
    auto c = ExpectCap(*dec_);
    if (!c) return base::Fail(base::Errorf("in capability-data: %w", c.error()));
    caps.Add(*c);
  }
  if (dec_->Err()) return base::Fail(base::Errorf("in capability-data: %w", *dec_->Err()));
  return caps.Done();
}

namespace {

// Reads "[CODE ...]" after a status type when it stands there; the caller
// handles the codes it knows in onCode, which reads up to (not including) "]".
base::Status readRespText(Decoder& dec, std::string* code, std::string* text,
                          const std::function<base::Status(const std::string&, bool*)>& onCode) {
  bool sp = dec.SP();
  if (sp && dec.Special('[')) {
    if (!dec.ExpectAtom(code)) return base::Fail(base::Errorf("in resp-text-code: %w", *dec.Err()));
    *code = base::ToUpperASCII(*code);
    // A callback may act on a code and still leave handled false, as NOTIFICATIONOVERFLOW does;
    // its arguments are then skipped here. Once it sets handled it must have read exactly up to
    // "]". For " [READ-WRITE] done", code becomes "READ-WRITE" and text "done".
    bool handled = false;
    if (auto st = onCode(*code, &handled); !st) return st;
    if (!handled) {
      dec.SP();
      dec.DiscardUntilByte(']');
    }
    if (!dec.ExpectSpecial(']')) return base::Fail(base::Errorf("in resp-text: %w", *dec.Err()));
    sp = dec.SP();
  }
  if (sp) {
    dec.Text(text);
    if (dec.Err()) return base::Fail(base::Errorf("in resp-text: %w", *dec.Err()));
  }
  return {};
}

}  // namespace

base::Status Client::readResponseTagged(const std::string& tag, const std::string& type,
                                        std::shared_ptr<StartTLSCommand>* upgrade) {
  // From here on the command is out of pendingCmds_, so closeWithError can no longer find it. Each
  // failure below therefore has to complete it before returning, or its Wait would block for ever.
  auto cmd = deletePendingCmdByTag(tag);
  if (!cmd) return base::Fail(base::Errorf("received tagged response with unknown tag %q", tag));
  bool gotCaps = false;
  std::string code, text;
  auto st = readRespText(*dec_, &code, &text, [&](const std::string& c, bool* handled) -> base::Status {
    if (auto fs = readFamilyCode(c, cmd.get(), handled); !fs || *handled) return fs;
    if (c == "CAPABILITY") {
      *handled = true;
      auto caps = readCapabilities();
      if (!caps) return base::Fail(caps.error());
      setCaps(std::move(*caps));
      gotCaps = true;
    }
    return {};
  });
  if (!st) {
    completeCommand(cmd, st.error());
    return st;
  }
  std::optional<base::Error> result;
  if (type == "NO" || type == "BAD") {
    result = Error{type, code, text}.AsError();
  } else if (type != "OK") {
    auto e = base::Errorf("in resp-cond-state: expected OK, NO or BAD status condition, but got %v", type);
    completeCommand(cmd, e);
    return base::Fail(e);
  }
  using K = CommandBase::Kind;
  // What a server offers may change with these four commands. A CAPABILITY code in the same reply
  // already brought the new set (gotCaps) and saves the round trip of a refresh; after a NO or BAD
  // the known set stays.
  bool resetsCaps = cmd->kind_ == K::Login || cmd->kind_ == K::Authenticate || cmd->kind_ == K::StartTLS ||
                    cmd->kind_ == K::Unauthenticate;
  // Reset before completing, so that a caller woken by the result already
  // sees the capabilities as unknown and waits for the new set.
  if (!result && !gotCaps && resetsCaps) setCaps(std::nullopt);
  completeCommand(cmd, result);
  if (!result && cmd->kind_ == K::StartTLS) *upgrade = std::static_pointer_cast<StartTLSCommand>(cmd);
  return {};
}

base::Status Client::readResponseData(std::string type) {
  std::optional<uint32_t> num;
  if (!type.empty() && type[0] >= '0' && type[0] <= '9') {
    uint32_t n = 0;
    // The whole atom must be a number that fits 32 bits: "12x" stops early and "4294967296"
    // overflows, and both end the connection. For "* 3 EXISTS", num becomes 3 and type is read
    // anew as "EXISTS".
    auto [p, ec] = std::from_chars(type.data(), type.data() + type.size(), n);
    if (ec != std::errc() || p != type.data() + type.size()) {
      return base::Fail(base::Errorf("imapwire: expected number, got %q", type));
    }
    num = n;
    if (!dec_->ExpectSP() || !dec_->ExpectAtom(&type)) return base::Fail(*dec_->Err());
    type = base::ToUpperASCII(type);
    // A count gone wrong would misplace every later sequence number: such
    // a server is not followed further.
    if (n == 0 && (type == "FETCH" || type == "EXPUNGE")) {
      return base::Fail(base::Errorf("imapwire: sequence number 0 in %s", type));
    }
    // Checked before the families see the number, so that no consumer receives an impossible one.
    // With 5 messages, EXPUNGE 5 passes and EXPUNGE 6 ends the connection.
    if (type == "EXPUNGE") {
      std::lock_guard lk(mu_);
      if (state_ == ConnState::Selected && mailbox_ && n > mailbox_->NumMessages) {
        return base::Fail(base::Errorf("imapwire: EXPUNGE %d beyond the mailbox's %d messages", n,
                                       mailbox_->NumMessages));
      }
    }
  }
  bool family = false;
  // The families are asked first, so data that belongs to one of their commands never reaches the
  // core's table. Their handled flag must be false for everything they did not read.
  if (auto st = readFamilyData(num, type, &family); !st) return st;
  if (family) return {};
  if (!num) {
    if (type == "OK" || type == "NO" || type == "BAD" || type == "BYE" || type == "PREAUTH") {
      return readStatusResponse(type);
    }
    if (type == "CAPABILITY") return handleCapability();
    if (type == "ENABLED") return handleEnabled();
    if (type == "ID") return handleID();
    if (type == "FLAGS") {
      if (!dec_->ExpectSP()) return base::Fail(*dec_->Err());
      return handleFlags();
    }
  } else {
    if (type == "EXISTS") return handleExists(*num);
    if (type == "EXPUNGE") return handleExpunge(*num);
    // The number has been parsed and is dropped; readResponse still checks the line end.
    if (type == "RECENT") return {};
  }
  // Data this client has no reader for: skipped whole, literals included, so
  // that one odd response does not end the connection.
  if (!dec_->DiscardResponse()) return base::Fail(*dec_->Err());
  base::Logf("imapclient: skipped unsupported response %q", num ? std::to_string(*num) + " " + type : type);
  return {};
}

base::Status Client::readStatusResponse(const std::string& type) {
  std::string code, text;
  bool gotCaps = false;
  auto st = readRespText(*dec_, &code, &text, [&](const std::string& c, bool* handled) -> base::Status {
    if (auto fs = readFamilyCode(c, nullptr, handled); !fs || *handled) return fs;
    if (c == "CAPABILITY") {
      *handled = true;
      auto caps = readCapabilities();
      if (!caps) return base::Fail(caps.error());
      setCaps(std::move(*caps));
      gotCaps = true;
    } else if (c == "PERMANENTFLAGS") {
      *handled = true;
      if (!dec_->ExpectSP()) return base::Fail(*dec_->Err());
      auto flags = ExpectFlagList(*dec_);
      if (!flags) return base::Fail(flags.error());
      bool selected;
      {
        std::lock_guard lk(mu_);
        selected = state_ == ConnState::Selected && mailbox_;
        if (selected) {
          // A published record may be held by any caller of Mailbox(), so it is copied, changed
          // and swapped in under mu_ instead of being edited. Holders of the old pointer keep a
          // consistent snapshot.
          auto mb = std::make_shared<SelectedMailbox>(*mailbox_);
          mb->PermanentFlags = *flags;
          mailbox_ = std::move(mb);
        }
      }
      // Called after mu_ is released: the callback may use State() or Mailbox(), which take the
      // same non-recursive mutex.
      if (options_.UnilateralDataHandler.Mailbox) {
        UnilateralDataMailbox data;
        data.PermanentFlags = std::move(*flags);
        options_.UnilateralDataHandler.Mailbox(data);
      }
    } else if (c == "NOTIFICATIONOVERFLOW") {
      if (options_.UnilateralDataHandler.NotificationOverflow) options_.UnilateralDataHandler.NotificationOverflow();
    }
    return {};
  });
  if (!st) return st;
  // The previously selected mailbox is gone. Leaving Selected also drops mailbox_, so counts and
  // flags that follow are not applied to the old record.
  if (code == "CLOSED") {
    std::lock_guard lk(mu_);
    setStateLocked(ConnState::Authenticated);
  }
  // The first status response is the greeting. OK leads to NotAuthenticated, PREAUTH to
  // Authenticated, and anything else to Logout with greetingErr_ set.
  if (!greetingRecv_) {
    bool failed = false;
    {
      std::lock_guard lk(mu_);
      if (type == "OK") {
        setStateLocked(ConnState::NotAuthenticated);
      } else if (type == "PREAUTH") {
        setStateLocked(ConnState::Authenticated);
      } else {
        setStateLocked(ConnState::Logout);
        failed = true;
      }
    }
    if (failed) greetingErr_ = Error{type, code, text}.AsError();
    greetingRecv_ = true;
    // Capabilities asked before STARTTLS would be asked again after it.
    bool upgrading;
    {
      std::lock_guard lk(mu_);
      upgrading = findPendingCmdByKindLocked(CommandBase::Kind::StartTLS) != nullptr;
    }
    // Comes before greetingCh_ is set, so a Caps() call woken by the greeting finds this refresh
    // under way and does not start a second one.
    if (!failed && !gotCaps && !upgrading) setCaps(std::nullopt);
    greetingCh_.Set();
  }
  return {};
}

base::Status Client::handleCapability() {
  auto caps = readCapabilities();
  if (!caps) return base::Fail(caps.error());
  // The command's copy and the client's share the names.
  setCaps(*caps);
  std::lock_guard lk(mu_);
  // Replies come in command order, so the oldest pending CAPABILITY is the one being answered.
  // With none pending the set was sent unasked and only the client's own copy changes.
  if (auto cmd = findPendingCmdByKindLocked(CommandBase::Kind::Capability)) {
    static_cast<CapabilityCommand&>(*cmd).caps_ = std::move(*caps);
  }
  return {};
}

base::Status Client::handleFlags() {
  auto flags = ExpectFlagList(*dec_);
  if (!flags) return base::Fail(flags.error());
  {
    std::lock_guard lk(mu_);
    if (state_ == ConnState::Selected && mailbox_) {
      auto mb = std::make_shared<SelectedMailbox>(*mailbox_);
      mb->Flags = *flags;
      mailbox_ = std::move(mb);
    }
  }
  if (options_.UnilateralDataHandler.Mailbox) {
    UnilateralDataMailbox data;
    data.Flags = std::move(*flags);
    options_.UnilateralDataHandler.Mailbox(data);
  }
  return {};
}

base::Status Client::handleExists(uint32_t n) {
  {
    std::lock_guard lk(mu_);
    if (state_ == ConnState::Selected && mailbox_) {
      auto mb = std::make_shared<SelectedMailbox>(*mailbox_);
      mb->NumMessages = n;
      mailbox_ = std::move(mb);
    }
  }
  if (options_.UnilateralDataHandler.Mailbox) {
    UnilateralDataMailbox data;
    data.NumMessages = n;
    options_.UnilateralDataHandler.Mailbox(data);
  }
  return {};
}

base::Status Client::handleExpunge(uint32_t n) {
  {
    std::lock_guard lk(mu_);
    // The test for a positive count keeps the unsigned NumMessages from wrapping to 4294967295.
    if (state_ == ConnState::Selected && mailbox_ && mailbox_->NumMessages > 0) {
      auto mb = std::make_shared<SelectedMailbox>(*mailbox_);
      --mb->NumMessages;
      mailbox_ = std::move(mb);
    }
  }
  if (options_.UnilateralDataHandler.Expunge) options_.UnilateralDataHandler.Expunge(n);
  return {};
}

void Client::deliverUnsolicited(uint32_t seqNum, std::vector<FetchItemData> items) {
  auto handler = options_.UnilateralDataHandler.Fetch;
  if (!handler) return;
  auto msg = std::make_shared<FetchMessageData>(seqNum);
  msg->ready_ = std::move(items);
  msg->decode_ = textDecode_;
  // The delivery task starts with the first message that needs it, so a client without unclaimed
  // FETCH data has no such thread. The flag needs no lock because only the reader thread touches
  // it. If no task can start, the queue is closed, as nothing would empty it.
  if (!deliveryStarted_) {
    deliveryStarted_ = true;
    bool started = spawn([this, handler] {
      while (auto m = unsolicited_.Recv()) handler(std::move(*m));
    });
    if (!started) unsolicited_.Close();
  }
  (void)unsolicited_.Send(std::move(msg));
}

// Commands

std::unique_ptr<Client::CommandEncoder> Client::beginCommand(std::string_view name, std::shared_ptr<CommandBase> cmd,
                                                             bool redact, bool writerHeld) {
  // Waits in arrival order; a background context never ends the wait.
  if (!writerHeld) (void)writer_.Acquire(base::Context::Background());
  std::string tag;
  bool utf8, minus, plus;
  {
    std::lock_guard lk(mu_);
    // The tag is given and the command queued before any byte is written, so even the fastest
    // reply finds it. Since the writer lock is held throughout, pendingCmds_ has the order of the
    // wire, on which Awaited and findPendingCmdByKindLocked rely.
    ++cmdTag_;
    tag = "T" + std::to_string(cmdTag_);
    cmd->tag_ = tag;
    pendingCmds_.push_back(cmd);
    updateReadDeadlineLocked(false);
    utf8 = utf8Locked();
    minus = caps_ && caps_->Has("LITERAL-");
    plus = caps_ && caps_->Has("LITERAL+");
  }
  conn_->SetWriteDeadline(conn_->DeadlineClock().Now() + options_.Timings.Write);
  std::unique_ptr<CommandEncoder> ce(new CommandEncoder(this, cmd));
  ce->enc_.emplace(bw_.get(), ConnSide::Client);
  Encoder& enc = *ce->enc_;
  enc.QuotedUTF8 = utf8;
  enc.LiteralMinus = minus;
  enc.LiteralPlus = plus;
  // Called for literals among the arguments; the entry it makes in contReqs_ belongs to this
  // command and goes when the command completes.
  enc.NewContinuationRequest = [this, cmd] { return registerContReq(cmd); };
  enc.Atom(tag).SP().Atom(name);
  if (redact && options_.DebugWriter) {
    // The copy shows the command word and nothing of what follows it.
    (void)bw_->Flush();
    std::lock_guard lk(debugMu_);
    (void)options_.DebugWriter->Write(" [redacted]\r\n");
    debugMute_ = true;
  }
  return ce;
}

// Ends the command line and destroys the encoder, so a second call does nothing and Enc() must not
// be used afterwards. A failed write closes the connection, which completes this command too, as
// it is still pending.
void Client::CommandEncoder::Flush() {
  if (!enc_) return;
  auto st = enc_->CRLF();
  enc_.reset();
  if (!st) c_->closeWithError(st.error());
}

// Harmless when repeated; the destructor calls it as well. The flush must come before unmuting, or
// buffered LOGIN arguments would reach the debug copy. The write deadline is removed before the
// lock is released, since the next holder sets its own and would lose it.
void Client::CommandEncoder::End() {
  if (ended_) return;
  ended_ = true;
  Flush();
  {
    std::lock_guard lk(c_->debugMu_);
    c_->debugMute_ = false;
  }
  c_->conn_->SetWriteDeadline(std::nullopt);
  if (!keepWriter_) c_->writer_.Release();
}

std::unique_ptr<LiteralWriter> Client::CommandEncoder::Literal(int64_t size) {
  bool minus;
  {
    std::lock_guard lk(c_->mu_);
    minus = c_->caps_ && c_->caps_->Has("LITERAL-");
  }
  std::shared_ptr<ContinuationRequest> req;
  // With LITERAL-, 4096 bytes go out at once and 4097 wait for "+". Without it even one byte
  // waits. A null req tells the encoder that no continuation is expected.
  if (size > 4096 || !minus) req = c_->registerContReq(cmd_);
  c_->conn_->SetWriteDeadline(c_->conn_->DeadlineClock().Now() + c_->options_.Timings.LiteralWrite);
  auto w = enc_->Literal(size, req);
  Client* c = c_;
  // Once the literal is closed, only the rest of the command line remains, so the long limit for
  // message data gives way to the ordinary one.
  w->OnClose([c] { c->conn_->SetWriteDeadline(c->conn_->DeadlineClock().Now() + c->options_.Timings.Write); });
  return w;
}

// The entry holds a bare pointer to the command. It stays valid because completeCommand removes a
// command's entries while its caller still holds a reference.
std::shared_ptr<ContinuationRequest> Client::registerContReq(const std::shared_ptr<CommandBase>& cmd) {
  auto req = std::make_shared<ContinuationRequest>();
  std::lock_guard lk(mu_);
  contReqs_.push_back(ContReq{req, cmd.get()});
  return req;
}

void Client::completeCommand(const std::shared_ptr<CommandBase>& cmd, std::optional<base::Error> err) {
  // The reader thread and a thread whose write failed may both come here for one command. The
  // exchange lets the first through; the second must not touch err_, which waiters may already be
  // reading.
  if (cmd->completed_.exchange(true)) return;
  std::vector<std::shared_ptr<ContinuationRequest>> cancel;
  {
    std::lock_guard lk(mu_);
    for (auto it = contReqs_.begin(); it != contReqs_.end();) {
      if (it->cmd == cmd.get()) {
        cancel.push_back(it->req);
        it = contReqs_.erase(it);
      } else {
        ++it;
      }
    }
    if (!err) {
      using K = CommandBase::Kind;
      switch (cmd->kind_) {
        case K::Login:
        case K::Authenticate:
        case K::Unselect:
          setStateLocked(ConnState::Authenticated);
          break;
        case K::Unauthenticate:
          setStateLocked(ConnState::NotAuthenticated);
          mailbox_.reset();
          // Extensions turned on by ENABLE belong to the session that has just ended.
          enabled_ = CapSet();
          break;
        case K::Logout:
          setStateLocked(ConnState::Logout);
          break;
        default:
          break;
      }
    }
  }
  // Wakes a writer still waiting for a "+" that will not come, which would otherwise keep the
  // writer lock. Done outside mu_, so that what it wakes can take that mutex. err is empty when
  // the server answered OK without asking for the literal.
  for (auto& r : cancel) r->Cancel(err);
  completeFamilyCommand(cmd, err);
  // Stored before done_ is set: result() waits for the event and then reads err_ without a lock.
  cmd->err_ = std::move(err);
  cmd->done_.Set();
}

void Client::closeWithError(base::Error err) {
  (void)conn_->Close();
  std::deque<std::shared_ptr<CommandBase>> pending;
  {
    std::lock_guard lk(mu_);
    setStateLocked(ConnState::Logout);
    // The queue is emptied under the lock but completed outside it, because completeCommand takes
    // mu_ itself.
    pending.swap(pendingCmds_);
  }
  for (auto& cmd : pending) completeCommand(cmd, err);
}

std::shared_ptr<CommandBase> Client::deletePendingCmdByTag(const std::string& tag) {
  std::lock_guard lk(mu_);
  for (auto it = pendingCmds_.begin(); it != pendingCmds_.end(); ++it) {
    if ((*it)->tag_ == tag) {
      auto cmd = *it;
      pendingCmds_.erase(it);
      // The exemption from the read deadline ends with the IDLE it was given to; commands after it
      // are timed again.
      if (quietIdle_ == cmd.get()) quietIdle_ = nullptr;
      updateReadDeadlineLocked(false);
      return cmd;
    }
  }
  return nullptr;
}

std::shared_ptr<CommandBase> Client::findPendingCmdByKindLocked(CommandBase::Kind k) const {
  for (const auto& c : pendingCmds_) {
    if (c->kind_ == k) return c;
  }
  return nullptr;
}

// For commands refused before anything is written. The record has no tag and was never queued, so
// it must be complete already for Wait to return at once.
std::shared_ptr<Command> Client::failedCommand(base::Error err) {
  std::shared_ptr<Command> cmd(new Command());
  cmd->completed_ = true;
  cmd->err_ = std::move(err);
  cmd->done_.Set();
  return cmd;
}

std::shared_ptr<Command> Client::Noop() {
  std::shared_ptr<Command> cmd(new Command());
  beginCommand("NOOP", cmd)->End();
  return cmd;
}

std::shared_ptr<CapabilityCommand> Client::Capability() {
  std::shared_ptr<CapabilityCommand> cmd(new CapabilityCommand());
  beginCommand("CAPABILITY", cmd)->End();
  return cmd;
}

// State

void Client::setStateLocked(ConnState s) {
  state_ = s;
  if (s != ConnState::Selected) mailbox_.reset();
}

ConnState Client::State() const {
  std::lock_guard lk(mu_);
  return state_;
}

std::shared_ptr<const SelectedMailbox> Client::Mailbox() const {
  std::lock_guard lk(mu_);
  return mailbox_;
}

// A value replaces the known set; none means unknown and asks the server again. In both cases the
// event of an earlier refresh is replaced, but callers of Caps() hold their own reference to it
// and are still woken by its task.
void Client::setCaps(std::optional<CapSet> caps) {
  std::shared_ptr<base::Event> refresh;
  if (!caps) refresh = std::make_shared<base::Event>();
  {
    std::lock_guard lk(mu_);
    caps_ = std::move(caps);
    pendingCapCh_ = refresh;
  }
  // A reset may come while STARTTLS holds the writer lock, so the refresh
  // runs on a thread of its own.
  if (refresh) startCapRefresh(refresh);
}

void Client::startCapRefresh(std::shared_ptr<base::Event> done) {
  bool started = spawn([this, done] {
    (void)Capability()->Wait();
    done->Set();
  });
  if (!started) done->Set();
}

std::optional<CapSet> Client::Caps() {
  if (!WaitGreeting()) return std::nullopt;
  std::shared_ptr<base::Event> ch;
  bool start = false;
  {
    std::lock_guard lk(mu_);
    if (caps_) return caps_;
    if (!pendingCapCh_) {
      pendingCapCh_ = std::make_shared<base::Event>();
      // Decided under the lock, so of several callers arriving together one starts the refresh and
      // the others wait on the same event.
      start = true;
    }
    ch = pendingCapCh_;
  }
  if (start) startCapRefresh(ch);
  if (!ch->WaitFor(options_.Timings.Caps)) return std::nullopt;
  std::lock_guard lk(mu_);
  return caps_;
}

base::Status Client::WaitGreeting() {
  // Whichever comes first: the greeting or the reader's end.
  base::Event any;
  uint64_t a = greetingCh_.AddCallback([&] { any.Set(); });
  uint64_t b = decCh_.AddCallback([&] { any.Set(); });
  any.Wait();
  greetingCh_.RemoveCallback(a);
  decCh_.RemoveCallback(b);
  if (greetingCh_.IsSet()) {
    if (greetingErr_) return base::Fail(*greetingErr_);
    return {};
  }
  if (decErr_) return base::Fail(base::Errorf("got error before greeting: %w", *decErr_));
  return base::Fail(base::Error("connection closed before greeting"));
}

// Read deadlines

void Client::updateReadDeadlineLocked(bool force) {
  // An accepted IDLE standing alone in the queue is the one pending command that may stay silent.
  // With a second command queued the size is 2 and the deadline applies again.
  bool awaited = readingResponse_ || pendingCmds_.size() > 1 ||
                 (pendingCmds_.size() == 1 && pendingCmds_.front().get() != quietIdle_);
  // Without a change the running deadline stays as it is, so sending more commands does not give
  // the server more time to answer the first; only a new read does.
  if (awaited == readTimed_ && !(force && awaited)) return;
  readTimed_ = awaited;
  if (awaited) {
    conn_->SetReadDeadline(conn_->DeadlineClock().Now() + options_.Timings.Read);
  } else {
    conn_->SetReadDeadline(std::nullopt);
  }
}

// Closing

uint64_t Client::Awaited() const {
  std::lock_guard lk(mu_);
  for (const auto& c : pendingCmds_) {
    if (c->kind_ == CommandBase::Kind::Idle || c->tag_.size() < 2) continue;
    uint64_t n = 0;
    // Skips the leading "T", so "T17" gives 17, the value cmdTag_ had when the command began.
    std::from_chars(c->tag_.data() + 1, c->tag_.data() + c->tag_.size(), n);
    return n;
  }
  return 0;
}

void Client::Abort(base::Error err) {
  {
    std::lock_guard lk(mu_);
    // The first reason wins. It is stored before the socket closes, so that the reader, woken by
    // the closing, finds it and reports it in place of the socket's own error.
    if (!abortErr_) abortErr_ = std::move(err);
  }
  (void)conn_->Close();
}

base::Status Client::Close() {
  bool wasClosed;
  {
    std::lock_guard lk(mu_);
    wasClosed = closed_;
    closed_ = true;
  }
  if (auto st = conn_->Close(); !st && !base::Is(st.error(), net::ErrClosed)) return st;
  // The reader thread sets this event as its last step, so Close must not be called from a
  // callback running on that thread: it would wait for itself. A failure of the reader is returned
  // on every call and takes precedence over ErrClosed.
  decCh_.Wait();
  if (decErr_) return base::Fail(*decErr_);
  if (wasClosed) return base::Fail(net::ErrClosed);
  return {};
}


}  // namespace ostrel::imap
