/*
 * Checks Conn, Listener and the TLS layer over local sockets. Most tests start a blocking call on
 * a second thread, wait until the connection reports it as waiting, and then move a deadline,
 * advance a clock or close the connection to see the call end with the right error. The TLS tests
 * run a small server thread with a test certificate and compare what both ends report. Futures
 * bring results back to the test thread, and the order in which connections are closed matters,
 * because several servers wait for the client to go before they return.
 */
#include "net/conn.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "net/testcert.h"

namespace ostrel::net {
namespace {

using namespace std::chrono_literals;

// Returns once a read or write of c is blocked on the socket.
void awaitBlocked(const Conn& c, int n = 1) {
  while (c.Waiting() < n) std::this_thread::yield();
}

// Collects n bytes over as many reads as it takes, since one Read may return fewer. After an error
// it records a failure and returns what it has, so the caller's comparison fails as well.
std::string readExactly(Conn& c, size_t n) {
  std::string out;
  char buf[4096];
  while (out.size() < n) {
    // Asks for no more than is still missing, so bytes beyond n stay in the connection for a later
    // read.
    auto r = c.Read(buf, std::min(sizeof buf, n - out.size()));
    if (!r) {
      ADD_FAILURE() << r.error().Text();
      break;
    }
    out.append(buf, *r);
  }
  return out;
}

TEST(Conn, TimedOutReadLeavesConnectionUsable) {
  auto pair = Conn::Pair();
  ASSERT_TRUE(pair);
  auto& [a, b] = *pair;
  a->SetReadDeadline(base::SystemClock().Now() + 50ms);
  char buf[16];
  auto r = a->Read(buf, sizeof buf);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrTimeout)) << r.error().Text();
  // A deadline in the past fails at once even with data waiting.
  ASSERT_TRUE(b->Write("hi"));
  // The deadline set above is still in force and has passed. The read must fail without consuming
  // the two waiting bytes, which the last line then reads.
  r = a->Read(buf, sizeof buf);
  EXPECT_FALSE(r);
  a->SetReadDeadline(std::nullopt);
  EXPECT_EQ(readExactly(*a, 2), "hi");
}

TEST(Conn, DeadlineMovedWhileBlockedTakesEffect) {
  auto pair = Conn::Pair();
  ASSERT_TRUE(pair);
  auto& [a, b] = *pair;
  auto fut = std::async(std::launch::async, [&] {
    char buf[4];
    return a->Read(buf, sizeof buf);
  });
  // The read has to be blocked without a deadline first; otherwise the test would merely show that
  // a new read respects one.
  awaitBlocked(*a);
  auto start = base::SystemClock().Now();
  a->SetReadDeadline(base::SystemClock().Now() + 50ms);
  // Bounds the wait, so a read that is not woken shows up as a failed assertion here.
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  auto r = fut.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrTimeout));
  // Well above the 50 ms deadline to allow for a slow machine, yet short enough to show that the
  // read ended soon after it.
  EXPECT_LT(base::SystemClock().Now() - start, 2s);
}

TEST(Conn, DeadlinesOnAFakeClockPassOnlyWhenTheClockMoves) {
  // Declared before the pair so that it is destroyed after the connections that refer to it.
  base::FakeClock clock;
  auto pair = Conn::Pair();
  ASSERT_TRUE(pair);
  auto& [a, b] = *pair;
  a->SetClock(clock);
  EXPECT_EQ(&a->DeadlineClock(), &clock);
  a->SetReadDeadline(clock.Now() + 30s);
  auto fut = std::async(std::launch::async, [&] {
    char buf[4];
    return a->Read(buf, sizeof buf);
  });
  awaitBlocked(*a);
  // Short of the deadline the read goes on and still takes data.
  clock.Advance(29s);
  // At 29 s of 30 the deadline has not passed, so the blocked read is still there to take this
  // byte.
  ASSERT_TRUE(b->Write("x"));
  auto first = fut.get();
  ASSERT_TRUE(first) << first.error().Text();
  fut = std::async(std::launch::async, [&] {
    char buf[4];
    return a->Read(buf, sizeof buf);
  });
  awaitBlocked(*a);
  // The clock now stands exactly at the 30 s deadline, which counts as passed.
  clock.Advance(1s);
  auto r = fut.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrTimeout)) << r.error().Text();
  // Writes time out on the same clock, against a peer that does not read.
  a->SetWriteDeadline(clock.Now() + 1min);
  // 64 MiB is far more than the socket buffers hold, so with nobody reading at b the write must
  // block.
  auto w = std::async(std::launch::async, [&] { return a->Write(std::string(64 << 20, 'x')); });
  awaitBlocked(*a);
  clock.Advance(1min);
  auto st = w.get();
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::Is(st.error(), ErrTimeout)) << st.error().Text();
}

