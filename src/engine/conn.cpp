/*
 * Opens IMAP sessions and manages them until logout. login connects, secures and authenticates
 * within one time limit; a Conn then takes over the client and keeps a plain pointer to its
 * socket. A watching thread aborts the client when a reply takes too long, while shutdown lets
 * another thread cut the socket; netMu_ guards that pointer until close clears it. selectFolder
 * records the selected path and UIDVALIDITY, which ensureSelected and serveUrgent rely on to skip
 * or check a selection.
 */
#include "engine/conn.h"

#include <atomic>
#include <thread>

#include "base/format.h"
#include "base/select.h"
#include "base/strings.h"
#include "engine/worker.h"
#include "mime/words.h"
#include "net/conn.h"
#include "oauth/session_expired.h"
#include "oauth/xoauth2.h"

namespace ostrel::engine {

const base::Error errTokenExpiring("the access token is about to expire");
const base::Error errMessageGone("the message is no longer on the server");
const base::Error errFolderChanged("the folder changed on the server during its sync");
const base::Error errTooLong("the server sent more of the message than its size");
const base::Error errNoUIDPlus("el servidor no permite borrar mensajes concretos de forma segura (UIDPLUS)");

std::string address(std::string_view host, int port) {
  // A colon marks an IPv6 address, whose own colons would run into the port: ::1 and 993 give
  // [::1]:993.
  if (host.find(':') != std::string_view::npos) return base::Sprintf("[%s]:%d", host, port);
  return base::Sprintf("%s:%d", host, port);
}

// Renews five minutes before expiry, or halfway through when less than ten minutes are left: a 60
// minute token after 55 minutes, a 4 minute one after 2. The zero time stands for no renewal.
base::Time renewTime(base::Time now, base::Time expiry) {
  if (expiry.IsZero()) return {};
  base::Duration margin = std::min<base::Duration>(expiry.Sub(now) / 2, std::chrono::minutes(5));
  return expiry.Add(-margin);
}

// True just for a clear refusal of the credentials; other failures, such as a NO with a different
// code, do not count. For the microsoft kind a NO without a code also counts if its text is
// "AUTHENTICATE failed", in any case and with or without a final dot.
bool authRejected(std::string_view kind, const base::Error& err) {
  const imap::Error* ie = base::As<imap::Error>(err);
  if (!ie || ie->Type != "NO") return false;
  if (ie->Code == "AUTHENTICATIONFAILED") return true;
  if (kind != "microsoft" || !ie->Code.empty()) return false;
  std::string_view text = base::TrimSpace(ie->Text);
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return base::EqualFoldASCII(text, "AUTHENTICATE failed");
}

// Whatever is not a known refusal counts as a connection failure, so a new error constant for a
// mere refusal must be added to the list. errTokenExpiring is not in it and gives true.
bool isConnErr(const base::Error& err) {
  for (const base::Error* refusal : {&errMessageGone, &errFolderChanged, &errNoUIDPlus, &errTooLong}) {
    if (base::Is(err, *refusal)) return false;
  }
  if (const imap::Error* ie = base::As<imap::Error>(err)) {
    if (ie->Type == "NO" || ie->Type == "BAD" || ie->Type == "BYE") return false;
  }
  return true;
}

LoginSettings LoginSettings::From(const Timings& t) {
  LoginSettings s;
  s.Clock = t.Clock;
  s.Connect = t.Connect;
  s.Login = t.Login;
  s.RootCAsPEM = t.RootCAsPEM;
  s.Dial = t.Dial;
  return s;
}

namespace {

base::Result<std::unique_ptr<net::Conn>> connect(const base::Context& ctx, const store::Server& server, bool tls,
                                                 const net::TLSConfig& cfg, const LoginSettings& s) {
  auto port = static_cast<uint16_t>(server.Port);
  if (!s.Dial) {
    if (tls) return net::DialTLS(ctx, server.Host, port, cfg);
    return net::Dial(ctx, server.Host, port);
  }
  // A custom Dial supplies a plain connection; TLS is put on top of it here, under the same
  // deadline.
  auto c = s.Dial(ctx, server.Host, port);
  if (!c || !tls) return c;
  if (auto st = (*c)->StartTLSClient(cfg, "", ctx.Deadline()); !st) return base::Fail(st.error());
  return c;
}

}  // namespace

base::Result<LoggedIn> login(const base::Context& parent, const store::Server& server, const std::string& user,
                             const Credentials& creds, const imap::UnilateralDataHandler* handlers,
                             const LoginSettings& s) {
  // Bounds the whole attempt. The connect limit below is nested in it, so connecting ends at
  // whichever comes first.
  auto [ctx, cancel] = base::WithTimeout(parent, s.Login, *s.Clock);
  struct Cancel {
    base::CancelFunc f;
    ~Cancel() { f(); }
  } cancelAtEnd{cancel};
  std::string addr = address(server.Host, server.Port);

  net::TLSConfig cfg;
  cfg.ServerName = server.Host;
  cfg.RootCAsPEM = s.RootCAsPEM;
  bool starttls = server.Security == "starttls";
  // Any other Security value means TLS from the first byte.
  bool plain = starttls || server.Security == "none";
  std::unique_ptr<net::Conn> nc;
  {
    auto [cctx, ccancel] = base::WithTimeout(ctx, s.Connect, *s.Clock);
    net::TLSConfig implicit = cfg;
    // Offered for TLS from the start alone; cfg itself stays without it for STARTTLS.
    implicit.ALPN = {"imap"};
    auto c = connect(cctx, server, !plain, implicit, s);
    ccancel();
    if (!c) return base::Fail(base::Errorf("connect to %s: %w", addr, c.error()));
    nc = std::move(*c);
  }
  net::Conn* raw = nc.get();
  // A hanging server or the worker's quit ends the attempt: the socket is
  // shut when the context ends, and the registration goes before the client.
  // The close runs on a thread of its own: the context may end inside a
  // clock's callback, which a waking reader may wait for.
  auto closed = std::make_shared<base::Event>();
  std::atomic<bool> fired{false};
  base::CancelRegistration reg = ctx.OnCancel([raw, closed, &fired] {
    fired = true;
    std::thread([raw, closed] {
      (void)raw->Close();
      closed->Set();
    }).detach();
  });
  // Must run before the client can be destroyed. Once the close has been started, it waits for
  // that thread to finish with raw, which the client owns.
  auto disarm = [&] {
    reg.Reset();
    if (fired) closed->Wait();
  };

  imap::Options opts;
  if (handlers) opts.UnilateralDataHandler = *handlers;
  // Envelope and body-structure texts decode like the message format's own
  // headers, with every charset it knows.
  opts.WordDecoder = [](std::string_view v) -> base::Result<std::string> { return mime::DecodeWords(v); };
  std::unique_ptr<imap::Client> client;
  if (starttls) {
    opts.TLSConfig = cfg;
    auto c = imap::Client::NewStartTLS(std::move(nc), std::move(opts));
    if (!c) {
      disarm();
      // When the limit or a quit shut the socket, the client just sees a broken connection; the
      // context's error names the real cause.
      auto err = ctx.Err() ? *ctx.Err() : c.error();
      return base::Fail(base::Errorf("connect to %s: %w", addr, err));
    }
    client = std::move(*c);
  } else {
    client = imap::Client::New(std::move(nc), std::move(opts));
  }

  base::Status st;
  // A token takes precedence over a password.
  if (!creds.Token.empty()) {
    auto sasl = oauth::NewXOAUTH2Client(user, creds.Token);
    st = client->Authenticate(*sasl);
  } else {
    st = client->Login(user, creds.Password)->Wait();
  }
  disarm();
  // A login the limit or quit cut short fails with that, even if accepted.
  if (ctx.Err()) st = base::Fail(*ctx.Err());
  if (!st) {
    (void)client->Close();
    return base::Fail(base::Errorf("log in: %w", st.error()));
  }
  return LoggedIn{std::move(client), raw};
}

base::Result<std::unique_ptr<imap::Client>> Login(const store::Server& server, const std::string& user,
                                                  const Credentials& creds, const LoginSettings& settings) {
  auto r = login(base::Context::Background(), server, user, creds, nullptr, settings);
  if (!r) return base::Fail(r.error());
  return std::move(r->Client);
}

Conn::Conn(Engine& eng, Worker* w, store::Account a, LoggedIn in, base::Time renew)
    : e(eng), worker(w), acc(std::move(a)), renewAt(renew), client_(std::move(in.Client)), net_(in.Net) {
  // A bound of zero turns the watching off.
  if (e.timings().CommandReply > std::chrono::nanoseconds::zero()) watch_ = std::jthread([this] { watchReplies(); });
}

void Conn::watchReplies() {
  const base::Clock& clock = *e.timings().Clock;
  const auto base = std::chrono::duration_cast<base::Clock::duration>(e.timings().CommandReply);
  // At least 1, since it divides below.
  const int64_t rate = std::max<int64_t>(e.timings().ReplyRate, 1);
  // Looked at eight times per bound: a command is cut between its bound and
  // an eighth more.
  const auto period = std::max<base::Clock::duration>(base / 8, std::chrono::milliseconds(1));
  uint64_t head = 0, bytesAtStart = 0;
  base::Clock::time_point since = clock.Now();
  for (;;) {
    int got = base::SelectUntil(clock, clock.Now() + period, base::WhenSet(stop_), base::WhenSet(client_->Closed()));
    if (got != base::kTimedOut) return;
    uint64_t now = client_->Awaited();
    uint64_t bytes = client_->Received();
    // Another command has become the awaited one, so time and byte count start afresh.
    if (now != head) {
      head = now;
      since = clock.Now();
      bytesAtStart = bytes;
      continue;
    }
    // Zero means that no reply is awaited; an idle connection is not cut.
    if (head == 0) continue;
    // Data received extends the bound, so a slow but steady download survives. With a bound of 60
    // s and a rate of 1000, 30000 bytes allow 90 s.
    auto allowed = base + std::chrono::seconds(static_cast<int64_t>(bytes - bytesAtStart) / rate);
    if (clock.Now() - since < allowed) continue;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock.Now() - since).count();
    client_->Abort(base::Errorf("the server has not ended its reply in %d s", secs));
    return;
  }
}

