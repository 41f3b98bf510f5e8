// The server's accept loop, the connection task, command reading and
// dispatch, and the response encoder.
#include "imapserver/server.h"

#include <charconv>
#include <chrono>

#include "base/format.h"
#include "base/stack_trace.h"
#include "base/strings.h"

namespace ostrel::imapserver {

namespace {

// Serves two bounds: the decoder's limit for one command, set afresh for each, and the number of
// bytes the skipping loops read while looking for a line end.
constexpr int64_t kMaxCommandSize = 51200;
// The limit for a literal that the decoder keeps in memory, and also for a non-synchronising one
// when the server does not have LITERAL+.
constexpr int64_t kMaxBufferedLiteral = 4096;
// A refused non-synchronising literal is still on its way; up to this much is
// read and dropped, anything larger closes the connection.
constexpr int64_t kMaxDiscardedLiteral = 1 << 20;
// Covers the TLS handshake, the wait for a command before login and, in every state, the rest of a
// command once it has begun.
constexpr auto kCmdReadTimeout = std::chrono::seconds(30);
// The wait between commands after login: 2100 s is 35 minutes.
constexpr auto kIdleReadTimeout = std::chrono::seconds(2100);
constexpr auto kRespWriteTimeout = std::chrono::seconds(30);
constexpr auto kLiteralWriteTimeout = std::chrono::seconds(300);

// Measured on the connection's own clock, so the deadline is comparable with the one the
// connection checks.
net::Deadline after(const net::Conn& c, std::chrono::seconds d) { return c.DeadlineClock().Now() + d; }

bool isClosedErr(const base::Error& e) { return base::Is(e, net::ErrClosed); }

}  // namespace

std::string String(NumKind k) {
  switch (k) {
    case NumKind::Seq:
      return "seq";
    case NumKind::UID:
      return "uid";
  }
  Fault(base::Sprintf("imapserver: unknown NumKind %d", static_cast<int>(k)));
}

void Fault(const std::string& text) { throw ProgrammingFault(text); }

// The imap::Error inside the result is what readCommand looks for with base::As: its type, code
// and text go to the client unchanged, while an error of no recognised kind is logged and hidden.
base::Error Refuse(std::string_view type, std::string_view code, std::string_view text) {
  return imap::Error{std::string(type), std::string(code), std::string(text)}.AsError();
}

// Server

Server::Server(Options options) : options_(std::move(options)) {
  caps_ = options_.Caps ? *options_.Caps : imap::CapSet{"IMAP4rev1"};
}

base::Result<std::unique_ptr<Server>> Server::New(Options options) {
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<Server> s(new Server(std::move(options)));
  if (!s->caps_.Has("IMAP4rev2") && !s->caps_.Has("IMAP4rev1")) {
    return base::Fail(base::Error("imapserver: at least IMAP4rev1 must be supported"));
  }
  return s;
}

// The order matters. Close shuts the sockets, which ends the reads the connection tasks wait in;
// Stop then refuses new tasks and Wait joins the running ones, which still use the server's
// members. Close fails if it was called before, and that is of no interest here.
Server::~Server() {
  (void)Close();
  tasks_.Stop();
  tasks_.Wait();
}

// Connection tasks share the one writer, so the lock keeps their chunks apart, and prefix and
// bytes go out in a single Write.
void Server::debugWrite(std::string_view prefix, std::string_view bytes) {
  if (!options_.DebugWriter) return;
  std::lock_guard lock(debugMu_);
  (void)options_.DebugWriter->Write(std::string(prefix) + std::string(bytes));
}

base::Status Server::Serve(net::Listener& l) { return serveListener(l, false); }

base::Status Server::ServeTLS(net::Listener& l) { return serveListener(l, true); }

// Both callbacks run inside accept_.Serve, so capturing this frame by reference is enough. The
// second one only logs; the accept loop does the waiting and retrying.
base::Status Server::serveListener(net::Listener& l, bool implicitTLS) {
  return accept_.Serve(
      l, [&](std::unique_ptr<net::Conn> nc) { startConn(std::move(nc), implicitTLS); },
      [&](const base::Error& err, std::chrono::milliseconds wait) {
        logf("accept error (retrying in %v): %v", base::Sprintf("%dms", wait.count()), err);
      });
}

void Server::startConn(std::unique_ptr<net::Conn> nc, bool implicitTLS) {
  // The task's copy of the shared pointer keeps the connection alive until serve returns. conns_
  // holds a bare pointer, which is valid because serve removes it before that copy goes away.
  std::shared_ptr<Conn> c = std::make_unique<Conn>(this, std::move(nc));
  // Known before Serve returns, so that Close, which waits for the Serve
  // calls, closes it too.
  {
    std::lock_guard lock(mutex_);
    conns_.insert(c.get());
  }
  // Serve calls end before the destructor stops the tasks, so Go is not
  // refused here; were it, the connection would close with c.
  if (!tasks_.Go([c, implicitTLS] { c->serve(implicitTLS); })) {
    // serve will not run, so its removal of the pointer has to be done here, before c is
    // destroyed.
    std::lock_guard lock(mutex_);
    conns_.erase(c.get());
  }
}

namespace {

std::pair<std::string, uint16_t> splitAddr(std::string_view addr, uint16_t defPort) {
  std::string host = "127.0.0.1";
  uint16_t port = defPort;
  auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) {
    if (!addr.empty()) host = std::string(addr);
    return {host, port};
  }
  if (colon > 0) host = std::string(addr.substr(0, colon));
  auto p = addr.substr(colon + 1);
  // std::from_chars leaves port untouched when it finds no number or one too large for 16 bits, so
  // "mail:" and "mail:70000" keep the default port.
  std::from_chars(p.data(), p.data() + p.size(), port);
  return {host, port};
}

}  // namespace

