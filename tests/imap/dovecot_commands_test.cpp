// The command families against a real Dovecot on loopback. The Dovecot
// helper is a trimmed copy of the one in the client-core tests (no TLS): that
// file stays as it is. A Dovecot that cannot start fails the tests.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/format.h"
#include "imap/client.h"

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
    std::ofstream(dir_ + "/passwd") << "ana:{PLAIN}secret::::::\n";
    port_ = freePort();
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
         << "ssl = no\n"
         << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << dir_ << "/passwd\n}\n"
         << "userdb {\n  driver = static\n  args = uid=65534 gid=65534 home=" << dir_ << "/home/%u\n}\n"
         << "service imap-login {\n  chroot =\n"
         << "  inet_listener imap {\n    port = " << port_ << "\n  }\n"
         << "}\n"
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
  uint16_t port_ = 0;
};

const char* kMailboxes = R"(namespace inbox {
  inbox = yes
  separator = /
  mailbox Sent {
    special_use = \Sent
    auto = create
  }
  mailbox Trash {
    special_use = \Trash
    auto = create
  }
}
)";

class DovecotCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    dovecot_ = Dovecot::Start(kMailboxes, &err);
    ASSERT_TRUE(dovecot_) << "Dovecot could not start: " << err;
  }
  std::unique_ptr<Client> login(Options opts = {}) {
    auto conn = dovecot_->Dial(dovecot_->Port());
    if (!conn) return nullptr;
    auto c = Client::New(std::move(conn), std::move(opts));
    auto st = c->Login("ana", "secret")->Wait();
    EXPECT_TRUE(st) << st.error().Text();
    return c;
  }
  static std::string message(int i) {
    return base::Sprintf(
        "From: Ana <ana@example.org>\r\nTo: Bob <bob@example.com>\r\nSubject: =?utf-8?q?N=C3=BAmero?= %d\r\n"
        "Date: Fri, 7 Mar 2025 09:07:03 +0100\r\nMessage-ID: <m%d@example.org>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\nBody of message %d\r\n",
        i, i, i);
  }
  static void append(Client& c, std::string_view mailbox, const std::string& msg, const AppendOptions* opts = nullptr) {
    auto a = c.Append(mailbox, static_cast<int64_t>(msg.size()), opts);
    ASSERT_TRUE(a->Write(msg));
    ASSERT_TRUE(a->Close());
    auto st = a->Wait();
    ASSERT_TRUE(st) << st.error().Text();
  }
  std::unique_ptr<Dovecot> dovecot_;
};

// What works on the tagged replies alone: mailbox management, APPEND with
// flags and date, STORE, COPY, the MOVE fallback's steps, EXPUNGE and IDLE
// seeing a message appended on a second connection.
TEST_F(DovecotCommands, ManageAppendStoreIdle) {
  auto c = login();
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->Create("Proyectos/Año")->Wait());
  EXPECT_TRUE(c->Rename("Proyectos/Año", "Proyectos/2025")->Wait());
  EXPECT_TRUE(c->Subscribe("Proyectos/2025")->Wait());
  EXPECT_TRUE(c->Unsubscribe("Proyectos/2025")->Wait());
  EXPECT_TRUE(c->Delete("Proyectos/2025")->Wait());
  auto gone = c->Delete("Proyectos/2025")->Wait();
  ASSERT_FALSE(gone);
  EXPECT_TRUE(base::As<Error>(gone.error()));

  AppendOptions opts;
  opts.Flags = {FlagSeen, "$Forwarded"};
  opts.Time = base::Time::DateOffset(2025, 3, 5, 9, 7, 3, 0, 3600);
  for (int i = 1; i <= 3; ++i) append(*c, "INBOX", message(i), &opts);

  std::atomic<uint32_t> exists{0};
  base::Event grew;
  Options watch;
  watch.UnilateralDataHandler.Mailbox = [&](const UnilateralDataMailbox& m) {
    if (m.NumMessages) {
      exists = *m.NumMessages;
      if (*m.NumMessages == 4) grew.Set();
    }
  };
  auto w = login(std::move(watch));
  ASSERT_TRUE(w);
  SelectOptions ro{true, false};
  ASSERT_TRUE(w->Select("INBOX", &ro)->Wait());
  auto idle = w->Idle();
  ASSERT_TRUE(idle) << idle.error().Text();
  append(*c, "INBOX", message(4));
  EXPECT_TRUE(grew.WaitFor(10s)) << "EXISTS seen: " << exists.load();
  ASSERT_TRUE((*idle)->Close());
  EXPECT_TRUE((*idle)->Wait());
  EXPECT_TRUE(w->Noop()->Wait());

  ASSERT_TRUE(c->Select("INBOX")->Wait());
  EXPECT_TRUE(c->Store(NumSet(UIDSet::Of(1, 2)), StoreFlags{StoreFlagsOp::Add, true, {FlagFlagged}})->Close());
  EXPECT_TRUE(c->Copy(NumSet(UIDSet::Of(1)), "Sent")->Wait());
  // Dovecot has MOVE; the move is one command either way and must succeed.
  EXPECT_TRUE(c->Move(NumSet(UIDSet::Of(2)), "Trash")->Wait());
  EXPECT_TRUE(c->Store(NumSet(UIDSet::Of(3)), StoreFlags{StoreFlagsOp::Add, true, {FlagDeleted}})->Close());
  EXPECT_TRUE(c->UIDExpunge(UIDSet::Of(3))->Close());
  StatusOptions so;
  so.UIDValidity = true;
  auto st = c->Status("INBOX", &so)->Wait();
  EXPECT_TRUE(st) << st.error().Text();
  EXPECT_TRUE(c->Logout()->Wait());
}

