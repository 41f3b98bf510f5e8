// The command loop: greeting, dispatch, state checks, literals, closing.
#include <gmock/gmock.h>

#include "harness.h"

namespace ostrel::imapserver::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Passing no capability set leaves the choice to the server, which then offers IMAP4rev1. The two
// servers differ in the insecure flag alone: with it a clear connection offers AUTH=PLAIN, without
// it LOGINDISABLED.
TEST(Core, GreetingCapabilitiesWithDefaultCaps) {
  TestServer allowed(std::nullopt, true);
  Client a(allowed.Port());
  EXPECT_EQ(a.greeting, "* OK [CAPABILITY IMAP4rev1 SASL-IR LITERAL- AUTH=PLAIN] IMAP server ready");
  TestServer plain(std::nullopt, false);
  Client b(plain.Port());
  EXPECT_EQ(b.greeting, "* OK [CAPABILITY IMAP4rev1 SASL-IR LITERAL- LOGINDISABLED] IMAP server ready");
  // Name and password are right; the missing TLS is what refuses them.
  EXPECT_THAT(b.Cmd("LOGIN ann secret"), ElementsAre("a NO [PRIVACYREQUIRED] TLS is required to authenticate"));
}

// Takes one connection through the not authenticated, authenticated and selected states, so the
// steps depend on their order. Arguments are parsed before the state is checked: before login,
// "FETCH 1 (FLAGS" is a syntax error, while the well-formed "FETCH 1 FLAGS" is told that it needs
// the selected state.
TEST(Core, CommandTable) {
  TestServer s;
  struct Case {
    const char* line;
    // Holds the whole answer, untagged lines included, with the tagged line last.
    std::vector<std::string> want;
  };
  Client c(s.Port());
  // Before authentication.
  for (const Case& k : std::vector<Case>{
           {"NOOP", {"a OK NOOP completed"}},
           {"check", {"a OK CHECK completed"}},
           {"LOGIN", {"a BAD [CLIENTBUG] Syntax error: expected SP, got \"\\r\""}},
           {"SELECT INBOX", {"a BAD [CLIENTBUG] This command is only valid in the authenticated state"}},
           {"FETCH 1 (FLAGS", {"a BAD [CLIENTBUG] Syntax error: expected SP, got \"\\r\""}},
           {"FETCH 1 FLAGS", {"a BAD [CLIENTBUG] This command is only valid in the selected state"}},
           {"LOGIN ann wrong", {"a NO [AUTHENTICATIONFAILED] Authentication failed"}},
       }) {
    EXPECT_EQ(c.Cmd(k.line), k.want) << k.line;
  }
  // The refused login in the table above leaves the connection open and still not authenticated,
  // so a good one can follow.
  c.Login();
  // FROB belongs in this table because an unknown command before login would also close the
  // connection.
  for (const Case& k : std::vector<Case>{
           {"LOGIN ann secret", {"a BAD [CLIENTBUG] This command is only valid in the not authenticated state"}},
           {"FROB", {"a BAD Unknown command"}},
           {"UID FROB 1", {"a BAD Unknown command"}},
           {"NOOP", {"a OK NOOP completed"}},
       }) {
    EXPECT_EQ(c.Cmd(k.line), k.want) << k.line;
  }
  // Delivered before SELECT, so the message is already number 1 with UID 1 when the mailbox opens.
  s.Deliver("INBOX", "Subject: hi\r\n\r\nbody\r\n");
  c.Cmd("SELECT INBOX");
  // Commands and items match in any case, and the closing line names both words of the command.
  EXPECT_THAT(c.Cmd("uid fetch 1 flags"), ElementsAre("* 1 FETCH (UID 1 FLAGS ())", "a OK UID FETCH completed"));
}

TEST(Core, EmptyLineGetsNoAnswer) {
  TestServer s;
  Client c(s.Port());
  // Sends one empty line and one with a single space. Had either been answered, the extra line
  // would come out ahead of the NOOP answer and break the match.
  c.Send("\r\n \r\n");
  EXPECT_THAT(c.Cmd("NOOP"), ElementsAre("a OK NOOP completed"));
}

TEST(Core, UnknownCommandBeforeAuthenticationCloses) {
  TestServer s;
  Client c(s.Port());
  EXPECT_THAT(c.Cmd("FROB"), ElementsAre("a BAD Unknown command"));
  // The tagged answer comes first, then the untagged BYE, then the end of the connection.
  EXPECT_EQ(c.ReadLine(), "* BYE Unknown command");
  EXPECT_TRUE(c.Closed());
}

