#include "store/checkpoint.h"

#include <algorithm>

#include "base/format.h"
#include "base/log.h"

namespace ostrel::store {

base::Result<std::unique_ptr<Checkpointer>> Checkpointer::Start(const std::string& uri) {
  // The copy reads log pages and writes database pages directly; it needs
  // no page cache of its own.
  auto conn = sql::Conn::open(uri, SQLITE_OPEN_READWRITE, {"PRAGMA busy_timeout = 10000", "PRAGMA cache_size = 16"});
  if (!conn) return base::Fail(conn.error());
  std::unique_ptr<Checkpointer> c(new Checkpointer());
  c->conn_ = std::move(*conn);
  std::tie(c->ctx_, c->stop_) = base::WithCancel(base::Context::Background());
  c->thread_ = std::jthread([p = c.get()] { p->run(); });
  return c;
}

Checkpointer::~Checkpointer() {
  if (stop_) stop_();
  if (thread_.joinable()) thread_.join();
  if (conn_) (void)conn_->close();
}

void Checkpointer::Attach(sqlite3* writer) { sqlite3_wal_hook(writer, &Checkpointer::onCommit, this); }

void Checkpointer::Detach(sqlite3* writer, int frames) { sqlite3_wal_autocheckpoint(writer, frames); }

int Checkpointer::onCommit(void* self, sqlite3* db, const char*, int frames) {
  if (frames >= kMostFrames) {
    // The copy never caught up with the writer long enough for the log to
    // start again: this writer waits for the copy under way and copies the
    // rest itself, so the next transaction starts the log from its first page.
    (void)sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  } else if (frames >= kFrames) {
    static_cast<Checkpointer*>(self)->wanted_.Notify();
  }
  return SQLITE_OK;
}

void Checkpointer::run() {
  while (wanted_.Wait(ctx_)) {
    int rc = sqlite3_wal_checkpoint_v2(conn_->handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // A copy that could not run is asked for again by the next commit.
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) base::Logf("store: checkpoint: %v", conn_->error(rc));
  }
}

base::Result<std::vector<IndexLevel>> IndexLevels(sql::Conn& c) {
  auto st = c.query("SELECT block FROM messages_fts_data WHERE id = 10");
  if (!st) return base::Fail(st.error());
  auto row = st->step();
  if (!row) return base::Fail(row.error());
  std::vector<IndexLevel> out;
  if (!*row) return out;
  // A 4-byte cookie, then varints: levels, segments, writes, and per level
  // its merge mark, segment count and each segment's id, first and last page.
  const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(st->raw(), 0));
  size_t n = static_cast<size_t>(sqlite3_column_bytes(st->raw(), 0));
  size_t at = 4;
  bool bad = n < at;
  auto varint = [&]() -> int64_t {
    uint64_t v = 0;
    for (int k = 0; k < 9; ++k) {
      if (at >= n) {
        bad = true;
        return 0;
      }
      unsigned char x = b[at++];
      if (k == 8) return static_cast<int64_t>((v << 8) | x);
      v = (v << 7) | (x & 0x7f);
      if (!(x & 0x80)) break;
    }
    return static_cast<int64_t>(v);
  };
  int64_t levels = varint();
  varint();  // segments
  varint();  // writes
  for (int64_t l = 0; l < levels && !bad; ++l) {
    IndexLevel level;
    level.merging = varint();
    int64_t segs = varint();
    for (int64_t k = 0; k < segs && !bad; ++k) {
      IndexSegment seg;
      seg.id = varint();
      int64_t first = varint();
      seg.pages = varint() - first + 1;
      level.segments.push_back(seg);
    }
    out.push_back(std::move(level));
  }
  if (bad) return base::Fail(base::Error("the search index's structure record is cut short"));
  return out;
}

base::Result<std::unique_ptr<IndexMerger>> IndexMerger::Start(sql::Pool* writer, const std::string& uri,
                                                             Checkpointer* copier) {
  // A step reads each page of the segments it merges once and appends new
  // ones: 4 MiB hold the index's inner pages. The steps meet no other
  // writer (they hold the writer's lease); the wait for readers when the log
  // is emptied holds writes up, so it is short and tried again later.
  // Copies of the log are not made inside a step, where the writer would
  // wait for them, but as the writer's are.
  auto conn = sql::Conn::open(uri, SQLITE_OPEN_READWRITE,
                              {"PRAGMA busy_timeout = 100", "PRAGMA cache_size = -4096",
                               base::Sprintf("PRAGMA wal_autocheckpoint = %d", Checkpointer::kFrames)});
  if (!conn) return base::Fail(conn.error());
  if (copier) copier->Attach((*conn)->handle());
  std::unique_ptr<IndexMerger> m(new IndexMerger(writer));
  auto least = (*conn)->integer("SELECT v FROM messages_fts_config WHERE k = 'usermerge'");
  if (!least) return base::Fail(least.error());
  m->least_ = static_cast<int>(*least);
  m->conn_ = std::move(*conn);
  std::tie(m->ctx_, m->stop_) = base::WithCancel(base::Context::Background());
  m->interrupt_ = m->conn_->watch(m->ctx_);
  m->thread_ = std::jthread([p = m.get()] { p->run(); });
  return m;
}

