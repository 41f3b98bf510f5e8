// Mailbox and session trackers, and the IDLE command.
#include "imapserver/tracker.h"

#include <thread>

#include "base/format.h"
#include "base/stack_trace.h"
#include "imapserver/server.h"

namespace ostrel::imapserver {

// The count is read and the tracker registered under one lock, so no update can fall between the
// two: a new session starts from a count that every later queued change builds on.
std::unique_ptr<SessionTracker> MailboxTracker::NewSession() {
  std::lock_guard lock(mutex_);
  std::unique_ptr<SessionTracker> s(new SessionTracker(this, numMessages_.load()));
  sessions_.insert(s.get());
  return s;
}

// Both checks run before the loop, against the count as it stands before this update. A repeated
// count equal to the current one passes and is still queued.
void MailboxTracker::queue(const Update& u, const SessionTracker* source) {
  std::lock_guard lock(mutex_);
  uint32_t n = numMessages_.load();
  if (u.expunge != 0 && u.expunge > n) {
    Fault(base::Sprintf("imapserver: expunge sequence number (%v) out of range (%v messages in mailbox)", u.expunge,
                        n));
  }
  if (u.numMessages != 0 && u.numMessages < n) {
    Fault(base::Sprintf("imapserver: cannot decrease mailbox number of messages from %v to %v", n, u.numMessages));
  }
  for (auto* s : sessions_) {
    if (s == source) continue;
    // The copied pointer keeps the wake-up alive if Idle leaves at this moment, and lets Notify
    // run after the session's lock is released.
    std::shared_ptr<base::Wake> wake;
    {
      std::lock_guard sl(s->mutex_);
      s->queue_.push_back(u);
      wake = s->updates_;
    }
    if (wake) wake->Notify();
  }
  if (u.expunge != 0) {
    numMessages_.store(n - 1);
  } else if (u.numMessages != 0) {
    numMessages_.store(u.numMessages);
  }
}

void MailboxTracker::QueueExpunge(uint32_t seq) {
  // Zero in an Update means "no expunge", so it would pass queue's range check and reach Poll as
  // an update of no known kind.
  if (seq == 0) Fault("imapserver: invalid expunge message sequence number");
  Update u;
  u.expunge = seq;
  queue(u, nullptr);
}

void MailboxTracker::QueueNumMessages(uint32_t n) {
  if (n == 0) Fault("imapserver: cannot queue a count of 0 messages");
  Update u;
  u.numMessages = n;
  queue(u, nullptr);
}

void MailboxTracker::QueueMailboxFlags(const std::vector<imap::Flag>& flags,
                                       std::optional<std::vector<imap::Flag>> permanentFlags) {
  Update u;
  // Even an empty list sets the optional, so clearing the flags is still an update that Poll
  // writes out.
  u.mailboxFlags = flags;
  u.permanentFlags = std::move(permanentFlags);
  queue(u, nullptr);
}

void MailboxTracker::QueueMessageFlags(uint32_t seq, imap::UID uid, const std::vector<imap::Flag>& flags,
                                       const SessionTracker* source) {
  Update u;
  u.fetch = Update::Fetch{seq, uid, flags};
  queue(u, source);
}

SessionTracker::~SessionTracker() { Close(); }

void SessionTracker::Close() {
  // A second call does nothing, which lets the destructor run after an explicit Close. Before the
  // first one, the mailbox tracker must still exist, since its lock and set are used here.
  if (!mailbox_) return;
  std::lock_guard lock(mailbox_->mutex_);
  mailbox_->sessions_.erase(this);
  mailbox_ = nullptr;
}

// Updates are moved out under the lock and written after it is released, so a slow client does not
// hold up queue. known_ changes as they are taken, before the writes; after a write error the rest
// of the taken updates are not put back.
base::Status SessionTracker::Poll(UpdateWriter& w, bool allowExpunge) {
  std::vector<MailboxTracker::Update> taken;
  {
    std::lock_guard lock(mutex_);
    while (!queue_.empty()) {
      auto& u = queue_.front();
      // Stops rather than skips, because later updates are numbered as if this expunge had
      // happened. With a count of 5, expunge 2 and a fetch queued, only the count goes out.
      if (!allowExpunge && u.expunge != 0) break;
      if (u.expunge != 0 && known_ > 0) --known_;
      if (u.numMessages != 0) known_ = u.numMessages;
      taken.push_back(std::move(u));
      queue_.pop_front();
    }
  }
  for (auto& u : taken) {
    base::Status st;
    if (u.expunge != 0) {
      st = w.WriteExpunge(u.expunge);
    } else if (u.numMessages != 0) {
      st = w.WriteNumMessages(u.numMessages);
    } else if (u.mailboxFlags) {
      st = w.WriteMailboxFlags(*u.mailboxFlags);
      if (st && u.permanentFlags) st = w.WritePermanentFlags(*u.permanentFlags);
    } else if (u.fetch) {
      st = w.WriteMessageFlags(u.fetch->seqNum, u.fetch->uid, u.fetch->flags);
    } else {
      Fault("imapserver: unknown tracker update {expunge:0 numMessages:0 mailboxFlags:<nil> fetch:<nil>}");
    }
    if (!st) return st;
  }
  return {};
}

base::Status SessionTracker::Idle(UpdateWriter& w, const base::Event& stop) {
  auto wake = std::make_shared<base::Wake>();
  {
    std::lock_guard lock(mutex_);
    if (updates_) return base::Fail(base::Error("imapserver: only a single SessionTracker.Idle call is allowed at a time"));
    updates_ = wake;
  }
  // Clears the wake-up on every return path. It is declared after the check above, so a refused
  // second call leaves the running one's wake-up in place.
  struct Leave {
    SessionTracker* s;
    ~Leave() {
      std::lock_guard lock(s->mutex_);
      s->updates_.reset();
    }
  } leave{this};
  // Updates queued between the continuation request and this point would
  // otherwise wait for the next change: they go out at once.
  bool pending;
  {
    std::lock_guard lock(mutex_);
    pending = !queue_.empty();
  }
  if (pending) {
    if (auto st = Poll(w, true); !st) return st;
  }
  for (;;) {
    // Index 0 is the stop event. Nothing is polled on that path, so updates still queued stay
    // there for a later Poll.
    if (base::Select(base::WhenSet(stop), base::Take(*wake)) == 0) return {};
    if (auto st = Poll(w, true); !st) return st;
  }
}

// Replays the untold expunges oldest first, each numbered after the ones before it. With 2 and
// then 4 queued, the client's 6 becomes 5, then 4, while its 5 becomes 4 and is then found
// expunged, giving 0.
uint32_t SessionTracker::DecodeSeqNum(uint32_t seq) {
  if (seq == 0) return 0;
  std::lock_guard lock(mutex_);
  for (auto& u : queue_) {
    if (u.expunge == 0) continue;
    if (seq == u.expunge) return 0;
    if (seq > u.expunge) --seq;
  }
  // The count is atomic so that it can be read here without the mailbox lock, which must not be
  // taken after a session's. After Close it counts as 0 and every number decodes to 0.
  uint32_t n = mailbox_ ? mailbox_->numMessages_.load() : 0;
  return seq <= n ? seq : 0;
}

uint32_t SessionTracker::NumMessagesKnown() {
  std::lock_guard lock(mutex_);
  return known_;
}

uint32_t SessionTracker::EncodeSeqNum(uint32_t seq) {
  if (seq == 0) return 0;
  std::lock_guard lock(mutex_);
  uint32_t n = mailbox_ ? mailbox_->numMessages_.load() : 0;
  if (seq > n) return 0;
  // Undoes the queue newest first, the reverse of DecodeSeqNum: with expunges 2 and 4 queued, the
  // current 4 becomes 5, then 6.
  for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
    if (it->numMessages != 0 && it->numMessages == seq) return 0;
    if (it->expunge != 0 && seq >= it->expunge) ++seq;
  }
  return seq;
}