TEST(Conn, CloseFromAnotherThreadWakesReaderAndWriter) {
  auto pair = Conn::Pair();
  ASSERT_TRUE(pair);
  auto& [a, b] = *pair;
  auto reader = std::async(std::launch::async, [&] {
    char buf[4];
    return a->Read(buf, sizeof buf);
  });
  // Fill the socket buffer so that the writer blocks.
  auto writer = std::async(std::launch::async, [&] { return a->Write(std::string(64 << 20, 'x')); });
  // Waits for two blocked calls, the reader and the writer, so that Close has to wake both.
  awaitBlocked(*a, 2);
  ASSERT_TRUE(a->Close());
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(writer.wait_for(5s), std::future_status::ready);
  auto r = reader.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrClosed)) << r.error().Text();
  auto w = writer.get();
  ASSERT_FALSE(w);
  EXPECT_TRUE(base::Is(w.error(), ErrClosed)) << w.error().Text();
  // Closing twice is reported as ErrClosed and does no other harm to the caller.
  auto again = a->Close();
  ASSERT_FALSE(again);
  EXPECT_TRUE(base::Is(again.error(), ErrClosed));
}

TEST(Conn, WriteDeadlineAgainstAPeerThatDoesNotRead) {
  auto pair = Conn::Pair();
  ASSERT_TRUE(pair);
  auto& [a, b] = *pair;
  // Written before any deadline, so the peer has bytes to read however
  // late the big write starts.
  ASSERT_TRUE(a->Write("hello"));
  a->SetWriteDeadline(base::SystemClock().Now() + 100ms);
  // Part of these bytes fits into the socket buffers before the write stalls, so b may hold some
  // of them behind the greeting.
  auto st = a->Write(std::string(64 << 20, 'x'));
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::Is(st.error(), ErrTimeout)) << st.error().Text();
  // The deadline moved away and the connection still carries data.
  a->SetWriteDeadline(std::nullopt);
  // Reads the five greeting bytes and leaves the partial big write unread.
  EXPECT_EQ(readExactly(*b, 5), "hello");
}

TEST(Conn, PeerCloseReadsAsEOF) {
  auto pair = Conn::Pair();
  ASSERT_TRUE(pair);
  auto& [a, b] = *pair;
  ASSERT_TRUE(b->Close());
  char buf[4];
  auto r = a->Read(buf, sizeof buf);
  // The end of the stream is an error value of its own, not a successful read of zero bytes.
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ErrEOF));
}

TEST(Listener, DialAcceptAndCloseWakesAccept) {
  auto l = Listener::Listen();
  ASSERT_TRUE(l) << l.error().Text();
  // Listen was given no port, so the number must be that of the port actually bound.
  ASSERT_NE((*l)->Port(), 0);
  auto accepted = std::async(std::launch::async, [&] { return (*l)->Accept(); });
  auto c = Dial(base::Context::Background(), "127.0.0.1", (*l)->Port());
  ASSERT_TRUE(c) << c.error().Text();
  auto s = accepted.get();
  ASSERT_TRUE(s);
  ASSERT_TRUE((*c)->Write("ping"));
  EXPECT_EQ(readExactly(**s, 4), "ping");
  // Both ends must describe the same connection: what the server sees as remote is the client's
  // local address.
  EXPECT_EQ((*s)->RemoteAddr(), (*c)->LocalAddr());

  // No client dials this time, so the call stays blocked until the listener is closed.
  auto blocked = std::async(std::launch::async, [&] { return (*l)->Accept(); });
  while ((*l)->Waiting() == 0) std::this_thread::yield();
  (*l)->Close();
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  auto r = blocked.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrClosed));
}

