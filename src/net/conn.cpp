// Plain sockets: reading and writing with deadlines, closing, dialing and
// listening. TLS lives in tls.cpp.
#include "net/conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <openssl/ssl.h>

#include "base/format.h"

namespace ostrel::net {

// Callers test for these with base::Is, since most failures carry them as a cause below a longer
// text.
const base::Error ErrClosed("use of closed network connection");
const base::Error ErrTimeout("i/o timeout");
const base::Error ErrReset("connection reset");
const base::Error ErrTemporary("temporary failure");

namespace {

// Timeouts and lost connections keep the system's text and gain a matching cause. EBADF becomes
// plain ErrClosed, without the operation's name.
base::Error errnoError(std::string_view op, int err) {
  std::string text = base::Sprintf("%s: %s", op, std::strerror(err));
  switch (err) {
    case ETIMEDOUT:
      return base::Error(std::move(text), {ErrTimeout});
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
      return base::Error(std::move(text), {ErrReset});
    case EBADF:
      return ErrClosed;
    default:
      return base::Error(std::move(text));
  }
}

void setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// One read takes the whole count of an eventfd and resets it; the next finds it empty and fails,
// which ends the loop. The descriptor must be non-blocking, or that second read would hang.
void drain(int efd) {
  uint64_t v;
  while (::read(efd, &v, sizeof v) > 0) {
  }
}

// The result may be ignored: a counter too full to take another one is already readable, so the
// poll wakes all the same.
void signal(int efd) {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t r = ::write(efd, &one, sizeof one);
}

// Milliseconds until clock reaches t, rounded up so that a wait never ends
// just before it.
int msUntil(const base::Clock& clock, base::Clock::time_point t) {
  auto left = t - clock.Now();
  if (left <= base::Clock::duration::zero()) return 0;
  // With 1.2 ms left this gives 2. The cap keeps the value within an int for poll; waitReady
  // simply computes a new timeout when a capped one runs out.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1000000000 ? 1000000000 : static_cast<int>(ms);
}

// IPv6 hosts get brackets to set the port apart, as in "[::1]:993". Other families, such as the
// socket pair from Pair, give "local".
std::string sockAddrText(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = {0};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    return base::Sprintf("%s:%d", host, ntohs(a->sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    return base::Sprintf("[%s]:%d", host, ntohs(a->sin6_port));
  }
  return "local";
}

}  // namespace

std::unique_ptr<Conn> Conn::FromFD(int fd) { return std::unique_ptr<Conn>(new Conn(fd)); }

// Takes over fd, which Close later closes. It is made non-blocking so that calls wait in poll,
// where a new deadline or Close can reach them. Each direction has its own wake descriptor,
// because a reader draining a shared one could swallow the writer's signal.
Conn::Conn(int fd) : fd_(fd) {
  setNonBlocking(fd_);
  wakeFd_[kRead] = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  wakeFd_[kWrite] = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Conn::~Conn() {
  (void)Close();
  if (wakeFd_[kRead] >= 0) ::close(wakeFd_[kRead]);
  if (wakeFd_[kWrite] >= 0) ::close(wakeFd_[kWrite]);
}

base::Result<std::pair<std::unique_ptr<Conn>, std::unique_ptr<Conn>>> Conn::Pair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return base::Fail(errnoError("socketpair", errno));
  return std::make_pair(FromFD(fds[0]), FromFD(fds[1]));
}

// Checks and counts under one lock, so Close can't slip in between and free the socket under a
// call that has just begun. Each success needs one leave(), which the guards in Read and Write see
// to.
base::Status Conn::enter() {
  std::lock_guard lk(mu_);
  if (closed_) return base::Fail(ErrClosed);
  ++ops_;
  return {};
}

void Conn::leave() {
  std::lock_guard lk(mu_);
  if (--ops_ == 0) left_.notify_all();
}

bool Conn::IsClosed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

int Conn::Waiting() const {
  std::lock_guard lk(mu_);
  return waiting_;
}

void Conn::wake(Dir dir) { signal(wakeFd_[dir]); }

// Only the address is kept, so the clock must outlive its use here. Both directions are woken so
// that a running wait moves its watch to the new clock and measures its deadline again.
void Conn::SetClock(const base::Clock& clock) {
  clock_ = &clock;
  wake(kRead);
  wake(kWrite);
}

// Takes effect on a read already waiting. If none is, the signal stays pending and costs the next
// wait one extra turn of its loop.
void Conn::SetReadDeadline(Deadline d) {
  {
    std::lock_guard lk(mu_);
    deadline_[kRead] = d;
  }
  wake(kRead);
}

void Conn::SetWriteDeadline(Deadline d) {
  {
    std::lock_guard lk(mu_);
    deadline_[kWrite] = d;
  }
  wake(kWrite);
}

// Waits until the socket reports one of events, the connection closes or the deadline passes. The
// earlier of the direction's deadline and extra counts; with neither it waits without limit. The
// caller must have entered, so that fd_ stays open meanwhile.
base::Status Conn::waitReady(Dir dir, short events, Deadline extra) {
  // A clock that is not real announces its jumps; each one wakes the poll so
  // that the deadline is looked at again.
  const base::Clock* clock = nullptr;
  uint64_t watch = 0;
  {
    std::lock_guard lk(mu_);
    ++waiting_;
  }
  // Holds references, so on leaving it removes whichever watch is current then, not the one known
  // here. An id of zero means that none was set.
  struct Leave {
    Conn* c;
    const base::Clock*& clock;
    uint64_t& id;
    ~Leave() {
      if (id != 0) clock->Unwatch(id);
      std::lock_guard lk(c->mu_);
      --c->waiting_;
    }
  } leave{this, clock, watch};
  for (;;) {
    Deadline d;
    {
      std::lock_guard lk(mu_);
      if (closed_) return base::Fail(ErrClosed);
      d = deadline_[dir];
    }
    // True on the first turn, when clock is still null, and after SetClock. The watch is set
    // before the time is read below, so a jump in between still leaves a signal for the poll.
    if (clock != clock_.load()) {
      if (watch != 0) clock->Unwatch(watch);
      clock = clock_.load();
      watch = clock->Watch([this, dir] { wake(dir); });
    }
    if (extra && (!d || *extra < *d)) d = extra;
    int timeout = -1;
    if (d) {
      timeout = msUntil(*clock, *d);
      if (timeout == 0) return base::Fail(base::Errorf("%s: %w", dir == kRead ? "read" : "write", ErrTimeout));
      // Real time says nothing about such a clock, so the poll waits for the watch to wake it
      // instead.
      if (!clock->Real()) timeout = -1;
    }
    pollfd p[2] = {{fd_, events, 0}, {wakeFd_[dir], POLLIN, 0}};
    int r = ::poll(p, 2, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      return base::Fail(errnoError("poll", errno));
    }
    // Looked at before the socket, so that a close or a new deadline wins when both are ready. A
    // poll that merely timed out matches neither test, and the next turn finds the deadline
    // reached.
    if (p[1].revents) {
      drain(wakeFd_[dir]);
      continue;  // the deadline moved or the connection closed: look again
    }
    // Errors and hang-ups count as ready too; the caller's next recv or send reports what
    // happened.
    if (p[0].revents) return {};
  }
}

base::Result<size_t> Conn::Read(char* p, size_t n) {
  if (auto st = enter(); !st) return base::Fail(st.error());
  struct Leave {
    Conn* c;
    ~Leave() { c->leave(); }
  } guard{this};
  if (tls_) return sslRead(p, n);
  for (;;) {
    {
      std::lock_guard lk(mu_);
      if (closed_) return base::Fail(ErrClosed);
      // Checked before each try, so a deadline already past fails the read even when bytes are
      // waiting.
      if (deadline_[kRead] && clock_.load()->Now() >= *deadline_[kRead]) {
        return base::Fail(base::Errorf("read: %w", ErrTimeout));
      }
    }
    ssize_t r = ::recv(fd_, p, n, 0);
    if (r > 0) return static_cast<size_t>(r);
    // Close shuts the socket down, which also makes recv return 0; the flag tells our own close
    // from the peer's end of stream.
    if (r == 0) return base::Fail(IsClosed() ? ErrClosed : base::ErrEOF);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto st = waitReady(kRead, POLLIN); !st) return base::Fail(st.error());
      continue;
    }
    // Saved first, since the calls that follow may change errno.
    int e = errno;
    if (IsClosed()) return base::Fail(ErrClosed);
    return base::Fail(errnoError("read", e));
  }
}

