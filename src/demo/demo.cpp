#include "demo/demo.h"

#include <cstdio>
#include <cstdlib>

#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/time.h"
#include "demo/smtp.h"

namespace ostrel::demo {

namespace {

// The mailboxes, INBOX last so that it gets UIDVALIDITY 6.
const char* const kMailboxes[] = {"INBOX", "Sent", "Drafts", "Archive", "Junk", "Trash"};

bool equalConstantTime(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// One SMTP connection's transaction.
class session : public smtp::Session {
 public:
  explicit session(Server* s) : s_(s) {}
  std::vector<std::string> AuthMechanisms() override { return {"PLAIN"}; }
  // PLAIN whatever the name; the authorisation identity is not looked at.
  base::Result<std::unique_ptr<imapserver::SASLServer>> Auth(const std::string&) override {
    return imapserver::NewPlainServer([this](const std::string&, const std::string& user, const std::string& pass) {
      // Both compared in full, so the time taken tells nothing about the password.
      bool ok = equalConstantTime(user, s_->Email);
      ok = equalConstantTime(pass, s_->Password) && ok;
      if (!ok) return base::Status(base::Fail(base::Error("invalid credentials")));
      auth_ = true;
      return base::Status();
    });
  }
  base::Status Mail(const std::string&, const smtp::MailOptions&) override {
    if (!auth_) return base::Fail(smtp::Refuse(502, "5.7.0", "Please authenticate first"));
    return {};
  }
  base::Status Rcpt(const std::string& to, const smtp::RcptOptions&) override {
    to_.push_back(to);
    return {};
  }
  base::Status Data(base::Reader& r) override {
    std::string raw;
    if (auto s = base::AppendAll(r, raw); !s) return base::Fail(s.error());
    return s_->received(std::move(raw), to_);
  }
  void Reset() override { to_.clear(); }
  base::Status Logout() override { return {}; }

 private:
  Server* s_;
  bool auth_ = false;
  std::vector<std::string> to_;
};

class backend : public smtp::Backend {
 public:
  explicit backend(Server* s) : s_(s) {}
  base::Result<std::unique_ptr<smtp::Session>> NewSession(net::Conn&) override {
    return std::unique_ptr<smtp::Session>(std::make_unique<session>(s_));
  }

 private:
  Server* s_;
};

// Lines of the SMTP server's error log, as "smtp/server 2006/01/02 15:04:05 text".
base::Logger& smtpLog() {
  static base::Logger* log = [] {
    auto* l = new base::Logger();
    l->SetOutput([](std::string_view line) {
      std::string out = "smtp/server ";
      out.append(line);
      out.push_back('\n');
      std::fwrite(out.data(), 1, out.size(), stderr);
    });
    return l;
  }();
  return *log;
}

// The IMAP server's log goes nowhere in demo mode.
base::Logger& discardLog() {
  static base::Logger* log = [] {
    auto* l = new base::Logger();
    l->SetOutput([](std::string_view) {});
    return l;
  }();
  return *log;
}

}  // namespace

std::string ConfiguredPassword() {
  const char* v = std::getenv("OSTREL_DEMO_PASSWORD");
  if (!v || base::TrimASCII(v).empty()) return std::string(DefaultPassword);
  return v;
}

Server::Server(std::string email, std::string password)
    : Email(std::move(email)),
      Password(std::move(password)),
      user_(std::make_shared<imapserver::memory::User>(Email, Password)) {}

Server::~Server() { Close(); }

base::Result<std::unique_ptr<Server>> Server::Start(std::string_view address, std::string_view password, bool seed) {
  std::unique_ptr<Server> s(new Server(std::string(address), std::string(password)));

  for (const char* name : kMailboxes) {
    if (std::string_view(name) == "INBOX") continue;
    if (auto st = s->user_->Create(name, {}); !st) return base::Fail(st.error());
  }
  if (auto st = s->user_->Create("INBOX", {}); !st && st.error().Text().find("exists") == std::string::npos) {
    return base::Fail(st.error());
  }
  s->store_.AddUser(s->user_);

  imapserver::Options o;
  o.NewSession = [st = &s->store_](imapserver::Conn&) -> base::Result<imapserver::NewSessionResult> {
    imapserver::NewSessionResult r;
    r.session = st->NewSession();
    return r;
  };
  o.Caps = imap::CapSet{"IMAP4rev1", "IMAP4rev2", "MOVE", "UIDPLUS", "ESEARCH", "IDLE", "LITERAL+", "NAMESPACE"};
  o.Logger = &discardLog();
  o.InsecureAuth = true;
  auto imapSrv = imapserver::Server::New(std::move(o));
  if (!imapSrv) return base::Fail(imapSrv.error());
  s->imap_ = std::move(*imapSrv);

  auto il = net::Listener::Listen("127.0.0.1", 0);
  if (!il) {
    s->Close();
    return base::Fail(il.error());
  }
  s->imapListener_ = std::move(*il);
  s->tasks_.Go([srv = s->imap_.get(), l = s->imapListener_.get()] { (void)srv->Serve(*l); });
  s->IMAP = store::Server{"127.0.0.1", s->imapListener_->Port(), std::string(store::SecurityNone)};

  smtp::Options so;
  so.Domain = "localhost";
  so.AllowInsecureAuth = true;
  so.MaxLineLength = 2000;
  so.MaxMessageBytes = MaxMessageBytes;
  so.ErrorLog = &smtpLog();
  s->backend_ = std::make_unique<backend>(s.get());
  s->smtp_ = std::make_unique<smtp::Server>(s->backend_.get(), so);

  auto sl = net::Listener::Listen("127.0.0.1", 0);
  if (!sl) {
    s->Close();
    return base::Fail(sl.error());
  }
  s->smtpListener_ = std::move(*sl);
  s->tasks_.Go([srv = s->smtp_.get(), l = s->smtpListener_.get()] {
    if (auto st = srv->Serve(*l); !st) srv->options().ErrorLog->Printf("serve: %v", st.error());
  });
  s->SMTP = store::Server{"127.0.0.1", s->smtpListener_->Port(), std::string(store::SecurityNone)};

  if (seed) {
    if (auto st = s->seed(); !st) {
      s->Close();
      return base::Fail(st.error());
    }
  }
  return s;
}

void Server::Close() {
  if (closed_) return;
  closed_ = true;
  if (imap_) (void)imap_->Close();
  if (smtp_) (void)smtp_->Close();
  // Both Serve calls return once their servers are closed.
  tasks_.Stop();
  tasks_.Wait();
  // The servers wait for their connection tasks here, before the store goes.
  imap_.reset();
  smtp_.reset();
}

store::Account Server::Account(std::string_view name, std::string_view displayName) const {
  store::Account a;
  a.Name = name;
  a.DisplayName = displayName;
  a.Email = Email;
  a.Username = Email;
  a.IMAP = IMAP;
  a.SMTP = SMTP;
  return a;
}

base::Status Server::Deliver(const std::string& mailbox, std::string raw, const std::vector<imap::Flag>& flags) {
  return deliver(mailbox, std::make_shared<const std::string>(std::move(raw)), flags);
}

base::Status Server::deliver(const std::string& mailbox, std::shared_ptr<const std::string> raw,
                             const std::vector<imap::Flag>& flags) {
  auto mb = user_->mailbox(mailbox);
  if (!mb) return base::Fail(imapserver::Refuse("NO", "TRYCREATE", "No such mailbox"));
  (*mb)->appendBytes(std::move(raw), flags, base::Time::Now());
  return {};
}

base::Result<uint32_t> Server::Count(const std::string& mailbox) {
  imap::StatusOptions o;
  o.NumMessages = true;
  auto st = user_->Status(mailbox, o);
  if (!st) return base::Fail(st.error());
  return st->NumMessages.value_or(0);
}

base::Status Server::Recreate(const std::string& mailbox) {
  if (auto st = user_->Delete(mailbox); !st && st.error().Text().find("No such mailbox") == std::string::npos) {
    return st;
  }
  return user_->Create(mailbox, {});
}

std::vector<std::string> Server::Sent() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(sent_.size());
  for (const auto& raw : sent_) out.push_back(*raw);
  return out;
}

base::Status Server::received(std::string raw, const std::vector<std::string>& to) {
  // Read in pieces, the text holds up to twice its length; the log of sent
  // mail and the inbox share one exact copy.
  raw.shrink_to_fit();
  auto kept = std::make_shared<const std::string>(std::move(raw));
  {
    std::lock_guard lock(mu_);
    sent_.push_back(kept);
    while (sent_.size() > MaxSentKept) sent_.pop_front();
  }
  for (const auto& rcpt : to) {
    // One copy however many recipients match.
    if (base::EqualFold(rcpt, Email)) return deliver("INBOX", std::move(kept));
  }
  return {};
}

}  // namespace ostrel::demo