void IndexMerger::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
  if (stop_) stop_();
  std::call_once(joined_, [this] {
    if (thread_.joinable()) thread_.join();
    interrupt_ = {};
    // A step cut short is rolled back here.
    if (conn_) (void)conn_->close();
  });
}

void IndexMerger::Wanted() {
  std::lock_guard lock(mu_);
  ++asked_;
  if (!pending_) {
    pending_ = true;
    cv_.notify_all();
  }
}

base::Status IndexMerger::Settled(const base::Context& ctx) {
  std::unique_lock lock(mu_);
  while (pending_ && !stopped_) {
    if (auto e = ctx.Err()) return base::Fail(*e);
    cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
  return {};
}

bool IndexMerger::Whole(const std::vector<IndexLevel>& levels) {
  int64_t all = 0, largest = 0;
  size_t segments = 0;
  for (const auto& l : levels) {
    // A merge under way is carried on first, whatever it is.
    if (l.merging > 0) return false;
    segments += l.segments.size();
    for (const auto& seg : l.segments) {
      all += seg.pages;
      largest = std::max(largest, seg.pages);
    }
  }
  return segments > 1 && (all - largest) * 4 >= largest;
}

base::Result<bool> IndexMerger::step(int pages) {
  // Held for the step: a write asked for meanwhile waits for it here rather
  // than polling for SQLite's lock.
  auto lease = writer_->get();
  if (!lease) return base::Fail(lease.error());
  if (auto e = ctx_.Err()) return base::Fail(*e);
  if (least_ != kLeast) {
    // Read by the 'merge' command only; kept in the index's own settings.
    auto s = conn_->script(base::Sprintf("INSERT INTO messages_fts(messages_fts, rank) VALUES('usermerge', %d)", kLeast));
    if (!s) return base::Fail(s.error());
    least_ = kLeast;
  }
  sqlite3* db = conn_->handle();
  sqlite3_int64 before = sqlite3_total_changes64(db);
  auto s = conn_->script(base::Sprintf("INSERT INTO messages_fts(messages_fts, rank) VALUES('merge', %d)", pages));
  if (!s) return base::Fail(s.error());
  // The command itself is one change; a step that merged wrote more.
  return sqlite3_total_changes64(db) - before >= 2;
}

void IndexMerger::emptyLog(std::unique_lock<std::mutex>& lock, uint64_t seen) {
  // The copy runs beside the writer; only the truncation, once nothing is
  // left to copy, holds the writer's lease. Busy: the checkpoint thread is
  // copying, or a reader still reads frames of the log.
  for (int tries = 0; tries < 50 && !stopped_ && asked_ == seen; ++tries) {
    if (tries > 0 && cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return stopped_ || asked_ != seen; })) {
      return;
    }
    lock.unlock();
    sqlite3* db = conn_->handle();
    int frames = 0, copied = 0;
    int rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
    bool emptied = false;
    if (rc == SQLITE_OK && frames == copied) {
      if (auto lease = writer_->get(); lease) {
        rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        emptied = rc == SQLITE_OK;
      }
    }
    lock.lock();
    if (emptied) return;
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && (rc & 0xff) != SQLITE_INTERRUPT) {
      base::Logf("store: emptying the log after merging: %v", conn_->error(rc));
      return;
    }
  }
}

void IndexMerger::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stopped_ || pending_; });
    if (stopped_) return;
    // Idle: no ask for the writer through a whole kIdle.
    uint64_t seen = asked_;
    while (cv_.wait_for(lock, kIdle, [&] { return stopped_ || asked_ != seen; })) {
      if (stopped_) return;
      seen = asked_;
    }
    // Whether the whole index goes into one merge is judged before the
    // first step and again once the levels are done (a merge under way when
    // the pass began, often after a sync, is carried on first). The first
    // step of a whole merge starts it; the later ones carry it on, and FTS5
    // leaves the segments written meanwhile to after it.
    bool done = false, judged = false;
    int pages = 0;
    while (!stopped_ && asked_ == seen) {
      lock.unlock();
      if (pages == 0) {
        auto levels = IndexLevels(*conn_);
        if (!levels && !ctx_.Err()) base::Logf("store: reading the search index's segments: %v", levels.error());
        pages = levels && Whole(*levels) ? -kPages : kPages;
      }
      auto more = step(pages);
      lock.lock();
      if (!more) {
        // Tried again after the next write.
        if (!stopped_) base::Logf("store: merging the search index: %v", more.error());
        done = true;
        break;
      }
      if (pages < 0) {
        judged = true;
        pages = kPages;
      }
      if (!*more) {
        if (!judged) {
          judged = true;
          pages = 0;
          continue;
        }
        done = true;
        break;
      }
    }
    if (done && asked_ == seen) emptyLog(lock, seen);
    // The pages a pass read go back until the next, cut short or not: the
    // writes that end a pass make the next one read them again anyway, and
    // kept they grew with the index up to the cache's size.
    (void)sqlite3_db_release_memory(conn_->handle());
    if (done && asked_ == seen && !stopped_) {
      pending_ = false;
      cv_.notify_all();
    }
  }
}

}  // namespace ostrel::store
