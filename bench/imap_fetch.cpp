// The IMAP client fetching 10,000 messages from a local Dovecot: summaries
// (UID, FLAGS, ENVELOPE, BODYSTRUCTURE, RFC822.SIZE) and whole bodies, in
// messages per second and bytes per second, beside mbsync pulling the same
// messages from the same server.
#include <benchmark/benchmark.h>

#include <cstdio>

#include <fstream>

#include "../tests/imap/dovecot_server.h"
#include "base/format.h"
#include "imap/client.h"

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

constexpr int kMessages = 10000;

struct Bed {
  std::unique_ptr<imap::testing::Dovecot> dovecot;
  std::string err;
  int64_t mailBytes = 0;

  Bed() {
    dovecot = imap::testing::Dovecot::Start("", &err);
    if (!dovecot) return;
    auto c = login();
    if (!c) {
      err = "cannot log in";
      return;
    }
    std::vector<std::shared_ptr<imap::AppendCommand>> appends;
    for (int i = 0; i < kMessages; ++i) {
      std::string msg = base::Sprintf(
          "From: Ana <ana@example.org>\r\nTo: Bob <bob@example.com>\r\nSubject: message %d\r\n"
          "Date: Tue, 05 Mar 2024 10:30:00 +0100\r\nMessage-ID: <m%d@example.org>\r\n\r\n%s\r\n",
          i, i, std::string(1500, 'x'));
      mailBytes += static_cast<int64_t>(msg.size());
      auto a = c->Append("INBOX", static_cast<int64_t>(msg.size()));
      (void)a->Write(msg);
      (void)a->Close();
      appends.push_back(a);
    }
    for (auto& a : appends) {
      if (auto st = a->Wait(); !st) {
        err = "append: " + st.error().Text();
        return;
      }
    }
    (void)c->Logout()->Wait();
  }

  std::unique_ptr<imap::Client> login() {
    auto conn = dovecot->Dial(dovecot->Port());
    if (!conn) return nullptr;
    auto c = imap::Client::New(std::move(conn));
    if (!c->Login("ana", "secret")->Wait()) return nullptr;
    if (!c->Select("INBOX")->Wait()) return nullptr;
    return c;
  }
};

Bed& bed() {
  static Bed b;
  return b;
}

imap::FetchOptions summaryItems() {
  imap::FetchOptions o;
  o.UID = o.Flags = o.Envelope = o.RFC822Size = true;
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

void fetchWith(benchmark::State& state, const imap::FetchOptions& opts, bool bodies) {
  Bed& b = bed();
  if (!b.dovecot || !b.err.empty()) {
    state.SkipWithError(("Dovecot: " + b.err).c_str());
    return;
  }
  auto c = b.login();
  if (!c) {
    state.SkipWithError("cannot log in");
    return;
  }
  int64_t msgs = 0, bytes = 0;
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
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(msgs), benchmark::Counter::kIsRate);
  if (bodies) state.SetBytesProcessed(bytes);
}

void BM_FetchSummaries(benchmark::State& state) { fetchWith(state, summaryItems(), false); }
void BM_FetchBodies(benchmark::State& state) { fetchWith(state, bodyItems(), true); }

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
  char tmpl[] = "/tmp/ostrel-mbsync-XXXXXX";
  if (!mkdtemp(tmpl)) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  std::string dir = tmpl;
  std::string conf = dir + "/mbsyncrc";
  std::ofstream(conf) << "IMAPAccount a\nHost 127.0.0.1\nPort " << b.dovecot->Port()
                      << "\nUser ana\nPass secret\nSSLType None\nAuthMechs LOGIN\n\n"
                      << "IMAPStore far\nAccount a\n\n"
                      << "MaildirStore near\nPath " << dir << "/mail/\nInbox " << dir << "/mail/INBOX\n\n"
                      << "Channel c\nFar :far:\nNear :near:\nPatterns INBOX\nSync Pull\nCreate Near\n"
                      << "SyncState *\n";
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(dir + "/mail", ec);
    fs::create_directories(dir + "/mail", ec);
    state.ResumeTiming();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("mbsync"), const_cast<char*>("-q"), const_cast<char*>("-c"),
                    const_cast<char*>(conf.c_str()), const_cast<char*>("c"), nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, "mbsync", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      state.SkipWithError("cannot run mbsync (is isync installed?)");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError(base::Sprintf("mbsync failed with status %d", WIFEXITED(status) ? WEXITSTATUS(status) : -1).c_str());
      break;
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  state.counters["msgs/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kMessages, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(state.iterations() * b.mailBytes);
}

}  // namespace

BENCHMARK(BM_FetchSummaries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FetchBodies)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MbsyncBodies)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