base::Status Server::ListenAndServe(std::string_view addr) {
  auto [host, port] = splitAddr(addr, 143);
  auto l = net::Listener::Listen(host, port);
  if (!l) return base::Fail(l.error());
  // The listener belongs to this frame and is released only after Serve has returned.
  return Serve(**l);
}

base::Status Server::ListenAndServeTLS(std::string_view addr) {
  auto [host, port] = splitAddr(addr, 993);
  auto l = net::Listener::Listen(host, port);
  if (!l) return base::Fail(l.error());
  return ServeTLS(**l);
}

base::Status Server::Close() {
  // Comes before the loop because it waits for the Serve calls: after it no startConn can add a
  // connection that the loop would miss. Connection tasks may still be finishing when Close
  // returns; the destructor joins them.
  if (!accept_.Close()) return base::Fail(base::Error("imapserver: server closed"));
  // closeNet takes the connection's own mutex under this one. Code that holds a connection's mutex
  // must therefore not take the server's, or the two could deadlock.
  std::lock_guard lock(mutex_);
  for (auto* c : conns_) c->closeNet();
  return {};
}

// Conn

Conn::Conn(Server* server, std::unique_ptr<net::Conn> nc) : server_(server), conn_(std::move(nc)) {
  base::Reader* r = conn_.get();
  base::Writer* w = conn_.get();
  // The debug wrappers sit below the buffers, so the log shows chunks as they cross the
  // connection, not single commands or responses.
  if (server_->options_.DebugWriter) {
    r = &debugReader_;
    w = &debugWriter_;
  }
  br_ = std::make_unique<base::BufferedReader>(r, 4096);
  bw_ = std::make_unique<base::BufferedWriter>(w, 4096);
}

Conn::~Conn() = default;

base::Result<size_t> Conn::DebugReader::Read(char* p, size_t n) {
  auto r = c_->conn_->Read(p, n);
  // Only the bytes actually read are logged; a failed read leaves no entry.
  if (r) c_->server_->debugWrite("C: ", std::string_view(p, *r));
  return r;
}

base::Status Conn::DebugWriter::Write(std::string_view s) {
  // Logged before the write, so the log also holds output whose write then failed.
  c_->server_->debugWrite("S: ", s);
  return c_->conn_->Write(s);
}

net::Conn* Conn::NetConn() {
  std::lock_guard lock(mutex_);
  return conn_.get();
}

// Called both by the connection's own task and by Server::Close from another thread. Testing and
// closing under one lock makes the second call do nothing.
void Conn::closeNet() {
  std::lock_guard lock(mutex_);
  if (!conn_->IsClosed()) (void)conn_->Close();
}

imap::CapSet Conn::EnabledCaps() {
  std::lock_guard lock(mutex_);
  return enabled_;
}

// Either capability means the client takes UTF-8 in quoted strings; ResponseEncoder asks this at
// the start of each response.
bool Conn::utf8Enabled() {
  std::lock_guard lock(mutex_);
  return enabled_.Has("IMAP4rev2") || enabled_.Has("UTF8=ACCEPT");
}

bool Conn::rev2Enabled() {
  std::lock_guard lock(mutex_);
  return enabled_.Has("IMAP4rev2");
}

bool Conn::isTLS() { return conn_->IsTLS(); }

// Also decides what is advertised: availableCaps lists AUTH= mechanisms when this is true and
// LOGINDISABLED when it is not.
bool Conn::canAuth() { return isTLS() || server_->options_.InsecureAuth; }

void Conn::setReadTimeout(std::chrono::seconds d) { conn_->SetReadDeadline(after(*conn_, d)); }

