/*
 * Speaks the server side of SMTP and passes logins, senders, recipients and message data on to a
 * Session obtained from the Backend. Serve runs a task per accepted connection, whose Conn reads a
 * line, dispatches on its verb and writes the reply until the connection ends. helo_, from_ and
 * rcpts_ enforce the order greeting, MAIL, RCPT, DATA. During DATA the session pulls the message
 * through a DataReader that uses the same line reader as the commands, so the data must be read to
 * its end before the next command. conns_ is shared between tasks under mutex_, which lets Close
 * reach open connections.
 */
#include "demo/smtp.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>

#include "base/codecs.h"
#include "base/format.h"
#include "base/strings.h"

namespace ostrel::demo::smtp {

const base::Error ErrTooBig("smtp: message too big");

namespace {

// Kept apart from other read errors so that callers can recognise it and tell the client why the
// connection ends.
const base::Error errLineTooLong("smtp: line too long");

std::string_view trim(std::string_view s) { return base::TrimASCII(s); }

// "FROM:<a@b> SIZE=10" after the verb: the address inside the brackets and
// the parameters after it; false for a malformed argument.
bool parsePath(std::string_view arg, std::string_view prefix, std::string* addr, std::vector<std::string>* params) {
  // For "FROM:<a@b> SIZE=10" the prefix is cut off, close is 4, addr becomes "a@b" and params gets
  // "SIZE=10". Every failing return comes before the first write, so addr and params are untouched
  // when the result is false.
  arg = trim(arg);
  if (!base::HasPrefixFoldASCII(arg, prefix)) return false;
  arg = trim(arg.substr(prefix.size()));
  if (arg.empty() || arg[0] != '<') return false;
  // "<>" is accepted and gives an empty address: MAIL uses it for the null sender, while
  // handleRcpt refuses it.
  size_t close = arg.find('>');
  if (close == std::string_view::npos) return false;
  *addr = std::string(arg.substr(1, close - 1));
  std::string_view rest = arg.substr(close + 1);
  // Trimming at the top of each round swallows runs of spaces, so no empty parameter is stored.
  while (!rest.empty()) {
    rest = trim(rest);
    if (rest.empty()) break;
    size_t sp = rest.find(' ');
    params->emplace_back(rest.substr(0, sp));
    if (sp == std::string_view::npos) break;
    rest = rest.substr(sp + 1);
  }
  return true;
}

}  // namespace

std::string Reply::Message() const { return base::Sprintf("smtp: %d %s %s", Code, Enhanced, Text); }

// The Reply travels as the error's detail, so replyError can get the code and enhanced code back
// without parsing the message text.
base::Error Refuse(int code, std::string_view enhanced, std::string_view text) {
  Reply r{code, std::string(enhanced), std::string(text)};
  return base::Error(r.Message()).WithDetail(r);
}

// One client connection, served by its own task.
class Server::Conn {
 public:
  // Both pointers are borrowed and must outlive the Conn. Input has to be read through br_, since
  // it may already hold bytes that follow the current line.
  Conn(Server* s, net::Conn* nc) : s_(s), nc_(nc), br_(nc), bw_(nc) {}

  void run();

 private:
  // Reads one line without its line end, bounded by MaxLineLength.
  base::Status readLine(std::string* line);
  base::Status reply(int code, std::string_view enhanced, std::string_view text);
  base::Status replyLines(int code, const std::vector<std::string>& lines);
  // Writes err as its Reply, or as fallback code and enhanced code with its text.
  base::Status replyError(const base::Error& err, int code, std::string_view enhanced);
  // false: the connection ends.
  bool command(const std::string& line);
  base::Status handleEhlo(std::string_view arg, bool extended);
  base::Status handleAuth(std::string_view arg);
  base::Status handleMail(std::string_view arg);
  base::Status handleRcpt(std::string_view arg);
  base::Status handleData();
  void reset();

  class DataReader;

