// The server end of a socket pair, driven line by line by a test, and a
// client connected to it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "imap/client.h"

namespace ostrel::imap::scripted {

struct Script {
  std::unique_ptr<net::Conn> conn;
  std::unique_ptr<base::BufferedReader> br;

  explicit Script(std::unique_ptr<net::Conn> c) : conn(std::move(c)), br(std::make_unique<base::BufferedReader>(conn.get())) {}

  // The next line the client wrote, without its CRLF.
  std::string Line() {
    conn->SetReadDeadline(base::SystemClock().Now() + std::chrono::seconds(5));
    std::string line;
    for (;;) {
      auto b = br->ReadByte();
      if (!b) {
        ADD_FAILURE() << "reading the client's line: " << b.error().Text() << " (so far " << line << ")";
        return line;
      }
      if (*b == '\n') break;
      line += static_cast<char>(*b);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  // The next n bytes the client wrote (fewer when it stops).
  std::string Bytes(size_t n) {
    conn->SetReadDeadline(base::SystemClock().Now() + std::chrono::seconds(5));
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      auto r = br->Read(out.data() + got, n - got);
      if (!r) {
        ADD_FAILURE() << "reading bytes: " << r.error().Text();
        break;
      }
      got += *r;
    }
    out.resize(got);
    return out;
  }
  // True when the client wrote nothing within the time.
  bool Silent(std::chrono::milliseconds d) {
    if (!br->Buffered().empty()) return false;
    conn->SetReadDeadline(base::SystemClock().Now() + d);
    auto b = br->Peek();
    return !b && base::Is(b.error(), net::ErrTimeout);
  }
  void Send(std::string_view s) { ASSERT_TRUE(conn->Write(s)); }
};

struct Pair {
  std::unique_ptr<Client> client;
  std::unique_ptr<Script> server;
};

// A client whose server has sent greeting (nothing when it is empty). With a
// clock, the client's connection keeps its deadlines on it, and *conn (when
// given) is that connection, owned by the client.
inline Pair startScripted(std::string_view greeting, Options opts = {}, const base::Clock* clock = nullptr,
                          net::Conn** conn = nullptr) {
  auto p = net::Conn::Pair();
  EXPECT_TRUE(p);
  Pair out;
  out.server = std::make_unique<Script>(std::move(p->second));
  if (!greeting.empty()) out.server->Send(greeting);
  if (clock) p->first->SetClock(*clock);
  if (conn) *conn = p->first.get();
  out.client = Client::New(std::move(p->first), std::move(opts));
  return out;
}

// A client past a greeting that announced caps.
inline Pair start(std::string_view caps = "IMAP4rev1", Options opts = {}) {
  Pair out = startScripted("* OK [CAPABILITY " + std::string(caps) + "] ready\r\n", std::move(opts));
  EXPECT_TRUE(out.client->WaitGreeting());
  return out;
}

inline std::string text(const base::Status& st) { return st ? "ok" : st.error().Text(); }

// The tags a test's commands get, counted from T1.
struct Tags {
  Script* s;
  int next = 1;
  std::string Next() { return "T" + std::to_string(next++); }
  // The command wrote "Tn line": answers it OK and waits for its result.
  void Expect(const std::shared_ptr<CommandBase>& cmd, const std::string& line) {
    std::string tag = Next();
    EXPECT_EQ(s->Line(), tag + " " + line);
    s->Send(tag + " OK done\r\n");
    cmd->Done().Wait();
  }
};

}  // namespace ostrel::imap::scripted
