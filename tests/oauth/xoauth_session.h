// The in-memory store's IMAP session with XOAUTH2 as its only mechanism, for
// tests of the mechanism and of the engine's sign-in.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <thread>

#include "base/context.h"
#include "base/log.h"
#include "imap/client.h"
#include "imapserver/memory/store.h"
#include "imapserver/server.h"
#include "net/conn.h"

namespace ostrel::oauth::testing {

// The in-memory store's session, with XOAUTH2 as its only mechanism: the
// server side sees the decoded responses, which the test compares.
class xoauthSession final : public imapserver::Session,
                            public imapserver::SessionIMAP4rev2,
                            public imapserver::SessionSASL {
 public:
  // Belongs to the test and is shared by a server's sessions, so it must outlive them. Server
  // threads append while the test reads, so both sides take the mutex. An empty optional records a
  // step that came without a response.
  struct Seen {
    std::mutex mu;
    std::vector<std::optional<std::string>> responses;
  };
  // Leaves accept_ empty, which makes accepts compare the token with this one good value.
  xoauthSession(std::unique_ptr<imapserver::Session> inner, std::string goodToken, Seen* seen)
      : inner_(std::move(inner)), good_(std::move(goodToken)), seen_(seen) {}
  // Takes any token accept says yes to.
  xoauthSession(std::unique_ptr<imapserver::Session> inner, std::function<bool(const std::string&)> accept, Seen* seen)
      : inner_(std::move(inner)), accept_(std::move(accept)), seen_(seen) {}

  std::vector<std::string> AuthenticateMechanisms() override { return {"XOAUTH2"}; }
  // Each attempt gets a new exchange, so an earlier refusal does not carry over. The exchange
  // holds a plain pointer to this session and may only be used while the session lives.
  base::Result<std::unique_ptr<imapserver::SASLServer>> Authenticate(const std::string& mechanism) override {
    if (mechanism != "XOAUTH2") return base::Fail(base::Error("mechanism"));
    return std::unique_ptr<imapserver::SASLServer>(std::make_unique<exchange>(this));
  }

  // From here to Namespace the calls go straight to the store's session. The exchange logs that
  // same session in, so they act for the signed-in user.
  base::Result<std::optional<imap::AppendData>> Append(const std::string& m, imap::LiteralReader& r,
                                                       const imap::AppendOptions& o) override {
    return inner_->Append(m, r, o);
  }
  base::Status Close() override { return inner_->Close(); }
  base::Result<std::optional<imap::CopyData>> Copy(const imap::NumSet& s, const std::string& d) override {
    return inner_->Copy(s, d);
  }
  base::Status Create(const std::string& m, const imap::CreateOptions& o) override { return inner_->Create(m, o); }
  base::Status Delete(const std::string& m) override { return inner_->Delete(m); }
  base::Status Expunge(imapserver::ExpungeWriter& w, const imap::UIDSet* u) override { return inner_->Expunge(w, u); }
  base::Status Fetch(imapserver::FetchWriter& w, const imap::NumSet& s, const imap::FetchOptions& o) override {
    return inner_->Fetch(w, s, o);
  }
  base::Status Idle(imapserver::UpdateWriter& w, const base::Event& stop) override { return inner_->Idle(w, stop); }
  base::Status List(imapserver::ListWriter& w, const std::string& ref, const std::vector<std::string>& p,
                    const imap::ListOptions& o) override {
    return inner_->List(w, ref, p, o);
  }
  base::Status Login(const std::string& u, const std::string& p) override { return inner_->Login(u, p); }
  base::Status Poll(imapserver::UpdateWriter& w, bool e) override { return inner_->Poll(w, e); }
  base::Status Rename(const std::string& m, const std::string& n, const imap::RenameOptions& o) override {
    return inner_->Rename(m, n, o);
  }
  base::Result<imap::SearchData> Search(imapserver::NumKind k, const imap::SearchCriteria& c,
                                        const imap::SearchOptions& o) override {
    return inner_->Search(k, c, o);
  }
  base::Result<imap::SelectData> Select(const std::string& m, const imap::SelectOptions& o) override {
    return inner_->Select(m, o);
  }
  base::Result<imap::StatusData> Status(const std::string& m, const imap::StatusOptions& o) override {
    return inner_->Status(m, o);
  }
  base::Status Store(imapserver::FetchWriter& w, const imap::NumSet& s, const imap::StoreFlags& f,
                     const imap::StoreOptions& o) override {
    return inner_->Store(w, s, f, o);
  }
  base::Status Subscribe(const std::string& m) override { return inner_->Subscribe(m); }
  base::Status Unselect() override { return inner_->Unselect(); }
  base::Status Unsubscribe(const std::string& m) override { return inner_->Unsubscribe(m); }
  base::Status Move(imapserver::MoveWriter& w, const imap::NumSet& s, const std::string& d) override {
    // The store's session is held as a plain Session, so the move interface has to be reached by a
    // cast. With an inner session that lacks it, the reference cast throws std::bad_cast.
    return dynamic_cast<imapserver::SessionMove&>(*inner_).Move(w, s, d);
  }
  base::Result<imap::NamespaceData> Namespace() override {
    return dynamic_cast<imapserver::SessionNamespace&>(*inner_).Namespace();
  }

 private:
  // Asks for the response when it did not come with the command; refuses
  // a wrong token the way Gmail does: a JSON challenge, then NO.
  class exchange final : public imapserver::SASLServer {
   public:
    explicit exchange(xoauthSession* s) : s_(s) {}
    // Works as a small state machine. No response yet leads to an empty challenge; a wrong token
    // leads to the JSON challenge and sets refused_; the call after that ends in NO. An accepted
    // token finishes in the same call.
    base::Result<Step> Next(const std::optional<std::string>& response) override {
      {
        // Recorded before any decision, so refused and missing responses are seen too. The block
        // releases the mutex before the login below.
        std::lock_guard lock(s_->seen_->mu);
        s_->seen_->responses.push_back(response);
      }
      // Must come before the response is examined: the client answers the JSON challenge with an
      // empty string, which would otherwise be judged as another wrong token and challenged again.
      if (refused_) return base::Fail(imapserver::Refuse("NO", "AUTHENTICATIONFAILED", "Invalid credentials"));
      if (!response) return Step{std::nullopt, false};
      if (!s_->accepts(*response)) {
        refused_ = true;
        return Step{R"({"status":"401"})", false};
      }
      // The user named in the response plays no part: an accepted token always signs in as "ann",
      // so the store needs that user with this password.
      if (auto st = s_->inner_->Login("ann", "secret"); !st) return base::Fail(st.error());
      return Step{std::nullopt, true};
    }

   private:
    xoauthSession* s_;
    bool refused_ = false;
  };

  bool accepts(const std::string& response) const {
    const std::string prefix = "auth=Bearer ", suffix = "\x01\x01";
    size_t at = response.find(prefix);
    // The length test ensures the prefix and suffix do not overlap. Without it the unsigned
    // subtraction below could wrap round. A response of exactly the minimum length gives an empty
    // token.
    if (at == std::string::npos || response.size() < at + prefix.size() + suffix.size() ||
        response.compare(response.size() - suffix.size(), suffix.size(), suffix) != 0) {
      return false;
    }
    std::string token = response.substr(at + prefix.size(), response.size() - suffix.size() - at - prefix.size());
    return accept_ ? accept_(token) : token == good_;
  }

  std::unique_ptr<imapserver::Session> inner_;
  std::string good_;
  std::function<bool(const std::string&)> accept_;
  Seen* seen_;
};

// Our IMAP server over the in-memory store with that session, on a loopback
// port; "good-token" signs in as "ann".
struct XOAuthServer {
  // The members are destroyed in reverse order, so the store, the recorded responses and the
  // logger outlive the server that uses them.
  imapserver::memory::Server store;
  std::shared_ptr<imapserver::memory::User> user = std::make_shared<imapserver::memory::User>("ann", "secret");
  xoauthSession::Seen seen;
  base::Logger logger;
  std::unique_ptr<imapserver::Server> srv;
  std::unique_ptr<net::Listener> listener;
  std::thread serving;

