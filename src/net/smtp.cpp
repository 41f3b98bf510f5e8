/*
 * Speaks the client side of SMTP over one connection, from greeting to QUIT. Dial connects, reads
 * the greeting, sends EHLO and upgrades to TLS when asked; after that a caller runs Auth if
 * needed, then Mail, Rcpt and Data in that order. Commands go out through writeLine and their
 * answers come back through readReply, one at a time. Once dialled, a refusal by the server leaves
 * the connection open, but a failed read or write closes it, and later commands then fail with
 * ErrClosed.
 */
#include "net/smtp.h"

#include <cctype>
#include <utility>

#include "base/codecs.h"
#include "base/format.h"
#include "base/strings.h"

namespace ostrel::net::smtp {

const base::Error ErrNoDataReply("smtp: no reply to the end of the data");
const base::Error ErrNoSMTPUTF8("smtp: server does not support SMTPUTF8");
const base::Error ErrNoStartTLS("smtp: server doesn't support STARTTLS");

namespace {

// Far above any real reply line, low enough that a hostile server cannot
// grow memory.
constexpr size_t kMaxLine = 64 << 10;

// Carries the Reply as the error's detail, which is how hello gets the code back from a failed
// command.
base::Error refusal(Reply r) { return base::Error(r.Message()).WithDetail(std::move(r)); }

// Writes the message as DATA wants it: CR LF line ends, a dot doubled at a
// line start, and a line end before the final dot whatever the last bytes.
std::string stuffed(std::string_view msg) {
  std::string out;
  out.reserve(msg.size() + msg.size() / 64 + 8);
  bool bol = true;
  for (size_t i = 0; i < msg.size(); ++i) {
    char c = msg[i];
    if (bol && c == '.') out += '.';
    bol = false;
    if (c == '\n') {
      if (i == 0 || msg[i - 1] != '\r') out += '\r';
      out += '\n';
      bol = true;
      continue;
    }
    out += c;
  }
  // The text hi becomes hi, CR LF, dot, CR LF; a message ending in CR gets only the LF it lacks;
  // an empty message is just the final dot line.
  if (!bol) out += (!out.empty() && out.back() == '\r') ? "\n" : "\r\n";
  out += ".\r\n";
  return out;
}

}  // namespace

std::string Reply::Message() const { return base::Sprintf("smtp: %d %s", Code, Text); }

Client::Client(std::unique_ptr<Conn> conn, const Options& options)
    : conn_(std::move(conn)), opts_(options), br_(conn_.get()) {}

Client::~Client() { Close(); }

void Client::Close() {
  if (closed_) return;
  closed_ = true;
  (void)conn_->Close();
}

// For use when commands and replies may be out of step: closing makes later commands fail in
// writeLine rather than read a stale reply as their own.
void Client::broken() { Close(); }

bool Client::IsTLS() const { return conn_->IsTLS(); }

bool Client::Has(std::string_view extension) const { return ext_.find(extension) != ext_.end(); }

std::string Client::Param(std::string_view extension) const {
  auto it = ext_.find(extension);
  return it == ext_.end() ? std::string() : it->second;
}

base::Result<std::unique_ptr<Client>> Client::Dial(const base::Context& parent, std::string_view host,
                                                   uint16_t port, const Options& options) {
  bool starttls = options.Security == "starttls";
  // Any value other than starttls and none, an empty one included, means TLS from the first byte.
  bool tls = !starttls && options.Security != "none";
  TLSConfig cfg;
  cfg.ServerName = std::string(host);
  cfg.RootCAsPEM = options.RootCAsPEM;
  std::unique_ptr<Conn> nc;
  {
    auto [ctx, cancel] = base::WithTimeout(parent, options.Connect, *options.Clock);
    base::Result<std::unique_ptr<Conn>> c;
    if (options.Dial) {
      c = options.Dial(ctx, host, port);
      if (c) (*c)->SetClock(*options.Clock);
      // The caller's own Dial is expected to give a plain connection, so TLS is added here, within
      // the same connect deadline.
      if (c && tls) {
        if (auto st = (*c)->StartTLSClient(cfg, "", ctx.Deadline()); !st) c = base::Fail(st.error());
      }
    } else if (tls) {
      c = DialTLS(ctx, host, port, cfg);
    } else {
      c = net::Dial(ctx, host, port);
    }
    cancel();
    if (!c) return base::Fail(c.error());
    nc = std::move(*c);
  }
  std::unique_ptr<Client> cl(new Client(std::move(nc), options));
  auto greeting = cl->readReply(options.Command);
  if (!greeting) return base::Fail(greeting.error());
  if (auto st = cl->expect(*greeting, 220); !st) return base::Fail(st.error());
  if (auto st = cl->hello(); !st) return base::Fail(st.error());
  if (starttls) {
    if (auto st = cl->startTLS(host); !st) return base::Fail(st.error());
  }
  return cl;
}

base::Status Client::hello() {
  // This runs again after STARTTLS, and what the server announced in plain text must not carry
  // over.
  ext_.clear();
  auto r = cmd("EHLO localhost", 250);
  if (!r) {
    const Reply* rr = base::As<Reply>(r.error());
    // Just 500 and 502 are taken to mean that EHLO is unknown. An error without a Reply is a
    // transport failure, for which HELO would not help.
    if (!rr || (rr->Code != 500 && rr->Code != 502)) return base::Fail(r.error());
    // An old server: no extensions.
    if (auto h = cmd("HELO localhost", 250); !h) return base::Fail(h.error());
    return {};
  }
  // The first line names the server; each further line is an extension.
  std::string_view text = r->Text;
  bool first = true;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (std::exchange(first, false)) continue;
    line = base::TrimASCII(line);
    if (line.empty()) continue;
    size_t sp = line.find(' ');
    // A line SIZE 1000 is stored as SIZE with 1000, and 8BITMIME as a name with an empty value.
    // Has tells such a bare extension from a missing one; Param does not.
    std::string name = base::ToUpperASCII(line.substr(0, sp));
    ext_[name] = sp == std::string_view::npos ? std::string() : std::string(line.substr(sp + 1));
  }
  return {};
}

