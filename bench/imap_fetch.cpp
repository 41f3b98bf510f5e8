// The IMAP client fetching 10,000 messages from a local Dovecot: summaries
// (UID, FLAGS, INTERNALDATE, RFC822.SIZE, ENVELOPE, BODYSTRUCTURE) and whole
// bodies, in messages per second and bytes per second, beside a raw socket
// that only reads the same answer and mbsync pulling the same messages. The
// replay mode serves Dovecot's recorded answer from memory over loopback, so
// that the client, not the server, sets the pace.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "../tests/imap/dovecot_server.h"
#include "dovecot_mail.h"
#include "base/format.h"
#include "imap/client.h"

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

constexpr int kMessages = 10000;

constexpr const char* kSummaryItems = "(UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE)";
constexpr const char* kBodyItems = "(UID BODY.PEEK[])";

// A connection that speaks the protocol by hand: one command, and its
// answer read up to the tagged line.
struct Raw {
  std::unique_ptr<net::Conn> conn;
  std::string buf;

  bool command(const std::string& tag, const std::string& line, std::string* untagged = nullptr,
               size_t* size = nullptr) {
    if (!conn->Write(tag + " " + line + "\r\n")) return false;
    return answer(tag, untagged, size);
  }
  // Reads until the line that starts with "tag "; *untagged gets what came
  // before it. Only the buffer's tail is searched, so reading stays linear.
  bool answer(const std::string& tag, std::string* untagged, size_t* size = nullptr) {
    std::string want = "\r\n" + tag + " ";
    size_t from = 0;
    buf.insert(0, "\r\n");
    char chunk[1 << 16];
    for (;;) {
      size_t at = buf.find(want, from);
      if (at != std::string::npos) {
        size_t end = buf.find("\r\n", at + 2);
        if (end != std::string::npos) {
          bool ok = buf.compare(at + want.size(), 2, "OK") == 0;
          if (untagged) *untagged = buf.substr(2, at);
          if (size) *size = at;
          buf.erase(0, end + 2);
          return ok;
        }
      }
      from = buf.size() > want.size() ? buf.size() - want.size() : 0;
      auto r = conn->Read(chunk, sizeof chunk);
      if (!r) return false;
      buf.append(chunk, *r);
    }
  }
};

// Serves a recorded answer to every FETCH from memory, and plain OKs to the
// rest, one thread per connection.
class Replay {
 public:
  Replay(std::string summaries, std::string bodies)
      : summaries_(std::move(summaries)), bodies_(std::move(bodies)) {
    auto l = net::Listener::Listen();
    if (!l) return;
    listener_ = std::move(*l);
    accept_ = std::jthread([this] {
      for (;;) {
        auto c = listener_->Accept();
        if (!c) return;
        conns_.emplace_back([this, conn = std::shared_ptr<net::Conn>(std::move(*c))] { serve(*conn); });
      }
    });
  }
  ~Replay() {
    if (listener_) listener_->Close();
    if (accept_.joinable()) accept_.join();
    for (auto& t : conns_) t.join();
  }
  uint16_t Port() const { return listener_ ? listener_->Port() : 0; }

 private:
  void serve(net::Conn& conn) {
    base::BufferedReader br(&conn, 1 << 16);
    if (!conn.Write("* OK [CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS] replay ready\r\n")) return;
    for (;;) {
      std::string line;
      for (;;) {
        auto b = br.ReadByte();
        if (!b) return;
        if (*b == '\n') break;
        line += static_cast<char>(*b);
      }
      size_t sp = line.find(' ');
      std::string tag = line.substr(0, sp);
      std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
      base::Status st;
      if (rest.find("FETCH") != std::string::npos) {
        st = conn.Write(rest.find("ENVELOPE") != std::string::npos ? summaries_ : bodies_);
      } else if (rest.rfind("SELECT", 0) == 0) {
        st = conn.Write(base::Sprintf("* %d EXISTS\r\n* FLAGS (\\Seen)\r\n", kMessages));
      } else if (rest.rfind("LOGOUT", 0) == 0) {
        (void)conn.Write("* BYE\r\n" + tag + " OK bye\r\n");
        return;
      }
      if (!st || !conn.Write(tag + " OK done\r\n")) return;
    }
  }

  std::string summaries_, bodies_;
  std::unique_ptr<net::Listener> listener_;
  std::jthread accept_;
  std::vector<std::thread> conns_;  // accept thread only, joined after it
};