  explicit XOAuthServer(imap::CapSet caps) {
    store.AddUser(user);
    (void)user->Create("INBOX", {});
    // Drops the server's log output, so expected refusals do not clutter the test run.
    logger.SetOutput([](std::string_view) {});
    imapserver::Options o;
    o.Caps = std::move(caps);
    // No TLS is set up here, so signing in has to be allowed on a plain connection.
    o.InsecureAuth = true;
    o.Logger = &logger;
    // Called for new connections: each gets its own store session, while all of them record into
    // the same Seen.
    o.NewSession = [this](imapserver::Conn&) -> base::Result<imapserver::NewSessionResult> {
      imapserver::NewSessionResult r;
      r.session = std::make_unique<xoauthSession>(store.NewSession(), "good-token", &seen);
      return r;
    };
    srv = std::move(*imapserver::Server::New(std::move(o)));
    // Port 0 lets the system choose a free port, so tests can run side by side; dial asks the
    // listener which one it got.
    listener = std::move(*net::Listener::Listen("127.0.0.1", 0));
    // Serve blocks, so it has its own thread. The listener is already open at this point, so a
    // client may dial as soon as the constructor returns.
    serving = std::thread([this] { (void)srv->Serve(*listener); });
  }
  ~XOAuthServer() {
    (void)srv->Close();
    // Close has to come first, since it makes Serve return; joining before it would wait forever.
    // Without the join, destroying the running thread would end the program through
    // std::terminate.
    serving.join();
  }
  // Returns null if the connection fails, so callers check the pointer first. The greeting has not
  // been awaited yet; the tests do that with WaitGreeting before they authenticate.
  std::unique_ptr<imap::Client> dial() {
    auto c = net::Dial(base::Context::Background(), "127.0.0.1", listener->Port());
    if (!c) return nullptr;
    return imap::Client::New(std::move(*c));
  }
};

}  // namespace ostrel::oauth::testing
