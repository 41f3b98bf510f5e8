// The in-memory mailbox store behind the demo IMAP server: users, their
// mailboxes and messages, kept for the life of the process only. Flags are
// compared without regard to case and answered in their standard case
// (keywords as the mailbox first stored them); the hierarchy delimiter is
// "/", and CREATE makes the missing parents of a name.
//
// Lock order: server, user, mailbox (two mailboxes only together, through
// std::scoped_lock), the mailbox's tracker, session trackers. Nothing is
// written to the network while a user or mailbox lock is held: answers are
// gathered under the lock and written after it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/time.h"
#include "imapserver/server.h"
#include "imapserver/tracker.h"

namespace ostrel::imapserver::memory {

struct Message {
  imap::UID uid = 0;
  std::shared_ptr<const std::string> buf;  // never changed; copies share it
  base::Time t;                            // the internal date
  std::set<std::string> flags;             // lower case; the mailbox knows their spelling
};

class Mailbox {
 public:
  Mailbox(std::string name, uint32_t uidValidity, std::vector<imap::MailboxAttr> specialUse);
  MailboxTracker tracker;
  const uint32_t uidValidity;

  // Stores a message (the zero time means now) and announces the new count,
  // and new keywords, to every view.
  imap::AppendData appendBytes(std::shared_ptr<const std::string> buf, const std::vector<imap::Flag>& flags,
                               base::Time t);
  std::string Name();
  imap::StatusData StatusData(const imap::StatusOptions& options);
  size_t NumMessages();

 private:
  friend class User;
  friend class MailboxView;
  friend class UserSession;
  friend class serverSession;
  imap::AppendData appendLocked(std::shared_ptr<const std::string> buf, const std::vector<imap::Flag>& flags,
                               base::Time t);
  imap::StatusData statusLocked(const imap::StatusOptions& options);
  // The flags in lower case, learning the spelling of keywords new to the
  // mailbox; a FLAGS update goes to every view when there was one.
  std::set<std::string> learnLocked(const std::vector<imap::Flag>& flags, bool* learnt = nullptr);
  // Lower-case flags as answered: system flags in their standard case,
  // keywords as first stored.
  std::vector<imap::Flag> spelledLocked(const std::set<std::string>& flags) const;
  // FLAGS: the system flags, then every keyword the mailbox knows.
  std::vector<imap::Flag> mailboxFlagsLocked() const;
  // Removes the messages at the given 0-based positions, last first,
  // queueing an expunge of each; returns the removed sequence numbers.
  std::vector<uint32_t> expungeLocked(const std::vector<size_t>& positions);

  std::mutex mutex_;
  std::string name_;
  std::vector<imap::MailboxAttr> specialUse_;
  std::vector<Message> l_;
  uint32_t uidNext_ = 1;
  std::map<std::string, std::string> keywords_;  // spelling by lower-case form
};

class User {
 public:
  User(std::string username, std::string password);
  // Constant-time comparison of both; NO [AUTHENTICATIONFAILED] otherwise.
  base::Status Login(const std::string& username, const std::string& password) const;
  const std::string& Username() const { return username_; }

  // The mailbox of that exact name, or NO [NONEXISTENT] "No such mailbox".
  base::Result<std::shared_ptr<Mailbox>> mailbox(const std::string& name);
  // Makes the missing parents too, without options.
  base::Status Create(const std::string& name, const imap::CreateOptions& options);
  // Leaves the name's subscription (RFC 3501) and its children alone.
  base::Status Delete(const std::string& name);
  // Moves the subscription with the mailbox; children stay.
  base::Status Rename(const std::string& from, const std::string& to);
  // Subscribing needs the mailbox; a subscribed name may be unsubscribed
  // whether or not it still exists.
  base::Status Subscribe(const std::string& name, bool on);
  base::Result<imap::StatusData> Status(const std::string& name, const imap::StatusOptions& options);
  // Gathers the matching mailboxes under the user's lock, writes after it.
  // Names that are only hierarchy levels or subscriptions are answered as
  // LIST-EXTENDED says (RFC 5258): \Noselect levels for "%", \NonExistent
  // subscriptions, CHILDINFO for RECURSIVEMATCH, children marks on request.
  base::Status List(ListWriter& w, const std::string& ref, const std::vector<std::string>& patterns,
                    const imap::ListOptions& options);
  // NO [TRYCREATE] "No such mailbox" for a missing mailbox.
  base::Result<std::optional<imap::AppendData>> Append(const std::string& mailbox, imap::LiteralReader& r,
                                                       const imap::AppendOptions& options);

 private:
  std::string username_, password_;
  std::mutex mutex_;
  void createLocked(const std::string& name, const std::vector<imap::MailboxAttr>& specialUse);
  std::map<std::string, std::shared_ptr<Mailbox>> mailboxes_;
  std::set<std::string> subscribed_;  // names, kept when their mailbox goes
  uint32_t prevUidValidity_ = 0;
};

// One connection's view of its selected mailbox.
class MailboxView {
 public:
  explicit MailboxView(std::shared_ptr<Mailbox> m);
  ~MailboxView();
  Mailbox& mailbox() { return *mailbox_; }
  std::shared_ptr<Mailbox> shared() { return mailbox_; }
  SessionTracker& tracker() { return *tracker_; }

  base::Status Fetch(FetchWriter& w, const imap::NumSet& set, const imap::FetchOptions& options);
  base::Status Store(FetchWriter& w, const imap::NumSet& set, const imap::StoreFlags& flags);
  imap::SearchData Search(NumKind kind, const imap::SearchCriteria& criteria, const imap::SearchOptions& options);
  base::Status Expunge(const imap::UIDSet* uids);

  // Under the mailbox's lock: the 0-based positions the set names, in list
  // order ("*" the largest number of the view, "$" the saved result).
  std::vector<size_t> matchLocked(const imap::NumSet& set);
  // BAD for a sequence number past the messages this connection knows,
  // "*" of an empty view included (RFC 9051); UID sets always pass.
  base::Status checkSeqSet(const imap::NumSet& set);

 private:
  imap::NumSet staticNumSet(const imap::NumSet& set);
  std::shared_ptr<Mailbox> mailbox_;
  std::unique_ptr<SessionTracker> tracker_;
  imap::UIDSet searchRes_;
};

class UserSession {
 public:
  explicit UserSession(std::shared_ptr<User> u) : user_(std::move(u)) {}
  User& user() { return *user_; }
  MailboxView* view() { return view_.get(); }
  base::Result<imap::SelectData> Select(const std::string& name);
  void Unselect() { view_.reset(); }
  base::Result<std::optional<imap::CopyData>> Copy(const imap::NumSet& set, const std::string& dest, bool move,
                                                   MoveWriter* w);

 private:
  std::shared_ptr<User> user_;
  std::unique_ptr<MailboxView> view_;
};

class Server {
 public:
  // A session for one connection, not signed in.
  std::unique_ptr<imapserver::Session> NewSession();
  // Enters the user under its name, replacing one of the same name.
  void AddUser(std::shared_ptr<User> u);
  std::shared_ptr<User> user(const std::string& name);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<User>> users_;
};

}  // namespace ostrel::imapserver::memory