base::Status Conn::Write(std::string_view s) {
  if (auto st = enter(); !st) return st;
  struct Leave {
    Conn* c;
    ~Leave() { c->leave(); }
  } guard{this};
  if (tls_) return sslWrite(s);
  // send may take only part of s, so the loop goes on with the rest. After an error some bytes may
  // already have been sent, and the caller isn't told how many.
  while (!s.empty()) {
    {
      std::lock_guard lk(mu_);
      if (closed_) return base::Fail(ErrClosed);
      if (deadline_[kWrite] && clock_.load()->Now() >= *deadline_[kWrite]) {
        return base::Fail(base::Errorf("write: %w", ErrTimeout));
      }
    }
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, reported as ErrReset, instead of a
    // SIGPIPE that could end the process.
    ssize_t r = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
    if (r >= 0) {
      s.remove_prefix(static_cast<size_t>(r));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto st = waitReady(kWrite, POLLOUT); !st) return st;
      continue;
    }
    int e = errno;
    if (IsClosed()) return base::Fail(ErrClosed);
    return base::Fail(errnoError("write", e));
  }
  return {};
}

// The first call does the work and blocks until the running reads and writes have left; later
// calls get ErrClosed at once, perhaps before that is done. It must not be called from inside a
// counted operation, which would wait for itself.
base::Status Conn::Close() {
  std::unique_lock lk(mu_);
  if (closed_) return base::Fail(ErrClosed);
  closed_ = true;
  // Shut down first: that wakes a reader blocked in the kernel; the socket is
  // freed only once every reader and writer has left.
  ::shutdown(fd_, SHUT_RDWR);
  signal(wakeFd_[kRead]);
  signal(wakeFd_[kWrite]);
  // Closing fd_ earlier would let the system give its number to a new socket while a reader still
  // uses it.
  left_.wait(lk, [&] { return ops_ == 0; });
  lk.unlock();
  {
    std::lock_guard sl(sslMu_);
    if (ssl_) {
      SSL_free(ssl_);
      ssl_ = nullptr;
    }
  }
  prefix_.reset();
  int r = ::close(fd_);
  fd_ = -1;
  // On Linux the descriptor is gone even when close is interrupted, so EINTR is no failure and
  // must not lead to a second try.
  if (r != 0 && errno != EINTR) return base::Fail(errnoError("close", errno));
  return {};
}

