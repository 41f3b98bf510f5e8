// The server against backends that answer oddly: a SEARCH result it cannot
// list, a session without the optional interfaces.
#include <gmock/gmock.h>

#include "harness.h"

namespace ostrel::imapserver::testing {
namespace {

using ::testing::ElementsAre;

// Forwards every operation to the in-memory store; offers no optional
// interface, and SEARCH answers an open-ended set.
class Plain : public Session {
 public:
  // Takes over the session. The forwarding methods use in_ without a check, so in must not be
  // null.
  explicit Plain(std::unique_ptr<Session> in) : in_(std::move(in)) {}
  base::Result<std::optional<imap::AppendData>> Append(const std::string& m, imap::LiteralReader& r,
                                                       const imap::AppendOptions& o) override {
    return in_->Append(m, r, o);
  }
  base::Status Close() override { return in_->Close(); }
  base::Result<std::optional<imap::CopyData>> Copy(const imap::NumSet& s, const std::string& d) override {
    return in_->Copy(s, d);
  }
  base::Status Create(const std::string& m, const imap::CreateOptions& o) override { return in_->Create(m, o); }
  base::Status Delete(const std::string& m) override { return in_->Delete(m); }
  base::Status Expunge(ExpungeWriter& w, const imap::UIDSet* u) override { return in_->Expunge(w, u); }
  base::Status Fetch(FetchWriter& w, const imap::NumSet& s, const imap::FetchOptions& o) override {
    return in_->Fetch(w, s, o);
  }
  base::Status Idle(UpdateWriter& w, const base::Event& stop) override { return in_->Idle(w, stop); }
  base::Status List(ListWriter& w, const std::string& r, const std::vector<std::string>& p,
                    const imap::ListOptions& o) override {
    return in_->List(w, r, p, o);
  }
  base::Status Login(const std::string& u, const std::string& p) override { return in_->Login(u, p); }
  base::Status Poll(UpdateWriter& w, bool e) override { return in_->Poll(w, e); }
  base::Status Rename(const std::string& a, const std::string& b, const imap::RenameOptions& o) override {
    return in_->Rename(a, b, o);
  }
  // Ignores its arguments, so any search gets the same answer, whatever the mailbox holds. All is
  // the one field set here; the rest keep their defaults.
  base::Result<imap::SearchData> Search(NumKind, const imap::SearchCriteria&, const imap::SearchOptions&) override {
    imap::SearchData d;
    imap::SeqSet open;
    // A zero end means "*": the set is written as 3:* in the ESEARCH answer below. Without an
    // upper bound it cannot be spelled out number by number, as a plain SEARCH answer would need.
    open.AddRange(3, 0);
    d.All = imap::NumSet(open);
    return d;
  }
  base::Result<imap::SelectData> Select(const std::string& m, const imap::SelectOptions& o) override {
    return in_->Select(m, o);
  }
  base::Result<imap::StatusData> Status(const std::string& m, const imap::StatusOptions& o) override {
    return in_->Status(m, o);
  }
  base::Status Store(FetchWriter& w, const imap::NumSet& s, const imap::StoreFlags& f,
                     const imap::StoreOptions& o) override {
    return in_->Store(w, s, f, o);
  }
  base::Status Subscribe(const std::string& m) override { return in_->Subscribe(m); }
  base::Status Unselect() override { return in_->Unselect(); }
  base::Status Unsubscribe(const std::string& m) override { return in_->Unsubscribe(m); }

 private:
  std::unique_ptr<Session> in_;
};

// Builds a second server because the one in TestServer hands out store sessions unwrapped. The
// store, its user and mailboxes, and the logger still come from s.
TEST(Contract, PlainBackend) {
  TestServer s;
  Options o;
  o.InsecureAuth = true;
  o.Logger = &s.logger;
  o.NewSession = [&](Conn&) -> base::Result<NewSessionResult> {
    NewSessionResult r;
    // Each connection gets its own wrapper and its own session, all on the one shared store.
    r.session = std::make_unique<Plain>(s.store.NewSession());
    return r;
  };
  auto srv = std::move(*Server::New(o));
  auto l = std::move(*net::Listener::Listen());
  // Serve blocks until Close, hence the thread.
  std::thread t([&] { (void)srv->Serve(*l); });
  {
    // The scope ends the client's connection before the server is closed.
    Client c(l->Port());
    c.Login();
    // SEARCH and MOVE need a selected mailbox; without this they would fail on the state and not
    // reach the backend.
    c.Cmd("SELECT INBOX");
    // The result cannot be listed: no half "* SEARCH" line before the NO.
    EXPECT_THAT(c.Cmd("SEARCH ALL"), ElementsAre("a NO [SERVERBUG] Internal server error"));
    // The same set can be sent here, since ESEARCH carries ranges and need not list single
    // numbers.
    EXPECT_THAT(c.Cmd("SEARCH RETURN (ALL) ALL"), ElementsAre("* ESEARCH (TAG \"a\") ALL 3:*", "a OK SEARCH completed"));
    // Archive exists in the store, so the refusal is about the session and not about the mailbox.
    EXPECT_THAT(c.Cmd("MOVE 1 Archive"), ElementsAre("a BAD [CLIENTBUG] MOVE is not supported"));
    EXPECT_THAT(c.Cmd("NAMESPACE"), ElementsAre("a BAD [CLIENTBUG] NAMESPACE is not supported"));
    // The client is logged in by now, so the state is what gets reported, not the mechanism.
    EXPECT_THAT(c.Cmd("AUTHENTICATE XOAUTH2"), ElementsAre("a BAD [CLIENTBUG] This command is only valid in the not authenticated state"));
  }
  (void)srv->Close();
  // A thread that is still joinable when destroyed terminates the program, so the join must follow
  // Close, which lets Serve return.
  t.join();
}

}  // namespace
}  // namespace ostrel::imapserver::testing