base::Status Conn::Bye(std::string_view text) {
  // Must run before mutex_ is taken: writing a response calls utf8Enabled, which locks the same
  // non-recursive mutex. The socket is closed even if this write fails, and the write's error is
  // the one returned.
  auto st = writeStatusResp("", imap::Error{"BYE", "", std::string(text)});
  std::lock_guard lock(mutex_);
  auto cst = conn_->IsClosed() ? base::Status{} : conn_->Close();
  if (!st) return st;
  return cst;
}

// Runs the whole life of a connection: optional TLS, session, greeting, then commands until end of
// input, logout or an error. The inner lambda lets any step give up with a plain return and still
// reach the cleanup at the bottom. A ProgrammingFault is a std::exception, so it is caught here
// and ends this connection alone.
void Conn::serve(bool implicitTLS) {
  try {
    [&] {
      if (implicitTLS) {
        if (!server_->options_.TLSConfig) {
          server_->logf("TLS listener without TLSConfig");
          return;
        }
        // The handshake works on the socket directly and has to precede any read through br_,
        // which would otherwise buffer handshake bytes as commands.
        auto st = conn_->StartTLSServer(*server_->options_.TLSConfig, "", after(*conn_, kCmdReadTimeout));
        if (!st) {
          server_->logf("TLS handshake: %v", st.error());
          return;
        }
      }
      std::optional<GreetingData> greeting;
      // An unset callback is turned into an ordinary error and takes the same path as a backend
      // that failed.
      auto ns = server_->options_.NewSession ? server_->options_.NewSession(*this)
                                             : base::Result<NewSessionResult>(base::Fail(base::Error("no NewSession")));
      if (!ns || !ns->session) {
        base::Error err = ns ? base::Error("NewSession returned no session") : ns.error();
        base::Status st;
        // Only a BYE is passed on as the backend worded it. Other failures are logged in full, and
        // the client sees just a general internal error.
        auto* ie = base::As<imap::Error>(err);
        if (ie && ie->Type == "BYE") {
          st = writeStatusResp("", *ie);
        } else {
          server_->logf("failed to create session: %v", err);
          st = writeStatusResp("", imap::Error{"NO", "SERVERBUG", "Internal server error"});
        }
        if (!st) server_->logf("failed to write greeting: %v", st.error());
        return;
      }
      session_ = std::move(ns->session);
      greeting = ns->greeting;
      // Created once session_ is set, so its destructor always has a session to close. It runs on
      // every way out of the lambda, exceptions included, and before the final closeNet.
      struct CloseSession {
        Conn* c;
        ~CloseSession() {
          if (auto st = c->session_->Close(); !st) c->server_->logf("failed to close session: %v", st.error());
        }
      } closeSession{this};

      const auto& caps = server_->caps_;
      // These checks compare the advertised set with the session's interfaces before the greeting,
      // so a mismatch shows on the first connection and not when a client first uses the command.
      // For IMAP4rev2, separate move and namespace interfaces count as much as the combined one.
      if (caps.Has("IMAP4rev2") && !dynamic_cast<SessionIMAP4rev2*>(session_.get()) &&
          !(dynamic_cast<SessionMove*>(session_.get()) && dynamic_cast<SessionNamespace*>(session_.get()))) {
        Fault("imapserver: server advertises IMAP4rev2 but session doesn't support it");
      }
      if (caps.Has("NAMESPACE") && !dynamic_cast<SessionNamespace*>(session_.get())) {
        Fault("imapserver: server advertises NAMESPACE but session doesn't support it");
      }
      if (caps.Has("MOVE") && !dynamic_cast<SessionMove*>(session_.get())) {
        Fault("imapserver: server advertises MOVE but session doesn't support it");
      }
      if (caps.Has("UNAUTHENTICATE") && !dynamic_cast<SessionUnauthenticate*>(session_.get())) {
        Fault("imapserver: server advertises UNAUTHENTICATE but session doesn't support it");
      }

      bool preAuth = greeting && greeting->PreAuth;
      // Set before the greeting is written, because availableCaps chooses the capabilities by
      // state_.
      state_ = preAuth ? imap::ConnState::Authenticated : imap::ConnState::NotAuthenticated;
      if (auto st = writeCapabilityStatus("", preAuth ? "PREAUTH" : "OK", "IMAP server ready"); !st) {
        server_->logf("failed to write greeting: %v", st.error());
        return;
      }

      // Each command gets a new decoder, so the size limit starts again, while br_ is shared and
      // keeps bytes the client has already sent for later commands.
      for (;;) {
        bool authed = state_ == imap::ConnState::Authenticated || state_ == imap::ConnState::Selected;
        setReadTimeout(authed ? kIdleReadTimeout : kCmdReadTimeout);
        imap::Decoder dec(br_.get(), imap::ConnSide::Server);
        dec.MaxSize = kMaxCommandSize;
        // Asked about literals the decoder wants to buffer. For "{5000}" a refusal is enough,
        // since the client waits for a continuation before sending. For "{5000+}" the 5000 bytes
        // come anyway, so the size is kept for readCommand to drop.
        dec.CheckBufferedLiteralFunc = [this](int64_t size, bool nonSync) -> std::optional<base::Error> {
          if (size > kMaxBufferedLiteral) {
            if (nonSync) refusedLiteral_ = size;
            return Refuse("NO", "TOOBIG", "Literals are limited to 4096 bytes for this command");
          }
          return acceptLiteral(size, nonSync);
        };
        // The state is tested first, so nothing more is awaited from a client that has logged out.
        if (state_ == imap::ConnState::Logout || dec.AtEOF()) break;
        // Replaces the long idle deadline once input is there, so a half-sent command cannot hold
        // the connection for 35 minutes.
        setReadTimeout(kCmdReadTimeout);
        auto st = readCommand(dec);
        if (!st) {
          // A client that goes away is normal and is not logged; every error ends the loop all the
          // same.
          if (!isClosedErr(st.error()) && !base::Is(st.error(), base::ErrEOF) &&
              !base::Is(st.error(), base::ErrUnexpectedEOF)) {
            server_->logf("failed to read command: %v", st.error());
          }
          break;
        }
      }
    }();
  } catch (const std::exception& e) {
    server_->logf("panic handling command: %v\n%s", std::string(e.what()), base::StackTrace());
  }
  {
    // Must happen before serve returns and the connection can be freed, since Server::Close walks
    // these bare pointers under the same lock.
    std::lock_guard lock(server_->mutex_);
    server_->conns_.erase(this);
  }
  closeNet();
}