Conn::~Conn() {
  // The watching thread uses client_, so it is stopped and joined before close takes the client
  // down.
  stop_.Set();
  if (watch_.joinable()) watch_.join();
  close();
  // Before the client goes: whatever is left reads its reply from it.
  ahead.reset();
}

base::Status Conn::renewDue() const {
  if (!renewAt.IsZero() && e.timings().Wall->Now().Sub(renewAt) >= base::Duration::zero()) {
    return base::Fail(errTokenExpiring);
  }
  return {};
}

// Converts the wall clock time into a point on the clock that timers use; a renewal already due
// gives the present moment.
std::optional<base::Clock::time_point> Conn::renewTimer() const {
  if (renewAt.IsZero()) return std::nullopt;
  base::Duration left = renewAt.Sub(e.timings().Wall->Now());
  if (left < base::Duration::zero()) left = base::Duration::zero();
  return e.timings().Clock->Now() + std::chrono::duration_cast<base::Clock::duration>(left);
}

void Conn::close() {
  {
    std::lock_guard lock(netMu_);
    // Already closed, as when the destructor follows an explicit close.
    if (!net_) return;
  }
  // LOGOUT on a task of its own, so a silent server costs at most the bound;
  // a reply left in flight before it is read there first.
  auto done = std::make_shared<base::Event>();
  std::shared_ptr<Ahead> left = std::move(ahead);
  auto cmd = client_->Logout();
  // Captures by value: the thread may outlive the wait below, and even this object.
  std::thread([cmd, done, left] {
    if (left) left->finish();
    (void)cmd->Wait();
    done->Set();
  }).detach();
  const base::Clock& clock = *e.timings().Clock;
  (void)base::SelectUntil(clock, clock.Now() + e.timings().Logout, base::WhenSet(*done));
  {
    std::lock_guard lock(netMu_);
    // Cleared before the client closes, so a late shutdown does not reach for the socket any more.
    net_ = nullptr;
  }
  // A second close (after a shutdown from another thread) reports closed.
  (void)client_->Close();
}

