// The in-memory store's users, mailboxes as wholes and the per-connection
// session.
#include <algorithm>

#include "base/strings.h"
#include "imapserver/memory/store.h"

namespace ostrel::imapserver::memory {

namespace {

// Keeps mail accounts in memory and lets a connection work on them. A session finds its user
// through the server at login, then passes mailbox commands to that user and message commands to
// the view opened by the last select. One lock guards a user's mailbox map and subscriptions,
// another guards each mailbox's name and messages. Where both are held, the user's lock is taken
// first, and new code must keep that order to avoid deadlock. Helpers whose names end in "Locked"
// expect the caller to hold the lock already.
base::Error noMailbox() { return Refuse("NO", "NONEXISTENT", "No such mailbox"); }

// Trailing delimiters go, however many: "a/b//" becomes "a/b". A name made of delimiters alone
// comes out empty.
std::string stripDelims(std::string name) {
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

// The levels above a hierarchical name: "a" and "a/b" for "a/b/c".
std::vector<std::string> parentsOf(const std::string& name) {
  std::vector<std::string> out;
  // Each delimiter ends one candidate parent, so the full name itself is not returned. Shallower
  // levels come first, which lets Create make them from the top down.
  for (size_t i = name.find('/'); i != std::string::npos; i = name.find('/', i + 1)) {
    std::string p = name.substr(0, i);
    // Skips the empty level before a leading delimiter and the repeated one in a doubled
    // delimiter: "a//b" yields "a" but not "a/".
    if (p.empty() || p.back() == '/') continue;
    // INBOX is case-insensitive in IMAP, so "inbox/x" must have the parent "INBOX"; otherwise
    // creating it would add a second inbox in other letters.
    if (base::EqualFoldASCII(p, "INBOX")) p = "INBOX";
    out.push_back(std::move(p));
  }
  return out;
}

// The loop has no early exit: differing bits gather in diff, so the time taken does not show where
// the first mismatch lies. Strings of different length are told apart at once.
bool equalConstantTime(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

// Mailbox

Mailbox::Mailbox(std::string name, uint32_t uidValidity, std::vector<imap::MailboxAttr> specialUse)
    : tracker(0), uidValidity(uidValidity), name_(std::move(name)), specialUse_(std::move(specialUse)) {}

// Returns a copy made under the lock, since Rename can change the name while other connections use
// the mailbox.
std::string Mailbox::Name() {
  std::lock_guard lock(mutex_);
  return name_;
}

size_t Mailbox::NumMessages() {
  std::lock_guard lock(mutex_);
  return l_.size();
}

// Takes the lock for callers that do not hold it. List already holds it and calls statusLocked
// directly.
imap::StatusData Mailbox::StatusData(const imap::StatusOptions& o) {
  std::lock_guard lock(mutex_);
  return statusLocked(o);
}

// The caller must hold mutex_, as the name, the message list and the next UID are read together.
// Fields that were not asked for are left unset.
imap::StatusData Mailbox::statusLocked(const imap::StatusOptions& o) {
  imap::StatusData d;
  d.Mailbox = name_;
  if (o.NumMessages) d.NumMessages = static_cast<uint32_t>(l_.size());
  if (o.UIDNext) d.UIDNext = uidNext_;
  if (o.UIDValidity) d.UIDValidity = uidValidity;
  // The three figures that need a walk over all messages share a single pass, which is skipped
  // when none of them is wanted.
  if (o.NumUnseen || o.NumDeleted || o.Size) {
    uint32_t unseen = 0, deleted = 0;
    int64_t size = 0;
    for (const auto& m : l_) {
      // Flags are looked up in lower case here, so a lookup spelled "\\Seen" would not be
      // equivalent.
      if (!m.flags.count("\\seen")) ++unseen;
      if (m.flags.count("\\deleted")) ++deleted;
      size += static_cast<int64_t>(m.buf->size());
    }
    if (o.NumUnseen) d.NumUnseen = unseen;
    if (o.NumDeleted) d.NumDeleted = deleted;
    if (o.Size) d.Size = size;
  }
  // This store reports no message as recent, so the answer is a fixed zero.
  if (o.NumRecent) d.NumRecent = 0;
  return d;
}

// User

User::User(std::string username, std::string password)
    : username_(std::move(username)), password_(std::move(password)) {}

// Both comparisons run before either result is used, and one refusal covers both, so the reply
// does not tell which of the two was wrong.
base::Status User::Login(const std::string& username, const std::string& password) const {
  bool userOK = equalConstantTime(username, username_);
  bool passOK = equalConstantTime(password, password_);
  if (!userOK || !passOK) return base::Fail(Refuse("NO", "AUTHENTICATIONFAILED", "Authentication failed"));
  return {};
}

// Hands out shared ownership, so the mailbox stays alive for the caller after the lock is
// released, even if Delete drops it from the map meanwhile.
base::Result<std::shared_ptr<Mailbox>> User::mailbox(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = mailboxes_.find(name);
  if (it == mailboxes_.end()) return base::Fail(noMailbox());
  return it->second;
}

// The caller holds mutex_ and has checked that the name is free, because an existing entry would
// be replaced.
void User::createLocked(const std::string& name, const std::vector<imap::MailboxAttr>& specialUse) {
  // The counter belongs to the user, not to the name. If it stands at 4, a new mailbox gets 5;
  // deleted and created again, it gets 6, which tells clients that their cached UIDs no longer
  // apply.
  ++prevUidValidity_;
  mailboxes_[name] = std::make_shared<Mailbox>(name, prevUidValidity_, specialUse);
}

base::Status User::Create(const std::string& nameIn, const imap::CreateOptions& o) {
  std::string name = stripDelims(nameIn);
  std::lock_guard lock(mutex_);
  // Checked before any parent is made, so a refused call leaves the map unchanged.
  if (mailboxes_.count(name)) return base::Fail(Refuse("NO", "ALREADYEXISTS", "Mailbox already exists"));
  // Creating "a/b/c" first adds "a" and "a/b" where they are absent. The requested special use
  // goes to the last level alone.
  for (const auto& p : parentsOf(name)) {
    if (!mailboxes_.count(p)) createLocked(p, {});
  }
  createLocked(name, o.SpecialUse);
  return {};
}

base::Status User::Delete(const std::string& name) {
  std::lock_guard lock(mutex_);
  // The subscription set is left untouched, so the name can still appear in a listing of
  // subscriptions.
  if (!mailboxes_.erase(name)) return base::Fail(noMailbox());
  return {};
}

// The same Mailbox object moves to a new key, so its messages and UIDVALIDITY stay as they were.
// Both checks come before the first change, and renaming to the same name is refused as already
// existing.
base::Status User::Rename(const std::string& from, const std::string& toIn) {
  std::string to = stripDelims(toIn);
  std::lock_guard lock(mutex_);
  auto it = mailboxes_.find(from);
  if (it == mailboxes_.end()) return base::Fail(noMailbox());
  if (mailboxes_.count(to)) return base::Fail(Refuse("NO", "ALREADYEXISTS", "Mailbox already exists"));
  // This copy keeps the mailbox alive across the erase below, which ends the map's own reference
  // and invalidates the iterator.
  auto mb = it->second;
  {
    std::lock_guard ml(mb->mutex_);
    mb->name_ = to;
  }
  mailboxes_.erase(it);
  mailboxes_[to] = mb;
  // A subscription follows the mailbox to its new name; without one, nothing is added.
  if (subscribed_.erase(from)) subscribed_.insert(to);
  return {};
}

base::Status User::Subscribe(const std::string& name, bool on) {
  std::lock_guard lock(mutex_);
  bool exists = mailboxes_.count(name) != 0;
  if (on) {
    if (!exists) return base::Fail(noMailbox());
    subscribed_.insert(name);
    return {};
  }
  // A subscription outlives its mailbox, so it must stay removable.
  if (!subscribed_.erase(name) && !exists) return base::Fail(noMailbox());
  return {};
}

// The user's lock is already released when the mailbox's is taken, so counting a large mailbox
// does not block the user's other commands.
base::Result<imap::StatusData> User::Status(const std::string& name, const imap::StatusOptions& o) {
  auto mb = mailbox(name);
  if (!mb) return base::Fail(mb.error());
  return (*mb)->StatusData(o);
}

// Works in two stages: the answer is built as a snapshot under the user's lock, then written out.
// Names come out in the map's sort order.
base::Status User::List(ListWriter& w, const std::string& ref, const std::vector<std::string>& patterns,
                        const imap::ListOptions& o) {
  // With no pattern there is nothing to match; the reply just tells the client the hierarchy
  // delimiter.
  if (patterns.empty()) {
    imap::ListData d;
    d.Delim = '/';
    d.Attrs = {"\\Noselect"};
    return w.WriteList(d);
  }
  auto matches = [&](const std::string& name) {
    for (const auto& p : patterns) {
      if (MatchList(name, '/', ref, p)) return true;
    }
    return false;
  };
  // A null mb marks a name with no mailbox behind it: a leftover subscription or a bare level
  // above something else.
  struct Node {
    std::shared_ptr<Mailbox> mb;
    bool subscribed = false;
  };
  auto selected = [&](const Node& n) {
    // When subscriptions are selected, a name without a mailbox still qualifies; otherwise a
    // mailbox must exist.
    if (o.SelectSubscribed ? !n.subscribed : !n.mb) return false;
    // Special use is fixed at creation, so it is read without the lock.
    return !o.SelectSpecialUse || (n.mb && !n.mb->specialUse_.empty());
  };
  bool plain = !o.SelectSubscribed && !o.SelectSpecialUse;
  std::vector<imap::ListData> out;
  {
    std::lock_guard lock(mutex_);
    // Every name a listing can speak of: the mailboxes, the subscriptions
    // and the levels above them.
    std::map<std::string, Node> names;
    for (const auto& [name, mb] : mailboxes_) names[name].mb = mb;
    for (const auto& name : subscribed_) names[name].subscribed = true;
    // Parents are collected first and added afterwards, so the map does not grow while it is being
    // walked.
    std::vector<std::string> levels;
    for (const auto& [name, n] : names) {
      for (auto& p : parentsOf(name)) levels.push_back(std::move(p));
    }
    // Indexing alone inserts an empty node for an absent level and leaves an existing one as it
    // is. With just "a/b" stored, "a" appears with a null mb.
    for (const auto& p : levels) names[p];

    for (const auto& [name, n] : names) {
      if (!matches(name)) continue;
      // The descendants sort right after the name and its delimiter.
      bool children = false, hiddenSelected = false, hiddenMailbox = false;
      std::string prefix = name + "/";
      // Starting at "a/" rather than right after "a" matters, since "a-b" sorts between "a" and
      // "a/b" and is no child of "a".
      for (auto d = names.lower_bound(prefix); d != names.end() && d->first.compare(0, prefix.size(), prefix) == 0;
           ++d) {
        // Counted before the pattern test, because the children attribute concerns all mailboxes
        // below, including those listed on lines of their own.
        children = children || d->second.mb;
        if (matches(d->first)) continue;
        hiddenSelected = hiddenSelected || selected(d->second);
        hiddenMailbox = hiddenMailbox || d->second.mb;
      }
      // RECURSIVEMATCH names the parents of what the pattern did not reach
      // (RFC 5258 3.5); "%" shows the levels above mailboxes (RFC 3501).
      bool childInfo = o.SelectRecursiveMatch && hiddenSelected;
      // With only "a/b" stored, the pattern "%" matches "a" but not "a/b", so "a" is listed as a
      // level with \Noselect.
      bool level = plain && !n.mb && hiddenMailbox;
      if (!selected(n) && !childInfo && !level) continue;
      imap::ListData d;
      d.Mailbox = name;
      d.Delim = '/';
      if (!n.mb) d.Attrs.push_back(plain ? "\\Noselect" : "\\NonExistent");
      if (n.subscribed) d.Attrs.push_back("\\Subscribed");
      if (o.ReturnChildren) d.Attrs.push_back(children ? "\\HasChildren" : "\\HasNoChildren");
      if (childInfo) d.ChildInfo = imap::ListDataChildInfo{true};
      if (n.mb) {
        // statusLocked needs this lock. It is taken inside the user's lock, the same order as in
        // Rename.
        std::lock_guard ml(n.mb->mutex_);
        if (o.ReturnSpecialUse || o.SelectSpecialUse) {
          d.Attrs.insert(d.Attrs.end(), n.mb->specialUse_.begin(), n.mb->specialUse_.end());
        }
        if (o.ReturnStatus) d.Status = n.mb->statusLocked(*o.ReturnStatus);
      }
      out.push_back(std::move(d));
    }
  }
  // Written after the user's lock is released: a slow client holds no one up.
  for (const auto& d : out) {
    if (auto st = w.WriteList(d); !st) return st;
  }
  return {};
}

// Server

std::shared_ptr<User> Server::user(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = users_.find(name);
  return it == users_.end() ? nullptr : it->second;
}

void Server::AddUser(std::shared_ptr<User> u) {
  std::lock_guard lock(mutex_);
  // A user already stored under the same name is replaced.
  users_[u->Username()] = std::move(u);
}

// Sessions

base::Result<imap::SelectData> UserSession::Select(const std::string& name) {
  auto mb = user_->mailbox(name);
  if (!mb) return base::Fail(mb.error());
  auto& m = **mb;
  // Held until the return, so the new view and the figures reported with it describe the same
  // moment.
  std::lock_guard lock(m.mutex_);
  view_ = std::make_unique<MailboxView>(*mb);
  imap::SelectData d;
  d.Flags = m.mailboxFlagsLocked();
  d.PermanentFlags = d.Flags;
  // The wildcard tells the client that it may also store new keywords of its own.
  d.PermanentFlags.push_back(imap::FlagWildcard);
  d.NumMessages = static_cast<uint32_t>(m.l_.size());
  for (size_t i = 0; i < m.l_.size(); ++i) {
    if (!m.l_[i].flags.count("\\seen")) {
      // Sequence numbers start at 1: if the first two messages are seen and the third is not, i is
      // 2 and 3 is reported. With nothing unseen, the field stays unset.
      d.FirstUnseenSeqNum = static_cast<uint32_t>(i + 1);
      break;
    }
  }
  d.UIDNext = m.uidNext_;
  d.UIDValidity = m.uidValidity;
  return d;
}

// Adapts the protocol layer's session calls to the store. us_ is null until Login succeeds, and
// most methods use it unchecked, so they rely on the caller to check the connection state first.
// Those that go through view() also need a selected mailbox.
class serverSession : public imapserver::Session, public SessionIMAP4rev2 {
 public:
  explicit serverSession(Server* s) : server_(s) {}

  base::Status Login(const std::string& username, const std::string& password) override {
    auto u = server_->user(username);
    // An unknown user gets the same refusal as a wrong password, so the reply does not reveal
    // which names exist.
    if (!u) return base::Fail(Refuse("NO", "AUTHENTICATIONFAILED", "Authentication failed"));
    if (auto st = u->Login(username, password); !st) return st;
    us_ = std::make_unique<UserSession>(std::move(u));
    return {};
  }
  base::Status Close() override {
    if (us_) us_->Unselect();
    return {};
  }
  base::Result<std::optional<imap::AppendData>> Append(const std::string& mailbox, imap::LiteralReader& r,
                                                       const imap::AppendOptions& o) override {
    return us_->user().Append(mailbox, r, o);
  }
  base::Result<std::optional<imap::CopyData>> Copy(const imap::NumSet& set, const std::string& dest) override {
    // Copy and Move share one routine; the flag asks for a move, and the writer is passed for a
    // move alone.
    return us_->Copy(set, dest, false, nullptr);
  }
  base::Status Move(MoveWriter& w, const imap::NumSet& set, const std::string& dest) override {
    auto r = us_->Copy(set, dest, true, &w);
    if (!r) return base::Fail(r.error());
    return {};
  }
  base::Status Create(const std::string& name, const imap::CreateOptions& o) override {
    return us_->user().Create(name, o);
  }
  base::Status Delete(const std::string& name) override { return us_->user().Delete(name); }
  base::Status Rename(const std::string& from, const std::string& to, const imap::RenameOptions&) override {
    return us_->user().Rename(from, to);
  }
  base::Status Subscribe(const std::string& name) override { return us_->user().Subscribe(name, true); }
  base::Status Unsubscribe(const std::string& name) override { return us_->user().Subscribe(name, false); }
  base::Status List(ListWriter& w, const std::string& ref, const std::vector<std::string>& patterns,
                    const imap::ListOptions& o) override {
    return us_->user().List(w, ref, patterns, o);
  }
  base::Result<imap::StatusData> Status(const std::string& name, const imap::StatusOptions& o) override {
    return us_->user().Status(name, o);
  }
  base::Result<imap::NamespaceData> Namespace() override {
    imap::NamespaceData d;
    // One personal namespace with an empty prefix: names start at the root and are split by "/".
    d.Personal.push_back({"", '/'});
    return d;
  }
  base::Result<imap::SelectData> Select(const std::string& name, const imap::SelectOptions&) override {
    return us_->Select(name);
  }
  base::Status Unselect() override {
    us_->Unselect();
    return {};
  }
  base::Status Expunge(ExpungeWriter&, const imap::UIDSet* uids) override { return us_->view()->Expunge(uids); }
  base::Status Fetch(FetchWriter& w, const imap::NumSet& set, const imap::FetchOptions& o) override {
    return us_->view()->Fetch(w, set, o);
  }
  base::Status Store(FetchWriter& w, const imap::NumSet& set, const imap::StoreFlags& f,
                     const imap::StoreOptions&) override {
    return us_->view()->Store(w, set, f);
  }
  base::Result<imap::SearchData> Search(NumKind kind, const imap::SearchCriteria& c,
                                        const imap::SearchOptions& o) override {
    return us_->view()->Search(kind, c, o);
  }
  base::Status Poll(UpdateWriter& w, bool allowExpunge) override {
    // May be called before login or with nothing selected, when there are no mailbox changes to
    // report.
    if (!us_ || !us_->view()) return {};
    return us_->view()->tracker().Poll(w, allowExpunge);
  }
  base::Status Idle(UpdateWriter& w, const base::Event& stop) override {
    if (!us_ || !us_->view()) {
      // Even with nothing to watch, the call must block until it is told to stop; returning at
      // once would end the idle early.
      stop.Wait();
      return {};
    }
    return us_->view()->tracker().Idle(w, stop);
  }

 private:
  // Not owned: the server must outlive its sessions.
  Server* server_;
  std::unique_ptr<UserSession> us_;
};

std::unique_ptr<imapserver::Session> Server::NewSession() { return std::make_unique<serverSession>(this); }

}  // namespace ostrel::imapserver::memory