// The results gathered from untagged data; needs the core's reader to call
// the family hooks, so disabled until client.cpp does.
TEST_F(DovecotCommands, DISABLED_SelectFetchSearchStoreCopyMoveExpungeListCondstore) {
  auto c = login();
  ASSERT_TRUE(c);
  constexpr int kCount = 300;
  for (int i = 1; i <= kCount; ++i) append(*c, "INBOX", message(i));

  SelectOptions cond{false, true};
  auto sel = c->Select("INBOX", &cond)->Wait();
  ASSERT_TRUE(sel) << sel.error().Text();
  EXPECT_EQ(sel->NumMessages, static_cast<uint32_t>(kCount));
  EXPECT_NE(sel->UIDValidity, 0u);
  EXPECT_NE(sel->HighestModSeq, 0u);
  EXPECT_EQ(c->State(), ConnState::Selected);

  FetchOptions summary;
  summary.UID = summary.Flags = summary.Envelope = summary.RFC822Size = summary.ModSeq = true;
  summary.BodyStructure = FetchItemBodyStructure{true};
  FetchItemBodySection whole;
  whole.Peek = true;
  summary.BodySection = {whole};
  auto [msgs, err] = c->Fetch(NumSet(UIDSet(ParseSet("1:*").first)), &summary)->Collect();
  ASSERT_FALSE(err) << err->Text();
  ASSERT_EQ(msgs.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    const auto& m = msgs[static_cast<size_t>(i)];
    ASSERT_TRUE(m.Envelope);
    EXPECT_EQ(m.Envelope->Subject, base::Sprintf("Número %d", i + 1));
    EXPECT_EQ(m.Envelope->MessageID, base::Sprintf("m%d@example.org", i + 1));
    EXPECT_EQ(m.FindBodySection(whole), message(i + 1));
    EXPECT_EQ(m.RFC822Size, static_cast<int64_t>(message(i + 1).size()));
    ASSERT_TRUE(m.BodyStructure);
    EXPECT_EQ(m.BodyStructure->MediaType(), "text/plain");
    EXPECT_NE(m.ModSeq, 0u);
  }

  SearchCriteria byID;
  byID.Header = {{"Message-ID", "<m7@example.org>"}};
  auto found = c->UIDSearch(byID)->Wait();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->All->String(), std::to_string(msgs[6].UID));

  auto stored = c->Store(NumSet(UIDSet::Of(msgs[0].UID)), StoreFlags{StoreFlagsOp::Add, false, {FlagSeen}});
  auto [changed, serr] = stored->Collect();
  ASSERT_FALSE(serr);
  ASSERT_EQ(changed.size(), 1u);
  const auto& fl = changed[0].Flags;
  EXPECT_NE(std::find(fl.begin(), fl.end(), FlagSeen), fl.end());
  EXPECT_GT(changed[0].ModSeq, msgs[0].ModSeq);
  SearchCriteria unseen;
  unseen.NotFlag = {FlagSeen};
  SearchOptions count;
  count.ReturnCount = true;
  auto n = c->UIDSearch(unseen, &count)->Wait();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Count, static_cast<uint32_t>(kCount - 1));

  auto copied = c->Copy(NumSet(UIDSet::Of(msgs[1].UID)), "Sent")->Wait();
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->SourceUIDs.String(), std::to_string(msgs[1].UID));
  auto moved = c->Move(NumSet(UIDSet::Of(msgs[2].UID)), "Trash")->Wait();
  ASSERT_TRUE(moved);
  EXPECT_FALSE(moved->DestUIDs.Empty());
  EXPECT_EQ(c->Mailbox()->NumMessages, static_cast<uint32_t>(kCount - 1));

  ASSERT_TRUE(c->Store(NumSet(UIDSet::Of(msgs[3].UID)), StoreFlags{StoreFlagsOp::Add, true, {FlagDeleted}})->Close());
  auto [gone, xerr] = c->Expunge()->Collect();
  ASSERT_FALSE(xerr);
  EXPECT_EQ(gone, (std::vector<uint32_t>{3}));  // the fourth message, one below after the move

  ListOptions lo;
  lo.ReturnSpecialUse = true;
  auto [boxes, lerr] = c->List("", "*", &lo)->Collect();
  ASSERT_FALSE(lerr);
  std::map<std::string, std::vector<MailboxAttr>> attrs;
  for (const auto& b : boxes) attrs[b.Mailbox] = b.Attrs;
  ASSERT_TRUE(attrs.count("Sent"));
  EXPECT_NE(std::find(attrs["Sent"].begin(), attrs["Sent"].end(), "\\Sent"), attrs["Sent"].end());
  EXPECT_TRUE(attrs.count("INBOX"));
  EXPECT_TRUE(c->Logout()->Wait());
}

}  // namespace
}  // namespace ostrel::imap
