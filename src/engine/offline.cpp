#include "engine/offline.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "base/format.h"
#include "engine/conn.h"
#include "engine/folders.h"
#include "engine/select.h"
#include "engine/worker.h"
#include "store/store.h"

namespace ostrel::engine {

namespace {

// The sync order of the roles without trash and junk, which only read-ahead
// downloads.
constexpr std::string_view kRecentRoles[] = {store::RoleInbox,   store::RoleDrafts, store::RoleSent,
                                             store::RoleArchive, "",                store::RoleFlagged,
                                             store::RoleAll};

std::string budgetKey(int64_t accountID) { return "offlineBytes." + std::to_string(accountID); }

// The conversations of the messages, each once, in order of first appearance.
std::vector<int64_t> threadsOf(const std::vector<store::Message>& a, const std::vector<store::Message>& b) {
  std::vector<int64_t> out;
  std::set<int64_t> seen;
  for (const auto* list : {&a, &b}) {
    for (const auto& m : *list) {
      if (seen.insert(m.ThreadID).second) out.push_back(m.ThreadID);
    }
  }
  return out;
}

void reportBodies(Conn& c, const std::vector<store::Message>& done, const std::vector<store::Message>& fetched) {
  Event ev;
  ev.AccountID = c.acc.ID;
  ev.Bodies = threadsOf(done, fetched);
  c.e.emit(ev);
}

bool resting(Conn& c) { return c.e.timings().Clock->Now() < c.worker->restUntil(); }

// How long a kept offline count is trusted before the store counts again.
constexpr auto kRecount = std::chrono::seconds(10);

// How far the stage and the saver may fall behind the offline fetches
// before the next fetch waits for them. What waits is one saver round:
// larger rounds merge the full-text index less often.
constexpr size_t kSaveAhead = 600;
constexpr int64_t kSaveAheadBytes = 48 << 20;
// Stage tasks at once: writing the cache files and parsing cost about as
// much as storing, so one would hold the saver back.
constexpr int kStages = 3;
// The round the saver gathers while more is on its way: half the hold, so
// that the next round comes in while one is stored. Each commit costs about
// the same whatever it holds (mostly the full-text index's merging).
constexpr size_t kSaveRound = kSaveAhead / 2;
// Offline FETCHes kept in flight: the server answers the next while one is
// read, so the worker's step no longer waits a round trip per batch. The
// bytes asked for ahead stay within two full batches: a job waits for them
// to be read before its own commands.
constexpr size_t kFetchesAhead = 4;
constexpr int64_t kFetchAheadBytes = 2 * kFetchBatchBytes;

}  // namespace

// Bodies the offline steps fetched go through tasks beside the worker, so
// that the worker only fetches: the stage writes each cache file and parses
// the body (a few stage tasks at once, each on one fetch's piece, handed on
// in the order fetched), then the saver stores whatever waits when it comes
// round in one store call (one transaction, fewer index merges). A
// message's file is written before its row says fetched, and nothing is
// marked before it is stored, so a stop or a kill loses only what has to be
// fetched again.
struct BodySaver {
  struct Got {
    store::Message m;
    std::string raw;    // for the stage: the bytes to parse
    bool write = false;  // for the stage: the bytes to cache first (staged in the engine)
    std::optional<Engine::ParsedBody> parsed;  // for the saver; none: nothing to store, only reported
    int64_t bytes = 0;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::vector<Got>> raw;  // mu: the pieces waiting for the stage, each one hand's
  std::vector<Got> queue;            // mu: waiting for the saver
  std::set<int64_t> held;            // mu: ids anywhere in here
  int64_t heldBytes = 0;             // mu
  // Fetched bytes not yet added to the day's count: written with the
  // bodies, so that the worker's step never waits for the store's writer.
  int64_t unspent = 0;  // mu
  int stages = 0;       // mu: the stage's tasks running
  // mu: fetches sent ahead whose bodies come here next, and the workers
  // waiting for everything to be stored: the saver gathers a round only
  // while more is on its way and nobody waits.
  int inFlight = 0, settling = 0;
  // mu: the pieces' numbers, given when a stage task takes one and passed
  // to the saver in that order; pieces parsed before their turn wait.
  uint64_t taken = 0, passed = 0;
  std::map<uint64_t, std::vector<Got>> early;
  bool running = false;  // mu: the saver's task runs
};

namespace {

void storeHeld(Engine& e, int64_t accountID, std::vector<BodySaver::Got>& got) {
  std::vector<Engine::ParsedBody> batch;
  std::vector<store::Message> all;
  for (auto& g : got) {
    if (g.parsed) batch.push_back(std::move(*g.parsed));
    all.push_back(g.m);
  }
  e.saveParsed(batch);
  Event ev;
  ev.AccountID = accountID;
  ev.Bodies = threadsOf(all, {});
  e.emit(ev);
}

// Lets go of messages that leave the pipeline; mu held.
void release(BodySaver& s, const std::vector<BodySaver::Got>& got) {
  for (const auto& g : got) {
    s.held.erase(g.m.ID);
    s.heldBytes -= g.bytes;
  }
  s.cv.notify_all();
}

// Whether the round waiting may grow before it is stored: short of a full
// round, while a body is on its way: in the stage, or fetched ahead while
// the worker may still hand it over (not while it waits for the saver);
// mu held.
bool gathering(const BodySaver& s) {
  if (s.queue.size() >= kSaveRound) return false;
  if (!s.raw.empty() || s.stages > 0 || !s.early.empty()) return true;
  return s.inFlight > 0 && s.settling == 0 && s.held.size() < kSaveAhead && s.heldBytes < kSaveAheadBytes;
}

// Waits for a change, at most until the clock reads until; a clock that
// only moves by jumps is looked at again every millisecond.
void waitTill(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, const base::Clock& clock,
              base::Clock::time_point until) {
  if (clock.Real()) {
    cv.wait_until(lock, until);
  } else {
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
}

void drain(Engine& e, int64_t accountID, const std::shared_ptr<BodySaver>& s) {
  const base::Clock& clock = *e.timings().Clock;
  for (;;) {
    std::vector<BodySaver::Got> got;
    int64_t bytes = 0;
    {
      std::unique_lock lock(s->mu);
      const auto until = clock.Now() + e.timings().SaveGather;
      while (!s->queue.empty() && gathering(*s) && clock.Now() < until) waitTill(lock, s->cv, clock, until);
      if (s->queue.empty()) {
        s->running = false;
        s->cv.notify_all();
        return;
      }
      got.swap(s->queue);
      bytes = std::exchange(s->unspent, 0);
    }
    try {
      if (bytes > 0) e.spend(accountID, bytes);
      storeHeld(e, accountID, got);
    } catch (...) {
      // Not stored: the next offline steps take them again.
      e.log().Printf("offline: account %d: storing %d bodies failed", accountID, static_cast<int64_t>(got.size()));
    }
    std::lock_guard lock(s->mu);
    release(*s, got);
  }
}

// Starts the saver's task unless it runs; mu held. false: the caller drains.
bool wakeSaver(Engine& e, int64_t accountID, const std::shared_ptr<BodySaver>& s) {
  if (s->running) return true;
  s->running = true;
  return e.track([&e, accountID, s] { drain(e, accountID, s); });
}

// Passes a parsed piece on to the saver in its turn, with every piece that
// waited for it; mu held. false: the caller drains.
bool pass(Engine& e, int64_t accountID, const std::shared_ptr<BodySaver>& s, uint64_t n, std::vector<BodySaver::Got> got) {
  s->early.emplace(n, std::move(got));
  bool any = false;
  for (auto it = s->early.begin(); it != s->early.end() && it->first == s->passed; it = s->early.erase(it)) {
    for (auto& g : it->second) s->queue.push_back(std::move(g));
    ++s->passed;
    any = true;
  }
  if (any) s->cv.notify_all();
  return !any || s->queue.empty() || wakeSaver(e, accountID, s);
}

// A stage task: the cache file of each fetched message of a piece (passed
// by when a job deleted or moved it meanwhile, or it is no longer current),
// then the body parsed, on to the saver; piece after piece until none waits.
void stage(Engine& e, int64_t accountID, const std::shared_ptr<BodySaver>& s) {
  for (;;) {
    std::vector<BodySaver::Got> got;
    uint64_t n = 0;
    {
      std::lock_guard lock(s->mu);
      if (s->raw.empty()) {
        --s->stages;
        s->cv.notify_all();
        return;
      }
      got = std::move(s->raw.front());
      s->raw.pop_front();
      n = s->taken++;
    }
    try {
      for (auto& g : got) {
        // writeStaged ends the staging, also when the write throws.
        bool keep = !std::exchange(g.write, false) || e.writeStaged(g.raw, g.m);
        if (keep) g.parsed = Engine::parseBody(g.raw, g.m);
        std::string().swap(g.raw);
      }
    } catch (...) {
      e.log().Printf("offline: account %d: caching %d bodies failed", accountID, static_cast<int64_t>(got.size()));
      for (auto& g : got) {
        if (g.write) e.unstage(g.m);
      }
      std::lock_guard lock(s->mu);
      release(*s, got);
      // Its turn passes with nothing in it.
      got.clear();
    }
    bool drainHere = false;
    {
      std::lock_guard lock(s->mu);
      drainHere = !pass(e, accountID, s, n, std::move(got));
    }
    if (drainHere) drain(e, accountID, s);
  }
}

// Hands fetched bodies to the stage, first waiting while the pipeline is
// too far behind; a stopping engine runs no task, so they are stored here.
void hand(Conn& c, std::vector<BodySaver::Got> got, int64_t fetchedBytes = 0) {
  if (got.empty()) return;
  if (!c.worker->saver) c.worker->saver = std::make_shared<BodySaver>();
  std::shared_ptr<BodySaver> s = c.worker->saver;
  Engine& e = c.e;
  for (const auto& g : got) {
    if (g.write) e.stageCache(g.m);
  }
  {
    std::unique_lock lock(s->mu);
    s->cv.wait(lock, [&] { return s->held.size() < kSaveAhead && s->heldBytes < kSaveAheadBytes; });
    s->unspent += fetchedBytes;
    for (auto& g : got) {
      s->held.insert(g.m.ID);
      s->heldBytes += g.bytes;
    }
    s->raw.push_back(std::move(got));
    // Another stage task only while the ones running have a piece each.
    if (s->stages >= kStages || static_cast<size_t>(s->stages) >= s->raw.size()) return;
    ++s->stages;
  }
  int64_t id = c.acc.ID;
  if (!e.track([&e, id, s] { stage(e, id, s); })) stage(e, id, s);
}

// Fetched bytes the saver has not yet added to the day's count.
int64_t unspentOf(Worker& w) {
  if (!w.saver) return 0;
  std::lock_guard lock(w.saver->mu);
  return w.saver->unspent;
}

// The ids the saver holds.
std::set<int64_t> heldBy(Worker& w) {
  if (!w.saver) return {};
  std::lock_guard lock(w.saver->mu);
  return w.saver->held;
}

}  // namespace

void settle(Worker& w) {
  if (!w.saver) return;
  std::unique_lock lock(w.saver->mu);
  ++w.saver->settling;
  w.saver->cv.notify_all();
  w.saver->cv.wait(lock, [&] { return w.saver->held.empty() && w.saver->stages == 0 && !w.saver->running; });
  --w.saver->settling;
}

// ---- The read-ahead list ----

void Worker::setAhead(std::vector<store::Message> messages) {
  {
    std::lock_guard lock(mu_);
    ahead_ = std::move(messages);
  }
  kick.Notify();
}

std::optional<store::Message> Worker::takeAhead() {
  std::lock_guard lock(mu_);
  while (!ahead_.empty()) {
    store::Message m = std::move(ahead_.front());
    ahead_.erase(ahead_.begin());
    if (!e_.isCached(m)) return m;
  }
  return std::nullopt;
}

void Worker::rest(base::Clock::time_point until) {
  std::lock_guard lock(mu_);
  restUntil_ = until;
}

void Engine::FetchAhead(const std::vector<store::Message>& messages) {
  std::map<int64_t, std::vector<store::Message>> byAccount;
  for (const auto& m : messages) {
    if (!m.BodyFetched) byAccount[m.AccountID].push_back(m);
  }
  std::lock_guard lock(mu_);
  for (auto& [id, w] : workers_) {
    auto it = byAccount.find(id);
    w->setAhead(it == byAccount.end() ? std::vector<store::Message>{} : std::move(it->second));
  }
}

// ---- The daily budget and the offline range ----

std::pair<base::Time, bool> Engine::offlineSince() const {
  std::string v = db().Setting("offline", "newest");
  base::Time now = timings_.Wall->Now().Local();
  if (v == "year") return {now.AddDate(-1, 0, 0), true};
  if (v == "month") return {now.AddDate(0, -1, 0), true};
  if (v == "all") return {base::Time(), true};
  return {base::Time(), false};
}

int64_t Engine::spent(int64_t accountID) const {
  std::string v = db().Setting(budgetKey(accountID), "");
  size_t sp = v.find(' ');
  if (sp == std::string::npos) return 0;
  if (v.substr(0, sp) != timings_.Wall->Now().Local().Format("2006-01-02")) return 0;
  int64_t n = 0;
  const char* end = v.data() + v.size();
  auto [p, ec] = std::from_chars(v.data() + sp + 1, end, n);
  if (ec != std::errc() || p != end || n < 0) return 0;
  return n;
}

void Engine::spend(int64_t accountID, int64_t bytes) {
  std::string today = timings_.Wall->Now().Local().Format("2006-01-02");
  std::string v = base::Sprintf("%s %d", today, spent(accountID) + bytes);
  if (auto st = db().SetSetting(budgetKey(accountID), v); !st) {
    log().Printf("offline: account %d: %v", accountID, st.error());
  }
}

base::Result<std::map<int64_t, engine::OfflineStatus>> Engine::OfflineStatus() const {
  auto [since, kept] = offlineSince();
  auto counts = db().OfflineCountsByAccount(since);
  if (!counts) return base::Fail(counts.error());
  std::map<int64_t, engine::OfflineStatus> out;
  for (const auto& [id, c] : *counts) {
    engine::OfflineStatus s;
    s.Fetched = c.Fetched;
    s.Total = c.Total;
    s.Kept = kept;
    s.Paused = kept && c.Fetched < c.Total && spent(id) >= timings_.OfflineBudget;
    out[id] = s;
  }
  return out;
}

// ---- Background steps ----

base::Result<bool> bodyStep(Conn& c) {
  Engine& e = c.e;
  if (auto m = c.worker->takeAhead()) {
    auto f = e.db().Folder(m->FolderID);
    // The folder went: nothing to read there.
    if (!f) return true;
    c.worker->offlineProgress.known = false;
    return download(c, {*m}, *f);
  }
  if (resting(c)) return false;
  Worker& w = *c.worker;
  auto now = e.timings().Clock->Now();
  if (w.recentDone && now - w.recentAt < kRecount) return false;
  auto folders = e.db().Folders(c.acc.ID);
  if (!folders) return base::Fail(folders.error());
  for (std::string_view role : kRecentRoles) {
    for (const auto& f : *folders) {
      if (f.Role != role || f.NoSelect || skipFolder(f)) continue;
      auto msgs = e.db().UnfetchedNewest(f.ID, kRecentCount, kRecentMaxSize);
      if (!msgs) return base::Fail(msgs.error());
      if (msgs->empty()) continue;
      e.setProgress(c.worker, base::Sprintf("Descargando mensajes recientes: '%s'", f.Name), 0, 0);
      c.worker->offlineProgress.known = false;
      return download(c, *msgs, f);
    }
  }
  w.recentDone = true;
  w.recentAt = now;
  return false;
}

namespace {

// One batch of a folder: the messages that the cache or a cached copy
// provides, with their bytes, and those to fetch.
struct Batch {
  store::Folder folder;
  std::vector<store::Message> done, queued;
  std::vector<std::string> found;  // the bytes of done
  bool stale = false;              // a message had another UIDVALIDITY
  std::optional<store::Message> end;  // the last message walked
  bool inPieces() const { return !queued.empty() && queued.front().Size > kFetchBatchBytes; }
};

Batch plan(Engine& e, const std::vector<store::Message>& messages, const store::Folder& folder) {
  Batch b;
  b.folder = folder;
  int64_t queuedBytes = 0;
  // Most messages have no copy to link: which have one is one read for the
  // batch (a failed read leaves each one to be asked).
  std::vector<int64_t> ids;
  for (const auto& m : messages) ids.push_back(m.ID);
  auto withCopies = e.db().WithCopies(ids);
  for (const auto& m : messages) {
    // Its UID is not the server's until its move has been answered.
    if (store::HasProvisionalUID(m)) {
      b.end = m;
      continue;
    }
    if (m.UIDValidity != folder.UIDValidity) {
      b.stale = true;
      b.end = m;
      continue;
    }
    if (!b.queued.empty() && (b.queued.front().Size > kFetchBatchBytes || queuedBytes + m.Size > kFetchBatchBytes)) {
      break;
    }
    b.end = m;
    if (auto x = e.cached(m)) {
      b.found.push_back(std::move(*x));
      b.done.push_back(m);
    } else if (auto l = !withCopies || withCopies->count(m.ID) ? e.linkCopy(m) : std::nullopt) {
      b.found.push_back(std::move(*l));
      b.done.push_back(m);
    } else {
      b.queued.push_back(m);
      queuedBytes += m.Size;
    }
  }
  return b;
}

// An offline batch whose FETCH a step before sent.
// While it lives, the saver knows that more bodies are on their way.
struct Flight {
  explicit Flight(std::shared_ptr<BodySaver> s) : saver(std::move(s)) {
    std::lock_guard lock(saver->mu);
    ++saver->inFlight;
  }
  ~Flight() {
    std::lock_guard lock(saver->mu);
    --saver->inFlight;
    saver->cv.notify_all();
  }
  Flight(const Flight&) = delete;
  Flight& operator=(const Flight&) = delete;
  std::shared_ptr<BodySaver> saver;
  Batch batch;
  std::shared_ptr<imap::FetchCommand> cmd;
  base::Result<std::map<uint32_t, std::string>> got = std::map<uint32_t, std::string>{};
  void finish() {
    if (!cmd) return;
    got = Conn::readRaw(*cmd);
    cmd.reset();
  }
};

// The offline batches in flight, oldest first: read in that order, so that
// the reader never waits on a reply behind the one being read.
struct OfflineAhead : Conn::Ahead {
  std::deque<std::unique_ptr<Flight>> flights;
  void finish() override {
    for (auto& f : flights) f->finish();
  }
};

// Stores the batch: what the cache gave, then the fetched rest (read from
// the command sent before, when given). later leaves the parsed bodies and
// the event to the worker's saver. then runs once the fetch succeeded, with
// its bytes, before anything of it is written.
base::Result<bool> finishBatch(Conn& c, Batch& b, Flight* sent, size_t* stored, bool later,
                               const std::function<void(int64_t)>& then = {}) {
  Engine& e = c.e;
  size_t none = 0;
  if (!stored) stored = &none;
  const auto& done = b.done;
  const auto& queued = b.queued;
  // The bodies left to the saver, when later.
  std::vector<BodySaver::Got> held;
  if (!done.empty()) {
    if (later) {
      for (size_t i = 0; i < done.size(); ++i) {
        auto n = static_cast<int64_t>(b.found[i].size());
        held.push_back({.m = done[i], .raw = std::move(b.found[i]), .bytes = n});
      }
    } else {
      std::vector<Engine::RawMessage> batch;
      for (size_t i = 0; i < done.size(); ++i) batch.push_back({b.found[i], done[i]});
      e.storeBodies(batch);
    }
    *stored += done.size();
  }
  if (queued.empty()) {
    if (done.empty()) {
      // Every message had a stale UIDVALIDITY: the folder needs a full sync.
      if (b.stale) c.worker->poke(true);
      return false;
    }
    if (later) {
      hand(c, std::move(held));
    } else {
      reportBodies(c, done, {});
    }
    return true;
  }

  base::Result<std::map<uint32_t, std::string>> got = std::map<uint32_t, std::string>{};
  if (sent) {
    sent->finish();
    got = std::move(sent->got);
  } else if (b.inPieces()) {
    auto r = c.fetchRawInPieces(queued.front().UID, b.folder, queued.front().Size);
    if (!r) {
      got = base::Fail(r.error());
    } else if (!r->empty()) {
      (*got)[queued.front().UID] = std::move(*r);
    }
  } else {
    std::vector<uint32_t> uids;
    for (const auto& m : queued) uids.push_back(m.UID);
    got = c.fetchRaw(uids, b.folder);
  }
  if (!got) {
    // What was found on disk is stored all the same.
    if (later) hand(c, std::move(held));
    const base::Error& err = got.error();
    if (base::Is(err, errMessageGone)) {
      c.worker->poke(true);
      return true;
    }
    if (isQuotaErr(err)) {
      c.worker->rest(e.timings().Clock->Now() + e.timings().QuotaRest);
      return base::Fail(quotaError(err, e.timings().Wall->Now().Add(e.timings().QuotaRest)));
    }
    // A refusal would come again: mark the batch so that it never blocks
    // the queue; opening such a message still fetches it.
    if (!isConnErr(err)) {
      for (const auto& m : queued) (void)e.db().MarkBodyFetched(m.ID);
      *stored += queued.size();
    }
    return base::Fail(err);
  }
  int64_t bytes = 0;
  for (const auto& m : queued) {
    if (auto it = got->find(m.UID); it != got->end()) bytes += static_cast<int64_t>(it->second.size());
  }
  if (then) then(bytes);
  std::vector<Engine::RawMessage> batch;
  for (const auto& m : queued) {
    auto it = got->find(m.UID);
    if (it != got->end() && !it->second.empty()) {
      if (later) {
        // Cached, parsed and stored by the stage and the saver.
        auto n = static_cast<int64_t>(it->second.size());
        held.push_back({.m = m, .raw = std::move(it->second), .write = true, .bytes = n});
      } else if (e.writeCache(it->second, m)) {
        batch.push_back({it->second, m});
      }
      // Else no longer current: nothing to store.
    } else {
      // Gone from the server.
      (void)e.db().MarkBodyFetched(m.ID);
      if (later) held.push_back({.m = m});
    }
  }
  *stored += queued.size();
  if (later) {
    hand(c, std::move(held), bytes);
    return true;
  }
  e.spend(c.acc.ID, bytes);
  e.storeBodies(batch);
  reportBodies(c, done, queued);
  return true;
}

// The next offline batch, without the messages in skip (held by the saver,
// or in the batch before): read on from where the batches came to, else
// from the newest.
base::Result<std::vector<store::Message>> nextBatch(Conn& c, base::Time since, const std::set<int64_t>& skip) {
  auto& k = c.worker->offlineMark;
  std::vector<store::Message> next;
  auto keep = [&](std::vector<store::Message>& got) {
    for (auto& m : got) {
      if (next.size() < static_cast<size_t>(kOfflineBatch) && !skip.count(m.ID)) next.push_back(std::move(m));
    }
  };
  if (k.known && k.since == since) {
    auto got = c.e.db().UnfetchedBefore(c.acc.ID, k.folderID, since, k.date, k.id, kOfflineBatch);
    if (!got) return base::Fail(got.error());
    keep(*got);
    if (!next.empty()) return next;
    // The folder's rest is held or stored: the newest left may be elsewhere.
    k.known = false;
  }
  auto got = c.e.db().UnfetchedSince(c.acc.ID, since, kOfflineBatch + static_cast<int>(skip.size()));
  if (!got) return base::Fail(got.error());
  keep(*got);
  return next;
}

// The next batches are read on after the messages this one walked.
void markEnd(Conn& c, base::Time since, const Batch& b) {
  if (!b.end) return;
  c.worker->offlineMark = {true, since, b.end->FolderID, b.end->ID, b.end->Date};
}

// Sends the FETCHes of the batches after cur, whose bytes just came, until
// kFetchesAhead (of kFetchAheadBytes at most) are in flight, so that the
// server answers while cur is stored: only in cur's folder (selected now),
// within today's budget (the batches in flight counted by their sizes), and
// not for a message in pieces.
void sendNext(Conn& c, base::Time since, const Batch& cur, int64_t bytes) {
  Engine& e = c.e;
  Worker& w = *c.worker;
  if (c.ahead && !dynamic_cast<OfflineAhead*>(c.ahead.get())) return;
  if (resting(c) || c.selected != cur.folder.Path || c.validity != cur.folder.UIDValidity) return;
  // Taken from the connection while more are sent, so that sending does not
  // first read the replies in flight.
  auto a = c.takeAhead<OfflineAhead>();
  if (!a) a = Conn::AheadPtr<OfflineAhead>(new OfflineAhead);
  auto skip = heldBy(w);
  auto skipBatch = [&](const Batch& b) {
    for (const auto* list : {&b.done, &b.queued}) {
      for (const auto& m : *list) skip.insert(m.ID);
    }
  };
  skipBatch(cur);
  int64_t ahead = bytes, flying = 0;
  for (const auto& f : a->flights) {
    skipBatch(f->batch);
    for (const auto& m : f->batch.queued) flying += m.Size;
  }
  ahead += flying;
  // A batch holds up to kFetchBatchBytes: the next fits whatever it holds.
  while (a->flights.size() < kFetchesAhead && flying + kFetchBatchBytes <= kFetchAheadBytes) {
    if (e.spent(c.acc.ID) + unspentOf(w) + ahead >= e.timings().OfflineBudget) break;
    auto next = nextBatch(c, since, skip);
    if (!next || next->empty() || next->front().FolderID != cur.folder.ID) break;
    Batch b = plan(e, *next, cur.folder);
    if (b.queued.empty() || b.inPieces()) break;
    markEnd(c, since, b);
    skipBatch(b);
    std::vector<uint32_t> uids;
    for (const auto& m : b.queued) {
      uids.push_back(m.UID);
      ahead += m.Size;
      flying += m.Size;
    }
    if (!w.saver) w.saver = std::make_shared<BodySaver>();
    auto f = std::make_unique<Flight>(w.saver);
    f->cmd = c.sendRaw(uids);
    f->batch = std::move(b);
    a->flights.push_back(std::move(f));
  }
  if (!a->flights.empty()) c.ahead = std::move(a);
}

void offlineProgress(Conn& c, base::Time since, size_t held) {
  Engine& e = c.e;
  auto& p = c.worker->offlineProgress;
  auto now = e.timings().Clock->Now();
  if (!p.known || !(p.since == since) || now - p.readAt >= kRecount) {
    p.known = false;
    if (auto n = e.db().OfflineCounts(c.acc.ID, since)) {
      // What the saver holds counts as stored: it will be in a moment.
      p = {true, since, n->Fetched + static_cast<int64_t>(held), n->Total, now};
    }
  }
  if (p.known) {
    e.setProgress(c.worker, "Guardando el correo en el disco", static_cast<int>(std::min(p.fetched, p.total)),
                  static_cast<int>(p.total));
  }
}

base::Result<bool> offlineBatch(Conn& c, base::Time since, Batch& b, Flight* sent) {
  size_t stored = 0;
  auto r = finishBatch(c, b, sent, &stored, true, [&](int64_t bytes) { sendNext(c, since, b, bytes); });
  c.worker->offlineProgress.fetched += static_cast<int64_t>(stored);
  return r;
}

}  // namespace

base::Result<bool> offlineStep(Conn& c) {
  Engine& e = c.e;
  auto [since, kept] = e.offlineSince();
  // The batch the step before sent for: stored whatever changed meanwhile
  // (what is no longer current is passed by).
  if (auto a = c.takeAhead<OfflineAhead>(); a && !a->flights.empty()) {
    std::unique_ptr<Flight> f = std::move(a->flights.front());
    a->flights.pop_front();
    // Its reply comes before those behind it; they stay in flight.
    f->finish();
    if (!a->flights.empty()) c.ahead = std::move(a);
    offlineProgress(c, since, heldBy(*c.worker).size());
    return offlineBatch(c, since, f->batch, f.get());
  }
  if (!kept || resting(c) || e.spent(c.acc.ID) + unspentOf(*c.worker) >= e.timings().OfflineBudget) {
    // No work means every body handed over is stored.
    settle(*c.worker);
    return false;
  }
  // The messages the saver holds have no body yet either: pass them by.
  // Once it stored them all, it holds none.
  auto held = heldBy(*c.worker);
  std::vector<store::Message> next;
  for (;;) {
    auto got = nextBatch(c, since, held);
    if (!got) return base::Fail(got.error());
    next = std::move(*got);
    if (!next.empty() || held.empty()) break;
    settle(*c.worker);
    held.clear();
  }
  if (next.empty()) return false;
  auto f = e.db().Folder(next.front().FolderID);
  if (!f) return base::Fail(f.error());
  offlineProgress(c, since, held.size());
  Batch b = plan(e, next, *f);
  markEnd(c, since, b);
  return offlineBatch(c, since, b, nullptr);
}

base::Result<bool> download(Conn& c, const std::vector<store::Message>& messages, const store::Folder& folder,
                            size_t* stored, bool later) {
  Batch b = plan(c.e, messages, folder);
  return finishBatch(c, b, nullptr, stored, later);
}

// ---- Pieces ----

base::Result<std::string> Conn::fetchRawInPieces(uint32_t uid, const store::Folder& folder, int64_t size) {
  std::string out;
  int64_t offset = 0;
  for (;;) {
    if (auto st = selectChecked(*this, folder); !st) return base::Fail(st.error());
    imap::FetchOptions o;
    o.UID = true;
    imap::FetchItemBodySection piece;
    piece.Peek = true;
    piece.Partial = imap::SectionPartial{offset, kFetchBatchBytes};
    o.BodySection.push_back(piece);
    auto [msgs, err] = client().Fetch(imap::UIDSet::Of(uid), &o)->Collect();
    if (err) return base::Fail(base::Errorf("fetch message: %w", *err));
    const imap::FetchMessageBuffer* m = nullptr;
    for (const auto& x : msgs) {
      if (x.UID == uid) m = &x;
    }
    if (!m) return std::string();
    auto bytes = m->FindBodySection(piece);
    if (!bytes) return std::string();
    out += *bytes;
    if (static_cast<int64_t>(bytes->size()) < kFetchBatchBytes) return out;
    // A server that keeps sending full pieces must not grow memory forever.
    if (static_cast<int64_t>(out.size()) > size + kFetchBatchBytes) return base::Fail(errTooLong);
    if (auto st = serve(); !st) return base::Fail(st.error());
    offset += static_cast<int64_t>(bytes->size());
  }
}

}  // namespace ostrel::engine
