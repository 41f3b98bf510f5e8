// The SMTP server on its own, with a recording backend and a small size cap.
#include "demo/smtp.h"

#include <gmock/gmock.h>

#include <thread>

#include "line_client.h"

namespace ostrel::demo::smtp {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// What the sessions saw, written on the server's side and read by the test, so both vectors are
// used under the mutex.
struct Recorded {
  std::mutex mu;
  std::vector<std::string> messages;
  std::vector<std::string> events;
  void add(std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  }
};

// Accepts one account and records each call, so a test can compare what the server passed on with
// what the client sent.
class recordingSession : public Session {
 public:
  explicit recordingSession(Recorded* r) : r_(r) {}
  std::vector<std::string> AuthMechanisms() override { return {"PLAIN"}; }
  base::Result<std::unique_ptr<imapserver::SASLServer>> Auth(const std::string& mech) override {
    // The name is compared exactly, yet a test signs in with "AUTH plain": the server has to bring
    // it to upper case before it asks the session.
    if (mech != "PLAIN") return base::Fail(Refuse(504, "5.7.4", "Unsupported mechanism"));
    return imapserver::NewPlainServer([](const std::string&, const std::string& u, const std::string& p) {
      if (u == "ann" && p == "pw") return base::Status();
      // A plain error carries no SMTP code; the client sees it as 535 5.7.8 with this text.
      // Refuse, used above, sets the code itself.
      return base::Status(base::Fail(base::Error("invalid credentials")));
    });
  }
  base::Status Mail(const std::string& from, const MailOptions& o) override {
    // The event is recorded before the refusal, so refused senders appear in the list too. The
    // size is added only when the client declared one.
    r_->add("mail " + from + (o.Size ? " size=" + std::to_string(*o.Size) : ""));
    if (from == "refused@example.com") return base::Fail(base::Error("sender refused"));
    return {};
  }
  base::Status Rcpt(const std::string& to, const RcptOptions&) override {
    r_->add("rcpt " + to);
    return {};
  }
  base::Status Data(base::Reader& r) override {
    std::string raw;
    char buf[7];  // small reads cross line boundaries
    for (;;) {
      auto n = r.Read(buf, sizeof buf);
      if (!n) {
        if (base::Is(n.error(), base::ErrEOF)) break;
        // An error other than end of input leaves the message unrecorded; SizeCapAndLongLines
        // relies on this when it counts messages.
        return base::Fail(n.error());
      }
      raw.append(buf, *n);
    }
    // Locked only once the message is complete, so a slow sender does not keep others from the
    // records.
    std::lock_guard lock(r_->mu);
    r_->messages.push_back(raw);
    return {};
  }
  void Reset() override { r_->add("reset"); }
  base::Status Logout() override {
    r_->add("logout");
    return {};
  }

