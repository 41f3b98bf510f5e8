// The whole program against a private Dovecot holding a generated Maildir
// of 100,000 messages (OSTREL_BENCH_MESSAGES for another size; the Maildir
// is made once per size below /tmp and reused), each figure over at least
// three runs:
//  - the first sync to a complete local copy (summaries, conversations,
//    every body and the full-text index) by the real engine into a fresh
//    store, beside mbsync mirroring the same inbox (without its fsync after
//    each message);
//  - a second start of the real program over the synced store, from the
//    process's start to the end of the first paint of a list row, its
//    resident memory with the list shown, and after opening the first
//    conversation with the web view's processes counted apart. The store's
//    account then points at a closed port, so no sync competes;
//  - searches from their commit to the list painted with their results, each
//    in a fresh start of the application (no result cached).
// The machine's load average is recorded beside each figure.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/imap/dovecot_server.h"
#include "../../tests/temp_dir.h"
#include "../app_bench.h"
#include "../dovecot_mail.h"
#include "../engine_bench.h"
#include "base/log.h"
#include "engine/engine.h"
#include "engine/conn.h"
#include "engine/offline.h"
#include "engine/worker.h"
#include "maildir.h"
#include "store/store.h"

extern char** environ;

using namespace ostrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uid_t kNobody = 65534;

int Messages() {
  const char* v = std::getenv("OSTREL_BENCH_MESSAGES");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 100000;
}

double Load() {
  double l = 0;
  std::ifstream("/proc/loadavg") >> l;
  return l;
}

// The "Name:" field of /proc/<pid>/<file> in kB, -1 when absent.
long ProcKB(pid_t pid, const char* file, const char* name) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(name, 0) == 0) return std::stol(line.substr(std::string(name).size()));
  return -1;
}

// Every process below pid.
std::vector<pid_t> Descendants(pid_t pid) {
  std::map<pid_t, pid_t> parent;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      pid_t p = std::atoi(e->d_name);
      if (p <= 0) continue;
      std::ifstream st(std::string("/proc/") + e->d_name + "/stat");
      std::string s;
      std::getline(st, s);
      size_t close = s.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(s.substr(close + 2));
      char state;
      pid_t pp = 0;
      rest >> state >> pp;
      parent[p] = pp;
    }
    closedir(d);
  }
  std::vector<pid_t> out{pid};
  for (size_t i = 0; i < out.size(); ++i)
    for (const auto& [p, pp] : parent)
      if (pp == out[i]) out.push_back(p);
  out.erase(out.begin());
  return out;
}

// Starts argv with env added to this process's environment (an empty value
// removes the variable), in dir, its output to out.
pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& dir, const std::string& out) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    size_t eq = s.find('=');
    if (eq != std::string::npos) all[s.substr(0, eq)] = s.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v.empty())
      all.erase(k);
    else
      all[k] = v;
  }
  std::vector<std::string> envs;
  for (const auto& [k, v] : all) envs.push_back(k + "=" + v);
  std::vector<char*> ev, av;
  for (auto& s : envs) ev.push_back(s.data());
  ev.push_back(nullptr);
  std::vector<std::string> args = argv;
  for (auto& s : args) av.push_back(s.data());
  av.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid = -1;
  if (posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Asks pid to end, kills it after 10 s; its exit status.
int End(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return status;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An X server of the benchmark's own.
struct Display {
  pid_t pid = -1;
  std::string name;
  Display() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 9);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>("9"),
                    const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), const_cast<char*>("-screen"),
                    const_cast<char*>("0"), const_cast<char*>("1280x800x24"), nullptr};
    if (posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string got;
    char c;
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') got += c;
    close(fds[0]);
    if (!got.empty()) name = ":" + got;
  }
  ~Display() {
    if (pid > 0) End(pid);
  }
};