// Empty when the system can't tell, as after Close, when fd_ is -1.
std::string Conn::LocalAddr() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return sockAddrText(ss);
}

std::string Conn::RemoteAddr() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return sockAddrText(ss);
}

// Tries the looked-up addresses in order and returns the first that connects, else the error of
// the last one tried. The lookup itself doesn't watch ctx; cancellation and deadline count from
// the connect wait on. The deadline is shared by all addresses, not started again for each.
base::Result<std::unique_ptr<Conn>> Dial(const base::Context& ctx, std::string_view host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string h(host), p = std::to_string(port);
  int gai = getaddrinfo(h.c_str(), p.c_str(), &hints, &res);
  if (gai != 0) return base::Fail(base::Errorf("dial %s: lookup: %s", h, gai_strerror(gai)));
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(res, freeaddrinfo);

  int cancelFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  auto reg = ctx.OnCancel([cancelFd] { signal(cancelFd); });
  struct CloseFd {
    int fd;
    ~CloseFd() { ::close(fd); }
  } cfg{cancelFd};

  base::Error last("dial: no address");
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      last = errnoError("dial: socket", errno);
      continue;
    }
    int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    // EINPROGRESS is the usual answer of a non-blocking connect; the loop below waits for the
    // outcome.
    if (r != 0 && errno != EINPROGRESS) {
      last = errnoError(base::Sprintf("dial %s:%d", h, port), errno);
      ::close(fd);
      continue;
    }
    bool ok = r == 0;
    while (!ok) {
      if (auto e = ctx.Err()) {
        last = base::Errorf("dial %s:%d: %w", h, port, *e);
        break;
      }
      // A deadline on a clock that is not real ends ctx, which wakes the poll.
      int timeout = -1;
      if (auto d = ctx.Deadline(); d && ctx.DeadlineClock().Real()) timeout = msUntil(ctx.DeadlineClock(), *d);
      pollfd pf[2] = {{fd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
      int pr = ::poll(pf, 2, timeout);
      if (pr < 0 && errno == EINTR) continue;
      if (pr == 0) {
        last = base::Errorf("dial %s:%d: %w", h, port, ErrTimeout);
        break;
      }
      if (pf[1].revents) continue;  // ctx.Err() now reports why
      // Becoming writable only means that the attempt is over; SO_ERROR tells whether it worked.
      int soerr = 0;
      socklen_t len = sizeof soerr;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
      if (soerr != 0) {
        last = errnoError(base::Sprintf("dial %s:%d", h, port), soerr);
        break;
      }
      ok = true;
    }
    if (!ok) {
      ::close(fd);
      // Once ctx has ended, further addresses would fail the same way; any other failure moves on
      // to the next.
      if (ctx.Err()) break;
      continue;
    }
    int one = 1;
    // Sends small writes at once instead of holding them back to be joined.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto conn = Conn::FromFD(fd);
    // Deadlines taken from ctx are points on its clock, so the connection must measure with the
    // same one.
    conn->SetClock(ctx.DeadlineClock());
    return conn;
  }
  return base::Fail(last);
}