TEST(Listener, DialRefusedAndCancelled) {
  uint16_t port;
  {
    auto l = Listener::Listen();
    ASSERT_TRUE(l);
    // Kept beyond the block, at whose end the listener is destroyed, so the dial below goes to a
    // port where nobody listens.
    port = (*l)->Port();
  }
  auto c = Dial(base::Context::Background(), "127.0.0.1", port);
  EXPECT_FALSE(c);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The context is cancelled before Dial is called, so the call has to fail from the start.
  cancel();
  c = Dial(ctx, "127.0.0.1", port);
  EXPECT_FALSE(c);
}

// A loopback TLS server that echoes one message back, optionally after
// reading a plain line first (STARTTLS) and handing what came after it to TLS.
struct TLSEcho {
  testing::TestCerts certs = testing::MakeTestCerts();
  std::unique_ptr<Listener> l;
  // Holds "ok" or the text of the first error. It must stay the last member: members are destroyed
  // in reverse order, and the destructor of a future from std::async waits for its thread, which
  // still uses the listener and the certificates.
  std::future<std::string> done;

  // The thread serves one connection. It returns after the client has gone or after an error, so a
  // test must close its connection before it asks for the result.
  explicit TLSEcho(bool startTLS) {
    l = std::move(*Listener::Listen());
    done = std::async(std::launch::async, [this, startTLS]() -> std::string {
      auto c = l->Accept();
      if (!c) return c.error().Text();
      std::string ahead;
      if (startTLS) {
        std::string got;
        char buf[4096];
        // Read until the line and some of the handshake that follows it have
        // arrived, so that TLS has to take bytes read ahead.
        while (got.find("\r\n") == std::string::npos || got.size() <= got.find("\r\n") + 2) {
          auto r = (*c)->Read(buf, sizeof buf);
          if (!r) return r.error().Text();
          // The line "STARTTLS" with its line end is 10 bytes, its end found at 8, so the loop
          // goes on until at least an eleventh byte has arrived.
          got.append(buf, *r);
        }
        if (got.substr(0, got.find("\r\n")) != "STARTTLS") return "bad line";
        // These bytes have already left the socket, so the handshake can get them solely through
        // the argument passed below.
        ahead = got.substr(got.find("\r\n") + 2);
        if (ahead.empty()) return "nothing read ahead";
      }
      TLSConfig cfg;
      cfg.CertPEM = certs.CertPEM;
      cfg.KeyPEM = certs.KeyPEM;
      if (auto st = (*c)->StartTLSServer(cfg, ahead, base::SystemClock().Now() + 10s); !st) return st.error().Text();
      char buf[4096];
      auto r = (*c)->Read(buf, sizeof buf);
      if (!r) return r.error().Text();
      if (auto st = (*c)->Write(std::string_view(buf, *r)); !st) return st.error().Text();
      // Wait for the client to go away.
      (void)(*c)->Read(buf, sizeof buf);
      return "ok";
    });
  }
};