  Server* s_;
  net::Conn* nc_;
  base::BufferedReader br_;
  base::BufferedWriter bw_;
  std::unique_ptr<Session> session_;
  // from_ is set once the session has accepted a sender and cleared by reset. authed_ survives
  // reset and only blocks a second AUTH; whether MAIL needs a login is left to the session.
  bool helo_ = false, authed_ = false, from_ = false;
  int rcpts_ = 0;
  bool fatal_ = false;  // a read or write failed: stop after this command
};

// The data of DATA: lines up to a lone ".", a leading dot removed, every
// line ending in CR LF, capped at MaxMessageBytes.
class Server::Conn::DataReader : public base::Reader {
 public:
  DataReader(Server::Conn* c, int64_t cap) : c_(c), cap_(cap) {}
  // Hands out what is left of the current line, at most one line per call, so short reads are
  // normal. Errors are kept in err_ and returned again on later calls. A stored line is never
  // empty because its CR LF is added, so the loop ends once a line has been loaded.
  base::Result<size_t> Read(char* p, size_t n) override {
    while (pos_ >= line_.size()) {
      if (done_) return base::Fail(base::ErrEOF);
      if (err_) return base::Fail(*err_);
      std::string line;
      if (auto st = c_->readLine(&line); !st) {
        err_ = st.error();
        // An end of input before the lone dot must not look like the end of the message, or the
        // session would take a cut-off mail for a complete one.
        if (base::Is(st.error(), base::ErrEOF)) err_ = base::ErrUnexpectedEOF;
        return base::Fail(*err_);
      }
      // Tested before the leading dot is removed: a line sent as ".." becomes "." in the message
      // and must not end it.
      if (line == ".") {
        done_ = true;
        continue;
      }
      if (!line.empty() && line[0] == '.') line.erase(0, 1);
      line += "\r\n";
      // Counted after unstuffing and with the CR LF, so "abc" adds 5. With a cap of 10 two such
      // lines pass and any further line fails, even an empty one. The line that crosses the cap is
      // not handed out.
      total_ += static_cast<int64_t>(line.size());
      if (cap_ > 0 && total_ > cap_) {
        tooBig_ = true;
        err_ = ErrTooBig;
        return base::Fail(ErrTooBig);
      }
      line_ = std::move(line);
      pos_ = 0;
    }
    size_t k = std::min(n, line_.size() - pos_);
    std::copy_n(line_.data() + pos_, k, p);
    pos_ += k;
    return k;
  }
  // Reads and drops the rest up to the final "."; false when the
  // connection failed on the way.
  bool drain() {
    // Passing the cap leaves the connection usable, so reading goes on in that case; any other
    // stored error means there is nothing left to read.
    if (err_ && !tooBig_) return false;
    while (!done_) {
      std::string line;
      if (!c_->readLine(&line)) return false;
      if (line == ".") done_ = true;
    }
    return true;
  }
  bool tooBig() const { return tooBig_; }
  // A failure of the connection itself, not of the cap.
  std::optional<base::Error> connErr() const { return tooBig_ ? std::nullopt : err_; }

 private:
  Server::Conn* c_;
  int64_t cap_;
  std::string line_;
  size_t pos_ = 0;
  int64_t total_ = 0;
  bool done_ = false, tooBig_ = false;
  std::optional<base::Error> err_;
};

base::Status Server::Conn::readLine(std::string* line) {
  line->clear();
  // Set once per line, so the timeout bounds the whole line and a client sending single bytes
  // cannot extend it.
  nc_->SetReadDeadline(nc_->DeadlineClock().Now() + s_->options_.ReadTimeout);
  size_t max = s_->options_.MaxLineLength;
  for (;;) {
    auto b = br_.ReadByte();
    if (!b) return base::Fail(b.error());
    if (*b == '\n') break;
    line->push_back(static_cast<char>(*b));
    // The line end counts towards the cap.
    if (max > 0 && line->size() + 2 > max) return base::Fail(errLineTooLong);
  }
  // A bare LF ends a line too. At most one CR is removed, and a CR inside the line is kept.
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return {};
}

base::Status Server::Conn::reply(int code, std::string_view enhanced, std::string_view text) {
  std::string line;
  if (!enhanced.empty()) {
    line += enhanced;
    line += ' ';
  }
  line += text;
  return replyLines(code, {line});
}

// Each line but the last has a hyphen after the code, which tells the client that more follows:
// two lines give "250-first" and "250 second". The reply is flushed once at the end. lines must
// not be empty, or the client would get no answer.
base::Status Server::Conn::replyLines(int code, const std::vector<std::string>& lines) {
  nc_->SetWriteDeadline(nc_->DeadlineClock().Now() + s_->options_.WriteTimeout);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string out = std::to_string(code) + (i + 1 < lines.size() ? "-" : " ") + lines[i] + "\r\n";
    if (auto st = bw_.Write(out); !st) return st;
  }
  auto st = bw_.Flush();
  nc_->SetWriteDeadline(std::nullopt);
  return st;
}

