// A demo IMAP server on the in-memory store, served on a loopback port, and
// a line-level client for the command tables.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "imapserver/memory/store.h"
#include "imapserver/server.h"
#include "net/conn.h"

namespace ostrel::imapserver::testing {

// The default set of TestServer. LITERAL+ lets a client send non-synchronising literals of any
// size, where LITERAL- stops at 4096 bytes.
inline imap::CapSet demoCaps() {
  return imap::CapSet{"IMAP4rev1", "IMAP4rev2", "SPECIAL-USE", "CREATE-SPECIAL-USE", "LITERAL+", "BINARY"};
}

// The constructor returns with the server already running, and the destructor stops it. Callbacks
// hold this, so the object must stay where it was built.
struct TestServer {
  memory::Server store;
  std::shared_ptr<memory::User> user = std::make_shared<memory::User>("ann", "secret");
  std::unique_ptr<Server> srv;
  std::unique_ptr<net::Listener> listener;
  std::thread serving;
  std::vector<std::string> logs;
  // Guards logs, which the server's threads append to; tests take it before they read.
  std::mutex logMu;
  base::Logger logger;

  // An empty caps leaves the server to its default set; insecure allows a login without TLS.
  explicit TestServer(std::optional<imap::CapSet> caps = demoCaps(), bool insecure = true,
                      std::optional<net::TLSConfig> tls = std::nullopt) {
    store.AddUser(user);
    for (const char* name : {"INBOX", "Archive", "Trash"}) (void)user->Create(name, {});
    logger.SetOutput([this](std::string_view line) {
      std::lock_guard lock(logMu);
      logs.emplace_back(line);
    });
    Options o;
    o.Caps = caps;
    o.InsecureAuth = insecure;
    o.TLSConfig = tls;
    o.Logger = &logger;
    o.NewSession = [this](Conn&) -> base::Result<NewSessionResult> {
      NewSessionResult r;
      // All sessions share the store, so a message delivered directly is there for each client,
      // which still has to log in.
      r.session = store.NewSession();
      return r;
    };
    srv = std::move(*Server::New(std::move(o)));
    // Port 0 lets the system choose a free port, so servers in one test do not collide; Port tells
    // which it was.
    listener = std::move(*net::Listener::Listen("127.0.0.1", 0));
    serving = std::thread([this] { (void)srv->Serve(*listener); });
  }
  ~TestServer() {
    (void)srv->Close();
    // Serve returns once the server is closed, so joining before Close would hang.
    serving.join();
    // Members go in reverse order, so without this the logger and logs would be destroyed before
    // the server that points to them.
    srv.reset();
  }
  uint16_t Port() const { return listener->Port(); }

  // Stores a message straight into a mailbox.
  void Deliver(const std::string& mailbox, const std::string& raw, std::vector<imap::Flag> flags = {},
               base::Time t = base::Time::DateOffset(2024, 3, 5, 10, 30, 0, 0, 3600)) {
    auto mb = user->mailbox(mailbox);
    // A failed ASSERT leaves just this function; the test itself runs on without the message.
    ASSERT_TRUE(mb.has_value());
    (*mb)->appendBytes(std::make_shared<const std::string>(raw), flags, t);
  }
};

class Client {
 public:
  explicit Client(uint16_t port) {
    auto c = net::Dial(base::Context::Background(), "127.0.0.1", port);
    // Throws because ASSERT macros return from the function and cannot be used in a constructor.
    if (!c) throw std::runtime_error("dial: " + c.error().Text());
    conn_ = std::move(*c);
    // May read ahead, so all reading goes through it; bytes it holds would be missed by a read on
    // the connection itself.
    br_ = std::make_unique<base::BufferedReader>(conn_.get());
    greeting = ReadLine();
  }
  std::string greeting;

  void Send(std::string_view s) {
    conn_->SetWriteDeadline(base::SystemClock().Now() + std::chrono::seconds(5));
    (void)conn_->Write(s);
  }
  // One response line without CR LF; literals are read and kept inline.
  // Empty on end of input or time-out.
  std::string ReadLine(std::chrono::seconds timeout = std::chrono::seconds(10)) {
    // One deadline covers the whole response with its literals, not each byte.
    conn_->SetReadDeadline(base::SystemClock().Now() + timeout);
    std::string line;
    for (;;) {
      auto b = br_->ReadByte();
      if (!b) return line;
      if (*b == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "{n}" at the end: a literal follows.
        if (!line.empty() && line.back() == '}') {
          auto open = line.rfind('{');
          if (open != std::string::npos) {
            // For a line ending in "BODY[TEXT] {13}" this gives 13, as the conversion stops at the
            // brace.
            size_t n = std::stoul(line.substr(open + 1));
            line += "\r\n";
            // Counts bytes and does not look at them, so line breaks inside a literal do not end
            // the response.
            for (size_t i = 0; i < n; ++i) {
              auto c = br_->ReadByte();
              if (!c) return line;
              line.push_back(static_cast<char>(*c));
            }
            // The same response goes on after the literal, with a closing parenthesis or even
            // another literal.
            continue;
          }
        }
        return line;
      }
      line.push_back(static_cast<char>(*b));
    }
  }
  // Sends "tag line" and reads up to and including the tagged answer.
  std::vector<std::string> Cmd(std::string_view line, std::string_view tag = "a") {
    Send(std::string(tag) + " " + std::string(line) + "\r\n");
    return Until(tag);
  }
  std::vector<std::string> Until(std::string_view tag) {
    std::vector<std::string> out;
    for (;;) {
      auto l = ReadLine();
      // The marker ends the loop when no answer comes, and shows up in the failed comparison.
      if (l.empty()) {
        out.push_back("<eof>");
        return out;
      }
      out.push_back(l);
      // The space matters: tag "a" must not match a line that starts with "ab".
      if (l.rfind(std::string(tag) + " ", 0) == 0) return out;
    }
  }
  // True when the server has closed the connection.
  bool Closed() {
    // A line still waiting makes this false, so a BYE has to be read first.
    auto l = ReadLine(std::chrono::seconds(5));
    return l.empty();
  }
  // Checks the tagged line, which Cmd puts last.
  void Login() { ASSERT_EQ(Cmd("LOGIN ann secret").back().substr(0, 5), "a OK "); }
  net::Conn& conn() { return *conn_; }

 private:
  std::unique_ptr<net::Conn> conn_;
  std::unique_ptr<base::BufferedReader> br_;
};

inline std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (auto& l : lines) s += l + "\n";
  return s;
}

}  // namespace ostrel::imapserver::testing