TEST(TLS, ApplicationProtocolsAreAgreedOrRefused) {
  auto certs = testing::MakeTestCerts();
  // A refusal needs both lists to be non-empty and to share no name; when either list is empty the
  // handshake succeeds with no protocol agreed.
  struct Case {
    std::vector<std::string> offer, accept;
    std::string agreed;   // on both ends
    std::string refusal;  // in the client's error and the server's, when refused
  };
  const Case cases[] = {
      {{"imap"}, {"imap"}, "imap", ""},
      {{"h2", "imap"}, {"imap", "h2"}, "h2", ""},  // the client's order wins
      {{}, {"imap"}, "", ""},                      // a client offering none is served
      {{"imap"}, {}, "", ""},                      // a server without a list ignores the offer
      {{"imap"}, {"h2", "smtp"}, "", "application protocols"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::PrintToString(tc.offer) + " to " + ::testing::PrintToString(tc.accept));
    auto l = Listener::Listen();
    ASSERT_TRUE(l);
    // Returns the protocol the server sees or its handshake error, so each case can be checked
    // from both ends.
    auto server = std::async(std::launch::async, [&]() -> base::Result<std::string> {
      auto c = (*l)->Accept();
      if (!c) return base::Fail(c.error());
      TLSConfig cfg;
      cfg.CertPEM = certs.CertPEM;
      cfg.KeyPEM = certs.KeyPEM;
      cfg.ALPN = tc.accept;
      if (auto st = (*c)->StartTLSServer(cfg, "", base::SystemClock().Now() + 10s); !st) return base::Fail(st.error());
      std::string got = (*c)->Protocol();
      char buf[8];
      (void)(*c)->Read(buf, sizeof buf);  // until the client goes
      return got;
    });
    TLSConfig cfg;
    cfg.ServerName = "localhost";
    cfg.RootCAsPEM = certs.CAPEM;
    cfg.ALPN = tc.offer;
    auto c = DialTLS(base::Context::Background(), "127.0.0.1", (*l)->Port(), cfg);
    if (tc.refusal.empty()) {
      ASSERT_TRUE(c) << c.error().Text();
      EXPECT_EQ((*c)->Protocol(), tc.agreed);
      // Destroys the client connection, which ends the server's last read; without this, get() on
      // the next line would wait for a server that waits for the client.
      c->reset();
      auto got = server.get();
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, tc.agreed);
    } else {
      ASSERT_FALSE(c);
      // Each end names its own list in the error: the client what it offered, the server what it
      // accepts.
      EXPECT_NE(c.error().Text().find("server accepts none of the " + tc.refusal + " imap"), std::string::npos)
          << c.error().Text();
      auto got = server.get();
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().Text().find("client offers none of the " + tc.refusal + " h2, smtp"), std::string::npos)
          << got.error().Text();
    }
  }
  // A name that cannot be sent is refused before anything is.
  auto pair = Conn::Pair();
  ASSERT_TRUE(pair);
  TLSConfig bad;
  bad.ServerName = "localhost";
  bad.ALPN = {""};
  auto st = pair->first->StartTLSClient(bad, "", std::nullopt);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("bad application protocol name"), std::string::npos) << st.error().Text();
}

TEST(TLS, ImplicitTLSVerifiesAgainstGivenCA) {
  TLSEcho srv(false);
  TLSConfig cfg;
  cfg.ServerName = "localhost";
  cfg.RootCAsPEM = srv.certs.CAPEM;
  auto c = DialTLS(base::Context::Background(), "127.0.0.1", srv.l->Port(), cfg);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_TRUE((*c)->IsTLS());
  ASSERT_TRUE((*c)->Write("hello"));
  EXPECT_EQ(readExactly(**c, 5), "hello");
  // Must come before the result is read, because the server sends "ok" back to the test after the
  // client has closed.
  ASSERT_TRUE((*c)->Close());
  EXPECT_EQ(srv.done.get(), "ok");
}

TEST(TLS, WrongNameAndUnknownCAFail) {
  struct Case {
    const char* name;
    bool withCA;
  };
  // The first case has the right CA and a name the certificate does not carry, the second a right
  // name and no CA given. Both end in the same verification error.
  for (Case tc : {Case{"mail.example.org", true}, Case{"localhost", false}}) {
    TLSEcho srv(false);
    TLSConfig cfg;
    cfg.ServerName = tc.name;
    if (tc.withCA) cfg.RootCAsPEM = srv.certs.CAPEM;
    auto c = DialTLS(base::Context::Background(), "127.0.0.1", srv.l->Port(), cfg);
    ASSERT_FALSE(c) << tc.name;
    EXPECT_NE(c.error().Text().find("certificate verify failed"), std::string::npos) << c.error().Text();
    // Destroying srv waits for its thread, so the listener is closed to release that thread should
    // it still be in Accept.
    srv.l->Close();
  }
}

TEST(TLS, StartTLSHandsReadAheadBytesToTLS) {
  TLSEcho srv(true);
  auto c = Dial(base::Context::Background(), "127.0.0.1", srv.l->Port());
  ASSERT_TRUE(c);
  // The client does not wait for a reply but starts its handshake right after the line. The server
  // counts on this, as it reads until some handshake bytes follow the line.
  ASSERT_TRUE((*c)->Write("STARTTLS\r\n"));
  TLSConfig cfg;
  cfg.ServerName = "127.0.0.1";  // verified against the IP address name
  cfg.RootCAsPEM = srv.certs.CAPEM;
  auto st = (*c)->StartTLSClient(cfg, "", base::SystemClock().Now() + 10s);
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_TRUE((*c)->Write("over tls"));
  EXPECT_EQ(readExactly(**c, 8), "over tls");
  (*c)->Close();
  EXPECT_EQ(srv.done.get(), "ok");
}