base::Status Server::Conn::replyError(const base::Error& err, int code, std::string_view enhanced) {
  if (const Reply* r = base::As<Reply>(err)) return reply(r->Code, r->Enhanced, r->Text);
  return reply(code, enhanced, err.Text());
}

// Once a session exists, every way out passes through its Logout, including a greeting that could
// not be written.
void Server::Conn::run() {
  auto sess = s_->backend_->NewSession(*nc_);
  if (!sess) {
    s_->logf("failed to create session: %v", sess.error());
    (void)reply(421, "4.0.0", "Service not available");
    return;
  }
  session_ = std::move(*sess);
  if (!reply(220, "", s_->options_.Domain + " ESMTP Service Ready")) {
    (void)session_->Logout();
    return;
  }
  for (;;) {
    std::string line;
    auto st = readLine(&line);
    if (!st) {
      if (base::Is(st.error(), errLineTooLong)) {
        (void)reply(500, "5.4.0", "Too long line, closing connection");
      } else if (base::Is(st.error(), net::ErrTimeout)) {
        (void)reply(421, "4.4.2", "Idle timeout, bye bye");
      }
      break;
    }
    // fatal_ is checked as well because a handler may report success although the connection can
    // no longer be used.
    if (!command(line) || fatal_) break;
  }
  if (auto st = session_->Logout(); !st) s_->logf("failed to log out session: %v", st.error());
}

bool Server::Conn::command(const std::string& line) {
  std::string_view l = trim(line);
  if (l.empty()) {
    fatal_ = !reply(500, "5.5.2", "Speak up");
    return true;
  }
  size_t sp = l.find(' ');
  std::string verb = base::ToUpperASCII(l.substr(0, sp));
  std::string_view arg = sp == std::string_view::npos ? std::string_view() : trim(l.substr(sp + 1));

  // st tells whether the reply could be written, not whether the command was accepted. A refusal
  // such as 502 is a success here and keeps the connection open.
  base::Status st;
  if (verb == "EHLO" || verb == "HELO") {
    st = handleEhlo(arg, verb == "EHLO");
  } else if (verb == "AUTH") {
    st = handleAuth(arg);
  } else if (verb == "MAIL") {
    st = handleMail(arg);
  } else if (verb == "RCPT") {
    st = handleRcpt(arg);
  } else if (verb == "DATA") {
    st = handleData();
  } else if (verb == "RSET") {
    reset();
    st = reply(250, "2.0.0", "Session reset");
  } else if (verb == "NOOP") {
    st = reply(250, "2.0.0", "OK");
  } else if (verb == "VRFY") {
    st = reply(252, "2.5.0", "Cannot VRFY user, but will accept message");
  } else if (verb == "QUIT") {
    (void)reply(221, "2.0.0", "Bye");
    return false;
  } else if (verb == "STARTTLS") {
    st = reply(502, "5.5.1", "TLS not supported");
  } else {
    st = reply(500, "5.5.2", base::Sprintf("Syntax error, %s command unrecognized", verb));
  }
  if (!st) {
    // A closed connection or an end of input is the ordinary way for a client to leave and is not
    // logged.
    if (!base::Is(st.error(), net::ErrClosed) && !base::Is(st.error(), base::ErrEOF)) {
      s_->logf("smtp connection %s: %v", nc_->RemoteAddr(), st.error());
    }
    return false;
  }
  return true;
}

base::Status Server::Conn::handleEhlo(std::string_view arg, bool extended) {
  if (arg.empty()) {
    return reply(501, "5.5.4", base::Sprintf("Domain/address argument required for %s", extended ? "EHLO" : "HELO"));
  }
  // A repeated greeting drops the open transaction but keeps the login. Before the first one there
  // can be no transaction, since MAIL requires helo_.
  if (helo_) reset();
  helo_ = true;
  const Options& o = s_->options_;
  if (!extended) return reply(250, "2.0.0", base::Sprintf("Hello %s", arg));
  std::vector<std::string> lines{base::Sprintf("%s Hello %s", o.Domain, arg), "PIPELINING", "8BITMIME",
                                 "ENHANCEDSTATUSCODES", "SMTPUTF8"};
  // AUTH is offered under the same condition that handleAuth checks, so clients are not invited to
  // a command that will be refused.
  if (o.AllowInsecureAuth) {
    auto mechs = session_->AuthMechanisms();
    if (!mechs.empty()) {
      std::string auth = "AUTH";
      for (auto& m : mechs) auth += " " + m;
      lines.push_back(auth);
    }
  }
  lines.push_back(o.MaxMessageBytes > 0 ? base::Sprintf("SIZE %d", o.MaxMessageBytes) : std::string("SIZE"));
  return replyLines(250, lines);
}