// The Dovecot over the generated Maildir, its inbox selected once.
struct Bed {
  bench::FilledInbox inbox;
  int n = Messages();
  Bed() {
    const char* c = std::getenv("OSTREL_BENCH_MAILDIR_CACHE");
    std::string cache = c && *c ? c : "/tmp/ostrel-program-maildir-" + std::to_string(n);
    std::string maildir = bench::GeneratedMaildir(cache, n, kNobody, &inbox.mailBytes, &inbox.err);
    if (maildir.empty()) return;
    inbox.dovecot = imap::testing::Dovecot::Start("", &inbox.err);
    if (!inbox.dovecot) return;
    fs::path home = fs::path(inbox.dovecot->Dir()) / "home" / "ana";
    std::error_code ec;
    fs::create_directories(home, ec);
    if (ec || chown(home.c_str(), kNobody, kNobody) != 0) {
      inbox.err = "cannot make " + home.string();
      return;
    }
    fs::create_directory_symlink(maildir, home / "Maildir", ec);
    if (ec) {
      inbox.err = "cannot link the Maildir: " + ec.message();
      return;
    }
    // Dovecot reads the Maildir and makes its indexes (kept in the cache
    // with the mail) on the first selection.
    auto conn = inbox.dovecot->Dial(inbox.dovecot->Port());
    if (!conn) {
      inbox.err = "cannot connect";
      return;
    }
    auto client = imap::Client::New(std::move(conn));
    if (auto st = client->Login("ana", "secret")->Wait(); !st) inbox.err = "login: " + st.error().Text();
    if (auto st = client->Select("INBOX")->Wait(); !st) inbox.err = "select: " + st.error().Text();
    (void)client->Logout()->Wait();
  }
};

Bed& bed() {
  static Bed b;
  return b;
}

// A synced copy: the home folder of a user whose data folder holds it,
// removed at the end unless OSTREL_BENCH_SYNCED named it (a folder moved
// there leaves the owned one empty).
struct Synced {
  std::unique_ptr<ostrel::testing::TempDir> owned;
  std::string home;
  std::string data() const { return home + "/data/Ostrel"; }
};
Synced synced;

struct SyncTimes {
  double summaries = 0, all = 0;
  int64_t dbBytes = 0;
};

int64_t FileSize(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<int64_t>(n);
}

// One first sync into a fresh home; kept as the synced copy.
std::string SyncOnce(SyncTimes* t) {
  Bed& b = bed();
  auto home = std::make_unique<ostrel::testing::TempDir>("ostrel-bench-program");
  const std::string data = home->file("data") + "/Ostrel";
  fs::create_directories(data);
  base::Logger quiet;
  quiet.SetOutput([](std::string_view) {});
  auto st = store::Store::Open(data + "/mail.db");
  if (!st) return st.error().Text();
  std::shared_ptr<store::Store> db = std::move(*st);
  // Every body kept for reading offline: the copy is complete.
  if (auto s = db->SetSetting("offline", "all"); !s) return s.error().Text();
  bench::Mark summaries;
  // Set when the offline step found nothing to copy; the store is asked
  // only then, since counting takes time of its own.
  std::atomic<bool> idle{false};
  engine::Options o = bench::QuietEngine(db, data + "/cache", &quiet);
  engine::Timings timings;
  timings.OnWorker = [&summaries, &idle](engine::Worker& w) {
    w.backfillStep = [&summaries](engine::Conn& c) -> base::Result<bool> {
      auto r = c.backfillStep();
      if (r && !*r) summaries.set();
      return r;
    };
    w.offlineStep = [&idle](engine::Conn& c) -> base::Result<bool> {
      auto r = engine::offlineStep(c);
      if (r && !*r) idle = true;
      return r;
    };
  };
  auto e = engine::Engine::New(o, timings);
  auto a = bench::SaveBenchAccount(*db, b.inbox.dovecot->Port());
  if (!a) return a.error().Text();
  const int64_t id = a->ID;

  auto start = Clock::now();
  e->AddAccount(*a);
  summaries.wait();
  auto listed = Clock::now();
  std::string err;
  for (auto limit = start + std::chrono::minutes(60);; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    if (idle.exchange(false)) {
      auto status = e->OfflineStatus();
      if (status && status->count(id) && status->at(id).Total == b.n && status->at(id).Fetched == b.n) break;
    }
    if (Clock::now() > limit) {
      err = "not every body was stored within an hour";
      break;
    }
  }
  auto done = Clock::now();
  t->summaries = std::chrono::duration<double>(listed - start).count();
  t->all = std::chrono::duration<double>(done - start).count();
  e->Stop();
  if (err.empty()) {
    auto inbox = db->FolderByRole(id, "inbox");
    auto n = inbox ? db->CountUIDs(inbox->ID) : base::Result<int64_t>(0);
    if (!n || *n != b.n) err = base::Sprintf("stored %d of %d messages", n ? *n : -1, b.n);
  }
  // The second starts find the account's servers closed.
  if (err.empty()) {
    store::Account acc = *a;
    int port = bench::ClosedPort();
    acc.IMAP.Port = acc.SMTP.Port = port;
    if (auto s = db->SaveAccount(acc); !s) err = s.error().Text();
  }
  (void)db->Close();
  t->dbBytes = FileSize(data + "/mail.db") + FileSize(data + "/mail.db-wal");
  if (!err.empty()) return err;
  synced.home = home->path().string();
  synced.owned = std::move(home);
  return "";
}

