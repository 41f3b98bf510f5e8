// Start-up of the program over a store of 100,000 messages, beside the same
// start over an empty store: each run is a fresh process (the start-up
// probe), timed from the start of its main to the first paint of the list's
// rows, with its resident memory then. The account points at a closed
// loopback port, so no sync competes.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "store_mail.h"

namespace {

using ostrel::store::Message;
using ostrel::store::Store;

constexpr int kMessages = 100000;

// A loopback port nobody listens on: bound, then closed.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t n = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
    std::abort();
  ::close(fd);
  return ntohs(a.sin_port);
}

struct Folder {
  std::string path;
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// A data folder whose store holds messages made as the store benchmarks make them.
std::string build(Folder& f, int messages) {
  char tmpl[] = "/tmp/ostrel-startup-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  f.path = tmpl;
  auto s = Store::Open(f.path + "/mail.db");
  if (!s) std::abort();
  Store& st = **s;
  ostrel::store::Account a;
  a.Name = "Banco de pruebas";
  a.Email = "me@example.com";
  a.Username = "me@example.com";
  int port = closedPort();
  a.IMAP = {"127.0.0.1", port, "none"};
  a.SMTP = {"127.0.0.1", port, "none"};
  int64_t acct = *st.SaveAccount(a);
  std::vector<ostrel::store::Folder> folders;
  for (auto [path, role] : std::vector<std::pair<std::string, std::string>>{
           {"INBOX", "inbox"}, {"Sent", "sent"}, {"Archive", "archive"}, {"Trash", "trash"}}) {
    ostrel::store::Folder fo;
    fo.Path = path;
    fo.Name = path;
    fo.Role = role;
    folders.push_back(fo);
  }
  auto got = st.SyncFolders(acct, folders);
  if (!got) std::abort();
  std::map<std::string, int64_t> id;
  for (auto& fo : *got) id[fo.Role] = fo.ID;
  std::mt19937 rng(42);
  std::map<int64_t, uint32_t> uids;
  std::vector<Message> batch;
  for (int i = 0; i < messages; ++i) {
    Message m;
    m.AccountID = acct;
    unsigned where = rng() % 100;
    m.FolderID = id[where < 80 ? "inbox" : where < 90 ? "sent" : where < 98 ? "archive" : "trash"];
    m.UID = ++uids[m.FolderID];
    fillEnvelope(m, rng, i, 1'700'000'000);
    m.Seen = rng() % 10 != 0;
    m.Subject = (i % 2 ? "Re: Proyecto " : "Proyecto ") + std::to_string(i / 2);
    m.InReplyTo = i % 2 ? "<" + std::to_string(i - 1) + "@ref>" : "";
    m.Snippet = "Hola, te escribo por lo del proyecto " + std::to_string(i / 2);
    batch.push_back(std::move(m));
    if (batch.size() == 500) {
      if (!st.AddMessages(batch)) std::abort();
      batch.clear();
    }
  }
  if (!batch.empty() && !st.AddMessages(batch)) std::abort();
  (void)st.Close();
  return f.path;
}

void startUp(benchmark::State& state, int messages) {
  static std::map<int, Folder> folders;
  Folder& f = folders[messages];
  if (f.path.empty()) build(f, messages);
  std::string cmd = std::string("'") + OSTREL_STARTUP_PROBE + "' '" + f.path + "'" + (messages ? "" : " empty");
  double rss = 0;
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) std::abort();
    double ms = 0;
    long kb = 0;
    int n = std::fscanf(p, "%lf %ld", &ms, &kb);
    if (pclose(p) != 0 || n != 2) {
      state.SkipWithError("the probe painted no row");
      return;
    }
    state.SetIterationTime(ms / 1000);
    rss = static_cast<double>(kb) / 1024;
  }
  state.counters["rss_MB"] = rss;
}

}  // namespace

BENCHMARK_CAPTURE(startUp, store_100000, kMessages)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(startUp, empty_store, 0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