base::Status Server::Conn::handleAuth(std::string_view arg) {
  if (!helo_) return reply(502, "5.5.1", "Please introduce yourself first.");
  if (authed_) return reply(503, "5.5.1", "Already authenticated");
  if (from_) return reply(503, "5.5.1", "AUTH not allowed during a mail transaction");
  // Without TLS only when allowed; this server has no TLS at all.
  if (!s_->options_.AllowInsecureAuth) return reply(523, "5.7.10", "TLS is required");
  if (arg.empty()) return reply(501, "5.5.4", "Missing parameter");
  size_t sp = arg.find(' ');
  std::string mech = base::ToUpperASCII(arg.substr(0, sp));
  // No value means that the client sent no initial response, while "=" stands for one that is
  // present but empty. Next receives the two as different values.
  std::optional<std::string> resp;
  if (sp != std::string_view::npos) {
    std::string_view ir = trim(arg.substr(sp + 1));
    if (ir == "=") {
      resp = std::string();
    } else {
      auto dec = base::DecodeBase64(ir);
      if (!dec) return reply(501, "5.5.2", "Invalid base64 data");
      resp = std::move(*dec);
    }
  }
  auto sasl = session_->Auth(mech);
  if (!sasl) return replyError(sasl.error(), 504, "5.5.4");
  // Each round passes the client's last response to the mechanism and, unless it is done, sends
  // the challenge in base64 and reads the next answer. authed_ is set only after Done, so a
  // cancelled or failed exchange can be started again.
  for (;;) {
    auto step = (*sasl)->Next(resp);
    if (!step) return replyError(step.error(), 535, "5.7.8");
    if (step->Done) break;
    if (auto st = reply(334, "", base::EncodeBase64(step->Challenge.value_or(""))); !st) return st;
    std::string line;
    if (auto st = readLine(&line); !st) {
      // There is nobody left to answer, so fatal_ stops run after this command, and the success
      // status keeps command from logging the failure.
      fatal_ = true;
      return {};
    }
    if (line == "*") return reply(501, "5.0.0", "Negotiation cancelled");
    auto dec = base::DecodeBase64(trim(line));
    if (!dec) return reply(501, "5.5.2", "Invalid base64 data");
    resp = std::move(*dec);
  }
  authed_ = true;
  return reply(235, "2.0.0", "Authentication succeeded");
}

base::Status Server::Conn::handleMail(std::string_view arg) {
  if (!helo_) return reply(502, "5.5.1", "Please introduce yourself first.");
  if (from_) return reply(503, "5.5.1", "Nested MAIL command");
  std::string addr;
  std::vector<std::string> params;
  if (!parsePath(arg, "FROM:", &addr, &params)) {
    return reply(501, "5.5.2", "Was expecting MAIL arg syntax of FROM:<address>");
  }
  MailOptions opts;
  // "SIZE=10" splits into key SIZE and value 10; a parameter without "=" gets an empty value. All
  // parameters are checked before the session hears of the sender.
  for (auto& p : params) {
    auto eq = p.find('=');
    std::string key = base::ToUpperASCII(p.substr(0, eq));
    std::string value = eq == std::string::npos ? std::string() : p.substr(eq + 1);
    if (key == "SIZE") {
      int64_t n = 0;
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // from_chars stops at the first character that is no digit, so the comparison of ptr with
      // the end refuses "10k". An empty or overflowing number sets ec.
      if (ec != std::errc() || ptr != value.data() + value.size() || n < 0) {
        return reply(501, "5.5.4", "Unable to parse SIZE as an integer");
      }
      // Refuses on the declared size before any data is sent. The declaration is not relied on
      // later: DataReader counts the real bytes.
      if (s_->options_.MaxMessageBytes > 0 && n > s_->options_.MaxMessageBytes) {
        return reply(552, "5.3.4", "Max message size exceeded");
      }
      opts.Size = n;
    } else if (key == "BODY") {
      opts.Body = base::ToUpperASCII(value);
      if (opts.Body != "7BIT" && opts.Body != "8BITMIME") return reply(501, "5.5.4", "Unknown BODY value");
    } else if (key == "SMTPUTF8") {
      opts.SMTPUTF8 = true;
    } else if (key == "AUTH") {
      // RFC 4954's sender identity: accepted and not used.
    } else {
      return reply(501, "5.5.4", "Unknown MAIL FROM argument");
    }
  }
  if (auto st = session_->Mail(addr, opts); !st) return replyError(st.error(), 554, "5.0.0");
  // Set only after the session agreed, so a refused MAIL can be followed by another without RSET.
  from_ = true;
  return reply(250, "2.0.0", base::Sprintf("Roger, accepting mail from <%s>", addr));
}