 private:
  Recorded* r_;
};

// Each connection gets its own session, but all of them write to the same records, which must
// therefore outlive the sessions.
class recordingBackend : public Backend {
 public:
  Recorded rec;
  base::Result<std::unique_ptr<Session>> NewSession(net::Conn&) override {
    return std::unique_ptr<Session>(std::make_unique<recordingSession>(&rec));
  }
};

// Runs a server on its own thread for the life of a test. The backend and the logger are declared
// before the server, which holds pointers to them, so they are destroyed after it.
struct TestSMTP {
  recordingBackend backend;
  base::Logger log;
  std::unique_ptr<Server> srv;
  std::unique_ptr<net::Listener> l;
  std::thread serving;
  explicit TestSMTP(int64_t cap = 100, size_t maxLine = 80) {
    log.SetOutput([](std::string_view) {});
    Options o;
    // The tests sign in over a connection without TLS, which needs this option.
    o.AllowInsecureAuth = true;
    o.MaxMessageBytes = cap;
    o.MaxLineLength = maxLine;
    o.ErrorLog = &log;
    srv = std::make_unique<Server>(&backend, o);
    // Port 0 lets the system choose a free port; the tests ask for it through Port().
    l = std::move(*net::Listener::Listen("127.0.0.1", 0));
    // Serve blocks while the server runs, hence the thread.
    serving = std::thread([this] { (void)srv->Serve(*l); });
  }
  ~TestSMTP() {
    (void)srv->Close();
    // Close makes Serve return, so it has to come before the join. Without the join, destroying a
    // running std::thread would end the program.
    serving.join();
  }
  uint16_t Port() const { return l->Port(); }
};

using testing::plain;

TEST(SMTPServer, Conversation) {
  TestSMTP t;
  testing::LineClient c(t.Port());
  EXPECT_EQ(c.Reply(), "220 localhost ESMTP Service Ready");
  struct Step {
    std::string send, want;
  };
  std::vector<std::string> ehlo;
  // The last line of the reply gives the cap set by TestSMTP, here its default of 100.
  EXPECT_EQ(c.Cmd("EHLO client.example", &ehlo), "250 SIZE 100");
  EXPECT_THAT(ehlo, ::testing::Contains("250-AUTH PLAIN"));
  EXPECT_EQ(ehlo.front(), "250-localhost Hello client.example");
  // The steps are one conversation, and each depends on the state left by those before it. A
  // failed AUTH or refused MAIL changes nothing, so the later MAIL succeeds; that opens a
  // transaction, which blocks a second MAIL and AUTH until RSET ends it. A declared SIZE of 101 is
  // refused against the cap of 100, while 40 passes.
  for (const Step& s : std::vector<Step>{
           {"NOOP", "250 2.0.0 OK"},
           {"HELP", "500 5.5.2 Syntax error, HELP command unrecognized"},
           {"RCPT TO:<x@example.com>", "502 5.5.1 Missing MAIL FROM command."},
           {"DATA", "502 5.5.1 Missing MAIL FROM command."},
           {"AUTH PLAIN !!!", "501 5.5.2 Invalid base64 data"},
           {"AUTH PLAIN " + plain("", "ann", "nope"), "535 5.7.8 invalid credentials"},
           {"AUTH CRAM-MD5", "504 5.7.4 Unsupported mechanism"},
           {"MAIL FROM:<refused@example.com>", "554 5.0.0 sender refused"},
           {"MAIL FROM:<a@example.com> SIZE=101", "552 5.3.4 Max message size exceeded"},
           {"MAIL FROM:<a@example.com> FOO=1", "501 5.5.4 Unknown MAIL FROM argument"},
           {"MAIL FROM:a@example.com", "501 5.5.2 Was expecting MAIL arg syntax of FROM:<address>"},
           {"mail from:<a@example.com> SIZE=40", "250 2.0.0 Roger, accepting mail from <a@example.com>"},
           {"MAIL FROM:<b@example.com>", "503 5.5.1 Nested MAIL command"},
           {"AUTH PLAIN " + plain("", "ann", "pw"), "503 5.5.1 AUTH not allowed during a mail transaction"},
           {"DATA", "502 5.5.1 Missing RCPT TO command."},
           {"RCPT TO:<x@example.com>", "250 2.0.0 I'll make sure <x@example.com> gets this"},
           {"RSET", "250 2.0.0 Session reset"},
           {"DATA", "502 5.5.1 Missing MAIL FROM command."},
           {"AUTH PLAIN " + plain("", "ann", "pw"), "235 2.0.0 Authentication succeeded"},
           {"AUTH PLAIN " + plain("", "ann", "pw"), "503 5.5.1 Already authenticated"},
       }) {
    EXPECT_EQ(c.Cmd(s.send), s.want) << s.send;
  }
  EXPECT_EQ(c.Cmd("QUIT"), "221 2.0.0 Bye");
  EXPECT_TRUE(c.Closed());
}

TEST(SMTPServer, AuthWithoutInitialResponse) {
  TestSMTP t;
  testing::LineClient c(t.Port());
  c.Reply();
  // AUTH is refused until the client has said EHLO.
  EXPECT_EQ(c.Cmd("AUTH PLAIN"), "502 5.5.1 Please introduce yourself first.");
  c.Cmd("EHLO me");
  // The challenge is empty, but the space after 334 is part of the reply and ReadLine keeps it.
  EXPECT_EQ(c.Cmd("AUTH PLAIN"), "334 ");
  EXPECT_EQ(c.Cmd("*"), "501 5.0.0 Negotiation cancelled");
  // Cancelling with "*" leaves the session usable, and the mechanism name may be in lower case.
  EXPECT_EQ(c.Cmd("AUTH plain"), "334 ");
  EXPECT_EQ(c.Cmd(plain("", "ann", "pw")), "235 2.0.0 Authentication succeeded");
}

// Dot-unstuffing, line ends made CR LF, and a message split over small reads.
TEST(SMTPServer, DataUnstuffsDots) {
  TestSMTP t(0);
  testing::LineClient c(t.Port());
  c.Reply();
  c.Cmd("EHLO me");
  c.Cmd("MAIL FROM:<a@example.com>");
  c.Cmd("RCPT TO:<b@example.com>");
  EXPECT_THAT(c.Cmd("DATA"), StartsWith("354 "));
  // One leading dot is removed from a line: "..leading dot" becomes ".leading dot", ".not stuffed"
  // loses its dot, and ".." becomes "." without ending the message. The bare LF comes out as CR
  // LF.
  c.Send("Subject: dots\r\n\r\n..leading dot\r\n.not stuffed\r\nbare LF\n..\r\n");
  EXPECT_EQ(c.Cmd("."), "250 2.0.0 OK: queued");
  // Pipelined commands after DATA still line up.
  c.Send("MAIL FROM:<a@example.com>\r\nRCPT TO:<b@example.com>\r\nDATA\r\n");
  // The three commands went out in one write, so their replies are read one by one and must come
  // in the same order.
  EXPECT_THAT(c.Reply(), StartsWith("250 "));
  EXPECT_THAT(c.Reply(), StartsWith("250 "));
  EXPECT_THAT(c.Reply(), StartsWith("354 "));
  // Cmd adds the final CR LF, so this sends the line "second" and then the lone dot, which is not
  // part of the stored message.
  EXPECT_EQ(c.Cmd("second\r\n."), "250 2.0.0 OK: queued");
  std::lock_guard lock(t.backend.rec.mu);
  ASSERT_EQ(t.backend.rec.messages.size(), 2u);
  EXPECT_EQ(t.backend.rec.messages[0], "Subject: dots\r\n\r\n.leading dot\r\nnot stuffed\r\nbare LF\r\n.\r\n");
  EXPECT_EQ(t.backend.rec.messages[1], "second\r\n");
}

// The ".\r\n" inside the data ended it above; the rest was read as commands.
TEST(SMTPServer, DataEndsAtLoneDot) {
  TestSMTP t(0);
  testing::LineClient c(t.Port());
  c.Reply();
  c.Cmd("EHLO me");
  c.Cmd("MAIL FROM:<a@example.com>");
  c.Cmd("RCPT TO:<b@example.com>");
  c.Cmd("DATA");
  c.Send("one\r\n.\r\nNOOP\r\n");
  // Both replies belong to the single write above; the bytes after the dot must not be lost with
  // the message.
  EXPECT_EQ(c.Reply(), "250 2.0.0 OK: queued");
  EXPECT_EQ(c.Reply(), "250 2.0.0 OK");
}

TEST(SMTPServer, SizeCapAndLongLines) {
  TestSMTP t(100, 80);
  testing::LineClient c(t.Port());
  c.Reply();
  c.Cmd("EHLO me");
  c.Cmd("MAIL FROM:<a@example.com>");
  c.Cmd("RCPT TO:<b@example.com>");
  c.Cmd("DATA");
  // 150 bytes in short lines: over the cap, read to the end, connection stays.
  for (int i = 0; i < 10; ++i) c.Send("0123456789abc\r\n");
  // The refusal comes only after the closing dot. If the server stopped reading at the cap, the
  // remaining lines would be taken for commands and the NOOP below would get the wrong reply.
  EXPECT_EQ(c.Cmd("."), "552 5.3.4 Max message size exceeded");
  EXPECT_EQ(c.Cmd("NOOP"), "250 2.0.0 OK");
  // The transaction is over: a new one starts with MAIL.
  EXPECT_EQ(c.Cmd("RCPT TO:<b@example.com>"), "502 5.5.1 Missing MAIL FROM command.");
  // Exactly at the cap is fine.
  c.Cmd("MAIL FROM:<a@example.com>");
  c.Cmd("RCPT TO:<b@example.com>");
  c.Cmd("DATA");
  // Each line is 18 characters plus CR LF, 20 bytes, so five make exactly 100. Line ends count
  // towards the cap.
  for (int i = 0; i < 5; ++i) c.Send(std::string(18, 'x') + "\r\n");
  EXPECT_EQ(c.Cmd("."), "250 2.0.0 OK: queued");
  {
    // The block releases the mutex before the next command, because the session needs it to record
    // events and would otherwise be held up.
    std::lock_guard lock(t.backend.rec.mu);
    // Only the second message is there; the one over the cap left no partial record.
    ASSERT_EQ(t.backend.rec.messages.size(), 1u);
    EXPECT_EQ(t.backend.rec.messages[0].size(), 100u);
  }
  // A command line past the limit ends the connection.
  EXPECT_EQ(c.Cmd("NOOP " + std::string(100, 'y')), "500 5.4.0 Too long line, closing connection");
  EXPECT_TRUE(c.Closed());

  // So does a data line past the limit.
  testing::LineClient d(t.Port());
  // A new connection is needed, as the first has been closed; the server goes on accepting others.
  d.Reply();
  d.Cmd("EHLO me");
  d.Cmd("MAIL FROM:<a@example.com>");
  d.Cmd("RCPT TO:<b@example.com>");
  d.Cmd("DATA");
  // The reply comes without a closing dot, so the server gives up at the long line itself.
  EXPECT_EQ(d.Cmd(std::string(100, 'z')), "500 5.4.0 Too long line, closing connection");
  EXPECT_TRUE(d.Closed());
}

TEST(SMTPServer, CloseEndsConnectionsAndRefusesServe) {
  TestSMTP t;
  testing::LineClient c(t.Port());
  EXPECT_THAT(c.Reply(), StartsWith("220 "));
  ASSERT_TRUE(t.srv->Close().has_value());
  // The client sent nothing after the greeting, so an idle connection must be ended as well.
  EXPECT_TRUE(c.Closed());
  // A second Close reports an error and does no more. The destructor of TestSMTP makes such a call
  // here and ignores the result.
  auto again = t.srv->Close();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), "smtp: server closed");
  // A fresh listener makes sure that the error below comes from the closed server and not from a
  // closed listener.
  auto l = net::Listener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(l.has_value());
  // Runs on the test's own thread, so Serve has to return at once; if it began to accept, the test
  // would hang.
  auto st = t.srv->Serve(**l);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "smtp: server closed");
  // The session was logged out when its connection ended.
  std::lock_guard lock(t.backend.rec.mu);
  EXPECT_THAT(t.backend.rec.events, ::testing::Contains("logout"));
}

}  // namespace
}  // namespace ostrel::demo::smtp
