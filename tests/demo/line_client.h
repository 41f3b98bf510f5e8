// A line-level client for SMTP conversations in the tests.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/codecs.h"
#include "base/context.h"
#include "net/conn.h"

namespace ostrel::demo::testing {

class LineClient {
 public:
  explicit LineClient(uint16_t port) {
    auto c = net::Dial(base::Context::Background(), "127.0.0.1", port);
    if (!c) throw std::runtime_error("dial: " + c.error().Text());
    conn_ = std::move(*c);
    br_ = std::make_unique<base::BufferedReader>(conn_.get());
  }
  void Send(std::string_view s) {
    conn_->SetWriteDeadline(base::SystemClock().Now() + std::chrono::seconds(10));
    (void)conn_->Write(s);
  }
  // One line without CR LF; empty at the end of input or after 10 s.
  std::string ReadLine() {
    conn_->SetReadDeadline(base::SystemClock().Now() + std::chrono::seconds(10));
    std::string line;
    for (;;) {
      auto b = br_->ReadByte();
      if (!b) return line;
      if (*b == '\n') break;
      line.push_back(static_cast<char>(*b));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  // The lines of one reply ("250-…" up to "250 …"), the last one returned.
  std::string Reply(std::vector<std::string>* all = nullptr) {
    for (;;) {
      std::string line = ReadLine();
      if (all) all->push_back(line);
      if (line.size() < 4 || line[3] != '-') return line;
    }
  }
  // Sends a command line and returns the last line of its reply.
  std::string Cmd(std::string_view line, std::vector<std::string>* all = nullptr) {
    Send(std::string(line) + "\r\n");
    return Reply(all);
  }
  // True when the server has closed the connection.
  bool Closed() {
    conn_->SetReadDeadline(base::SystemClock().Now() + std::chrono::seconds(10));
    auto b = br_->ReadByte();
    return !b && base::Is(b.error(), base::ErrEOF);
  }

 private:
  std::unique_ptr<net::Conn> conn_;
  std::unique_ptr<base::BufferedReader> br_;
};

// An AUTH PLAIN response: authz, user and password, NUL-separated, in base64.
inline std::string plain(std::string_view authz, std::string_view user, std::string_view pass) {
  std::string s(authz);
  s += '\0';
  s += user;
  s += '\0';
  s += pass;
  return base::EncodeBase64(s);
}

}  // namespace ostrel::demo::testing