struct Bed {
  std::unique_ptr<imap::testing::Dovecot> dovecot;
  std::unique_ptr<Replay> replay;
  std::string err;
  int64_t mailBytes = 0;

  Bed() {
    dovecot = imap::testing::Dovecot::Start("", &err);
    if (!dovecot) return;
    err = bench::fillInbox(*dovecot, kMessages, &mailBytes);
    if (!err.empty()) {
      err += "\n" + dovecot->log();
      return;
    }
    // Dovecot's answers, recorded for the replay mode.
    auto raw = rawLogin();
    std::string summaries, bodies;
    if (!raw || !raw->command("s", std::string("UID FETCH 1:* ") + kSummaryItems, &summaries) ||
        !raw->command("b", std::string("UID FETCH 1:* ") + kBodyItems, &bodies)) {
      err = "cannot record the answers";
      return;
    }
    replay = std::make_unique<Replay>(std::move(summaries), std::move(bodies));
  }

  std::unique_ptr<Raw> rawLogin() {
    auto conn = dovecot->Dial(dovecot->Port());
    if (!conn) return nullptr;
    auto raw = std::make_unique<Raw>();
    raw->conn = std::move(conn);
    if (!raw->answer("*", nullptr) || !raw->command("l", "LOGIN ana secret") || !raw->command("x", "SELECT INBOX")) return nullptr;
    return raw;
  }

  std::unique_ptr<imap::Client> login(bool replayed = false) {
    auto conn = dovecot->Dial(replayed ? replay->Port() : dovecot->Port());
    if (!conn) return nullptr;
    auto c = imap::Client::New(std::move(conn));
    if (!c->Login("ana", "secret")->Wait()) return nullptr;
    if (!c->Select("INBOX")->Wait()) return nullptr;
    return c;
  }
};

// CPU time of the whole process (every thread: the reader, the consumer and
// the replay server), in ms; steadier than wall time on a loaded host.
double processCPUms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

Bed& bed() {
  static Bed b;
  return b;
}

imap::FetchOptions summaryItems() {
  imap::FetchOptions o;
  o.UID = o.Flags = o.InternalDate = o.Envelope = o.RFC822Size = true;
  o.BodyStructure = imap::FetchItemBodyStructure{true};
  return o;
}

imap::FetchOptions bodyItems() {
  imap::FetchOptions o;
  imap::FetchItemBodySection whole;
  whole.Peek = true;
  o.BodySection = {whole};
  return o;
}

void fetchWith(benchmark::State& state, const imap::FetchOptions& opts, bool bodies, bool replayed) {
  Bed& b = bed();
  if (!b.dovecot || !b.err.empty()) {
    state.SkipWithError(("Dovecot: " + b.err).c_str());
    return;
  }
  auto c = b.login(replayed);
  if (!c) {
    state.SkipWithError("cannot log in");
    return;
  }
  int64_t msgs = 0, bytes = 0;
  double cpu0 = processCPUms();
  for (auto _ : state) {
    auto cmd = c->Fetch(imap::NumSet(imap::UIDSet(imap::ParseSet("1:*").first)), &opts);
    int64_t n = 0;
    char buf[65536];
    while (auto m = cmd->Next()) {
      ++n;
      while (auto item = m->Next()) {
        if (auto* s = std::get_if<imap::FetchItemDataBodySection>(&*item); s && s->Literal) {
          for (;;) {
            auto r = s->Literal->Read(buf, sizeof buf);
            if (!r) break;
            bytes += static_cast<int64_t>(*r);
          }
        }
      }
    }
    if (auto st = cmd->Close(); !st) {
      state.SkipWithError(st.error().Text().c_str());
      return;
    }
    if (n != kMessages) {
      state.SkipWithError(base::Sprintf("received %d of %d messages", n, kMessages).c_str());
      return;
    }
    msgs += n;
  }
  state.counters["proc_cpu_ms"] = (processCPUms() - cpu0) / static_cast<double>(state.iterations());
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(msgs), benchmark::Counter::kIsRate);
  if (bodies) state.SetBytesProcessed(bytes);
}

void BM_FetchSummaries(benchmark::State& state) { fetchWith(state, summaryItems(), false, false); }
void BM_FetchBodies(benchmark::State& state) { fetchWith(state, bodyItems(), true, false); }
void BM_ReplaySummaries(benchmark::State& state) { fetchWith(state, summaryItems(), false, true); }
void BM_ReplayBodies(benchmark::State& state) { fetchWith(state, bodyItems(), true, true); }

