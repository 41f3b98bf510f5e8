// What the application benchmarks share: the store of generated mail they
// run over (one account whose servers are a closed loopback port, so no sync
// competes) and the application's options for a data folder.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "app/shell/app.h"
#include "base/log.h"
#include "platform/login.h"
#include "platform/notifications.h"
#include "platform/passwords.h"
#include "store/store.h"
#include "store_mail.h"
#include "ui/testing/harness.h"

namespace ostrel::bench {

// The CPU time of the calling (UI) thread in milliseconds: on a busy machine
// the wall time waits for the scheduler, this one much less.
inline double UIThreadCPU() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A loopback port nobody listens on: bound, then closed.
inline int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
    std::abort();
  ::close(fd);
  return ntohs(a.sin_port);
}

struct BenchFolder {
  std::string path;
  std::string role;  // "" for a plain folder
};

// The mail of a benchmark store. Message i goes to folders[folder(rng)], gets
// the next UID there and the envelope of fillEnvelope (one message every
// five minutes from start), then fill finishes it; added sees each stored
// batch with its row and thread IDs.
struct BenchMail {
  int messages = 0;
  uint32_t seed = 42;
  int64_t start = 1'700'000'000;
  std::vector<BenchFolder> folders;
  std::function<size_t(std::mt19937&)> folder;
  std::function<void(store::Message&, int, std::mt19937&)> fill;
  std::function<void(const std::vector<store::Message>&)> added;
};

// Writes the mail into a new store at path, in batches of 500 as a sync
// does, and closes it; returns the folders' IDs in the order given.
inline std::vector<int64_t> BuildBenchStore(const std::string& path, const BenchMail& mail) {
  auto s = store::Store::Open(path);
  if (!s) std::abort();
  store::Store& st = **s;
  store::Account a;
  a.Name = "Banco de pruebas";
  a.Email = "me@example.com";
  a.Username = "me@example.com";
  int port = ClosedPort();
  a.IMAP = {"127.0.0.1", port, "none"};
  a.SMTP = {"127.0.0.1", port, "none"};
  int64_t acct = *st.SaveAccount(a);
  std::vector<store::Folder> want;
  for (const BenchFolder& f : mail.folders) {
    store::Folder fo;
    fo.Path = fo.Name = f.path;
    fo.Role = f.role;
    want.push_back(fo);
  }
  auto got = st.SyncFolders(acct, want);
  if (!got) std::abort();
  std::map<std::string, int64_t> byPath;
  for (const auto& f : *got) byPath[f.Path] = f.ID;
  std::vector<int64_t> ids;
  for (const BenchFolder& f : mail.folders) ids.push_back(byPath.at(f.path));
  std::mt19937 rng(mail.seed);
  std::map<int64_t, uint32_t> uids;
  std::vector<store::Message> batch;
  auto flush = [&] {
    if (batch.empty()) return;
    if (!st.AddMessages(batch)) std::abort();
    if (mail.added) mail.added(batch);
    batch.clear();
  };
  for (int i = 0; i < mail.messages; ++i) {
    store::Message m;
    m.AccountID = acct;
    m.FolderID = ids.at(mail.folder(rng));
    m.UID = ++uids[m.FolderID];
    fillEnvelope(m, rng, i, mail.start);
    mail.fill(m, i, rng);
    batch.push_back(std::move(m));
    if (batch.size() == 500) flush();
  }
  flush();
  (void)st.Close();
  return ids;
}

// Removes a benchmark's folder at the process's end, for worlds that are
// left alive until then (Qt and the engine's threads outlive no static).
struct RemovedAtExit {
  std::string path;
  ~RemovedAtExit() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// The application over dataDir with the platform's fakes, logging to quiet,
// with no embedding server.
inline app::Options BenchAppOptions(const std::string& dataDir, base::Logger* quiet) {
  app::Options o;
  o.DataDir = dataDir;
  o.Passwords = std::make_shared<platform::MemoryPasswords>();
  o.Logger = quiet;
  o.Platform.Notifications = std::make_shared<platform::FakeNotifications>();
  o.Platform.Login = std::make_shared<platform::FakeOpenAtLogin>();
  o.Platform.LaunchedAtLogin = [] { return false; };
  o.Platform.IsActive = [] { return false; };
  o.Platform.Badge = std::make_shared<platform::FakeBadge>();
  o.EmbeddingServer = dataDir + "/no-server";
  return o;
}

// The application of a benchmark over a data folder of its own, under the
// toolkit's harness. The folder is made at once (for the store to be
// written into), the application when Start is called; going, it unmounts
// the window, closes the application and removes the folder.
struct BenchApp {
  std::string dir;
  base::Logger logger;
  std::unique_ptr<ui::Harness> h;
  std::unique_ptr<app::App> app;

  // A new folder "/tmp/ostrel-<name>-XXXXXX".
  explicit BenchApp(const std::string& name) {
    std::string tmpl = "/tmp/ostrel-" + name + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    logger.SetOutput([](std::string_view) {});
  }
  BenchApp(const BenchApp&) = delete;
  BenchApp& operator=(const BenchApp&) = delete;
  ~BenchApp() {
    if (h) h->Mount([] {});
    if (app) app->Close();
    app.reset();
    h.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // The harness and the application over the folder, with BenchAppOptions
  // as tweak changes them.
  void Start(const std::function<void(app::Options&)>& tweak = {}) {
    h = std::make_unique<ui::Harness>();
    app::Options o = BenchAppOptions(dir, &logger);
    if (tweak) tweak(o);
    auto a = app::App::New(std::move(o));
    if (!a) std::abort();
    app = std::move(*a);
  }
  // The main window mounted at size, its first loads done.
  void Show(QSize size) {
    h->Mount([this] { app->View(); }, size);
    h->Flush();
  }
};

}  // namespace ostrel::bench