// No value means go ahead. A synchronising literal of any size gets its continuation request here,
// so a caller with a size limit has to check it first, as the callback in serve does.
std::optional<base::Error> Conn::acceptLiteral(int64_t size, bool nonSync) {
  if (nonSync && size > kMaxBufferedLiteral && !server_->caps_.Has("LITERAL+")) {
    refusedLiteral_ = size;
    return Refuse("BAD", "", "Non-synchronizing literals are limited to 4096 bytes");
  }
  if (nonSync) return std::nullopt;
  if (auto st = writeContReq("Ready for literal data"); !st) return st.error();
  return std::nullopt;
}

// Reads through br_, since part of the literal may be buffered already. Each read is capped at
// what is left, so bytes of the next command stay put: 5000 bytes take at least two reads, the
// first of at most 4096.
bool Conn::discardLiteral(int64_t n) {
  if (n > kMaxDiscardedLiteral) return false;
  char buf[4096];
  while (n > 0) {
    auto r = br_->Read(buf, static_cast<size_t>(std::min<int64_t>(n, sizeof buf)));
    if (!r) return false;
    n -= static_cast<int64_t>(*r);
  }
  return true;
}

bool Conn::discardLine() {
  std::string tail;  // the end of the line so far, to spot "{n+}"
  // The budget counts line bytes over all continuation lines together; literal bodies are bounded
  // separately by discardLiteral.
  for (int64_t i = 0; i < kMaxCommandSize; ++i) {
    auto b = br_->ReadByte();
    if (!b) return true;  // the next read reports it
    if (*b != '\n') {
      tail.push_back(static_cast<char>(*b));
      // The last 32 bytes are plenty for a literal header, whose number has at most 19 digits in
      // 64 bits, and they keep memory constant on a long line.
      if (tail.size() > 32) tail.erase(0, tail.size() - 32);
      continue;
    }
    if (!tail.empty() && tail.back() == '\r') tail.pop_back();
    // A non-synchronising literal in the rest of the line is on its way: its
    // bytes belong to this command, not to the next.
    auto open = tail.rfind('{');
    // Four characters is the shortest header, as in "{0+}". A synchronising "{n}" ends the
    // skipping, since its sender still waits for a continuation.
    if (tail.size() < 4 || tail.back() != '}' || tail[tail.size() - 2] != '+' || open == std::string::npos) {
      return true;
    }
    int64_t n = 0;
    // Drops the brace in front and the two characters behind: for "a {12+}" the size is 7 and open
    // is 2, which leaves 7 - 2 - 3 = 2 digits, "12".
    auto digits = std::string_view(tail).substr(open + 1, tail.size() - open - 3);
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Empty, non-numeric or overflowing text is not a literal header, so the line ended here.
    if (ec != std::errc() || p != digits.data() + digits.size()) return true;
    if (!discardLiteral(n)) return false;
    // The command goes on after the literal's body, so the loop looks for the next line end with
    // no memory of the old header.
    tail.clear();
  }
  return false;
}