// The floor for the Dovecot mode: the same command on a socket that only
// reads the answer up to its tagged line.
void rawWith(benchmark::State& state, const char* items, bool bodies) {
  Bed& b = bed();
  if (!b.dovecot || !b.err.empty()) {
    state.SkipWithError(("Dovecot: " + b.err).c_str());
    return;
  }
  auto raw = b.rawLogin();
  if (!raw) {
    state.SkipWithError("cannot log in");
    return;
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    size_t n = 0;
    if (!raw->command("f", std::string("UID FETCH 1:* ") + items, nullptr, &n)) {
      state.SkipWithError("raw FETCH failed");
      return;
    }
    bytes += static_cast<int64_t>(n);
  }
  state.counters["msgs/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kMessages, benchmark::Counter::kIsRate);
  if (bodies) state.SetBytesProcessed(bytes);
}

void BM_RawSocketSummaries(benchmark::State& state) { rawWith(state, kSummaryItems, false); }
void BM_RawSocketBodies(benchmark::State& state) { rawWith(state, kBodyItems, true); }

// mbsync pulling the inbox into an empty maildir: every body over one
// connection, written to files (which our benchmark does not do). curl is
// no fair peer here: it keeps untagged replies as response headers, capped
// at 300 KB, so one FETCH of 10,000 messages fails there.
void BM_MbsyncBodies(benchmark::State& state) {
  Bed& b = bed();
  if (!b.dovecot || !b.err.empty()) {
    state.SkipWithError(("Dovecot: " + b.err).c_str());
    return;
  }
  bench::Mbsync mbsync(b.dovecot->Port());
  for (auto _ : state) {
    state.PauseTiming();
    mbsync.reset();
    state.ResumeTiming();
    if (auto e = mbsync.run(); !e.empty()) {
      state.SkipWithError(e.c_str());
      break;
    }
  }
  state.counters["msgs/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kMessages, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(state.iterations() * b.mailBytes);
}

// Reads a field of /proc/self/status ("VmRSS", "VmHWM") in KiB; 0 if absent.
int64_t procStatusKiB(const std::string& field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atoll(line.c_str() + field.size() + 1);
  }
  return 0;
}

// A million FETCH responses that no command asked for (flag changes seen
// during IDLE), each read by the Fetch handler: the rate, and how far the
// peak memory rose above what the process held before.
void BM_UnsolicitedFetches(benchmark::State& state) {
  constexpr int kUnsolicited = 1000000;
  for (auto _ : state) {
    state.PauseTiming();
    auto p = net::Conn::Pair();
    if (!p) {
      state.SkipWithError("no socket pair");
      return;
    }
    std::shared_ptr<net::Conn> server = std::move(p->second);
    std::atomic<int> seen{0};
    std::mutex mu;
    std::condition_variable cv;
    imap::Options opts;
    opts.UnilateralDataHandler.Fetch = [&](std::shared_ptr<imap::FetchMessageData> m) {
      (void)m->Collect();
      if (++seen == kUnsolicited) {
        std::lock_guard lk(mu);
        cv.notify_all();
      }
    };
    (void)server->Write("* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n");
    auto c = imap::Client::New(std::move(p->first), std::move(opts));
    (void)c->WaitGreeting();
    // Peak memory from here on (writing 5 to clear_refs resets VmHWM).
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    int64_t before = procStatusKiB("VmRSS");
    state.ResumeTiming();
    std::thread sender([&] {
      std::string chunk;
      for (int i = 1; i <= kUnsolicited; ++i) {
        chunk += base::Sprintf("* %d FETCH (FLAGS (\\Seen))\r\n", i);
        if (chunk.size() > (1 << 16) || i == kUnsolicited) {
          if (!server->Write(chunk)) return;
          chunk.clear();
        }
      }
    });
    {
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return seen == kUnsolicited; });
    }
    sender.join();
    state.PauseTiming();
    state.counters["peak_rss_growth_MB"] = static_cast<double>(procStatusKiB("VmHWM") - before) / 1024.0;
    c.reset();
    state.ResumeTiming();
  }
  state.counters["msgs/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kUnsolicited, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_UnsolicitedFetches)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ReplaySummaries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplayBodies)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FetchSummaries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawSocketSummaries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FetchBodies)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawSocketBodies)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MbsyncBodies)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