// IDLE

base::Status Conn::handleIdle(imap::Decoder& dec) {
  if (!dec.ExpectCRLF()) return base::Fail(*dec.Err());
  if (auto st = checkState(imap::ConnState::Authenticated); !st) return st;
  if (auto st = writeContReq("idling"); !st) return st;

  base::Event stop;
  std::optional<base::Error> idleErr;
  Session* session = session_.get();
  lineConsumed_ = true;
  setReadTimeout(std::chrono::seconds(2100));
  std::string line;
  // Stays true only when the loop runs through 4096 bytes with neither a line end nor a read
  // error.
  bool tooLong = true;
  std::optional<base::Error> readErr;
  {
    // The task writes on this connection, so it ends (stopped at once, then
    // joined with this scope) before the connection can go away.
    std::jthread task([this, &stop, &idleErr, session] {
      // An exception leaving the thread's function would terminate the process, so it is turned
      // into an error for the handler to return.
      try {
        UpdateWriter w(this, true);
        auto st = session->Idle(w, stop);
        if (!st) idleErr = st.error();
      } catch (const std::exception& e) {
        server_->logf("panic idling: %v\n%s", std::string(e.what()), base::StackTrace());
        idleErr = base::Error("imapserver: panic idling");
      }
    });
    for (size_t n = 0; n < 4096; ++n) {
      auto b = br_->ReadByte();
      if (!b) {
        readErr = b.error();
        tooLong = false;
        break;
      }
      if (*b == '\n') {
        tooLong = false;
        break;
      }
      line.push_back(static_cast<char>(*b));
    }
    // Must come before the scope closes: the join there waits for Idle, which returns on this
    // event or on a write error. Once joined, idleErr can be read without a lock.
    stop.Set();
  }
  if (readErr) {
    // A client that hangs up while idling ends the command without an error.
    if (base::Is(*readErr, base::ErrEOF)) return {};
    return base::Fail(*readErr);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (tooLong || line != "DONE") {
    return base::Fail(Refuse("BAD", "CLIENTBUG", "Syntax error: expected DONE to end IDLE command"));
  }
  // Comes last, so a read error or a malformed closing line takes precedence over a failure in the
  // task.
  if (idleErr) return base::Fail(*idleErr);
  return {};
}

}  // namespace ostrel::imapserver