// A selected mailbox implies an authenticated client, so Selected passes where Authenticated is
// wanted, but not the reverse.
base::Status Conn::checkState(imap::ConnState want) {
  if (state_ == want) return {};
  if (want == imap::ConnState::Authenticated && state_ == imap::ConnState::Selected) return {};
  return base::Fail(Refuse("BAD", "CLIENTBUG",
                           base::Sprintf("This command is only valid in the %s state", imap::String(want))));
}

base::Status Conn::poll(std::string_view name) {
  if (state_ != imap::ConnState::Authenticated && state_ != imap::ConnState::Selected) return {};
  // An expunge renumbers later messages, so it is held back after commands that work with sequence
  // numbers. The UID forms arrive as "UID FETCH" and so on, do not match, and allow it.
  bool allowExpunge = !(name == "FETCH" || name == "STORE" || name == "SEARCH");
  UpdateWriter w(this, allowExpunge);
  return session_->Poll(w, allowExpunge);
}

// Reads one command, runs its handler and answers. The returned status concerns the connection,
// not the command: a refused command that was answered returns success, and an error makes serve
// close the connection.
base::Status Conn::readCommand(imap::Decoder& dec) {
  if (dec.CRLF()) return {};  // an empty line gets no answer
  std::string tag, name;
  // Without a tag and a name there is nothing to address a tagged answer to, so this fails the
  // connection.
  if (!dec.ExpectAtom(&tag) || !dec.ExpectSP() || !dec.ExpectAtom(&name)) {
    return base::Fail(base::Errorf("in command: %w", dec.Err() ? *dec.Err() : base::Error("syntax error")));
  }
  name = base::ToUpperASCII(name);
  NumKind kind = NumKind::Seq;
  if (name == "UID") {
    std::string sub;
    if (!dec.ExpectSP() || !dec.ExpectAtom(&sub)) {
      return base::Fail(base::Errorf("in command: %w", dec.Err() ? *dec.Err() : base::Error("syntax error")));
    }
    // Joined into one name, so "uid fetch" becomes "UID FETCH". Most handlers are shared by both
    // forms and tell them apart by kind.
    name = "UID " + base::ToUpperASCII(sub);
    kind = NumKind::UID;
  }
  // Both fields tell how far the input was read during one command; a value left from the previous
  // one would make the code below skip the wrong bytes.
  refusedLiteral_ = -1;
  lineConsumed_ = false;

  // Set for handlers that write their own tagged success line. Their refusals still come back in
  // st and are answered below.
  bool ownReply = false;
  base::Status st;
  using S = imap::ConnState;
  auto endLine = [&]() -> base::Status {
    if (!dec.ExpectCRLF()) return base::Fail(*dec.Err());
    return {};
  };
  // Nothing to do but end the line: the point of these commands is the poll for updates that
  // follows every success.
  if (name == "NOOP" || name == "CHECK") {
    st = endLine();
  } else if (name == "CAPABILITY") {
    st = handleCapability(dec);
  } else if (name == "LOGOUT") {
    st = handleLogout(dec);
  } else if (name == "STARTTLS") {
    ownReply = true;
    st = handleStartTLS(tag, dec);
  } else if (name == "LOGIN") {
    ownReply = true;
    st = handleLogin(tag, dec);
  } else if (name == "AUTHENTICATE") {
    ownReply = true;
    st = handleAuthenticate(tag, dec);
  } else if (name == "ENABLE") {
    st = handleEnable(dec);
  } else if (name == "UNAUTHENTICATE") {
    st = handleUnauthenticate(dec);
  } else if (name == "IDLE") {
    st = handleIdle(dec);
  } else if (name == "SELECT" || name == "EXAMINE") {
    ownReply = true;
    st = handleSelect(tag, dec, name == "EXAMINE");
  } else if (name == "UNSELECT" || name == "CLOSE") {
    st = handleUnselect(dec, name == "CLOSE");
  } else if (name == "STATUS") {
    st = handleStatus(dec);
  } else if (name == "CREATE") {
    st = handleCreate(dec);
  } else if (name == "DELETE" || name == "SUBSCRIBE" || name == "UNSUBSCRIBE") {
    st = handleMailboxOp(dec, name);
  } else if (name == "RENAME") {
    st = handleRename(dec);
  } else if (name == "NAMESPACE") {
    st = handleNamespace(dec);
  } else if (name == "LIST") {
    st = handleList(dec);
  } else if (name == "LSUB") {
    st = handleLSub(dec);
  } else if (name == "APPEND") {
    ownReply = true;
    st = handleAppend(tag, dec);
  } else if (name == "FETCH" || name == "UID FETCH") {
    st = handleFetch(dec, kind);
  } else if (name == "SEARCH" || name == "UID SEARCH") {
    st = handleSearch(tag, dec, kind);
  } else if (name == "STORE" || name == "UID STORE") {
    st = handleStore(dec, kind);
  } else if (name == "COPY" || name == "UID COPY") {
    ownReply = true;
    st = handleCopy(tag, dec, kind);
  } else if (name == "MOVE" || name == "UID MOVE") {
    st = handleMove(dec, kind);
  } else if (name == "EXPUNGE") {
    st = handleExpunge(dec);
  } else if (name == "UID EXPUNGE") {
    st = handleUIDExpunge(dec);
  } else {
    // Before login an unknown command also ends the connection: the tagged BAD goes out first,
    // then the BYE. After login the client may carry on.
    bool byeAfter = state_ == S::NotAuthenticated;
    if (byeAfter) state_ = S::Logout;
    // The rest of the line is dropped before the answer, so its text is not taken for the next
    // command.
    bool lost = !dec.AtLineEnd() && !discardLine();
    if (auto w = writeStatusResp(tag, imap::Error{"BAD", "", "Unknown command"}); !w) return w;
    if (lost) return base::Fail(base::Error("refused command too large to skip"));
    if (byeAfter) (void)Bye("Unknown command");
    return {};
  }

  // A refused non-synchronising literal is on its way already: its bytes
  // must not be read as commands.
  if (refusedLiteral_ >= 0) {
    int64_t n = refusedLiteral_;
    refusedLiteral_ = -1;
    if (!discardLiteral(n)) {
      // With a failed st the client has had no tagged answer yet, so it gets one before the
      // connection closes.
      if (!st) (void)writeStatusResp(tag, imap::Error{"BAD", "", "Literal too large"});
      return base::Fail(base::Error("refused literal too large to skip"));
    }
    // The decoder saw the literal header's line end; the command's own line
    // end comes after the skipped bytes.
    for (int64_t i = 0; i < kMaxCommandSize; ++i) {
      auto b = br_->ReadByte();
      if (!b || *b == '\n') break;
    }
    // The line end is now behind the reader; without this the next step would swallow the
    // following command.
    lineConsumed_ = true;
  }
  bool lost = false;  // the rest of the line could not be skipped
  // Skips only if the line end is still ahead. If the handler, the decoder or the step above has
  // passed it, discardLine would eat the next command.
  if (!lineConsumed_ && !dec.AtLineEnd() && !dec.LiteralOpen()) lost = !discardLine();

  if (!st) {
    const base::Error& err = st.error();
    base::Status w;
    // Known kinds are tried first and get a precise answer. A closed connection gets none, and
    // whatever remains is logged with its detail while the client sees only SERVERBUG.
    if (auto* ie = base::As<imap::Error>(err)) {
      w = writeStatusResp(tag, *ie);
    } else if (base::Is(err, imap::ErrBadMailboxName)) {
      // A name no mailbox can have: a refusal, as Dovecot gives it.
      w = writeStatusResp(tag, imap::Error{"NO", "", "Mailbox name is not valid mUTF-7"});
    } else if (auto* de = base::As<imap::DecoderExpectError>(err)) {
      w = writeStatusResp(tag, imap::Error{"BAD", "CLIENTBUG", "Syntax error: " + de->Message});
    } else if (base::Is(err, imap::ErrMaxSizeExceeded)) {
      w = writeStatusResp(tag, imap::Error{"BAD", "TOOBIG", "Command is too long"});
    } else if (isClosedErr(err)) {
      return base::Fail(err);
    } else {
      server_->logf("handling %v command: %v", name, err);
      w = writeStatusResp(tag, imap::Error{"NO", "SERVERBUG", "Internal server error"});
    }
    // The answer is written first, so the client learns the reason before the connection closes.
    if (w && lost) return base::Fail(base::Error("refused command too large to skip"));
    return w;
  }
  if (ownReply) return {};
  // Updates go out before the tagged OK, so the client has them when it sees the command finish.
  if (auto p = poll(name); !p) return p;
  return writeStatusResp(tag, imap::Error{"OK", "", base::Sprintf("%v completed", name)});
}