base::Status Server::Conn::handleRcpt(std::string_view arg) {
  if (!from_) return reply(502, "5.5.1", "Missing MAIL FROM command.");
  std::string addr;
  std::vector<std::string> params;
  if (!parsePath(arg, "TO:", &addr, &params) || addr.empty()) {
    return reply(501, "5.5.2", "Was expecting RCPT arg syntax of TO:<address>");
  }
  if (!params.empty()) return reply(501, "5.5.4", "Unknown RCPT TO argument");
  if (auto st = session_->Rcpt(addr, {}); !st) return replyError(st.error(), 554, "5.0.0");
  // Counts accepted recipients only. A refused one leaves the others valid, and DATA needs at
  // least one.
  ++rcpts_;
  return reply(250, "2.0.0", base::Sprintf("I'll make sure <%s> gets this", addr));
}

base::Status Server::Conn::handleData() {
  if (!from_) return reply(502, "5.5.1", "Missing MAIL FROM command.");
  if (rcpts_ == 0) return reply(502, "5.5.1", "Missing RCPT TO command.");
  if (auto st = reply(354, "2.0.0", "Go ahead. End your data with <CR><LF>.<CR><LF>"); !st) return st;
  DataReader r(this, s_->options_.MaxMessageBytes);
  // The result is held back until the data has been drained, because a reply is due only after the
  // final dot.
  auto st = session_->Data(r);
  // Whatever the session left unread is read to the final dot, so the next
  // command starts at a command.
  if (!r.drain()) {
    fatal_ = true;
    if (auto ce = r.connErr(); ce && base::Is(*ce, errLineTooLong)) {
      (void)reply(500, "5.4.0", "Too long line, closing connection");
    }
    return {};
  }
  // The transaction ends whatever the outcome, so the client has to start again with MAIL even
  // after a refusal.
  reset();
  // Comes before the test of st, so a message that hit the cap gets 552 even if the session
  // ignored the read error.
  if (r.tooBig()) return reply(552, "5.3.4", "Max message size exceeded");
  if (!st) return replyError(st.error(), 554, "5.0.0");
  return reply(250, "2.0.0", "OK: queued");
}

void Server::Conn::reset() {
  from_ = false;
  rcpts_ = 0;
  session_->Reset();
}

Server::Server(Backend* backend, Options options) : backend_(backend), options_(std::move(options)) {}

Server::~Server() { (void)Close(); }

base::Status Server::Serve(net::Listener& l) {
  return accept_.Serve(
      l,
      [&](std::unique_ptr<net::Conn> c) {
        std::lock_guard lock(mutex_);
        net::Conn* raw = c.get();
        // Registered before the task starts, so Close can find the connection from the beginning.
        // The shared_ptr in the capture keeps the lambda copyable, which a unique_ptr would not.
        conns_.insert(raw);
        // Close stops the tasks only after every Serve call returned, so Go
        // is never refused here.
        tasks_.Go([this, nc = std::shared_ptr<net::Conn>(std::move(c))] {
          Conn conn(this, nc.get());
          conn.run();
          std::lock_guard ended(mutex_);
          // The pointer must leave the set under the lock before nc is released; otherwise Close
          // could call through a dangling pointer.
          conns_.erase(nc.get());
          (void)nc->Close();
        });
      },
      [&](const base::Error& err, std::chrono::milliseconds wait) {
        logf("accept error (retrying in %v): %v", base::Sprintf("%dms", wait.count()), err);
      });
}

// The connection is not entered in conns_, so Close neither closes it nor waits for it.
void Server::ServeConn(net::Conn& c) {
  Conn conn(this, &c);
  conn.run();
}

base::Status Server::Close() {
  if (!accept_.Close()) return base::Fail(base::Error("smtp: server closed"));
  {
    // Accepting has stopped by now, so the set gains no new entries. The block releases the lock
    // before Wait, because each task needs mutex_ to remove its connection and would otherwise
    // never finish.
    std::lock_guard lock(mutex_);
    for (auto* c : conns_) (void)c->Close();
  }
  tasks_.Stop();
  tasks_.Wait();
  return {};
}

}  // namespace ostrel::demo::smtp
