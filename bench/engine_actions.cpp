// What the user waits for when acting on mail, on the caller's thread, in a
// store of 100,000 messages: marking 10,000 messages read (with undo) and
// moving 1,000; and the replay of 10,000 flag changes to a local Dovecot,
// in commands and seconds.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../tests/engine/relay.h"
#include "../tests/imap/dovecot_server.h"
#include "base/format.h"
#include "engine/conn.h"
#include "engine/engine.h"
#include "engine/undo.h"
#include "engine/worker.h"
#include "store/store.h"

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

constexpr int kStored = 100000;
constexpr int kMarked = 10000;
constexpr int kMoved = 1000;

// mkdtemp writes the final name into its argument, so the template is a writable array. An empty
// result means that no directory was made.
std::string tempDir() {
  char tmpl[] = "/tmp/ostrel-bench-actions-XXXXXX";
  return mkdtemp(tmpl) ? tmpl : "";
}

store::Folder folderRow(const std::string& path) {
  store::Folder f;
  f.Path = f.Name = path;
  f.Delimiter = ".";
  if (path == "INBOX") f.Role = "inbox";
  if (path == "Archive") f.Role = "archive";
  return f;
}

// n summaries in the folder, UIDs from first on.
base::Status addRows(store::Store& st, const store::Folder& f, uint32_t first, int n, uint32_t validity,
                     std::vector<int64_t>* ids = nullptr) {
  // Rows go in by batches of 5000: 100,000 make 20 batches, while 1000 make a single short one. A
  // failing batch ends the work, and the batches before it stay stored.
  for (int at = 0; at < n; at += 5000) {
    std::vector<store::Message> batch;
    for (int i = at; i < std::min(n, at + 5000); ++i) {
      store::Message m;
      m.AccountID = f.AccountID;
      m.FolderID = f.ID;
      m.UID = first + static_cast<uint32_t>(i);
      m.UIDValidity = validity;
      // Folder and UID together keep the Message-ID unique in the store: UID 5 in folder 1 gives
      // m1-5@bench.
      m.MessageID = base::Sprintf("m%d-%d@bench", f.ID, m.UID);
      m.Subject = base::Sprintf("Mensaje %d sobre el proyecto", m.UID);
      m.From = {"Ana", "ana@example.org"};
      m.Date = base::Time::Unix(1700000000 + m.UID);
      m.Snippet = "Hola, te escribo por lo del proyecto";
      batch.push_back(std::move(m));
    }
    if (auto s = st.AddMessages(batch); !s) return s;
    if (ids) {
      // The IDs are read only after AddMessages, which fills them into the batch.
      for (const auto& m : batch) ids->push_back(m.ID);
    }
  }
  return {};
}

// A store of kStored messages and an engine whose one account never
// reaches a server: every job fails at once, so only the caller's share is
// measured.
struct Local {
  std::string dir = tempDir();
  std::shared_ptr<store::Store> st;
  std::shared_ptr<engine::Engine> e;
  store::Folder inbox, archive;
  std::vector<int64_t> marked;
  // The stored rows use UIDs 1 to 100,000, so the first move takes 100,001 to 101,000 and the next
  // one starts at 101,001.
  uint32_t nextUID = kStored + 1;
  bool on = true;  // the value the next mark sets
  base::Logger quiet;
  std::string err;