// Capabilities

std::vector<std::string> Conn::availableCaps() {
  const auto& set = server_->caps_;
  std::vector<std::string> caps;
  bool rev1 = set.Has("IMAP4rev1"), rev2 = set.Has("IMAP4rev2");
  if (rev2) caps.push_back("IMAP4rev2");
  if (rev1) caps.push_back("IMAP4rev1");
  if (!rev1 && !rev2) Fault("imapserver: must support at least IMAP4rev1 or IMAP4rev2");
  // LITERAL- permits non-synchronising literals up to 4096 bytes, the limit that acceptLiteral
  // enforces.
  if (rev1) {
    caps.push_back("SASL-IR");
    caps.push_back("LITERAL-");
  }
  bool authed = state_ == imap::ConnState::Authenticated || state_ == imap::ConnState::Selected;
  if (server_->options_.TLSConfig && state_ == imap::ConnState::NotAuthenticated && !isTLS()) {
    caps.push_back("STARTTLS");
  }
  if (state_ == imap::ConnState::NotAuthenticated) {
    if (canAuth()) {
      if (auto* sasl = dynamic_cast<SessionSASL*>(session_.get())) {
        for (auto& m : sasl->AuthenticateMechanisms()) caps.push_back("AUTH=" + m);
      } else {
        caps.push_back("AUTH=PLAIN");
      }
    } else {
      caps.push_back("LOGINDISABLED");
    }
  } else if (authed) {
    // IMAP4rev2 has most of these extensions built in, so they are named only for clients of
    // IMAP4rev1. The first four do not depend on the configured set; the others must be in it.
    if (rev1) {
      for (const char* c : {"UNSELECT", "ENABLE", "IDLE", "UTF8=ACCEPT"}) caps.push_back(c);
      for (const char* c : {"NAMESPACE", "UIDPLUS", "ESEARCH", "SEARCHRES", "LIST-EXTENDED", "LIST-STATUS", "MOVE",
                            "STATUS=SIZE", "BINARY", "CHILDREN"}) {
        if (set.Has(c)) caps.push_back(c);
      }
    }
    for (const char* c : {"SPECIAL-USE", "CREATE-SPECIAL-USE", "LITERAL+", "UNAUTHENTICATE"}) {
      if (set.Has(c)) caps.push_back(c);
    }
    // A limit from the session is given as a number and wins over the configured bare name, which
    // says only that limits exist.
    if (auto* al = dynamic_cast<SessionAppendLimit*>(session_.get())) {
      caps.push_back(base::Sprintf("APPENDLIMIT=%d", al->AppendLimit()));
    } else if (set.Has("APPENDLIMIT")) {
      caps.push_back("APPENDLIMIT");
    }
  }
  return caps;
}

