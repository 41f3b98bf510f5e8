// The handle of a move that the application keeps for its undo action, and
// the record of one source folder's share of a move.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/event.h"
#include "store/records.h"

namespace ostrel::engine {

class Engine;
struct Job;

// One source folder's share of a move. The move task writes failed and the
// arrival fields before done is set; undo tasks read them only after it.
struct Movement {
  store::Folder src, dst;
  // The stored copies as read before the local move, which filed them in
  // dst under provisional UIDs.
  std::vector<store::Message> msgs;
  // Their pending flag changes, which go with the stored copies: the move
  // sends them on the source UIDs first.
  std::vector<store::PendingFlag> flags;
  base::Event done;
  bool failed = false;
  // The messages' UIDs in dst from COPYUID, in the server's order.
  std::vector<uint32_t> arrived;
  uint32_t arrivedValidity = 0;
  // The stored rows filed under their arrived UIDs, by that UID: the undo
  // takes them back with the server's answer.
  std::map<uint32_t, int64_t> filed;
  // dst's UIDNEXT before the move (0: unknown): without COPYUID only copies
  // at or above it came with the move.
  uint32_t arrivedNext = 0;
  // While the account cannot reach its server, the move's job waits on the
  // worker; an undo meanwhile takes it back and the rows go back at once.
  std::mutex mu;
  std::shared_ptr<Job> waiting;  // mu
};

class Undo {
 public:
  // True when the handle is absent or nothing moved.
  static bool Empty(const std::shared_ptr<Undo>& u) { return !u || u->Empty(); }
  bool Empty() const { return moves.empty(); }
  // Starts moving every movement back and returns at once; each one waits
  // for its move to end. Completion comes as an event with UndoCompleted.
  void Run() const;

  std::weak_ptr<Engine> e;
  std::vector<std::shared_ptr<Movement>> moves;
};

}  // namespace ostrel::engine
