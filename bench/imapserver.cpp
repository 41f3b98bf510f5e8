// The demo IMAP server on loopback: FETCH of 10,000 messages' envelopes and
// bodies (messages per second), and 50 connections selecting and fetching
// at once, with the process's resident memory.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "imapserver/memory/store.h"
#include "imapserver/server.h"
#include "net/conn.h"

using namespace ostrel;

namespace {

// Each benchmark builds a Bed, which fills an in-memory mailbox and serves it from its own thread,
// then talks to it through Client over a loopback socket. Client sends one command at a time under
// the fixed tag t and reads up to the line bearing that tag, so Cmd returns once the whole answer
// has arrived. Beds are built before the timed loop, so filling the mailbox is not measured.
struct Bed {
  imapserver::memory::Server store;
  std::unique_ptr<imapserver::Server> srv;
  std::unique_ptr<net::Listener> l;
  std::thread t;
  base::Logger quiet;

  explicit Bed(int messages) {
    auto u = std::make_shared<imapserver::memory::User>("ann", "secret");
    store.AddUser(u);
    (void)u->Create("INBOX", {});
    auto mb = *u->mailbox("INBOX");
    for (int i = 0; i < messages; ++i) {
      std::string raw = "From: Ann Example <ann@example.com>\r\nTo: bob@example.org\r\nSubject: message " +
                        std::to_string(i) +
                        "\r\nDate: Tue, 05 Mar 2024 10:30:00 +0100\r\nMessage-Id: <m" + std::to_string(i) +
                        "@example.com>\r\n\r\n" + std::string(1500, 'x') + "\r\n";
      mb->appendBytes(std::make_shared<const std::string>(raw), {}, base::Time::Now());
    }
    quiet.SetOutput([](std::string_view) {});
    imapserver::Options o;
    o.InsecureAuth = true;
    o.Logger = &quiet;
    o.Caps = imap::CapSet{"IMAP4rev1", "IMAP4rev2"};
    // The session factory and the serving thread both keep this, and the options point at quiet,
    // so the Bed has to stay at one address while the server runs.
    o.NewSession = [this](imapserver::Conn&) -> base::Result<imapserver::NewSessionResult> {
      imapserver::NewSessionResult r;
      r.session = store.NewSession();
      return r;
    };
    srv = std::move(*imapserver::Server::New(o));
    l = std::move(*net::Listener::Listen());
    t = std::thread([this] { (void)srv->Serve(*l); });
  }
  ~Bed() {
    (void)srv->Close();
    // The join waits for Serve to return, hence the Close before it. A std::thread destroyed while
    // still joinable would end the program.
    t.join();
  }
};

class Client {
 public:
  explicit Client(uint16_t port) : c_(std::move(*net::Dial(base::Context::Background(), "127.0.0.1", port))), br_(c_.get()) {
    // Takes the server's greeting, which would otherwise be counted as the first line of the first
    // command's answer.
    line();
  }
  // Sends the command and reads to its tagged answer; the count of lines.
  size_t Cmd(const std::string& cmd) {
    (void)c_->Write("t " + cmd + "\r\n");
    size_t n = 0;
    for (;;) {
      auto l = line();
      ++n;
      // line() gives an empty string when the connection ends, so a lost server stops the loop as
      // well.
      if (l.empty() || l.rfind("t ", 0) == 0) return n;
    }
  }

 private:
  std::string line() {
    std::string s;
    for (;;) {
      auto b = br_.ReadByte();
      if (!b) return s;
      if (*b == '\n') {
        if (!s.empty() && s.back() == '\r') s.pop_back();
        // A line ending in {n} announces a literal: n raw bytes follow the line break and may hold
        // line breaks themselves, so they are read by count.
        if (!s.empty() && s.back() == '}') {
          size_t n = std::stoul(s.substr(s.rfind('{') + 1));
          std::string body(n, '\0');
          size_t got = 0;
          while (got < n) {
            auto r = br_.Read(body.data() + got, n - got);
            if (!r) return s;
            got += *r;
          }
          // Stands in for the literal, and keeps s from ending in '}': if the line ended right
          // after the literal, the same {n} would be taken for a second one.
          s += "~";
          continue;
        }
        return s;
      }
      s.push_back(static_cast<char>(*b));
    }
  }
  // Declared before br_, which is initialized from c_.get().
  std::unique_ptr<net::Conn> c_;
  base::BufferedReader br_;
};

long rssKiB() {
  std::ifstream f("/proc/self/status");
  std::string k;
  while (f >> k) {
    if (k == "VmRSS:") {
      long v;
      f >> v;
      return v;
    }
  }
  return 0;
}

void BM_FetchEnvelopesAndBodies(benchmark::State& state) {
  Bed bed(10000);
  Client c(bed.l->Port());
  c.Cmd("LOGIN ann secret");
  c.Cmd("EXAMINE INBOX");
  for (auto _ : state) benchmark::DoNotOptimize(c.Cmd("FETCH 1:10000 (ENVELOPE BODY.PEEK[])"));
  state.SetItemsProcessed(state.iterations() * 10000);
}
// The server works in other threads, whose CPU time the benchmark's own thread would not show, so
// wall time is used.
BENCHMARK(BM_FetchEnvelopesAndBodies)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FiftyConnectionsSelectAndFetch(benchmark::State& state) {
  Bed bed(1000);
  // Read after the Bed is filled, so the growth leaves out the mailbox but includes both ends of
  // the connections.
  long before = rssKiB();
  long peak = before;
  for (auto _ : state) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 50; ++i) clients.push_back(std::make_unique<Client>(bed.l->Port()));
    std::vector<std::thread> ts;
    for (auto& c : clients) {
      ts.emplace_back([&c] {
        c->Cmd("LOGIN ann secret");
        c->Cmd("SELECT INBOX");
        c->Cmd("FETCH 1:200 (FLAGS ENVELOPE BODY.PEEK[HEADER])");
      });
    }
    for (auto& t : ts) t.join();
    // Sampled while clients is still in scope, so all 50 connections are still held.
    peak = std::max(peak, rssKiB());
  }
  state.counters["rss_growth_KiB"] = static_cast<double>(peak - before);
  // The items here are connections, not messages.
  state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_FiftyConnectionsSelectAndFetch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