base::Status Client::startTLS(std::string_view host) {
  if (!Has("STARTTLS")) {
    broken();
    return base::Fail(ErrNoStartTLS);
  }
  if (auto r = cmd("STARTTLS", 220); !r) {
    broken();
    return base::Fail(r.error());
  }
  TLSConfig cfg;
  cfg.ServerName = std::string(host);
  cfg.RootCAsPEM = opts_.RootCAsPEM;
  auto deadline = conn_->DeadlineClock().Now() + opts_.Command;
  // br_ may have read past the 220 line; those bytes cannot be read from the socket again, so the
  // handshake gets them.
  if (auto st = conn_->StartTLSClient(cfg, br_.TakeBuffered(), deadline); !st) {
    broken();
    return st;
  }
  if (auto st = hello(); !st) {
    broken();
    return st;
  }
  return {};
}

// Joins a multi-line reply: 250-mx followed by 250 SIZE 10 gives code 250 and a Text of mx, LF,
// SIZE 10. One deadline covers all its lines. Every failure closes the connection, since the place
// in the stream is lost.
base::Result<Reply> Client::readReply(std::chrono::nanoseconds timeout) {
  conn_->SetReadDeadline(conn_->DeadlineClock().Now() + timeout);
  Reply out;
  bool more = true;
  bool first = true;
  while (more) {
    std::string line;
    for (;;) {
      auto b = br_.ReadByte();
      if (!b) {
        broken();
        return base::Fail(base::Errorf("smtp: reading the reply: %w", b.error()));
      }
      if (*b == '\n') break;
      if (line.size() >= kMaxLine) {
        broken();
        return base::Fail(base::Error("smtp: reply line longer than 64 KiB"));
      }
      line.push_back(static_cast<char>(*b));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool digits = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                  std::isdigit(static_cast<unsigned char>(line[1])) &&
                  std::isdigit(static_cast<unsigned char>(line[2]));
    // A bare three-digit line is accepted: it adds no text and ends the reply.
    if (!digits || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
      broken();
      return base::Fail(base::Errorf("smtp: reply without a code: %q", line.substr(0, 80)));
    }
    int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    if (!first && code != out.Code) {
      broken();
      return base::Fail(base::Errorf("smtp: reply lines with different codes: %q", line.substr(0, 80)));
    }
    out.Code = code;
    more = line.size() > 3 && line[3] == '-';
    if (!first) out.Text += '\n';
    if (line.size() > 4) out.Text += line.substr(4);
    first = false;
  }
  // Lifts the deadline so that idle time between commands does not count against it.
  conn_->SetReadDeadline(std::nullopt);
  return out;
}

base::Status Client::writeLine(std::string_view line) {
  if (closed_) return base::Fail(ErrClosed);
  conn_->SetWriteDeadline(conn_->DeadlineClock().Now() + opts_.Command);
  std::string out(line);
  out += "\r\n";
  auto st = conn_->Write(out);
  if (!st) {
    broken();
    return base::Fail(base::Errorf("smtp: %w", st.error()));
  }
  return {};
}

base::Status Client::expect(const Reply& r, int want) {
  // A want of 200 takes any positive completion.
  bool ok = want == 200 ? r.Code / 100 == 2 : r.Code == want;
  if (!ok) return base::Fail(refusal(r));
  return {};
}

// Fails in two ways: an error with a Reply in it is the server's refusal, with the connection
// still open; any other comes from the connection, which is then closed.
base::Result<Reply> Client::cmd(std::string_view line, int want) {
  if (auto st = writeLine(line); !st) return base::Fail(st.error());
  auto r = readReply(opts_.Command);
  if (!r) return r;
  if (auto st = expect(*r, want); !st) return base::Fail(st.error());
  return r;
}

base::Status Client::Auth(SASLClient& mech) {
  auto start = mech.Start();
  if (!start) return base::Fail(start.error());
  std::string line = "AUTH " + start->first;
  // An empty initial response goes out as =, since sending nothing would mean that there is none.
  if (start->second) line += " " + (start->second->empty() ? std::string("=") : base::EncodeBase64(*start->second));
  if (auto st = writeLine(line); !st) return st;
  // Each 334 asks for one more answer, until 235 accepts or another code refuses. LOGIN takes two
  // rounds, PLAIN normally none.
  for (;;) {
    auto r = readReply(opts_.Command);
    if (!r) return base::Fail(r.error());
    if (r->Code == 235) return {};
    if (r->Code != 334) return base::Fail(refusal(*r));
    auto challenge = base::DecodeBase64(base::TrimASCII(r->Text));
    base::Result<std::string> resp = challenge ? mech.Next(*challenge) : base::Result<std::string>(
                                                                              base::Fail(challenge.error()));
    if (!resp) {
      // Cancel the exchange so the connection stays in step.
      if (auto st = writeLine("*"); !st) return st;
      (void)readReply(opts_.Command);
      return base::Fail(resp.error());
    }
    if (auto st = writeLine(base::EncodeBase64(*resp)); !st) return st;
  }
}

// CR or LF would end the command and start another, and an angle bracket would break the pair that
// Mail and Rcpt put around the address. An empty address passes, which in Mail gives the null
// sender.
base::Status CheckAddress(std::string_view addr) {
  for (char c : addr) {
    if (c == '\r' || c == '\n' || c == '\0' || c == '<' || c == '>') {
      return base::Fail(base::Errorf("smtp: the address %q holds a character that cannot be sent", addr));
    }
  }
  return {};
}

base::Status Client::Mail(std::string_view from, bool smtputf8) {
  if (auto st = CheckAddress(from); !st) return st;
  if (smtputf8 && !Has("SMTPUTF8")) return base::Fail(ErrNoSMTPUTF8);
  std::string line = base::Sprintf("MAIL FROM:<%s>", from);
  if (Has("8BITMIME")) line += " BODY=8BITMIME";
  if (smtputf8) line += " SMTPUTF8";
  if (auto r = cmd(line, 250); !r) return base::Fail(r.error());
  return {};
}

base::Status Client::Rcpt(std::string_view to) {
  if (auto st = CheckAddress(to); !st) return st;
  // 251 (forwarded) is a positive answer too.
  if (auto r = cmd(base::Sprintf("RCPT TO:<%s>", to), 200); !r) return base::Fail(r.error());
  return {};
}

base::Status Client::Data(std::string_view message) {
  if (auto r = cmd("DATA", 354); !r) return base::Fail(r.error());
  conn_->SetWriteDeadline(conn_->DeadlineClock().Now() + opts_.Command);
  if (auto st = conn_->Write(stuffed(message)); !st) {
    broken();
    return base::Fail(base::Errorf("smtp: %w", st.error()));
  }
  auto r = readReply(opts_.DataReply);
  // The whole message was written, so the server may have accepted it: ErrNoDataReply lets a
  // caller tell this unknown outcome from a refusal.
  if (!r) return base::Fail(base::Error(ErrNoDataReply.Text() + ": " + r.error().Text(), {ErrNoDataReply, r.error()}));
  return expect(*r, 250);
}

base::Status Client::Quit() {
  auto r = cmd("QUIT", 221);
  // Closes whatever the answer was; a second Quit then fails with ErrClosed from writeLine.
  Close();
  if (!r) return base::Fail(r.error());
  return {};
}

}  // namespace ostrel::net::smtp
