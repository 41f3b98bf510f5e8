// Connection set-up and authentication: STARTTLS, LOGIN, AUTHENTICATE,
// LOGOUT, UNAUTHENTICATE, ENABLE and ID.
#include "base/codecs.h"
#include "base/format.h"
#include "base/log.h"
#include "imap/client.h"

namespace ostrel::imap {

// Sets up a connection and signs in. Command methods create a shared command, write it through the
// encoder from beginCommand and hand it back to be waited on; the handle methods parse the
// server's data and, under mu_, store it in the pending command of the same kind. STARTTLS and
// AUTHENTICATE instead keep their encoder open over several round trips, so that no other command
// is written in between. In STARTTLS one side waits on upgradeDone while upgradeStartTLS swaps the
// transport and sets it.
base::Result<std::unique_ptr<Client>> Client::NewStartTLS(std::unique_ptr<net::Conn> conn, Options opts) {
  // Copied out of opts first, because opts is moved into the client just below.
  net::TLSConfig cfg = opts.TLSConfig.value_or(net::TLSConfig{});
  // The reader starts once STARTTLS is written (startTLS starts it).
  std::unique_ptr<Client> c(new Client(std::move(conn), std::move(opts)));
  if (auto st = c->startTLS(cfg); !st) {
    (void)c->Close();
    return base::Fail(st.error());
  }
  // The greeting was read before the handshake, so a state it set came in the clear; such a client
  // is closed instead of returned.
  if (c->State() != ConnState::NotAuthenticated) {
    (void)c->Close();
    return base::Fail(base::Error("imapclient: server sent PREAUTH on unencrypted connection"));
  }
  return c;
}

base::Status Client::startTLS(const net::TLSConfig& cfg) {
  auto cmd = std::make_shared<StartTLSCommand>(cfg);
  auto enc = beginCommand("STARTTLS", cmd);
  // The writer lock stays held until the upgrade has ended, so that nothing
  // else is written in the clear meanwhile.
  enc->Flush();
  // Only now is the greeting read: STARTTLS is the first command on the wire
  // whatever the greeting starts.
  start();
  // A refused STARTTLS leaves here, before the wait for an upgrade.
  if (auto st = cmd->result(); !st) return st;
  // upgradeErr is written before upgradeDone is set, so it may be read only after this wait.
  cmd->upgradeDone.Wait();
  if (cmd->upgradeErr) return base::Fail(*cmd->upgradeErr);
  return {};
}

base::Status Client::upgradeStartTLS(StartTLSCommand& cmd) {
  // Bytes the reader buffered past the OK belong to the TLS handshake.
  dec_->Sync();
  // Sync has dropped from br_ what the decoder had parsed but left there; otherwise the tail of
  // the OK line would be passed to the handshake as TLS data.
  std::string ahead = br_->TakeBuffered();
  auto st = conn_->StartTLSClient(cmd.cfg, ahead, conn_->DeadlineClock().Now() + options_.Timings.Handshake);
  if (!st) {
    // Both outcomes set upgradeDone, the error being stored first; a path that skipped the event
    // would leave startTLS blocked.
    cmd.upgradeErr = base::Errorf("imapclient: TLS handshake: %w", st.error());
    cmd.upgradeDone.Set();
    return base::Fail(*cmd.upgradeErr);
  }
  cmd.upgradeDone.Set();
  return {};
}

std::shared_ptr<Command> Client::Login(std::string_view user, std::string_view password) {
  // The password leaves only once the capabilities tell whether LOGIN is
  // allowed; Caps waits for them when none are held.
  auto caps = Caps();
  if (!caps) return failedCommand(base::Error("imapclient: capabilities unknown, LOGIN not sent"));
  if (caps->Has("LOGINDISABLED")) {
    return failedCommand(base::Error("imapclient: server has disabled LOGIN (LOGINDISABLED)"));
  }
  std::shared_ptr<Command> cmd(new Command(CommandBase::Kind::Login));
  auto enc = beginCommand("LOGIN", cmd, true);
  // String picks quoting or a literal by content, so a password holding a quote or a line break
  // still arrives as one argument.
  enc->Enc().SP().String(user).SP().String(password);
  enc->End();
  return cmd;
}

// Writes straight to bw_ while Authenticate still holds the command's encoder. A failed write
// closes the client, as the exchange cannot go on after a partial line.
base::Status Client::writeSASLResp(std::string_view resp) {
  std::string line = resp.empty() ? "=" : base::EncodeBase64(resp);
  line += "\r\n";
  auto st = bw_->Write(line);
  if (st) st = bw_->Flush();
  if (!st) closeWithError(st.error());
  return st;
}

base::Status Client::Authenticate(net::SASLClient& sasl) {
  auto start = sasl.Start();
  if (!start) return base::Fail(start.error());
  auto [mech, ir] = std::move(*start);
  auto caps = Caps();
  if (!caps) return base::Fail(base::Error("imapclient: capabilities unknown, AUTHENTICATE not sent"));
  // With SASL-IR the initial response goes on the command line and ir is cleared; without it, ir
  // is kept until the server sends an empty "+".
  bool saslIR = ir && caps->Has("SASL-IR");
  std::shared_ptr<Command> cmd(new Command(CommandBase::Kind::Authenticate));
  auto enc = beginCommand("AUTHENTICATE", cmd, true);
  enc->Enc().SP().Atom(mech);
  // Registered before the flush, and again before each response is written, so that a quick "+"
  // finds a request to complete.
  auto req = registerContReq(cmd);
  if (ir && saslIR) {
    enc->Enc().SP().Atom(ir->empty() ? "=" : base::EncodeBase64(*ir));
    ir.reset();
  }
  enc->Flush();

  // A failure on this side while the server still waits for a response line
  // is cancelled with "*", so that the command gets its answer and does not
  // stay pending.
  auto abort = [&](base::Error err) -> base::Status {
    // Once the command is done the server expects no more lines, so "*" is not sent. Either way
    // the caller gets the local error, not the server's answer to the cancellation.
    if (!cmd->Done().IsSet()) {
      auto st = bw_->Write("*\r\n");
      if (st) st = bw_->Flush();
      if (!st) {
        closeWithError(st.error());
      } else {
        cmd->Done().Wait();
      }
    }
    return base::Fail(err);
  };
  for (;;) {
    auto text = req->Wait();
    if (!text) break;  // the command has its tagged response
    if (!text->empty()) {
      std::string challenge;
      // "=" stands for an empty challenge and skips decoding; "YWJj" would reach the mechanism as
      // "abc".
      if (*text != "=") {
        auto dec = base::DecodeBase64(*text);
        if (!dec) return abort(base::Errorf("imapclient: bad SASL challenge: %w", dec.error()));
        challenge = std::move(*dec);
      }
      auto resp = sasl.Next(challenge);
      if (!resp) return abort(resp.error());
      req = registerContReq(cmd);
      if (auto st = writeSASLResp(*resp); !st) return st;
    } else {
      if (!ir) return abort(base::Error("imapclient: server requested SASL initial response, but we don't have one"));
      req = registerContReq(cmd);
      std::string resp = std::move(*ir);
      // Moving the text out leaves the optional engaged, so it is reset; a second empty "+" then
      // aborts instead of sending a blank initial response.
      ir.reset();
      if (auto st = writeSASLResp(resp); !st) return st;
    }
  }
  enc->End();
  return cmd->Wait();
}

std::shared_ptr<Command> Client::Logout() {
  std::shared_ptr<Command> cmd(new Command(CommandBase::Kind::Logout));
  beginCommand("LOGOUT", cmd)->End();
  return cmd;
}

std::shared_ptr<Command> Client::Unauthenticate() {
  std::shared_ptr<Command> cmd(new Command(CommandBase::Kind::Unauthenticate));
  beginCommand("UNAUTHENTICATE", cmd)->End();
  return cmd;
}

// One unsupported name refuses the whole request before anything is written: IMAP4rev2 together
// with CONDSTORE enables neither. The command comes back already completed, its error set before
// done_ wakes a waiter.
std::shared_ptr<EnableCommand> Client::Enable(const std::vector<Cap>& caps) {
  std::shared_ptr<EnableCommand> cmd(new EnableCommand());
  for (const Cap& c : caps) {
    if (c != "IMAP4rev2" && c != "UTF8=ACCEPT" && c != "METADATA" && c != "METADATA-SERVER") {
      cmd->completed_ = true;
      cmd->err_ = base::Errorf("imapclient: cannot enable %q: not supported", c);
      cmd->done_.Set();
      return cmd;
    }
  }
  auto enc = beginCommand("ENABLE", cmd);
  for (const Cap& c : caps) enc->Enc().SP().Atom(c);
  enc->End();
  return cmd;
}

base::Status Client::handleEnabled() {
  auto caps = readCapabilities();
  if (!caps) return base::Fail(caps.error());
  // Taken only after parsing, so mu_ is not held while input is read. enabled_ accumulates over
  // responses, with or without a pending ENABLE, whereas the command holds just the latest list.
  std::lock_guard lk(mu_);
  for (std::string_view c : caps->Names()) enabled_.Add(Cap(c));
  if (auto cmd = findPendingCmdByKindLocked(CommandBase::Kind::Enable)) {
    static_cast<EnableCommand&>(*cmd).data_.Caps = *caps;
  }
  return {};
}

namespace {

struct idField {
  const char* key;
  std::string IDData::*field;
};
// Used for both writing and reading ID; the order here is the order on the wire.
constexpr idField kIDFields[] = {
    {"name", &IDData::Name},         {"version", &IDData::Version},       {"os", &IDData::OS},
    {"os-version", &IDData::OSVersion}, {"vendor", &IDData::Vendor},      {"support-url", &IDData::SupportURL},
    {"address", &IDData::Address},   {"date", &IDData::Date},             {"command", &IDData::Command},
    {"arguments", &IDData::Arguments}, {"environment", &IDData::Environment},
};

}  // namespace

std::shared_ptr<IDCommand> Client::ID(const std::optional<IDData>& data) {
  std::shared_ptr<IDCommand> cmd(new IDCommand());
  auto enc = beginCommand("ID", cmd);
  Encoder& e = enc->Enc();
  e.SP();
  if (!data) {
    e.NIL();
  } else {
    e.Special('(');
    bool first = true;
    for (const idField& f : kIDFields) {
      const std::string& v = (*data).*(f.field);
      // Empty fields are left out: name "x" and os "y" give ("name" "x" "os" "y"). A record with
      // no field set gives "()", while no record gives NIL.
      if (v.empty()) continue;
      if (!first) e.SP();
      first = false;
      e.Quoted(f.key).SP().Quoted(v);
    }
    e.Special(')');
  }
  enc->End();
  return cmd;
}

base::Status Client::handleID() {
  if (!dec_->ExpectSP()) return base::Fail(base::Errorf("in id: %w", *dec_->Err()));
  IDData data;
  // For NIL the callback never runs and data stays empty.
  auto st = dec_->ExpectNList([&]() -> base::Status {
    std::string key, value;
    if (!dec_->ExpectString(&key) || !dec_->ExpectSP()) {
      return base::Fail(base::Errorf("in id key-val list: %w", *dec_->Err()));
    }
    // RFC 2971 allows NIL values.
    if (!dec_->ExpectNString(&value)) return base::Fail(base::Errorf("in id key-val list: %w", *dec_->Err()));
    // A key outside the table is read and dropped, which keeps the decoder in step; for a repeated
    // key the last value wins.
    for (const idField& f : kIDFields) {
      if (key == f.key) data.*(f.field) = value;
    }
    return {};
  });
  if (!st) return base::Fail(base::Errorf("in id: %w", st.error()));
  std::lock_guard lk(mu_);
  // Reached only when the whole list has parsed, so a malformed response leaves the pending
  // command's data untouched.
  if (auto cmd = findPendingCmdByKindLocked(CommandBase::Kind::ID)) static_cast<IDCommand&>(*cmd).data_ = data;
  return {};
}

}  // namespace ostrel::imap
