// Sessions and the watcher against a server scripted by the test: the
// engine dials socket pairs whose far ends answer by rules.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "base/io.h"
#include "base/strings.h"
#include "engine/conn.h"
#include "engine/fixture.h"
#include "net/conn.h"

namespace ostrel::engine {
namespace {

using namespace std::chrono_literals;

// Every dial gets a socket pair; a thread serves its far end: the greeting,
// then for each line the reply that answer gives ("" for silence). Plain
// rules answer what the test does not care about.
struct ScriptedServer {
  struct Line {
    int conn;  // 0-based, in dial order
    std::string tag, cmd;  // cmd in upper case, without arguments
    std::string line;
  };
  std::string caps = "IMAP4rev1";
  // Returns the reply, or "-" to fall back on the plain rules.
  std::function<std::string(const Line&)> answer;

  std::mutex mu;
  std::vector<std::unique_ptr<net::Conn>> far;
  std::vector<std::thread> threads;
  std::map<std::string, int> seen;  // command -> count
  std::vector<bool> loggedOut;
  std::atomic<int> dials{0};

  ~ScriptedServer() {
    {
      std::lock_guard lock(mu);
      for (auto& c : far) (void)c->Close();
    }
    for (auto& t : threads) t.join();
  }
  void install(Timings& t) {
    t.Dial = [this](const base::Context&, std::string_view, uint16_t) -> base::Result<std::unique_ptr<net::Conn>> {
      auto p = net::Conn::Pair();
      if (!p) return base::Fail(p.error());
      std::lock_guard lock(mu);
      int n = dials++;
      net::Conn* c = p->second.get();
      far.push_back(std::move(p->second));
      loggedOut.push_back(false);
      threads.emplace_back([this, c, n] { serve(*c, n); });
      return std::move(p->first);
    };
  }
  int count(const std::string& cmd) {
    std::lock_guard lock(mu);
    return seen[cmd];
  }
  // The far end of a connection that is still logged in.
  net::Conn* live() {
    std::lock_guard lock(mu);
    for (size_t i = 0; i < far.size(); ++i) {
      if (!loggedOut[i] && !far[i]->IsClosed()) return far[i].get();
    }
    return nullptr;
  }

 private:
  void serve(net::Conn& c, int n) {
    if (!c.Write("* OK [CAPABILITY " + caps + "] ready\r\n")) return;
    base::BufferedReader br(&c);
    std::string idleTag;
    for (;;) {
      std::string line;
      for (;;) {
        auto b = br.ReadByte();
        if (!b) return;
        if (*b == '\n') break;
        line += static_cast<char>(*b);
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Line l{n, "", "", line};
      auto sp = line.find(' ');
      l.tag = line.substr(0, sp);
      if (sp != std::string::npos) {
        auto rest = line.substr(sp + 1);
        l.cmd = base::ToLowerASCII(rest.substr(0, rest.find(' ')));
        for (auto& ch : l.cmd) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      } else {
        l.cmd = line;  // DONE
      }
      {
        std::lock_guard lock(mu);
        ++seen[l.cmd];
        if (l.cmd == "LOGOUT") loggedOut[n] = true;
      }
      std::string reply = answer ? answer(l) : "-";
      if (reply == "-") reply = plain(l, idleTag);
      if (!reply.empty() && !c.Write(reply)) return;
    }
  }
  std::string plain(const Line& l, std::string& idleTag) const {
    const std::string ok = l.tag + " OK done\r\n";
    if (l.cmd == "LOGOUT") return "* BYE bye\r\n" + ok;
    if (l.cmd == "CAPABILITY") return "* CAPABILITY " + caps + "\r\n" + ok;
    if (l.cmd == "SELECT" || l.cmd == "EXAMINE") return "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n" + ok;
    if (l.cmd == "IDLE") {
      idleTag = l.tag;
      return "+ idling\r\n";
    }
    if (l.cmd == "DONE") return idleTag + " OK idle done\r\n";
    return ok;
  }
};

struct Scripted {
  ScriptedServer srv;
  std::unique_ptr<Fixture> f;
  std::atomic<int> syncs{0}, firstSyncs{0};
  int64_t id = 0;

