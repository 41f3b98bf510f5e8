// For the benchmarks against a local Dovecot: filling its inbox with
// numbered messages, and mbsync mirroring the inbox to a Maildir.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../tests/imap/dovecot_server.h"
#include "base/format.h"
#include "imap/client.h"

extern char** environ;

namespace ostrel::bench {

// Appends n messages of about 1.6 KB to ana's INBOX, pipelined. Returns the
// failure text ("" on success); *bytes gets the bytes appended.
inline std::string fillInbox(imap::testing::Dovecot& d, int n, int64_t* bytes) {
  auto conn = d.Dial(d.Port());
  if (!conn) return "cannot connect";
  auto c = imap::Client::New(std::move(conn));
  if (!c->Login("ana", "secret")->Wait()) return "cannot log in";
  std::vector<std::shared_ptr<imap::AppendCommand>> appends;
  for (int i = 0; i < n; ++i) {
    std::string msg = base::Sprintf(
        "From: Ana <ana@example.org>\r\nTo: Bob <bob@example.com>\r\nSubject: message %d\r\n"
        "Date: Tue, 05 Mar 2024 10:30:00 +0100\r\nMessage-ID: <m%d@example.org>\r\n\r\n%s\r\n",
        i, i, std::string(1500, 'x'));
    *bytes += static_cast<int64_t>(msg.size());
    auto a = c->Append("INBOX", static_cast<int64_t>(msg.size()));
    (void)a->Write(msg);
    (void)a->Close();
    appends.push_back(a);
  }
  for (auto& a : appends) {
    if (auto st = a->Wait(); !st) return "append: " + st.error().Text();
  }
  (void)c->Logout()->Wait();
  return "";
}

// Runs mbsync once, pulling the inbox of the Dovecot on port into an empty
// Maildir below dir (made afresh). Returns the failure text ("" on success).
class Mbsync {
 public:
  // Without fsync, mbsync does not wait for the disk after each message.
  explicit Mbsync(uint16_t port, bool fsync = true) {
    char tmpl[] = "/tmp/ostrel-mbsync-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    conf_ = dir_ + "/mbsyncrc";
    std::ofstream(conf_) << (fsync ? "" : "FSync no\n\n") << "IMAPAccount a\nHost 127.0.0.1\nPort " << port
                         << "\nUser ana\nPass secret\nSSLType None\nAuthMechs LOGIN\n\n"
                         << "IMAPStore far\nAccount a\n\n"
                         << "MaildirStore near\nPath " << dir_ << "/mail/\nInbox " << dir_ << "/mail/INBOX\n\n"
                         << "Channel c\nFar :far:\nNear :near:\nPatterns INBOX\nSync Pull\nCreate Near\n"
                         << "SyncState *\n";
  }
  ~Mbsync() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  // Empties the Maildir (outside any timing).
  void reset() {
    std::error_code ec;
    std::filesystem::remove_all(dir_ + "/mail", ec);
    std::filesystem::create_directories(dir_ + "/mail", ec);
  }
  std::string run() {
    if (dir_.empty()) return "mkdtemp failed";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("mbsync"), const_cast<char*>("-q"), const_cast<char*>("-c"),
                    const_cast<char*>(conf_.c_str()), const_cast<char*>("c"), nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, "mbsync", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return "cannot run mbsync (is isync installed?)";
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return base::Sprintf("mbsync failed with status %d", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return "";
  }

 private:
  std::string dir_, conf_;
};

// A Dovecot whose INBOX holds n numbered messages, for one benchmark program.
struct FilledInbox {
  std::unique_ptr<imap::testing::Dovecot> dovecot;
  std::string err;
  int64_t mailBytes = 0;
  // Empty, for a benchmark that brings its own mail.
  FilledInbox() = default;
  explicit FilledInbox(int n) {
    dovecot = imap::testing::Dovecot::Start("", &err);
    if (!dovecot) return;
    err = fillInbox(*dovecot, n, &mailBytes);
  }
};

// mbsync mirroring the n messages of b into an empty Maildir each round.
inline void mbsyncMirror(benchmark::State& state, const FilledInbox& b, int n, bool fsync = true) {
  if (!b.dovecot || !b.err.empty()) {
    state.SkipWithError(("Dovecot: " + b.err).c_str());
    return;
  }
  Mbsync mbsync(b.dovecot->Port(), fsync);
  for (auto _ : state) {
    state.PauseTiming();
    mbsync.reset();
    state.ResumeTiming();
    if (auto e = mbsync.run(); !e.empty()) {
      state.SkipWithError(e.c_str());
      break;
    }
  }
  double rounds = static_cast<double>(state.iterations());
  state.counters["msgs/s"] = benchmark::Counter(rounds * n, benchmark::Counter::kIsRate);
  state.counters["MB/s"] =
      benchmark::Counter(rounds * static_cast<double>(b.mailBytes) / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace ostrel::bench