// Response encoder

ResponseEncoder::ResponseEncoder(Conn* c)
    : c_(c), enc_(c->bw_.get(), imap::ConnSide::Server) {
  // Read before the response lock is taken, so mutex_ and encMutex_ are not held together here.
  // The setting then stays fixed for the whole response.
  enc_.QuotedUTF8 = c->utf8Enabled();
  // Comes before the deadline is set, because the socket has one write deadline and another task's
  // response may still be using it. The mutex is not recursive: a thread that holds one encoder
  // must end it before writing another response.
  lock_ = std::unique_lock(c->encMutex_);
  c->conn_->SetWriteDeadline(after(*c->conn_, kRespWriteTimeout));
}

// Releases the lock on an early return too. It writes nothing, so a response is complete only if
// its CRLF was written.
ResponseEncoder::~ResponseEncoder() {
  if (!ended_) End();
}

void ResponseEncoder::End() {
  if (ended_) Fault("imapserver: responseEncoder.end called twice");
  ended_ = true;
  // Cleared while the lock is still held; afterwards it could wipe out the deadline of the next
  // response.
  c_->conn_->SetWriteDeadline(std::nullopt);
  lock_.unlock();
}

std::unique_ptr<ResponseEncoder::Literal> ResponseEncoder::OpenLiteral(int64_t size) {
  c_->conn_->SetWriteDeadline(after(*c_->conn_, kLiteralWriteTimeout));
  auto l = std::unique_ptr<Literal>(new Literal());
  l->c_ = c_;
  l->w_ = enc_.Literal(size, nullptr);
  return l;
}

base::Status ResponseEncoder::Literal::Close() {
  auto st = w_->Close();
  // Restored even if closing the literal failed, since the rest of the response follows on the
  // same connection.
  c_->conn_->SetWriteDeadline(after(*c_->conn_, kRespWriteTimeout));
  return st;
}

// Response lines

namespace {

// An empty tag makes the line untagged, and an empty code leaves out the brackets: tag "a1", type
// NO, code TOOBIG and text "Too big" give "a1 NO [TOOBIG] Too big".
void statusLine(imap::Encoder& enc, std::string_view tag, const imap::Error& r) {
  enc.Atom(tag.empty() ? "*" : tag).SP().Atom(r.Type).SP();
  if (!r.Code.empty()) enc.Special('[').Atom(r.Code).Special(']').SP();
  enc.Text(r.Text);
}

}  // namespace

base::Status Conn::writeStatusResp(std::string_view tag, const imap::Error& resp) {
  ResponseEncoder re(this);
  statusLine(re.enc(), tag, resp);
  return re.enc().CRLF();
}

base::Status Conn::writeContReq(std::string_view text) {
  ResponseEncoder re(this);
  re.enc().Atom("+").SP().Text(text);
  return re.enc().CRLF();
}