// LOGIN literals are held in memory, hence the limit of 4096 bytes. A synchronising literal waits
// for the "+" line, so after a refusal no data follows and the next line is a new command.
TEST(Core, BufferedLiterals) {
  TestServer s;
  Client c(s.Port());
  c.Send("a LOGIN {5000}\r\n");
  EXPECT_EQ(c.ReadLine(), "a NO [TOOBIG] Literals are limited to 4096 bytes for this command");
  c.Send("b LOGIN {3}\r\n");
  EXPECT_EQ(c.ReadLine(), "+ Ready for literal data");
  // The three bytes "ann" fill the first literal; the rest of the line goes on with the command
  // and announces the six bytes of "secret".
  c.Send("ann {6}\r\n");
  EXPECT_EQ(c.ReadLine(), "+ Ready for literal data");
  c.Send("secret\r\n");
  EXPECT_THAT(c.ReadLine(), HasSubstr("b OK [CAPABILITY"));
}

// The bytes of a refused non-synchronising literal arrive all the same;
// they must never be read as commands.
TEST(Core, RefusedNonSyncLiteralIsSkipped) {
  TestServer s;
  Client c(s.Port());
  // Each round adds 10 bytes, so the loop stops at exactly 5000, above the limit of 4096. Any
  // piece read as a command would log the client out.
  std::string evil;
  while (evil.size() < 5000) evil += "x LOGOUT\r\n";
  // The tail " pw" still belongs to the refused command and has to be dropped with the literal.
  c.Send("a LOGIN {" + std::to_string(evil.size()) + "+}\r\n" + evil + " pw\r\n");
  EXPECT_EQ(c.ReadLine(), "a NO [TOOBIG] Literals are limited to 4096 bytes for this command");
  EXPECT_THAT(c.Cmd("NOOP", "b"), ElementsAre("b OK NOOP completed"));
  c.Login();
  // "x LOGOUT" is the 8 bytes of the literal. An unknown command must skip its literal too; the
  // login above keeps FROB from closing the connection.
  EXPECT_THAT(c.Cmd("FROB {8+}\r\nx LOGOUT", "d"), ElementsAre("d BAD Unknown command"));
  EXPECT_THAT(c.Cmd("NOOP", "e"), ElementsAre("e OK NOOP completed"));
  // The server logs from its own threads, so logs is read under the lock.
  std::lock_guard lock(s.logMu);
  EXPECT_TRUE(s.logs.empty()) << s.logs.front();
}

// What the client got wrong is answered BAD (a name no mailbox can have
// NO), never as the server's own failure, and the connection goes on.
TEST(Core, OversizedCommandsAndBadPatternsAreBad) {
  TestServer s;
  Client c(s.Port());
  c.Login();
  // Tried once as an atom and once as a quoted string; both go past the command limit.
  std::string huge(60000, 'x');
  EXPECT_THAT(c.Cmd("LIST \"\" " + huge), ElementsAre("a BAD [TOOBIG] Command is too long"));
  EXPECT_THAT(c.Cmd("STATUS \"" + huge + "\" (MESSAGES)"), ElementsAre("a BAD [TOOBIG] Command is too long"));
  // A name that is not modified UTF-7 names no mailbox: refused, as by Dovecot.
  for (const char* cmd : {"LIST \"\" \"&Jjo\"", "SELECT \"&Jjo\"", "CREATE \"a&AOk\"", "STATUS \"&\" (MESSAGES)",
                          "DELETE \"&Jjo\"", "RENAME INBOX \"&Jjo\""}) {
    // In modified UTF-7 "&" opens a shifted run that "-" must close. None of these names closes
    // it.
    EXPECT_THAT(c.Cmd(cmd), ElementsAre("a NO Mailbox name is not valid mUTF-7")) << cmd;
  }
  EXPECT_THAT(c.Cmd("NOOP"), ElementsAre("a OK NOOP completed"));
  std::lock_guard lock(s.logMu);
  EXPECT_TRUE(s.logs.empty()) << s.logs.front();
}

TEST(Core, LogoutAnswersByeThenOK) {
  TestServer s;
  Client c(s.Port());
  EXPECT_THAT(c.Cmd("LOGOUT"), ElementsAre("* BYE Logging out", "a OK LOGOUT completed"));
  EXPECT_TRUE(c.Closed());
}

TEST(Core, CloseTwiceAndServeAfterClose) {
  Options o;
  // Serve is refused before it takes a connection, so this callback is not reached.
  o.NewSession = [](Conn&) -> base::Result<NewSessionResult> { return base::Fail(base::Error("none")); };
  auto srv = Server::New(o);
  ASSERT_TRUE(srv);
  EXPECT_TRUE((*srv)->Close());
  // Only the first Close succeeds; the second reports the same error as Serve on a closed server.
  auto again = (*srv)->Close();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "imapserver: server closed");
  auto l = net::Listener::Listen();
  auto st = (*srv)->Serve(**l);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "imapserver: server closed");
}

TEST(Core, NewRefusesSetWithoutIMAP4) {
  Options o;
  // The set names an extension but no base protocol, so New returns an error instead of a server.
  o.Caps = imap::CapSet{"IDLE"};
  auto srv = Server::New(o);
  ASSERT_FALSE(srv);
  EXPECT_EQ(srv.error().Text(), "imapserver: at least IMAP4rev1 must be supported");
}