TEST(TLS, HandshakeDeadlineAgainstSilentPeer) {
  auto l = Listener::Listen();
  ASSERT_TRUE(l);
  // The accepted connection stays in this future, open and unread, so the client meets silence and
  // not a closed connection.
  auto accepted = std::async(std::launch::async, [&] { return (*l)->Accept(); });
  auto c = Dial(base::Context::Background(), "127.0.0.1", (*l)->Port());
  ASSERT_TRUE(c);
  TLSConfig cfg;
  cfg.ServerName = "localhost";
  // The handshake has its own deadline argument; no read or write deadline is set on the
  // connection.
  auto st = (*c)->StartTLSClient(cfg, "", base::SystemClock().Now() + 100ms);
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::Is(st.error(), ErrTimeout)) << st.error().Text();
}

TEST(TLS, ReaderAndWriterRunTogetherAndCloseWakesReader) {
  auto certs = testing::MakeTestCerts();
  auto l = Listener::Listen();
  ASSERT_TRUE(l);
  // 8 MiB, meant to exceed what the sockets can buffer, so that reading and writing must overlap.
  constexpr size_t kSize = 8 << 20;
  auto server = std::async(std::launch::async, [&]() -> std::string {
    auto c = (*l)->Accept();
    if (!c) return c.error().Text();
    // Filled by position, so it depends on the order of the fields in TLSConfig: certificate and
    // key come third and fourth.
    TLSConfig cfg{"", "", certs.CertPEM, certs.KeyPEM};
    if (auto st = (*c)->StartTLSServer(cfg, "", base::SystemClock().Now() + 10s); !st) return st.error().Text();
    // Echo everything back while the client is still writing.
    char buf[16384];
    size_t total = 0;
    // Stops after exactly kSize bytes, so nothing is left to echo when the client starts its last
    // read.
    while (total < kSize) {
      auto r = (*c)->Read(buf, sizeof buf);
      if (!r) return r.error().Text();
      if (auto st = (*c)->Write(std::string_view(buf, *r)); !st) return st.error().Text();
      total += *r;
    }
    char one;
    (void)(*c)->Read(&one, 1);
    return "ok";
  });
  auto c = Dial(base::Context::Background(), "127.0.0.1", (*l)->Port());
  ASSERT_TRUE(c);
  TLSConfig cfg;
  cfg.ServerName = "localhost";
  cfg.RootCAsPEM = certs.CAPEM;
  ASSERT_TRUE((*c)->StartTLSClient(cfg, "", base::SystemClock().Now() + 10s));
  std::string data(kSize, '\0');
  // The alphabet repeats every 26 bytes. A 16384-byte chunk is 630 rounds and 4 letters more, so
  // two neighbouring chunks differ and a swap would show.
  for (size_t i = 0; i < kSize; ++i) data[i] = static_cast<char>('a' + i % 26);
  // Writing needs its own thread. The server echoes before it reads on, so if the client wrote
  // everything first, the buffers in both directions could fill and both ends would wait.
  auto writer = std::async(std::launch::async, [&] { return (*c)->Write(data); });
  std::string echoed = readExactly(**c, kSize);
  ASSERT_TRUE(writer.get());
  // A plain boolean check keeps a failure from printing two 8 MiB strings.
  EXPECT_TRUE(echoed == data);

  // The echo has been read in full and the server sends no more, so this read blocks until Close
  // wakes it.
  auto blocked = std::async(std::launch::async, [&] {
    char buf[4];
    return (*c)->Read(buf, sizeof buf);
  });
  awaitBlocked(**c);
  ASSERT_TRUE((*c)->Close());
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  auto r = blocked.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrClosed)) << r.error().Text();
  // The client's Close also ended the server's one-byte read, so its thread can finish.
  EXPECT_EQ(server.get(), "ok");
}

}  // namespace
}  // namespace ostrel::net