base::Status Conn::writeCapabilityStatus(std::string_view tag, std::string_view type, std::string_view text) {
  // Collected before the encoder exists, because it calls into the session and may fault; that way
  // no lock is held and no half line has been written.
  auto caps = availableCaps();
  ResponseEncoder re(this);
  auto& enc = re.enc();
  enc.Atom(tag.empty() ? "*" : tag).SP().Atom(type).SP().Special('[').Atom("CAPABILITY");
  for (auto& c : caps) enc.SP().Atom(c);
  enc.Special(']').SP().Text(text);
  return enc.CRLF();
}

base::Status Conn::writeExists(uint32_t n) {
  ResponseEncoder re(this);
  re.enc().Atom("*").SP().Number(n).SP().Atom("EXISTS");
  return re.enc().CRLF();
}

base::Status Conn::writeObsoleteRecent(uint32_t n) {
  ResponseEncoder re(this);
  re.enc().Atom("*").SP().Number(n).SP().Atom("RECENT");
  return re.enc().CRLF();
}

// An empty list still writes "()".
void writeFlagList(imap::Encoder& enc, const std::vector<imap::Flag>& flags) {
  enc.Special('(');
  for (size_t i = 0; i < flags.size(); ++i) {
    if (i) enc.SP();
    enc.Flag(flags[i]);
  }
  enc.Special(')');
}

base::Status Conn::writeFlags(const std::vector<imap::Flag>& flags) {
  ResponseEncoder re(this);
  re.enc().Atom("*").SP().Atom("FLAGS").SP();
  writeFlagList(re.enc(), flags);
  return re.enc().CRLF();
}

base::Status Conn::writePermanentFlags(const std::vector<imap::Flag>& flags) {
  ResponseEncoder re(this);
  re.enc().Atom("*").SP().Atom("OK").SP().Special('[').Atom("PERMANENTFLAGS").SP();
  writeFlagList(re.enc(), flags);
  re.enc().Special(']').SP().Text("Permanent flags");
  return re.enc().CRLF();
}

base::Status Conn::writeExpunge(uint32_t seq) {
  ResponseEncoder re(this);
  re.enc().Atom("*").SP().Number(seq).SP().Atom("EXPUNGE");
  return re.enc().CRLF();
}

// Update writer

base::Status UpdateWriter::WriteExpunge(uint32_t seq) {
  if (!allowExpunge_) return base::Fail(base::Error("imapserver: EXPUNGE updates are not allowed in this context"));
  return conn_->writeExpunge(seq);
}

base::Status UpdateWriter::WriteNumMessages(uint32_t n) { return conn_->writeExists(n); }

base::Status UpdateWriter::WriteNumRecent(uint32_t n) {
  // IMAP4rev2 has no RECENT response, so the call succeeds without writing and backends need not
  // know the client's version.
  if (conn_->rev2Enabled() || !conn_->server().caps().Has("IMAP4rev1")) return {};
  return conn_->writeObsoleteRecent(n);
}

base::Status UpdateWriter::WriteMailboxFlags(const std::vector<imap::Flag>& flags) { return conn_->writeFlags(flags); }

base::Status UpdateWriter::WritePermanentFlags(const std::vector<imap::Flag>& flags) {
  return conn_->writePermanentFlags(flags);
}

base::Status UpdateWriter::WriteMessageFlags(uint32_t seq, imap::UID uid, const std::vector<imap::Flag>& flags) {
  // The writer is handed its address, so it is declared first and outlives the writer.
  FetchWriterOptions none;
  FetchResponseWriter w(conn_, &none, seq);
  if (uid != 0) w.WriteUID(uid);
  w.WriteFlags(flags);
  return w.Close();
}

base::Status ExpungeWriter::WriteExpunge(uint32_t seq) {
  if (!conn_) return {};
  return conn_->writeExpunge(seq);
}

base::Status MoveWriter::WriteExpunge(uint32_t seq) { return conn_->writeExpunge(seq); }

void writeCopyUID(imap::Encoder& enc, const std::optional<imap::CopyData>& data) {
  // An empty set has no wire form, so a copy of nothing carries no code.
  if (!data || data->SourceUIDs.Empty() || data->DestUIDs.Empty()) return;
  // Ends with a space so the text can follow directly: validity 7, sources 1:3 and destinations
  // 11:13 give "[COPYUID 7 1:3 11:13] ".
  enc.Special('[').Atom("COPYUID").SP().Number(data->UIDValidity).SP().NumSet(data->SourceUIDs).SP().NumSet(
      data->DestUIDs);
  enc.Special(']').SP();
}

base::Status MoveWriter::WriteCopyData(const std::optional<imap::CopyData>& data) {
  ResponseEncoder re(conn_);
  re.enc().Atom("*").SP().Atom("OK").SP();
  writeCopyUID(re.enc(), data);
  re.enc().Text("COPY completed");
  return re.enc().CRLF();
}

}  // namespace ostrel::imapserver
