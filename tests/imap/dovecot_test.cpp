// The client against a real Dovecot, started on loopback with a private
// configuration in a temporary folder. A Dovecot that cannot start fails the
// tests; they never skip.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "imap/client.h"
#include "net/testcert.h"

extern char** environ;

namespace ostrel::imap {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Dovecot {
 public:
  // Starts Dovecot; extraConf is appended to the configuration.
  static std::unique_ptr<Dovecot> Start(const std::string& extraConf, std::string* err) {
    std::unique_ptr<Dovecot> d(new Dovecot());
    if (auto e = d->start(extraConf); !e.empty()) {
      *err = e;
      return nullptr;
    }
    return d;
  }
  ~Dovecot() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  uint16_t Port() const { return port_; }
  uint16_t TLSPort() const { return tlsPort_; }
  const std::string& CA() const { return certs_.CAPEM; }

  std::unique_ptr<net::Conn> Dial(uint16_t port) {
    auto c = net::Dial(base::Context::Background(), "127.0.0.1", port);
    EXPECT_TRUE(c) << c.error().Text();
    return c ? std::move(*c) : nullptr;
  }

 private:
  Dovecot() = default;

  static uint16_t freePort() {
    auto l = net::Listener::Listen("127.0.0.1", 0);
    return l ? (*l)->Port() : 0;
  }

  std::string log() const {
    std::ifstream in(dir_ + "/dovecot.log");
    std::stringstream ss;
    ss << in.rdbuf();
    std::ifstream out(dir_ + "/stdout.log");
    ss << out.rdbuf();
    return ss.str();
  }

  std::string start(const std::string& extraConf) {
    char tmpl[] = "/tmp/ostrel-dovecot-XXXXXX";
    if (!mkdtemp(tmpl)) return "mkdtemp failed";
    dir_ = tmpl;
    for (const char* sub : {"run", "state", "home"}) fs::create_directories(dir_ + "/" + sub);
    certs_ = testing::MakeTestCerts();
    std::ofstream(dir_ + "/cert.pem") << certs_.CertPEM;
    std::ofstream(dir_ + "/key.pem") << certs_.KeyPEM;
    std::ofstream(dir_ + "/passwd") << "ana:{PLAIN}secret::::::\n"
                                    << "bob:{PLAIN}p\"w d::::::\n";
    port_ = freePort();
    tlsPort_ = freePort();
    std::ofstream conf(dir_ + "/dovecot.conf");
    conf << "protocols = imap\n"
         << "listen = 127.0.0.1\n"
         << "base_dir = " << dir_ << "/run\n"
         << "state_dir = " << dir_ << "/state\n"
         << "log_path = " << dir_ << "/dovecot.log\n"
         << "default_internal_user = nobody\n"
         << "default_internal_group = nogroup\n"
         << "default_login_user = nobody\n"
         << "disable_plaintext_auth = no\n"
         << "auth_mechanisms = plain login\n"
         << "mail_location = maildir:~/Maildir\n"
         << "first_valid_uid = 1\n"
         << "ssl = yes\n"
         << "ssl_cert = <" << dir_ << "/cert.pem\n"
         << "ssl_key = <" << dir_ << "/key.pem\n"
         << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << dir_ << "/passwd\n}\n"
         << "userdb {\n  driver = static\n  args = uid=65534 gid=65534 home=" << dir_ << "/home/%u\n}\n"
         << "service imap-login {\n  chroot =\n"
         << "  inet_listener imap {\n    port = " << port_ << "\n  }\n"
         << "  inet_listener imaps {\n    port = " << tlsPort_ << "\n    ssl = yes\n  }\n}\n"
         << "service anvil {\n  chroot =\n}\n"
         << extraConf;
    conf.close();
    // Dovecot's mail processes run as nobody.
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      if (chown(e.path().c_str(), 65534, 65534) != 0) return "chown " + e.path().string() + " failed";
    }
    if (chown(dir_.c_str(), 65534, 65534) != 0) return "chown failed";
    chmod(dir_.c_str(), 0755);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::string out = dir_ + "/stdout.log";
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::string confPath = dir_ + "/dovecot.conf";
    const char* bin = "/usr/sbin/dovecot";
    char* argv[] = {const_cast<char*>("dovecot"), const_cast<char*>("-F"), const_cast<char*>("-c"),
                    const_cast<char*>(confPath.c_str()), nullptr};
    int rc = posix_spawn(&pid_, bin, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      pid_ = -1;
      return std::string("cannot run ") + bin + " (is dovecot-imapd installed?): " + std::strerror(rc);
    }
    // Ready once a connection gets the greeting of a started auth process.
    auto until = net::Clock::now() + 20s;
    while (net::Clock::now() < until) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "dovecot exited at start:\n" + log();
      }
      auto c = net::Dial(base::Context::Background(), "127.0.0.1", port_);
      if (c) {
        (*c)->SetReadDeadline(net::Clock::now() + 2s);
        std::string got;
        char buf[512];
        while (got.find("\n") == std::string::npos) {
          auto r = (*c)->Read(buf, sizeof buf);
          if (!r) break;
          got.append(buf, *r);
        }
        if (got.find("ready") != std::string::npos) return "";
      }
      std::this_thread::sleep_for(100ms);
    }
    return "dovecot did not become ready:\n" + log();
  }

  std::string dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0, tlsPort_ = 0;
  testing::TestCerts certs_;
};

class DovecotTest : public ::testing::Test {
 protected:
  void startDovecot(const std::string& extra = "") {
    std::string err;
    dovecot_ = Dovecot::Start(extra, &err);
    ASSERT_TRUE(dovecot_) << "Dovecot could not start: " << err;
  }
  void SetUp() override { startDovecot(); }