void BM_FirstSync(benchmark::State& state) {
  Bed& b = bed();
  if (!b.inbox.dovecot || !b.inbox.err.empty()) {
    state.SkipWithError(("Dovecot: " + b.inbox.err).c_str());
    return;
  }
  SyncTimes t;
  double load = 0;
  for (auto _ : state) {
    if (auto e = SyncOnce(&t); !e.empty()) {
      state.SkipWithError(e.c_str());
      return;
    }
    state.SetIterationTime(t.all);
    load = Load();
  }
  state.counters["summaries_s"] = t.summaries;
  state.counters["msgs/s"] = b.n / t.all;
  state.counters["MB/s"] = static_cast<double>(b.inbox.mailBytes) / 1e6 / t.all;
  state.counters["db_MB"] = static_cast<double>(t.dbBytes) / 1e6;
  state.counters["load"] = load;
}

// mbsync as configured by default waits for the disk after each message,
// which on a busy disk takes many times longer than the copy; without it,
// the mirror is the faster of the two.
void BM_MbsyncMirror(benchmark::State& state) {
  bench::mbsyncMirror(state, bed().inbox, bed().n, false);
  state.counters["load"] = Load();
}

// The synced copy, made untimed when the sync benchmark did not run and
// OSTREL_BENCH_SYNCED names none.
bool EnsureSynced(benchmark::State& state) {
  if (!synced.home.empty()) return true;
  // A home kept from an earlier run; when the folder named does not exist
  // yet, this run syncs untimed and moves its home there.
  const char* keep = std::getenv("OSTREL_BENCH_SYNCED");
  if (keep && *keep && fs::exists(keep)) {
    synced.home = keep;
    return true;
  }
  Bed& b = bed();
  if (!b.inbox.dovecot || !b.inbox.err.empty()) {
    state.SkipWithError(("Dovecot: " + b.inbox.err).c_str());
    return false;
  }
  SyncTimes t;
  if (auto e = SyncOnce(&t); !e.empty()) {
    state.SkipWithError(e.c_str());
    return false;
  }
  if (keep && *keep) {
    std::error_code ec;
    fs::rename(synced.home, keep, ec);
    if (ec) {
      state.SkipWithError(("cannot keep the synced home: " + ec.message()).c_str());
      return false;
    }
    synced.home = keep;
  }
  return true;
}

Display& display() {
  static Display d;
  return d;
}

std::map<std::string, std::string> UserEnv(const std::string& home) {
  fs::create_directories(home + "/run");
  chmod((home + "/run").c_str(), 0700);
  return {{"HOME", home},
          {"XDG_DATA_HOME", home + "/data"},
          {"XDG_CONFIG_HOME", home + "/config"},
          {"XDG_CACHE_HOME", home + "/cache"},
          {"XDG_RUNTIME_DIR", home + "/run"},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-bus"},
          {"DISPLAY", display().name},
          {"QT_QPA_PLATFORM", "xcb"},
          {"OSTREL_DEMO", ""},
          {"WAYLAND_DISPLAY", ""}};
}

// The first line of the watch file that starts with what, as its time.
bool Watched(const std::string& file, const std::string& what, long long* ns) {
  std::istringstream in(ReadFile(file));
  std::string word;
  long long t;
  while (in >> word >> t)
    if (word == what) {
      *ns = t;
      return true;
    }
  return false;
}

long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