  explicit Scripted(Options o = {}, const std::string& auth = "", std::function<void(Timings&)> tune = {}) {
    if (o.SyncInterval == std::chrono::nanoseconds::zero()) o.SyncInterval = 1h;
    f = std::make_unique<Fixture>(o, [&](Timings& t) {
      srv.install(t);
      t.OnWorker = [this](Worker& w) {
        w.syncAll = [this](Conn&, bool first) {
          ++syncs;
          firstSyncs += first;
          return base::Status();
        };
      };
      if (tune) tune(t);
    });
    id = f->addAccount("ana@example.com", {"imap.example.com", 993, "none"}, auth);
  }
  ~Scripted() { f.reset(); }
  void start() { ASSERT_TRUE(f->e->Start()); }
  std::shared_ptr<Worker> worker() { return f->worker(id); }
  // The session waits for work: its only blocked wait on kick.
  void waitIdle() {
    auto w = worker();
    until([&] { return w->kick.Waiters() > 0; });
  }
};

TEST(Session, SyncsWaitsAndKeepsTheConnectionAlive) {
  // No poll comes between: its inbox sync would restart the keep-alive.
  Options o;
  o.InboxPoll = 10h;
  Scripted s(o);
  s.start();
  s.f->waitState(s.id, StateIdle);
  s.waitIdle();
  EXPECT_EQ(s.syncs, 1);
  EXPECT_EQ(s.firstSyncs, 1);
  // The watcher found no IDLE: one log line, then polls.
  s.f->waitLogged("account ana@example.com: the server has no IDLE: checking the inbox every 10h0m0s");
  EXPECT_EQ(s.srv.count("NOOP"), 0);
  s.f->clock.Advance(9min);
  EXPECT_EQ(s.srv.count("NOOP"), 0);
  s.f->clock.Advance(1min);
  until([&] { return s.srv.count("NOOP") >= 1; });
  s.waitIdle();
  // The interval asks for the next full sync, no longer the first.
  s.f->clock.Advance(50min);
  until([&] { return s.syncs >= 2; });
  EXPECT_EQ(s.firstSyncs, 1);
  EXPECT_EQ(s.f->loggedCount("has no IDLE"), 1u);
}

TEST(Session, ServerClosingTheConnectionEndsTheSession) {
  for (bool bye : {true, false}) {
    SCOPED_TRACE(bye ? "BYE" : "dropped");
    Scripted s;
    s.start();
    s.f->waitState(s.id, StateIdle);
    s.f->waitLogged("has no IDLE");
    s.waitIdle();
    net::Conn* c = s.srv.live();
    ASSERT_TRUE(c);
    if (bye) (void)c->Write("* BYE server shutting down\r\n");
    (void)c->Close();
    auto st = s.f->waitState(s.id, StateError);
    EXPECT_EQ(st.Error, "the server closed the connection");
    // A connection failure enters the error list only after two minutes.
    EXPECT_TRUE(s.f->e->Errors().empty());
  }
}

TEST(Session, RefusedSignIn) {
  struct Case {
    const char* auth;
    const char* reply;
    std::string_view state;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"microsoft", "NO AUTHENTICATE failed.", StateSignIn,
       "la sesión ha caducado: vuelve a iniciar sesión en la cuenta (log in: imap: NO AUTHENTICATE failed.)"},
      {"google", "NO AUTHENTICATE failed.", StateError, "log in: imap: NO AUTHENTICATE failed."},
      {"", "NO [AUTHENTICATIONFAILED] Invalid credentials", StateSignIn,
       "la sesión ha caducado: vuelve a iniciar sesión en la cuenta (log in: imap: NO [AUTHENTICATIONFAILED] "
       "Invalid credentials)"},
      {"", "BAD [AUTHENTICATIONFAILED] what", StateError, "log in: imap: BAD [AUTHENTICATIONFAILED] what"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.auth) + " " + c.reply);
    Scripted s({}, c.auth);
    s.srv.answer = [&](const ScriptedServer::Line& l) {
      return l.cmd == "LOGIN" ? l.tag + " " + c.reply + "\r\n" : "-";
    };
    s.start();
    auto st = s.f->waitState(s.id, c.state);
    EXPECT_EQ(st.Error, c.error);
    // The password never reaches the error or the log.
    for (const auto& line : s.f->log()) EXPECT_EQ(line.find("\"pw\""), std::string::npos) << line;
    auto errs = s.f->e->Errors();
    if (c.state == StateSignIn) {
      ASSERT_EQ(errs.size(), 1u);  // entered at once
      EXPECT_EQ(errs[0].Text, c.error);
      EXPECT_TRUE(s.worker()->signIn.IsSet());
    }
  }
}

TEST(Session, QuotaReportRestsOneHour) {
  Scripted s;
  s.srv.answer = [](const ScriptedServer::Line& l) {
    return l.cmd == "LOGIN" ? l.tag + " NO [UNAVAILABLE] Request is THROTTLED\r\n" : "-";
  };
  s.start();
  auto st = s.f->waitState(s.id, StateError, "el servidor ha limitado la cuenta");
  EXPECT_NE(st.Error.find("(log in: imap: NO [UNAVAILABLE] Request is THROTTLED)"), std::string::npos) << st.Error;
  auto w = s.worker();
  // Both the session and the watcher rest.
  s.f->waitLogged("watch inbox:");
  until([&] { return s.srv.dials == 2 && w->manual.Waiters() == 0; });
  s.f->e->SyncNow(s.id);
  s.f->clock.Advance(59min);
  s.f->e->SyncNow(s.id);
  s.f->clock.Advance(59s);
  EXPECT_EQ(s.srv.dials, 2);
  s.f->clock.Advance(1s);
  until([&] { return s.srv.dials == 4; });
}

TEST(Session, QuotaReportOfTheWatcherLeavesTheSessionAlone) {
  Scripted s;
  s.srv.caps = "IMAP4rev1 IDLE";
  s.srv.answer = [](const ScriptedServer::Line& l) {
    return l.cmd == "EXAMINE" ? l.tag + " NO [LIMIT] bandwidth limits exceeded\r\n" : "-";
  };
  s.start();
  s.f->waitState(s.id, StateIdle);
  s.f->waitLogged("account ana@example.com: watch inbox: imap: NO [LIMIT] bandwidth limits exceeded");
  s.waitIdle();
  EXPECT_EQ(s.srv.dials, 2);
  s.f->clock.Advance(30min);
  s.waitIdle();
  s.f->clock.Advance(29min);
  s.waitIdle();
  EXPECT_EQ(s.srv.dials, 2);
  s.f->clock.Advance(1min);
  until([&] { return s.srv.dials == 3; });
  s.f->waitState(s.id, StateIdle);
  EXPECT_TRUE(s.f->e->Errors().empty());
}

TEST(Session, HangDuringLogin) {
  for (bool byQuit : {false, true}) {
    SCOPED_TRACE(byQuit ? "quit" : "login limit");
    Scripted s({}, "", [](Timings& t) { t.Login = 30s; });
    s.srv.answer = [](const ScriptedServer::Line& l) { return l.cmd == "LOGIN" ? std::string() : "-"; };
    s.start();
    until([&] { return s.srv.count("LOGIN") == 1; });
    if (byQuit) {
      s.f->e->RemoveAccount(s.id);
      // run and the watcher return: Stop finds no task left behind.
      s.f->e->Stop();
      EXPECT_FALSE(s.f->logged("quit without waiting"));
      EXPECT_TRUE(s.f->e->Status().empty());
      continue;
    }
    // The session and the watcher sign in one after the other; whichever
    // hangs first is ended by the limit.
    for (int k = 1; s.f->e->Status()[s.id].State != StateError; ++k) {
      until([&] { return s.srv.count("LOGIN") >= k; });
      s.f->clock.Advance(30s);
      until([&] { return s.srv.count("LOGIN") > k || s.f->e->Status()[s.id].State == StateError; });
    }
    EXPECT_EQ(s.f->e->Status()[s.id].Error, "log in: context deadline exceeded");
  }
}

}  // namespace
}  // namespace ostrel::engine
