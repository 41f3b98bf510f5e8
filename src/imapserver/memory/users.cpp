// The in-memory store's users, mailboxes as wholes and the per-connection
// session.
#include <algorithm>

#include "imapserver/memory/store.h"

namespace ostrel::imapserver::memory {

namespace {

base::Error noMailbox() { return Refuse("NO", "NONEXISTENT", "No such mailbox"); }

std::string stripDelims(std::string name) {
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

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

std::string Mailbox::Name() {
  std::lock_guard lock(mutex_);
  return name_;
}

void Mailbox::SetSubscribed(bool on) {
  std::lock_guard lock(mutex_);
  subscribed_ = on;
}

size_t Mailbox::NumMessages() {
  std::lock_guard lock(mutex_);
  return l_.size();
}

imap::StatusData Mailbox::StatusData(const imap::StatusOptions& o) {
  std::lock_guard lock(mutex_);
  return statusLocked(o);
}

imap::StatusData Mailbox::statusLocked(const imap::StatusOptions& o) {
  imap::StatusData d;
  d.Mailbox = name_;
  if (o.NumMessages) d.NumMessages = static_cast<uint32_t>(l_.size());
  if (o.UIDNext) d.UIDNext = uidNext_;
  if (o.UIDValidity) d.UIDValidity = uidValidity;
  if (o.NumUnseen || o.NumDeleted || o.Size) {
    uint32_t unseen = 0, deleted = 0;
    int64_t size = 0;
    for (const auto& m : l_) {
      if (!m.flags.count("\\seen")) ++unseen;
      if (m.flags.count("\\deleted")) ++deleted;
      size += static_cast<int64_t>(m.buf->size());
    }
    if (o.NumUnseen) d.NumUnseen = unseen;
    if (o.NumDeleted) d.NumDeleted = deleted;
    if (o.Size) d.Size = size;
  }
  if (o.NumRecent) d.NumRecent = 0;
  return d;
}

// User

User::User(std::string username, std::string password)
    : username_(std::move(username)), password_(std::move(password)) {}

base::Status User::Login(const std::string& username, const std::string& password) const {
  bool userOK = equalConstantTime(username, username_);
  bool passOK = equalConstantTime(password, password_);
  if (!userOK || !passOK) return base::Fail(Refuse("NO", "AUTHENTICATIONFAILED", "Authentication failed"));
  return {};
}

base::Result<std::shared_ptr<Mailbox>> User::mailbox(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = mailboxes_.find(name);
  if (it == mailboxes_.end()) return base::Fail(noMailbox());
  return it->second;
}

base::Status User::Create(const std::string& nameIn, const imap::CreateOptions& o) {
  std::string name = stripDelims(nameIn);
  std::lock_guard lock(mutex_);
  if (mailboxes_.count(name)) return base::Fail(Refuse("NO", "ALREADYEXISTS", "Mailbox already exists"));
  ++prevUidValidity_;
  mailboxes_[name] = std::make_shared<Mailbox>(name, prevUidValidity_, o.SpecialUse);
  return {};
}

base::Status User::Delete(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (!mailboxes_.erase(name)) return base::Fail(noMailbox());
  return {};
}

base::Status User::Rename(const std::string& from, const std::string& toIn) {
  std::string to = stripDelims(toIn);
  std::lock_guard lock(mutex_);
  auto it = mailboxes_.find(from);
  if (it == mailboxes_.end()) return base::Fail(noMailbox());
  if (mailboxes_.count(to)) return base::Fail(Refuse("NO", "ALREADYEXISTS", "Mailbox already exists"));
  auto mb = it->second;
  {
    std::lock_guard ml(mb->mutex_);
    mb->name_ = to;
  }
  mailboxes_.erase(it);
  mailboxes_[to] = mb;
  return {};
}

base::Status User::Subscribe(const std::string& name, bool on) {
  auto mb = mailbox(name);
  if (!mb) return base::Fail(mb.error());
  (*mb)->SetSubscribed(on);
  return {};
}

base::Result<imap::StatusData> User::Status(const std::string& name, const imap::StatusOptions& o) {
  auto mb = mailbox(name);
  if (!mb) return base::Fail(mb.error());
  return (*mb)->StatusData(o);
}

base::Status User::List(ListWriter& w, const std::string& ref, const std::vector<std::string>& patterns,
                        const imap::ListOptions& o) {
  if (patterns.empty()) {
    imap::ListData d;
    d.Delim = '/';
    d.Attrs = {"\\Noselect"};
    return w.WriteList(d);
  }
  std::vector<imap::ListData> out;
  {
    std::lock_guard lock(mutex_);
    for (auto& [name, mb] : mailboxes_) {
      bool match = false;
      for (const auto& p : patterns) match = match || MatchList(name, '/', ref, p);
      if (!match) continue;
      std::lock_guard ml(mb->mutex_);
      if (o.SelectSubscribed && !mb->subscribed_) continue;
      if (o.SelectSpecialUse && mb->specialUse_.empty()) continue;
      imap::ListData d;
      d.Mailbox = mb->name_;
      d.Delim = '/';
      if (mb->subscribed_) d.Attrs.push_back("\\Subscribed");
      if (o.ReturnSpecialUse || o.SelectSpecialUse) {
        d.Attrs.insert(d.Attrs.end(), mb->specialUse_.begin(), mb->specialUse_.end());
      }
      if (o.ReturnStatus) d.Status = mb->statusLocked(*o.ReturnStatus);
      out.push_back(std::move(d));
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Mailbox < b.Mailbox; });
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
  users_[u->Username()] = std::move(u);
}

// Sessions

base::Result<imap::SelectData> UserSession::Select(const std::string& name) {
  auto mb = user_->mailbox(name);
  if (!mb) return base::Fail(mb.error());
  auto& m = **mb;
  std::lock_guard lock(m.mutex_);
  view_ = std::make_unique<MailboxView>(*mb);
  imap::SelectData d;
  std::set<std::string> flags;
  for (const auto& msg : m.l_) flags.insert(msg.flags.begin(), msg.flags.end());
  d.Flags.assign(flags.begin(), flags.end());
  d.PermanentFlags = d.Flags;
  d.PermanentFlags.push_back("\\*");
  d.NumMessages = static_cast<uint32_t>(m.l_.size());
  for (size_t i = 0; i < m.l_.size(); ++i) {
    if (!m.l_[i].flags.count("\\seen")) {
      d.FirstUnseenSeqNum = static_cast<uint32_t>(i + 1);
      break;
    }
  }
  d.UIDNext = m.uidNext_;
  d.UIDValidity = m.uidValidity;
  return d;
}

class serverSession : public imapserver::Session, public SessionIMAP4rev2 {
 public:
  explicit serverSession(Server* s) : server_(s) {}

  base::Status Login(const std::string& username, const std::string& password) override {
    auto u = server_->user(username);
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
    if (!us_ || !us_->view()) return {};
    return us_->view()->tracker().Poll(w, allowExpunge);
  }
  base::Status Idle(UpdateWriter& w, const base::Event& stop) override {
    if (!us_ || !us_->view()) {
      stop.Wait();
      return {};
    }
    return us_->view()->tracker().Idle(w, stop);
  }

 private:
  Server* server_;
  std::unique_ptr<UserSession> us_;
};

std::unique_ptr<imapserver::Session> Server::NewSession() { return std::make_unique<serverSession>(this); }

}  // namespace ostrel::imapserver::memory