bool WaitWatched(const std::string& file, const std::string& what, long long* ns, pid_t pid, int seconds) {
  for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end;) {
    if (Watched(file, what, ns)) return true;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

void BM_SecondStart(benchmark::State& state) {
  if (!EnsureSynced(state)) return;
  if (display().name.empty()) {
    state.SkipWithError("Xvfb gave no display (scripts/setup.sh installs it)");
    return;
  }
  const std::string home = synced.home;
  const std::string watch = home + "/watch.txt";
  auto env = UserEnv(home);
  env["LD_PRELOAD"] = OSTREL_WATCH_LIBRARY;
  env["OSTREL_WATCH_OUT"] = watch;
  double listMB = 0, openMB = 0, webMB = 0, webPssMB = 0, load = 0;
  int webProcesses = 0;
  for (auto _ : state) {
    fs::remove(watch);
    long long start = NowNs();
    pid_t pid = Spawn({OSTREL_PROGRAM}, env, home, home + "/program.log");
    long long painted = 0;
    if (pid < 0 || !WaitWatched(watch, "painted", &painted, pid, 60)) {
      if (pid > 0) End(pid);
      state.SkipWithError(("no list row was painted: " + ReadFile(home + "/program.log")).c_str());
      return;
    }
    state.SetIterationTime(static_cast<double>(painted - start) / 1e9);
    // The list shown and settled, no message opened.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    listMB = static_cast<double>(ProcKB(pid, "status", "VmRSS:")) / 1024;
    kill(pid, SIGUSR1);
    long long clicked = 0;
    if (!WaitWatched(watch, "clicked", &clicked, pid, 10)) {
      End(pid);
      state.SkipWithError("the first row could not be clicked");
      return;
    }
    // The web view's processes start with the conversation's first body.
    std::vector<pid_t> web;
    for (auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end && web.empty();) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      web = Descendants(pid);
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));
    web = Descendants(pid);
    openMB = static_cast<double>(ProcKB(pid, "status", "VmRSS:")) / 1024;
    webMB = webPssMB = 0;
    for (pid_t p : web) {
      webMB += static_cast<double>(std::max(0L, ProcKB(p, "status", "VmRSS:"))) / 1024;
      webPssMB += static_cast<double>(std::max(0L, ProcKB(p, "smaps_rollup", "Pss:"))) / 1024;
    }
    webProcesses = static_cast<int>(web.size());
    load = Load();
    End(pid);
  }
  state.counters["rss_list_MB"] = listMB;
  state.counters["rss_open_MB"] = openMB;
  state.counters["web_rss_MB"] = webMB;
  state.counters["web_pss_MB"] = webPssMB;
  state.counters["web_procs"] = webProcesses;
  state.counters["load"] = load;
}

// Each search's times, one per start of the search probe.
std::map<std::string, std::vector<double>>& SearchTimes(benchmark::State& state, std::string* err) {
  static std::map<std::string, std::vector<double>> times;
  static bool ran = false;
  if (ran || !EnsureSynced(state)) return times;
  ran = true;
  const std::string home = synced.home;
  auto env = UserEnv(home);
  for (int run = 0; run < 5; ++run) {
    const std::string out = home + "/search.txt";
    pid_t pid = Spawn({OSTREL_SEARCH_PROBE, synced.data()}, env, home, out);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      *err = "the search probe failed: " + ReadFile(out);
      return times;
    }
    std::istringstream in(ReadFile(out));
    std::string name;
    double ms;
    while (in >> name >> ms) times[name].push_back(ms);
  }
  return times;
}

void BM_Search(benchmark::State& state, const char* name) {
  std::string err;
  auto& times = SearchTimes(state, &err);
  if (state.error_occurred()) return;
  if (!err.empty()) {
    state.SkipWithError(err.c_str());
    return;
  }
  static std::map<std::string, size_t> next;
  const auto& mine = times[name];
  for (auto _ : state) {
    size_t& i = next[name];
    if (i >= mine.size()) {
      state.SkipWithError("no time for this search");
      return;
    }
    state.SetIterationTime(mine[i++] / 1000);
  }
  // The store's share: the commit to the list's page of results.
  std::vector<double> page = times[std::string(name) + ".page"];
  if (!page.empty()) {
    std::sort(page.begin(), page.end());
    state.counters["page_ms"] = page[page.size() / 2];
  }
  // The UI thread's CPU time over the same span, which a busy machine moves
  // far less than the wall time.
  std::vector<double> cpu = times[std::string(name) + ".cpu"];
  if (!cpu.empty()) {
    std::sort(cpu.begin(), cpu.end());
    state.counters["ui_cpu_ms"] = cpu[cpu.size() / 2];
  }
  state.counters["load"] = Load();
}

}  // namespace

BENCHMARK(BM_MbsyncMirror)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_FirstSync)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SecondStart)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Search, sender, "sender")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Search, rare_word, "rare_word")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Search, broad_word, "broad_word")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Search, phrase, "phrase")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Search, word_unread, "word_unread")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
