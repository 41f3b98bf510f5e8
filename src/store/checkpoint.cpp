#include "store/checkpoint.h"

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

}  // namespace ostrel::store
