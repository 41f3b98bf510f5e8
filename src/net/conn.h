// Stream connections over sockets with absolute read and write deadlines,
// closing from another thread, a loopback listener, and TLS on the same
// connection (implicit, or upgraded in place for STARTTLS).
//
// A connection may be read by one thread and written by another at the same
// time; Close may come from any thread and wakes both. Deadlines are absolute
// and may be moved while a read or write waits: the waiter picks up the new
// one at once. A timed-out read leaves the connection usable. Deadlines are
// times on the connection's clock (the system clock unless set otherwise).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/io.h"

typedef struct ssl_st SSL;

namespace ostrel::net {

// An absolute deadline on a connection's clock; empty means none.
using Deadline = std::optional<base::Clock::time_point>;

// The connection was closed on this side ("use of closed network connection").
extern const base::Error ErrClosed;
// A deadline passed ("i/o timeout").
extern const base::Error ErrTimeout;
// The peer reset the connection or it broke under a write; the error text
// carries the system's words, the chain this sentinel.
extern const base::Error ErrReset;
// An accept failure that may pass (out of descriptors or memory): wait and retry.
extern const base::Error ErrTemporary;

// TLS settings. A client always verifies the peer's certificate chain against
// the system roots (plus RootCAsPEM) and the name ServerName (SNI is sent for
// host names). A server presents CertPEM (leaf first, then its chain) with KeyPEM.
struct TLSConfig {
  std::string ServerName;
  std::string RootCAsPEM;  // extra trusted roots (tests pass their own CA)
  std::string CertPEM;
  std::string KeyPEM;
  // Application protocols (ALPN, such as "imap"): a client offers these in
  // order; a server accepts these, choosing the first of the client's offer
  // it knows, and refuses a client that offers only others (a client that
  // offers none is served). Empty: none offered, any client accepted. A
  // name is 1 to 255 bytes.
  std::vector<std::string> ALPN;
};

class Conn : public base::Reader, public base::Writer {
 public:
  // Takes ownership of a connected stream socket (made non-blocking here).
  static std::unique_ptr<Conn> FromFD(int fd);
  // Two connected ends of a local stream socket pair, for tests.
  static base::Result<std::pair<std::unique_ptr<Conn>, std::unique_ptr<Conn>>> Pair();

  ~Conn() override;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Reads at most n bytes; waits until data arrives, the read deadline passes
  // (ErrTimeout), the connection is closed (ErrClosed) or the stream ends (ErrEOF).
  base::Result<size_t> Read(char* p, size_t n) override;
  // Writes all of s, or fails with ErrTimeout, ErrClosed or ErrReset.
  base::Status Write(std::string_view s) override;
  // Wakes blocked readers and writers, waits until they have left and then
  // frees the socket. A second call fails with ErrClosed.
  base::Status Close();
  bool IsClosed() const;
  // Reads and writes waiting for the socket right now (tests wait on it to
  // know a read is blocked).
  int Waiting() const;

  // Makes deadlines times on clock, which must outlive the connection; on a
  // FakeClock a waiting read or write times out at the jump that passes its
  // deadline. Set before the first read or write.
  void SetClock(const base::Clock& clock);
  const base::Clock& DeadlineClock() const { return *clock_.load(); }

  void SetReadDeadline(Deadline d);
  void SetWriteDeadline(Deadline d);
  void SetDeadline(Deadline d) {
    SetReadDeadline(d);
    SetWriteDeadline(d);
  }

  // Runs a TLS handshake on this connection as client or server. readAhead
  // holds bytes already read from the socket (after a STARTTLS reply) that TLS
  // must see first. The handshake is bounded by the given deadline and by a
  // Close. Afterwards Read and Write carry protected data. Fails when the
  // connection is TLS already.
  base::Status StartTLSClient(const TLSConfig& cfg, std::string_view readAhead, Deadline d);
  base::Status StartTLSServer(const TLSConfig& cfg, std::string_view readAhead, Deadline d);
  bool IsTLS() const;
  // The application protocol agreed in the handshake, or "" (none, or not TLS).
  std::string Protocol() const;

  std::string LocalAddr() const;
  std::string RemoteAddr() const;

  // TLS's byte source: bytes read ahead of the handshake, then the socket.
  struct Prefix {
    std::string data;
    size_t pos = 0;
    int fd = -1;
  };

 private:
  explicit Conn(int fd);
  enum Dir { kRead = 0, kWrite = 1 };
  base::Status enter();
  void leave();
  // Waits until the socket is ready for events, the deadline of dir passes,
  // the deadline changes or the connection closes.
  base::Status waitReady(Dir dir, short events, Deadline extra = std::nullopt);
  base::Status handshake(bool server, const TLSConfig& cfg, std::string_view readAhead, Deadline d);
  void wake(Dir dir);
  base::Result<size_t> sslRead(char* p, size_t n);
  base::Status sslWrite(std::string_view s);

  int fd_;
  int wakeFd_[2];  // eventfds: one wakes the reader, one the writer
  mutable std::mutex mu_;
  std::condition_variable left_;
  int ops_ = 0;
  int waiting_ = 0;
  bool closed_ = false;
  std::atomic<const base::Clock*> clock_{&base::SystemClock()};
  Deadline deadline_[2];
  // OpenSSL is never entered by two threads at once for one connection.
  std::mutex sslMu_;
  SSL* ssl_ = nullptr;
  std::atomic<bool> tls_{false};
  std::string protocol_;  // set before tls_
  std::atomic<bool> writerWantsRead_{false};
  std::unique_ptr<Prefix> prefix_;
};

// Dials host:port over TCP; ends with ctx (its deadline bounds the connect).
// The connection's clock is ctx's deadline clock.
base::Result<std::unique_ptr<Conn>> Dial(const base::Context& ctx, std::string_view host, uint16_t port);
// Dials and runs the TLS client handshake (implicit TLS), bounded by ctx's
// deadline. An empty ServerName is taken from host.
base::Result<std::unique_ptr<Conn>> DialTLS(const base::Context& ctx, std::string_view host, uint16_t port,
                                            TLSConfig cfg);

// A TCP listener. Accept blocks until a peer connects or Close is called from
// another thread (then ErrClosed).
class Listener {
 public:
  // Listens on host (numeric address) and port; port 0 lets the system choose.
  static base::Result<std::unique_ptr<Listener>> Listen(std::string_view host = "127.0.0.1", uint16_t port = 0);
  ~Listener();
  base::Result<std::unique_ptr<Conn>> Accept();
  void Close();
  uint16_t Port() const { return port_; }
  // Calls inside Accept right now (tests wait on it).
  int Waiting() const;

 private:
  Listener(int fd, uint16_t port);
  int fd_;
  int wakeFd_;
  uint16_t port_;
  mutable std::mutex mu_;
  std::condition_variable left_;
  int ops_ = 0;
  bool closed_ = false;
};

}  // namespace ostrel::net
