// The update tracker: a MailboxTracker per mailbox fans each change out to
// the SessionTracker of every connection that has the mailbox selected; each
// session tracker queues the changes until its connection may write them
// (after a command, during IDLE; EXPUNGE never during FETCH, STORE, SEARCH)
// and translates sequence numbers while expunges are still untold.
//
// Lock order: a mailbox tracker's lock, then a session tracker's. Nothing is
// written to the network under either.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "base/error.h"
#include "base/event.h"
#include "base/wake.h"
#include "imap/types.h"

namespace ostrel::imapserver {

class UpdateWriter;
class SessionTracker;

class MailboxTracker {
 public:
  explicit MailboxTracker(uint32_t numMessages = 0) : numMessages_(numMessages) {}
  // A registered session tracker for this mailbox.
  std::unique_ptr<SessionTracker> NewSession();
  // seq as numbered just before this expunge; 0 or one past the count faults.
  void QueueExpunge(uint32_t seq);
  // The count must not shrink.
  void QueueNumMessages(uint32_t n);
  // FLAGS, and PERMANENTFLAGS when given, for every session.
  void QueueMailboxFlags(const std::vector<imap::Flag>& flags,
                         std::optional<std::vector<imap::Flag>> permanentFlags = std::nullopt);
  // Every session but source (which answers the change itself).
  void QueueMessageFlags(uint32_t seq, imap::UID uid, const std::vector<imap::Flag>& flags,
                         const SessionTracker* source);
  uint32_t NumMessages() const { return numMessages_.load(); }

 private:
  friend class SessionTracker;
  struct Update {
    uint32_t expunge = 0;
    uint32_t numMessages = 0;
    std::optional<std::vector<imap::Flag>> mailboxFlags, permanentFlags;
    struct Fetch {
      uint32_t seqNum = 0;
      imap::UID uid = 0;
      std::vector<imap::Flag> flags;
    };
    std::optional<Fetch> fetch;
  };
  void queue(const Update& u, const SessionTracker* source);

  std::mutex mutex_;
  std::atomic<uint32_t> numMessages_;
  std::set<SessionTracker*> sessions_;
};

class SessionTracker {
 public:
  ~SessionTracker();
  // Unregisters; the tracker must not be used afterwards.
  void Close();
  // Writes the pending updates (those before the first expunge when
  // expunges are not allowed); the first write error.
  base::Status Poll(UpdateWriter& w, bool allowExpunge);
  // Writes updates as they arrive until stop is set. A second concurrent call
  // fails with "imapserver: only a single SessionTracker.Idle call is
  // allowed at a time".
  base::Status Idle(UpdateWriter& w, const base::Event& stop);
  // The current number of a message the client knows as seq; 0 when gone.
  uint32_t DecodeSeqNum(uint32_t seq);
  // The client's number for a current sequence number; 0 when untold.
  uint32_t EncodeSeqNum(uint32_t seq);
  // The number of messages the client has been told of ("*" of its
  // sequence sets).
  uint32_t NumMessagesKnown();

 private:
  friend class MailboxTracker;
  SessionTracker(MailboxTracker* m, uint32_t known) : mailbox_(m), known_(known) {}
  MailboxTracker* mailbox_;
  std::mutex mutex_;
  std::deque<MailboxTracker::Update> queue_;
  // Present while Idle runs; a one-mark wake-up that never blocks the
  // queueing side (each poll takes the whole queue).
  std::shared_ptr<base::Wake> updates_;
  uint32_t known_;  // guarded by mutex_
};

}  // namespace ostrel::imapserver
