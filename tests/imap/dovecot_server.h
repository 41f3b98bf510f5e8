// A private Dovecot on loopback for the client tests and the FETCH benchmark:
// configuration, mail and logs in a temporary folder, users "ana" (password
// "secret") and "bob" (password `p"w d`), plain IMAP on Port() with STARTTLS
// and implicit TLS on TLSPort(), with a certificate signed by the test CA CA().
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "base/context.h"
#include "net/conn.h"
#include "../net/testcert.h"

extern char** environ;

namespace ostrel::imap::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Dovecot {
 public:
  // Starts Dovecot; extraConf is appended to the configuration. A port
  // found free can be taken by a test running beside this one before
  // Dovecot binds it; such a start is tried again on other ports.
  static std::unique_ptr<Dovecot> Start(const std::string& extraConf, std::string* err) {
    for (int attempt = 1;; ++attempt) {
      std::unique_ptr<Dovecot> d(new Dovecot());
      std::string e = d->start(extraConf);
      if (e.empty()) return d;
      if (attempt < 5 && e.find("Address already in use") != std::string::npos) continue;
      *err = e;
      return nullptr;
    }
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
  // The folder of configuration, mail ("home/<user>") and logs.
  const std::string& Dir() const { return dir_; }

  // Dovecot's log and its standard output, for a failure's message.
  std::string log() const {
    std::ifstream in(dir_ + "/dovecot.log");
    std::stringstream ss;
    ss << in.rdbuf();
    std::ifstream out(dir_ + "/stdout.log");
    ss << out.rdbuf();
    return ss.str();
  }

  std::unique_ptr<net::Conn> Dial(uint16_t port) {
    auto c = net::Dial(base::Context::Background(), "127.0.0.1", port);
    return c ? std::move(*c) : nullptr;
  }

 private:
  Dovecot() = default;

  // Two ports free at the same moment, so they differ.
  static std::pair<uint16_t, uint16_t> freePorts() {
    auto a = net::Listener::Listen("127.0.0.1", 0);
    auto b = net::Listener::Listen("127.0.0.1", 0);
    if (!a || !b) return {0, 0};
    return {(*a)->Port(), (*b)->Port()};
  }


  std::string start(const std::string& extraConf) {
    char tmpl[] = "/tmp/ostrel-dovecot-XXXXXX";
    if (!mkdtemp(tmpl)) return "mkdtemp failed";
    dir_ = tmpl;
    for (const char* sub : {"run", "state", "home"}) fs::create_directories(dir_ + "/" + sub);
    certs_ = ostrel::testing::MakeTestCerts();
    std::ofstream(dir_ + "/cert.pem") << certs_.CertPEM;
    std::ofstream(dir_ + "/key.pem") << certs_.KeyPEM;
    std::ofstream(dir_ + "/passwd") << "ana:{PLAIN}secret::::::\n"
                                    << "bob:{PLAIN}p\"w d::::::\n";
    std::tie(port_, tlsPort_) = freePorts();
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
    auto until = base::SystemClock().Now() + 20s;
    while (base::SystemClock().Now() < until) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "dovecot exited at start:\n" + log();
      }
      auto c = net::Dial(base::Context::Background(), "127.0.0.1", port_);
      if (c) {
        (*c)->SetReadDeadline(base::SystemClock().Now() + 2s);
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
  ostrel::testing::TestCerts certs_;
};

}  // namespace ostrel::imap::testing
