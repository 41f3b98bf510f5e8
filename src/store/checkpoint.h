// Copying the write-ahead log back into the database file, and merging the
// full-text index while the writer is idle, each on a thread of its own.
// Internal to the store.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// The full-text index's segments, level by level, as its structure record
// lists them (empty before the first write).
struct IndexSegment {
  int64_t id = 0;
  int64_t pages = 0;  // leaf pages
};
struct IndexLevel {
  int64_t merging = 0;  // segments of a merge under way, at the front
  std::vector<IndexSegment> segments;
};
base::Result<std::vector<IndexLevel>> IndexLevels(sql::Conn& c);

// Every transaction that writes search words leaves one more full-text
// segment, and writes merge them only eight of a level at a time: a store
// that has just taken in much mail holds twenty segments or more, and each
// search reads its words' entries from every one (a phrase at 100,000
// messages costs a third more than over one segment). Once nothing has
// asked for the writer for kIdle, this thread merges the levels that hold
// four segments or more, kPages at a time, each step a transaction of its
// own under the writer's lease, and stops at the first step after the
// writer is asked for again; it starts over once the writer has been idle
// again. A step waits for a write under way and a write waits at most for
// one step.
// Merging every level down to one segment wrote the whole index again at
// each doubling of the small writes after it (a 20,000-message index after
// the 14th, 46th and 110th new message), some log2(n) times an entry over
// its life; at four an entry is written about as often as with the writes'
// own merging alone. Only when the segments other than the largest hold a
// quarter of its size or more (after a first sync, or once the store has
// grown by a quarter since) does a pass merge the whole index into one
// segment: each entry is written some five times over the store's life.
// The steps run on a connection of their own with a small page cache: on
// the writer's, a pass over a large index filled its 256 MiB of cache with
// pages no write needs. A pass that ends with the writer still idle copies
// the log back and empties it: what the merging wrote (hundreds of MiB after
// a first sync) was otherwise read back by the next start.
class IndexMerger {
 public:
  static constexpr std::chrono::milliseconds kIdle{1000};
  static constexpr int kPages = 128;  // leaf pages written per step: some 10 ms
  static constexpr int kLeast = 4;    // segments a level holds before it is merged

  // Opens a connection of its own to uri and starts the thread; each step
  // holds a lease of writer. The log the steps write is copied back by
  // copier when there is one, as the writer's is.
  static base::Result<std::unique_ptr<IndexMerger>> Start(sql::Pool* writer, const std::string& uri,
                                                          Checkpointer* copier);
  ~IndexMerger() { Stop(); }

  // Ends a step under way (rolled back) and stops the thread; later calls
  // do nothing. Wanted and Settled stay safe to call.
  void Stop();
  // The writer is being asked for: merging waits until it is idle again.
  void Wanted();
  // Waits until the merging the last writes called for is done.
  base::Status Settled(const base::Context& ctx);
  // Whether a pass over an index of these levels merges it whole into one
  // segment (once any merge under way is done).
  static bool Whole(const std::vector<IndexLevel>& levels);

 private:
  explicit IndexMerger(sql::Pool* writer) : writer_(writer) {}
  void run();
  // One step of `pages` leaf pages (negative: the whole index is merged);
  // false when there was nothing left to merge.
  base::Result<bool> step(int pages);
  // Copies the log back and empties it, unless the writer is asked for
  // first; mu_ is held on entry and on return.
  void emptyLog(std::unique_lock<std::mutex>& lock, uint64_t seen);

  sql::Pool* writer_;
  std::unique_ptr<sql::Conn> conn_;
  int least_ = 0;  // the index's usermerge as read at the start
  base::Context ctx_;
  base::CancelFunc stop_;
  base::CancelRegistration interrupt_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t asked_ = 0;   // times the writer was asked for
  bool pending_ = true;  // writes since the last pass (a store just opened may hold segments)
  bool stopped_ = false;
  std::once_flag joined_;
  std::jthread thread_;
};

}  // namespace ostrel::store
