// CAPABILITY, LOGOUT, STARTTLS, LOGIN, AUTHENTICATE, ENABLE, UNAUTHENTICATE
// and the SASL PLAIN mechanism.
#include <chrono>

#include "base/codecs.h"
#include "base/format.h"
#include "base/strings.h"
#include "imapserver/internal.h"
#include "imapserver/server.h"

namespace ostrel::imapserver {

namespace {

using S = imap::ConnState;

// Ends a command that takes no further arguments. On failure the decoder's recorded error is
// passed on, so nothing else in the command runs.
base::Status lineEnd(imap::Decoder& dec) {
  if (!dec.ExpectCRLF()) return base::Fail(*dec.Err());
  return {};
}

// Strict base64 with padding; "=" alone is the empty response.
std::optional<std::string> decodeSASL(std::string_view s) {
  if (s == "=") return std::string();
  // An empty line is malformed, unlike "=": a client has to say explicitly that its response is
  // empty.
  if (s.empty()) return std::nullopt;
  auto out = base::DecodeBase64(s);
  if (!out) return std::nullopt;
  return std::move(*out);
}

// The PLAIN exchange takes one client message. Next asks for it with an empty challenge when
// called without a response, and otherwise checks it and finishes in the same call.
class plainServer : public SASLServer {
 public:
  explicit plainServer(PlainAuthenticator auth) : auth_(std::move(auth)) {}
  base::Result<Step> Next(const std::optional<std::string>& response) override {
    if (!response) return Step{std::string(), false};
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
      auto nul = response->find('\0', start);
      // Empty pieces are kept, so a message that starts with NUL, then "ann", NUL, "pw", gives "",
      // "ann" and "pw". The count of three below therefore means exactly two NULs.
      parts.push_back(response->substr(start, nul == std::string::npos ? std::string::npos : nul - start));
      if (nul == std::string::npos) break;
      start = nul + 1;
    }
    if (parts.size() != 3) return base::Fail(base::Error("sasl: invalid PLAIN message"));
    // The order is authorization identity, user, password. The callback's error goes back
    // unchanged, so a refusal keeps its status and code.
    if (auto st = auth_(parts[0], parts[1], parts[2]); !st) return base::Fail(st.error());
    return Step{std::nullopt, true};
  }

 private:
  PlainAuthenticator auth_;
};

}  // namespace

std::unique_ptr<SASLServer> NewPlainServer(PlainAuthenticator auth) {
  return std::make_unique<plainServer>(std::move(auth));
}

base::Status Conn::handleCapability(imap::Decoder& dec) {
  if (auto st = lineEnd(dec); !st) return st;
  auto caps = availableCaps();
  ResponseEncoder re(this);
  re.enc().Atom("*").SP().Atom("CAPABILITY");
  for (auto& c : caps) re.enc().SP().Atom(c);
  return re.enc().CRLF();
}

base::Status Conn::handleLogout(imap::Decoder& dec) {
  if (auto st = lineEnd(dec); !st) return st;
  // Set before the BYE is written, so the connection counts as logged out even when that write
  // fails.
  state_ = S::Logout;
  return writeStatusResp("", imap::Error{"BYE", "", "Logging out"});
}

// Refusals come before anything is written. After the OK there is no way back to plain text: a
// failed handshake is returned as an ordinary error, not as a refusal. The handshake has 30
// seconds by the connection's own clock.
base::Status Conn::handleStartTLS(std::string_view tag, imap::Decoder& dec) {
  if (auto st = lineEnd(dec); !st) return st;
  if (!server_->options_.TLSConfig) return base::Fail(Refuse("NO", "", "STARTTLS not supported"));
  if (state_ != S::NotAuthenticated || isTLS()) return base::Fail(Refuse("BAD", "", "STARTTLS not available"));
  // The response lock stays held across the switch so that nothing else is
  // written in the clear after the OK.
  ResponseEncoder re(this);
  re.enc().Atom(tag).SP().Atom("OK").SP().Text("Begin TLS negotiation now");
  if (auto st = re.enc().CRLF(); !st) return st;
  // Bytes the reader has already taken from the socket may be the start of the client's handshake.
  // They are handed to the TLS layer; left in the buffer, they would be missing there and be read
  // as commands.
  std::string readAhead = br_->TakeBuffered();
  // The socket is upgraded in place, so NetConn and Close always see a
  // whole connection without taking mutex_ across the handshake.
  auto st = conn_->StartTLSServer(*server_->options_.TLSConfig, readAhead,
                                  conn_->DeadlineClock().Now() + std::chrono::seconds(30));
  if (!st) return base::Fail(base::Errorf("TLS handshake: %w", st.error()));
  return {};
}

// The whole line is parsed before state and privacy are checked, and the session sees the
// credentials only after both checks pass. The state changes only once Login succeeds.
base::Status Conn::handleLogin(std::string_view tag, imap::Decoder& dec) {
  std::string user, pass;
  if (!dec.ExpectSP() || !dec.ExpectAString(&user) || !dec.ExpectSP() || !dec.ExpectAString(&pass) ||
      !dec.ExpectCRLF()) {
    return decErr(dec);
  }
  if (auto st = checkState(S::NotAuthenticated); !st) return st;
  if (!canAuth()) return base::Fail(Refuse("NO", "PRIVACYREQUIRED", "TLS is required to authenticate"));
  if (auto st = session_->Login(user, pass); !st) return st;
  state_ = S::Authenticated;
  return writeCapabilityStatus(tag, "OK", "Logged in");
}