  std::unique_ptr<Client> plainClient() {
    auto conn = dovecot_->Dial(dovecot_->Port());
    if (!conn) return nullptr;
    return Client::New(std::move(conn));
  }
  Options tlsOptions() {
    Options o;
    o.TLSConfig = net::TLSConfig{"localhost", dovecot_->CA(), "", ""};
    return o;
  }
  // Runs a NOOP and a LOGOUT on a logged-in client and closes it.
  static void useAndLeave(Client& c) {
    EXPECT_EQ(c.State(), ConnState::Authenticated);
    auto noop = c.Noop();
    EXPECT_TRUE(noop->Wait());
    auto out = c.Logout();
    auto st = out->Wait();
    EXPECT_TRUE(st) << st.error().Text();
    EXPECT_EQ(c.State(), ConnState::Logout);
    EXPECT_TRUE(c.Closed().WaitFor(10s));
    EXPECT_TRUE(c.Close());
  }

  std::unique_ptr<Dovecot> dovecot_;
};

TEST_F(DovecotTest, LoginAndCapabilitiesAfterLogin) {
  auto c = plainClient();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->WaitGreeting());
  auto before = c->Caps();
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->Has("IMAP4rev1"));
  EXPECT_TRUE(before->Has("AUTH=PLAIN"));
  auto login = c->Login("ana", "secret");
  auto st = login->Wait();
  ASSERT_TRUE(st) << st.error().Text();
  auto after = c->Caps();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->Has("IDLE"));
  EXPECT_FALSE(after->Has("AUTH=PLAIN"));
  useAndLeave(*c);
}

TEST_F(DovecotTest, QuotedPasswordAndRefusedLogin) {
  auto c = plainClient();
  ASSERT_TRUE(c);
  auto bad = c->Login("ana", "wrong")->Wait();
  ASSERT_FALSE(bad);
  const Error* e = base::As<Error>(bad.error());
  ASSERT_TRUE(e) << bad.error().Text();
  EXPECT_EQ(e->Type, "NO");
  EXPECT_EQ(e->Code, "AUTHENTICATIONFAILED");
  EXPECT_EQ(c->State(), ConnState::NotAuthenticated);
  auto ok = c->Login("bob", "p\"w d")->Wait();
  ASSERT_TRUE(ok) << ok.error().Text();
  useAndLeave(*c);
}

TEST_F(DovecotTest, AuthenticatePlainWithSASLIR) {
  auto c = plainClient();
  ASSERT_TRUE(c);
  auto caps = c->Caps();
  ASSERT_TRUE(caps);
  ASSERT_TRUE(caps->Has("SASL-IR"));
  auto sasl = NewPlainClient("", "ana", "secret");
  auto st = c->Authenticate(*sasl);
  ASSERT_TRUE(st) << st.error().Text();
  useAndLeave(*c);
}

TEST_F(DovecotTest, AuthenticatePlainWithoutSASLIR) {
  // A second server whose capability list leaves SASL-IR out.
  dovecot_.reset();
  startDovecot("imap_capability = IMAP4rev1 LITERAL+ IDLE\n");
  auto c = plainClient();
  ASSERT_TRUE(c);
  auto caps = c->Caps();
  ASSERT_TRUE(caps);
  ASSERT_FALSE(caps->Has("SASL-IR"));
  auto sasl = NewPlainClient("", "ana", "secret");
  auto st = c->Authenticate(*sasl);
  ASSERT_TRUE(st) << st.error().Text();
  auto bad = NewPlainClient("", "ana", "nope");
  auto c2 = plainClient();
  ASSERT_TRUE(c2);
  auto refused = c2->Authenticate(*bad);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(base::As<Error>(refused.error())) << refused.error().Text();
  EXPECT_EQ(c2->State(), ConnState::NotAuthenticated);
  useAndLeave(*c);
}

TEST_F(DovecotTest, StartTLSThenLogin) {
  auto conn = dovecot_->Dial(dovecot_->Port());
  ASSERT_TRUE(conn);
  auto c = Client::NewStartTLS(std::move(conn), tlsOptions());
  ASSERT_TRUE(c) << c.error().Text();
  auto caps = (*c)->Caps();
  ASSERT_TRUE(caps);
  EXPECT_FALSE(caps->Has("STARTTLS"));  // listed only before the upgrade
  auto st = (*c)->Login("ana", "secret")->Wait();
  ASSERT_TRUE(st) << st.error().Text();
  useAndLeave(**c);
}

TEST_F(DovecotTest, StartTLSRefusesAnUnknownCA) {
  auto conn = dovecot_->Dial(dovecot_->Port());
  ASSERT_TRUE(conn);
  Options o;
  o.TLSConfig = net::TLSConfig{"localhost", "", "", ""};
  auto c = Client::NewStartTLS(std::move(conn), o);
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().Text().find("certificate verify failed"), std::string::npos) << c.error().Text();
}

TEST_F(DovecotTest, ImplicitTLSAuthenticateAndID) {
  auto conn = net::DialTLS(base::Context::Background(), "127.0.0.1", dovecot_->TLSPort(),
                           net::TLSConfig{"localhost", dovecot_->CA(), "", ""});
  ASSERT_TRUE(conn) << conn.error().Text();
  auto c = Client::New(std::move(*conn));
  IDData mine;
  mine.Name = "Ostrel";
  mine.Version = "0.1";
  auto id = c->ID(mine)->Wait();
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(id->Name, "Dovecot");
  auto sasl = NewPlainClient("", "ana", "secret");
  auto st = c->Authenticate(*sasl);
  ASSERT_TRUE(st) << st.error().Text();
  useAndLeave(*c);
}

}  // namespace
}  // namespace ostrel::imap
