// The in-memory mailbox store behind the demo IMAP server: users, their
// mailboxes and messages, kept for the life of the process only. Flags are
// stored in lower case; the hierarchy delimiter is "/" and names are flat.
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
  std::set<std::string> flags;             // lower case
  std::vector<imap::Flag> flagList() const { return {flags.begin(), flags.end()}; }
};

class Mailbox {
 public:
  Mailbox(std::string name, uint32_t uidValidity, std::vector<imap::MailboxAttr> specialUse);
  MailboxTracker tracker;
  const uint32_t uidValidity;

  // Stores a message (flags lower-cased; the zero time means now) and
  // announces the new count to every view.
  imap::AppendData appendBytes(std::shared_ptr<const std::string> buf, const std::vector<imap::Flag>& flags,
                               base::Time t);
  std::string Name();
  void SetSubscribed(bool on);
  imap::StatusData StatusData(const imap::StatusOptions& options);
  size_t NumMessages();

 private:
  friend class User;
  friend class MailboxView;
  friend class UserSession;
  friend class serverSession;
  imap::AppendData appendLocked(std::shared_ptr<const std::string> buf, std::set<std::string> flags, base::Time t);
  imap::StatusData statusLocked(const imap::StatusOptions& options);
  // Removes the messages at the given 0-based positions, last first,
  // queueing an expunge of each; returns the removed sequence numbers.
  std::vector<uint32_t> expungeLocked(const std::vector<size_t>& positions);

  std::mutex mutex_;
  std::string name_;
  bool subscribed_ = false;
  std::vector<imap::MailboxAttr> specialUse_;
  std::vector<Message> l_;
  uint32_t uidNext_ = 1;
};

class User {
 public:
  User(std::string username, std::string password);
  // Constant-time comparison of both; NO [AUTHENTICATIONFAILED] otherwise.
  base::Status Login(const std::string& username, const std::string& password) const;
  const std::string& Username() const { return username_; }

  // The mailbox of that exact name, or NO [NONEXISTENT] "No such mailbox".
  base::Result<std::shared_ptr<Mailbox>> mailbox(const std::string& name);
  base::Status Create(const std::string& name, const imap::CreateOptions& options);
  base::Status Delete(const std::string& name);
  base::Status Rename(const std::string& from, const std::string& to);
  base::Status Subscribe(const std::string& name, bool on);
  base::Result<imap::StatusData> Status(const std::string& name, const imap::StatusOptions& options);
  // Gathers the matching mailboxes under the user's lock, writes after it.
  base::Status List(ListWriter& w, const std::string& ref, const std::vector<std::string>& patterns,
                    const imap::ListOptions& options);
  // NO [TRYCREATE] "No such mailbox" for a missing mailbox.
  base::Result<std::optional<imap::AppendData>> Append(const std::string& mailbox, imap::LiteralReader& r,
                                                       const imap::AppendOptions& options);

 private:
  std::string username_, password_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Mailbox>> mailboxes_;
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