base::Result<std::unique_ptr<Conn>> DialTLS(const base::Context& ctx, std::string_view host, uint16_t port,
                                            TLSConfig cfg) {
  auto c = Dial(ctx, host, port);
  if (!c) return c;
  // The name falls back to the dialed host. If the handshake fails, c goes out of scope and closes
  // the socket.
  if (cfg.ServerName.empty()) cfg.ServerName = std::string(host);
  if (auto st = (*c)->StartTLSClient(cfg, "", ctx.Deadline()); !st) return base::Fail(st.error());
  return c;
}

Listener::Listener(int fd, uint16_t port) : fd_(fd), wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), port_(port) {}

Listener::~Listener() {
  Close();
  ::close(wakeFd_);
}

// Takes only numeric IPv4 or IPv6 addresses and looks no names up.
base::Result<std::unique_ptr<Listener>> Listener::Listen(std::string_view host, uint16_t port) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  std::string h(host);
  auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, h.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    len = sizeof *a4;
  } else if (inet_pton(AF_INET6, h.c_str(), &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    len = sizeof *a6;
  } else {
    return base::Fail(base::Errorf("listen: not a numeric address: %q", h));
  }
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return base::Fail(errnoError("listen: socket", errno));
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 128) != 0) {
    int e = errno;
    ::close(fd);
    return base::Fail(errnoError(base::Sprintf("listen %s:%d", h, port), e));
  }
  // With port 0 the system picks a free port, so the real one is read back from the socket.
  sockaddr_storage bound{};
  socklen_t blen = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
  uint16_t p = bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                          : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return std::unique_ptr<Listener>(new Listener(fd, p));
}

// Tries accept first and polls only when no connection is pending. The call is counted in ops_ so
// that Close can wait for it before freeing the descriptor.
base::Result<std::unique_ptr<Conn>> Listener::Accept() {
  {
    std::lock_guard lk(mu_);
    if (closed_) return base::Fail(ErrClosed);
    ++ops_;
  }
  struct Leave {
    Listener* l;
    ~Leave() {
      std::lock_guard lk(l->mu_);
      if (--l->ops_ == 0) l->left_.notify_all();
    }
  } guard{this};
  for (;;) {
    {
      std::lock_guard lk(mu_);
      if (closed_) return base::Fail(ErrClosed);
    }
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return Conn::FromFD(fd);
    }
    // The peer gave up before being accepted; that concerns one connection, not the listener.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    // The connection stays queued, so polling would return at once and spin. The caller gets
    // ErrTemporary and decides how long to wait, as AcceptLoop does.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      return base::Fail(base::Error(base::Sprintf("accept: %s", std::strerror(errno)), {ErrTemporary}));
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return base::Fail(errnoError("accept", errno));
    pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // The wake descriptor is never drained here, so one signal from Close reaches every waiting
    // Accept.
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return base::Fail(errnoError("poll", errno));
  }
}

// Counts all Accept calls in progress, not just those blocked in poll.
int Listener::Waiting() const {
  std::lock_guard lk(mu_);
  return ops_;
}

void Listener::Close() {
  std::unique_lock lk(mu_);
  if (closed_) return;
  closed_ = true;
  signal(wakeFd_);
  // The wait releases the lock, which the leaving Accept calls need to count themselves out. Only
  // then may the descriptor be closed.
  left_.wait(lk, [&] { return ops_ == 0; });
  ::close(fd_);
  fd_ = -1;
}

}  // namespace ostrel::net
