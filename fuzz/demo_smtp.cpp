// SMTP client bytes as the demo's SMTP server reads them: one whole
// connection (command loop, AUTH, MAIL, RCPT, DATA with its size cap) over a
// socket pair whose client side ends after the input, so every read ends.
// An odd first byte greets and signs in first.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "demo/smtp.h"

using namespace ostrel;

namespace {

class session : public demo::smtp::Session {
 public:
  std::vector<std::string> AuthMechanisms() override { return {"PLAIN"}; }
  base::Result<std::unique_ptr<imapserver::SASLServer>> Auth(const std::string&) override {
    return imapserver::NewPlainServer([](const std::string&, const std::string& u, const std::string& p) {
      if (u == "ann" && p == "pw") return base::Status();
      return base::Status(base::Fail(base::Error("invalid credentials")));
    });
  }
  base::Status Mail(const std::string&, const demo::smtp::MailOptions&) override { return {}; }
  base::Status Rcpt(const std::string&, const demo::smtp::RcptOptions&) override { return {}; }
  base::Status Data(net::Reader& r) override {
    char buf[64];
    size_t total = 0;
    for (;;) {
      auto n = r.Read(buf, sizeof buf);
      if (!n) return base::Is(n.error(), net::ErrEOF) ? base::Status() : base::Fail(n.error());
      total += *n;
      // The reader must keep to the cap it was given.
      if (total > 256) __builtin_trap();
    }
  }
  void Reset() override {}
  base::Status Logout() override { return {}; }
};

class backend : public demo::smtp::Backend {
 public:
  base::Result<std::unique_ptr<demo::smtp::Session>> NewSession(net::Conn&) override {
    return std::unique_ptr<demo::smtp::Session>(std::make_unique<session>());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  base::Logger quiet;
  quiet.SetOutput([](std::string_view) {});
  backend b;
  demo::smtp::Options o;
  o.AllowInsecureAuth = true;
  o.MaxMessageBytes = 256;
  o.MaxLineLength = 200;
  o.ErrorLog = &quiet;
  demo::smtp::Server srv(&b, o);
  std::string input;
  if (data[0] & 1) input = "EHLO fuzz\r\nAUTH PLAIN AGFubgBwdw==\r\n";
  input.append(reinterpret_cast<const char*>(data + 1), size - 1);
  int client = fds[1];
  std::thread peer([client, input] {
    std::thread drain([client] {
      char buf[4096];
      while (::read(client, buf, sizeof buf) > 0) {
      }
    });
    size_t off = 0;
    while (off < input.size()) {
      ssize_t n = ::write(client, input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::shutdown(client, SHUT_WR);
    drain.join();
  });
  {
    auto conn = net::Conn::FromFD(fds[0]);
    srv.ServeConn(*conn);
    (void)conn->Close();
  }
  peer.join();
  ::close(client);
  return 0;
}