TEST(Core, FailedSessionGreetsWithServerBug) {
  Options o;
  base::Logger logger;
  std::vector<std::string> lines;
  std::mutex mu;
  // Called from the server's threads while the test thread runs, so lines needs the mutex.
  logger.SetOutput([&](std::string_view l) {
    std::lock_guard lock(mu);
    lines.emplace_back(l);
  });
  o.Logger = &logger;
  o.NewSession = [](Conn&) -> base::Result<NewSessionResult> { return base::Fail(base::Error("no backend")); };
  auto srv = std::move(*Server::New(o));
  auto l = std::move(*net::Listener::Listen());
  std::thread t([&] { (void)srv->Serve(*l); });
  {
    Client c(l->Port());
    // The client gets a general text; the backend's own error goes to the log alone, as checked at
    // the end.
    EXPECT_EQ(c.greeting, "* NO [SERVERBUG] Internal server error");
    EXPECT_TRUE(c.Closed());
  }
  (void)srv->Close();
  t.join();
  std::lock_guard lock(mu);
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0], HasSubstr("failed to create session: no backend"));
}

// A session that lacks an interface the server advertises is a programming
// fault: it ends that connection only.
TEST(Core, MissingInterfaceEndsOnlyThatConnection) {
  struct Bare : memory::Server {};
  // Supplies the store and the logger; its own server runs on beside the one under test.
  TestServer s;
  Options o;
  // UNAUTHENTICATE needs an interface that the store's session does not have.
  o.Caps = imap::CapSet{"IMAP4rev1", "UNAUTHENTICATE"};
  o.InsecureAuth = true;
  o.Logger = &s.logger;
  o.NewSession = [&](Conn&) -> base::Result<NewSessionResult> {
    NewSessionResult r;
    r.session = s.store.NewSession();
    return r;
  };
  auto srv = std::move(*Server::New(o));
  auto l = std::move(*net::Listener::Listen());
  std::thread t([&] { (void)srv->Serve(*l); });
  {
    Client c(l->Port());
    // ReadLine gives an empty string at the end of input, so the connection ended before any
    // greeting was sent.
    EXPECT_EQ(c.greeting, "");
  }
  (void)srv->Close();
  t.join();
  std::lock_guard lock(s.logMu);
  ASSERT_FALSE(s.logs.empty());
  EXPECT_THAT(s.logs.back(), HasSubstr("panic handling command: imapserver: server advertises UNAUTHENTICATE"));
}

}  // namespace
}  // namespace ostrel::imapserver::testing

namespace ostrel::imapserver::testing {
namespace {

// Collects the traffic of both directions. The server writes from its threads while the test may
// read, so Text copies under the same lock that Write takes.
class LockedWriter : public base::Writer {
 public:
  base::Status Write(std::string_view s) override {
    std::lock_guard lock(mu);
    text.append(s);
    return {};
  }
  std::string Text() {
    std::lock_guard lock(mu);
    return text;
  }
  std::mutex mu;
  std::string text;
};

// The session is logged in before it is handed over, and the greeting data announces that as
// PREAUTH. The client can therefore create a mailbox without LOGIN, and InsecureAuth need not be
// set.
TEST(Core, PreAuthGreetingAndDebugCopies) {
  memory::Server store;
  auto user = std::make_shared<memory::User>("ann", "secret");
  store.AddUser(user);
  LockedWriter debug;
  Options o;
  o.DebugWriter = &debug;
  o.NewSession = [&](Conn&) -> base::Result<NewSessionResult> {
    NewSessionResult r;
    r.session = store.NewSession();
    (void)r.session->Login("ann", "secret");
    r.greeting = GreetingData{true};
    return r;
  };
  auto srv = std::move(*Server::New(o));
  auto l = std::move(*net::Listener::Listen());
  std::thread t([&] { (void)srv->Serve(*l); });
  {
    Client c(l->Port());
    // UNSELECT stands where a greeting before login lists AUTH=PLAIN: the capabilities are those
    // of an authenticated client.
    EXPECT_THAT(c.greeting, ::testing::StartsWith("* PREAUTH [CAPABILITY IMAP4rev1 SASL-IR LITERAL- UNSELECT"));
    EXPECT_THAT(c.Cmd("CREATE Work"), ElementsAre("a OK CREATE completed"));
  }
  (void)srv->Close();
  t.join();
  // Both directions reach the one writer, told apart by their prefix, with CR LF kept.
  EXPECT_THAT(debug.Text(), HasSubstr("C: a CREATE Work\r\n"));
  EXPECT_THAT(debug.Text(), HasSubstr("S: a OK CREATE completed\r\n"));
}

}  // namespace
}  // namespace ostrel::imapserver::testing