// Wakes a blocked read from another thread by closing the socket. net_ stays set, so the later
// close still does its part.
void Conn::shutdown() {
  std::lock_guard lock(netMu_);
  if (net_) (void)net_->Close();
}

bool Conn::condStore() {
  auto caps = client().Caps();
  return caps && caps->Has("CONDSTORE");
}

base::Result<imap::SelectData> Conn::selectFolder(const std::string& path) {
  imap::SelectOptions o;
  o.CondStore = condStore();
  auto r = client().Select(path, &o)->Wait();
  if (!r) {
    // A failed SELECT leaves no folder selected on the server, so keeping the old path would make
    // ensureSelected skip a selection that is needed.
    selected.clear();
    validity = 0;
    return base::Fail(base::Errorf("select %s: %w", path, r.error()));
  }
  selected = path;
  validity = r->UIDValidity;
  return r;
}

base::Status Conn::ensureSelected(const std::string& path) {
  if (selected == path) return {};
  if (auto r = selectFolder(path); !r) return base::Fail(r.error());
  return {};
}

base::Status Conn::serve() {
  if (!yield || inJob) return {};
  return yield();
}

base::Status Conn::serveUrgent(const std::string& path, uint32_t want) {
  if (!urgent || inJob) return {};
  auto [served, st] = urgent();
  // Nothing ran, so the selection is as it was; or a job failed and its error goes on to the
  // caller.
  if (!served || !st) return st;
  if (selected != path) {
    if (auto r = selectFolder(path); !r) return base::Fail(r.error());
  }
  // Checked even if the path is unchanged, since a job may have selected the folder again and met
  // a new UIDVALIDITY, which makes the caller's UIDs useless.
  if (validity != want) return base::Fail(errFolderChanged);
  return {};
}

}  // namespace ostrel::engine
