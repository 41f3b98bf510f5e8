// Copying the write-ahead log back into the database file on a thread of its
// own. Internal to the store.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/wake.h"
#include "store/sqlite.h"

namespace ostrel::store {

// Each copy ends with two file syncs (log, then database), a tenth of a
// second apiece on a busy disk; the writer waited for them in the middle of
// its commits, a sixth of the time of storing much mail. Here the writer only
// leaves a mark when its commit leaves the log at kFrames pages or more, and
// the copy runs beside it. A log copied to its end starts again from its
// first page at the writer's next transaction, as before (past kMostFrames
// the writer sees to it itself); commits stay as durable as they were.
class Checkpointer {
 public:
  static constexpr int kFrames = 16384;  // 64 MiB of 4 KiB pages
  // The bound of the log while the writer outpaces the copies.
  static constexpr int kMostFrames = 8 * kFrames;

  // Opens a connection of its own to uri and starts the thread.
  static base::Result<std::unique_ptr<Checkpointer>> Start(const std::string& uri);
  ~Checkpointer();  // stops the thread and closes its connection

  // Hands writer's copies to this thread; Detach gives them back to the
  // writer (every `frames` pages) before this object goes.
  void Attach(sqlite3* writer);
  static void Detach(sqlite3* writer, int frames);

 private:
  Checkpointer() = default;
  static int onCommit(void* self, sqlite3* db, const char* name, int frames);
  void run();

  std::unique_ptr<sql::Conn> conn_;
  base::Wake wanted_;
  base::Context ctx_;
  base::CancelFunc stop_;
  std::jthread thread_;
};

}  // namespace ostrel::store
