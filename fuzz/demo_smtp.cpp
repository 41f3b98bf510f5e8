// SMTP client bytes as the demo's SMTP server reads them: one whole
// connection (command loop, AUTH, MAIL, RCPT, DATA with its size cap) over a
// socket pair whose client side ends after the input, so every read ends.
// An odd first byte greets and signs in first.
#include <cstddef>
#include <cstdint>
#include <string>

#include "demo/smtp.h"
#include "socket_peer.h"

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
  base::Status Data(base::Reader& r) override {
    char buf[64];
    size_t total = 0;
    for (;;) {
      auto n = r.Read(buf, sizeof buf);
      if (!n) return base::Is(n.error(), base::ErrEOF) ? base::Status() : base::Fail(n.error());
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
  ServeAgainstPeer(input, [&](int fd) {
    auto conn = net::Conn::FromFD(fd);
    srv.ServeConn(*conn);
    (void)conn->Close();
  });
  return 0;
}
