// Background downloads of raw messages into the message cache, in priority
// order: the read-ahead list, the recent mail of every folder, then the
// offline range under a daily budget. Each step fetches at most one batch:
// one message above 1 MiB in pieces, or up to 1 MiB of messages at once.
#pragma once

#include <vector>

#include "base/error.h"
#include "store/records.h"

namespace ostrel::engine {

class Conn;
class Worker;

// A message larger than this is fetched alone, in pieces of this size.
inline constexpr int64_t kFetchBatchBytes = 1 << 20;
// Recent mail: among the newest 50 of a folder, those up to 2 MiB.
inline constexpr int kRecentCount = 50;
inline constexpr int64_t kRecentMaxSize = 2 << 20;
inline constexpr int kOfflineBatch = 10;

// The read-ahead message first, else the recent mail of the first folder
// in role order that has any (not while the worker rests); true when it did
// work.
base::Result<bool> bodyStep(Conn& c);
// The next batch of the offline range, unless none applies, the worker rests
// or today's budget is spent.
base::Result<bool> offlineStep(Conn& c);
// Waits until the worker's saver stored every body the offline steps
// handed it.
void settle(Worker& w);
// Stores the bodies of messages of one folder: cached and linked copies at
// once, the rest fetched as one batch. A refused fetch marks the batch as
// stored without body; a quota report rests the worker for an hour. stored,
// when given, gets how many of them were stored or marked. later leaves the
// cache files, the parsing, the storing and the event to the stage and the
// saver beside the worker, which go on while the worker fetches.
base::Result<bool> download(Conn& c, const std::vector<store::Message>& messages, const store::Folder& folder,
                            size_t* stored = nullptr, bool later = false);

}  // namespace ostrel::engine