  // On an early return err is set and e stays null, so a benchmark must look at err before it uses
  // the engine.
  Local() {
    auto s = store::Store::Open(dir + "/mail.db");
    if (!s) {
      err = s.error().Text();
      return;
    }
    st = std::move(*s);
    store::Account a;
    a.Name = a.Email = a.Username = "ana@example.org";
    a.IMAP = {"imap.invalid", 993, "tls"};
    auto id = st->SaveAccount(a);
    auto folders = st->SyncFolders(*id, {folderRow("INBOX"), folderRow("Archive")});
    // Each folder is kept in the member for its path, as its ID is needed later. The state gets
    // validity 1, the same value the inbox rows carry.
    for (const auto& f : *folders) {
      (void)st->SetFolderState(f.ID, 1, kStored + 1, 0, kStored);
      (f.Path == "INBOX" ? inbox : archive) = f;
    }
    if (auto r = addRows(*st, inbox, 1, kStored, 1); !r) {
      err = r.error().Text();
      return;
    }
    // This takes the row IDs of a new store to count up from 1, so these are the first 10,000
    // inbox rows.
    for (int64_t i = 1; i <= kMarked; ++i) marked.push_back(i);
    // Output is discarded so that the failing connections do not fill the terminal or add printing
    // to the measured time.
    quiet.SetOutput([](std::string_view) {});
    engine::Options o;
    o.Store = st;
    o.Logger = &quiet;
    o.Credentials = [](const store::Account&) -> base::Result<engine::Credentials> {
      return engine::Credentials{"pw", "", {}};
    };
    engine::Timings t;
    t.Dial = [](const base::Context&, std::string_view, uint16_t) -> base::Result<std::unique_ptr<net::Conn>> {
      return base::Fail(base::Error("no network in this benchmark"));
    };
    e = engine::Engine::New(o, t);
    // The engine gets the account with the ID the store gave it, which ties its work to the stored
    // folders and messages.
    a.ID = *id;
    e->AddAccount(a);
  }
  ~Local() {
    // The engine stops before the store it shares is closed, and while quiet, which it was given
    // by pointer, still exists.
    if (e) e->Stop();
    if (st) (void)st->Close();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Both local benchmarks share this one store. Moves use their own new rows with UIDs above
// 100,000, so the rows in marked stay in place.
Local& local() {
  static Local l;
  return l;
}

void BM_SetFlagWithUndo(benchmark::State& state) {
  auto& l = local();
  if (!l.err.empty()) {
    state.SkipWithError(l.err.c_str());
    return;
  }
  for (auto _ : state) {
    auto undo = l.e->SetFlagWithUndo(l.marked, "seen", l.on);
    // An empty undo means that no message changed, and the round would then have timed no real
    // work.
    if (!undo || !*undo) state.SkipWithError("nothing changed");
    // Flipping the value gives the next round something to change: the first sets "seen", the
    // second clears it, and this goes on across repetitions.
    l.on = !l.on;
  }
}
BENCHMARK(BM_SetFlagWithUndo)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_Move(benchmark::State& state) {
  auto& l = local();
  if (!l.err.empty()) {
    state.SkipWithError(l.err.c_str());
    return;
  }
  for (auto _ : state) {
    // Adding the rows is setup, so the clock stands still until the IDs are ready.
    state.PauseTiming();
    // Fresh rows each time: a move deletes the stored copies.
    uint32_t first = l.nextUID;
    l.nextUID += kMoved;
    std::vector<int64_t> ids;
    (void)addRows(*l.st, l.inbox, first, kMoved, 1, &ids);
    state.ResumeTiming();
    auto u = l.e->Move(ids, l.archive.ID);
    if (!u) {
      state.SkipWithError(u.error().Text().c_str());
      break;
    }
    // All the rows come from one folder, so one move holding all 1000 messages is expected.
    // Anything else would time a smaller job.
    if ((*u)->moves.size() != 1 || (*u)->moves[0]->msgs.size() != static_cast<size_t>(kMoved)) {
      state.SkipWithError("not all moved");
      break;
    }
  }
}
BENCHMARK(BM_Move)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

// The replay of kMarked pending "seen" changes to Dovecot, from the wake-up
// to the last confirmation.
void BM_ReplayToDovecot(benchmark::State& state) {
  std::string err;
  auto d = imap::testing::Dovecot::Start("", &err);
  if (!d) {
    state.SkipWithError(("Dovecot: " + err).c_str());
    return;
  }
  std::string maildir = d->Dir() + "/home/ana/Maildir";
  for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(maildir + "/" + sub);
  // Mail is written straight into the Maildir, which is quicker than 10,000 appends. Message 1
  // becomes 1700000001.M1P1.bench:2, and with no letters after "2," it has no flags, so marking it
  // seen is a real change.
  for (int i = 1; i <= kMarked; ++i) {
    std::ofstream(base::Sprintf("%s/cur/%d.M%dP1.bench:2,", maildir, 1700000000 + i, i))
        << base::Sprintf("From: a@example.org\r\nSubject: %d\r\nMessage-ID: <r%d@bench>\r\n\r\nbody\r\n", i, i);
  }
  // The iterator does not yield the directory it starts from, so home itself is handled after the
  // loop.
  for (const auto& entry : fs::recursive_directory_iterator(d->Dir() + "/home")) {
    (void)chown(entry.path().c_str(), 65534, 65534);
  }
  (void)chown((d->Dir() + "/home").c_str(), 65534, 65534);
  // The folder's UIDVALIDITY, as a sync would have stored it.
  uint32_t validity = 0;
  {
    // This session ends with the block, before the engine connects. Its Select also confirms that
    // the server sees all 10,000 files.
    auto c = engine::Login({"127.0.0.1", d->Port(), "none"}, "ana", engine::Credentials{"secret", "", {}});
    if (!c) {
      state.SkipWithError(c.error().Text().c_str());
      return;
    }
    auto sel = (*c)->Select("INBOX")->Wait();
    if (!sel || sel->NumMessages != kMarked) {
      state.SkipWithError("INBOX not as seeded");
      return;
    }
    // The value goes into both the folder state and the rows, since UIDs have a meaning only
    // together with their UIDVALIDITY.
    validity = sel->UIDValidity;
    (void)(*c)->Logout()->Wait();
  }
  std::string dir = tempDir();
  std::shared_ptr<store::Store> st = std::move(*store::Store::Open(dir + "/mail.db"));
  store::Account a;
  a.Name = a.Email = "ana@example.org";
  a.Username = "ana";
  a.IMAP = {"127.0.0.1", d->Port(), "none"};
  a.ID = *st->SaveAccount(a);
  auto folders = st->SyncFolders(a.ID, {folderRow("INBOX")});
  store::Folder inbox = folders->front();
  (void)st->SetFolderState(inbox.ID, validity, kMarked + 1, 0, kMarked);
  (void)addRows(*st, inbox, 1, kMarked, validity);

  // The engine's traffic passes through the relay, which lets the commands be counted afterwards.
  engine::testing::Relay relay(d->Port());
  engine::Options o;
  o.Store = st;
  o.Credentials = [](const store::Account&) -> base::Result<engine::Credentials> {
    return engine::Credentials{"secret", "", {}};
  };
  engine::Timings t;
  relay.install(t);
  // Atomic because the worker sets it while this thread spins on it.
  std::atomic<bool> ready{false};
  // The hook replaces the worker's own steps, so it must be in the timings before the engine is
  // made. The sync step reports success at once and raises ready, which also shows that the worker
  // has a connection. The backfill step answers false, for no more work.
  t.OnWorker = [&](engine::Worker& w) {
    // The store is filled already: only the replay talks to the server.
    w.syncAll = [&](engine::Conn&, bool) {
      ready = true;
      return base::Status();
    };
    w.backfillStep = [](engine::Conn&) { return base::Result<bool>(false); };
  };
  auto e = engine::Engine::New(o, t);
  e->AddAccount(a);
  while (!ready) std::this_thread::yield();
  std::vector<int64_t> ids;
  for (int64_t i = 1; i <= kMarked; ++i) ids.push_back(i);
  // The flags are set on the store directly, not through the engine, so the changes wait there
  // until the wake-up. The relay's position is taken before the wake-up too, or early commands
  // would be missed.
  for (auto _ : state) {
    (void)st->SetFlag(ids, "seen", true);
    size_t mark = relay.mark();
    auto start = std::chrono::steady_clock::now();
    e->wakeFlagReplay();
    for (;;) {
      // Done means that no change is pending for the account any more. A failed read does not
      // count as done and is tried again.
      auto p = st->PendingFlags(a.ID);
      if (p && p->empty()) break;
      std::this_thread::yield();
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Only UID STORE commands since the mark count, which shows how far the 10,000 changes were
    // grouped.
    state.counters["commands"] = static_cast<double>(relay.since(mark, "UID STORE").size());
  }
  // The worker's hook refers to locals of this function, so the engine is stopped while they still
  // exist.
  e->Stop();
  (void)st->Close();
  std::error_code ec;
  fs::remove_all(dir, ec);
}
// One iteration only, as the server's messages are unseen just once. Manual time leaves setting
// the flags out of the result.
BENCHMARK(BM_ReplayToDovecot)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