base::Status Conn::handleAuthenticate(std::string_view tag, imap::Decoder& dec) {
  std::string mech;
  if (!dec.ExpectSP() || !dec.ExpectAtom(&mech)) return decErr(dec);
  // Upper case makes "plain" match the comparison below and settles the spelling used in the final
  // reply.
  mech = base::ToUpperASCII(mech);
  std::optional<std::string> initial;
  if (dec.SP()) {
    std::string text;
    if (!dec.ExpectText(&text)) return decErr(dec);
    auto d = decodeSASL(text);
    if (!d) {
      // The line end has not been read yet on this path, so the rest of the line must go before
      // the refusal is returned.
      dec.DiscardLine();
      return base::Fail(Refuse("BAD", "", "Malformed SASL response"));
    }
    initial = std::move(*d);
  }
  if (!dec.ExpectCRLF()) return decErr(dec);
  if (auto st = checkState(S::NotAuthenticated); !st) return st;
  if (!canAuth()) return base::Fail(Refuse("NO", "PRIVACYREQUIRED", "TLS is required to authenticate"));

  std::unique_ptr<SASLServer> sasl;
  // A session with its own SASL support decides on every mechanism, PLAIN included; its refusal
  // does not fall back to the built-in one.
  if (auto* ss = dynamic_cast<SessionSASL*>(session_.get())) {
    auto r = ss->Authenticate(mech);
    if (!r) return base::Fail(r.error());
    sasl = std::move(*r);
  } else if (mech == "PLAIN") {
    sasl = NewPlainServer([this](const std::string& identity, const std::string& user, const std::string& pass) {
      // Acting for another user is not offered: the identity must be empty or the same as the user
      // name.
      if (!identity.empty() && identity != user) {
        return base::Status(base::Fail(Refuse("NO", "AUTHORIZATIONFAILED", "SASL identity not supported")));
      }
      return session_->Login(user, pass);
    });
  } else {
    return base::Fail(Refuse("NO", "", "SASL mechanism not supported"));
  }

  // The whole exchange holds the response lock, so no update comes between.
  std::optional<ResponseEncoder> re;
  re.emplace(this);
  // Without an initial response this stays empty, which tells the mechanism to send its first
  // challenge.
  std::optional<std::string> resp = std::move(initial);
  for (;;) {
    auto step = sasl->Next(resp);
    if (!step) return base::Fail(step.error());
    if (step->Done) break;
    auto& enc = re->enc();
    enc.Atom("+").SP();
    if (step->Challenge) enc.Text(step->Challenge->empty() ? "=" : base::EncodeBase64(*step->Challenge));
    if (auto st = enc.CRLF(); !st) return st;
    std::string line;
    // Stays true unless a line feed arrives within 4096 bytes, that byte included. This bounds
    // what a client can make the server hold before it has logged in.
    bool tooLong = true;
    for (size_t n = 0; n < 4096; ++n) {
      auto b = br_->ReadByte();
      if (!b) return base::Fail(b.error());
      if (*b == '\n') {
        tooLong = false;
        break;
      }
      line.push_back(static_cast<char>(*b));
    }
    if (tooLong) return base::Fail(base::Error("SASL response too long"));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Must come before decoding, since "*" is no base64 and would be reported as malformed instead
    // of cancelled.
    if (line == "*") return base::Fail(Refuse("BAD", "", "AUTHENTICATE cancelled"));
    auto d = decodeSASL(line);
    if (!d) return base::Fail(Refuse("BAD", "", "Malformed SASL response"));
    resp = std::move(*d);
  }
  state_ = S::Authenticated;
  // The encoder sits in an optional for this step: the response lock is given up before the tagged
  // reply goes out through a separate call. The early returns release it by leaving the scope.
  re.reset();
  return writeCapabilityStatus(tag, "OK", base::Sprintf("%v authentication successful", mech));
}

// Names other than the two handled here are dropped without an error, so "ENABLE CONDSTORE
// UTF8=ACCEPT" is answered with "* ENABLED UTF8=ACCEPT". With nothing kept, a bare "* ENABLED" is
// still sent.
base::Status Conn::handleEnable(imap::Decoder& dec) {
  std::vector<std::string> names;
  while (dec.SP()) {
    auto c = imap::ExpectCap(dec);
    if (!c) return base::Fail(c.error());
    names.push_back(*c);
  }
  if (!dec.ExpectCRLF()) return decErr(dec);
  if (auto st = checkState(S::Authenticated); !st) return st;
  std::vector<std::string> kept;
  {
    // The lock covers the change to enabled_ and ends with this block, before the response is
    // written.
    std::lock_guard lock(mutex_);
    for (auto& n : names) {
      if (n == "IMAP4rev2" || n == "UTF8=ACCEPT") {
        kept.push_back(n);
        enabled_.Add(n);
      }
    }
  }
  ResponseEncoder re(this);
  re.enc().Atom("*").SP().Atom("ENABLED");
  for (auto& n : kept) re.enc().SP().Atom(n);
  return re.enc().CRLF();
}

base::Status Conn::handleUnauthenticate(imap::Decoder& dec) {
  if (auto st = lineEnd(dec); !st) return st;
  if (auto st = checkState(S::Authenticated); !st) return st;
  auto* u = dynamic_cast<SessionUnauthenticate*>(session_.get());
  if (!u) return base::Fail(Refuse("BAD", "CLIENTBUG", "UNAUTHENTICATE is not supported"));
  // The session goes first; if it fails, the state and the enabled capabilities stay as they were.
  if (auto st = u->Unauthenticate(); !st) return st;
  state_ = S::NotAuthenticated;
  std::lock_guard lock(mutex_);
  // What one user enabled must not carry over to the next login on this connection.
  enabled_ = imap::CapSet();
  return {};
}

}  // namespace ostrel::imapserver
