// The demo servers in-process: seeded mailboxes, the sink's delivery rules,
// the helper operations and the fake PDF.
#include "demo/demo.h"

#include <gmock/gmock.h>

#include <cstdlib>

#include "line_client.h"

namespace ostrel::demo {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Throws because GoogleTest's ASSERT macros need a function that returns void; an exception that
// leaves the test body is reported as its failure.
std::unique_ptr<Server> start(bool seed = true) {
  auto s = Server::Start(DefaultEmail, "pass", seed);
  if (!s) throw std::runtime_error(s.error().Text());
  return std::move(*s);
}

// Only the items switched on in the options are asked for, so a test that reads another field must
// add it here. A mailbox that does not exist ends the test by exception.
imap::StatusData status(Server& s, const std::string& name) {
  imap::StatusOptions o;
  o.NumMessages = o.UIDNext = o.UIDValidity = o.NumUnseen = true;
  auto st = s.user().Status(name, o);
  if (!st) throw std::runtime_error(st.error().Text());
  return *st;
}

// The seed is a fixture with fixed numbers: a message added to or taken from it must be matched in
// this table.
TEST(Seed, MailboxesCountsAndUIDs) {
  auto s = start();
  struct Want {
    std::string name;
    uint32_t messages, unseen, uidValidity;
  };
  // The UIDVALIDITY values are 1 to 6 without a repeat, with INBOX holding the highest.
  // DeliverCountRecreate builds on this, as the next mailbox made there gets 7.
  for (const Want& w : std::vector<Want>{
           {"INBOX", 10, 5, 6},
           {"Sent", 1, 0, 1},
           {"Drafts", 0, 0, 2},
           {"Archive", 1, 0, 3},
           {"Junk", 1, 1, 4},
           {"Trash", 0, 0, 5},
       }) {
    auto st = status(*s, w.name);
    EXPECT_EQ(st.NumMessages, w.messages) << w.name;
    EXPECT_EQ(st.NumUnseen, w.unseen) << w.name;
    EXPECT_EQ(st.UIDValidity, w.uidValidity) << w.name;
    // UIDs in a fresh mailbox run from 1 without gaps, so the next one is the count plus one: 11
    // for INBOX, 1 for the empty Drafts.
    EXPECT_EQ(st.UIDNext, w.messages + 1) << w.name;
    // Count must agree with STATUS, since other tests use whichever is handier.
    auto n = s->Count(w.name);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, w.messages);
  }
}

TEST(Seed, WithoutSeedTheMailboxesAreEmpty) {
  auto s = start(false);
  for (const char* name : {"INBOX", "Sent", "Drafts", "Archive", "Junk", "Trash"}) {
    // A value of 0 differs from no value: the mailbox has to exist and be empty, while a missing
    // one gives no value at all.
    auto n = s->Count(name);
    ASSERT_TRUE(n.has_value()) << name;
    EXPECT_EQ(*n, 0u) << name;
  }
  // The same number as with the seed, so it comes from making the mailboxes and not from filling
  // them.
  EXPECT_EQ(status(*s, "INBOX").UIDValidity, 6u);
}

TEST(Server, EndpointsAndAccount) {
  auto s = start(false);
  EXPECT_EQ(s->Email, DefaultEmail);
  EXPECT_EQ(s->Password, "pass");
  for (const store::Server* e : {&s->IMAP, &s->SMTP}) {
    EXPECT_EQ(e->Host, "127.0.0.1");
    EXPECT_GT(e->Port, 0);
    EXPECT_EQ(e->Security, "none");
  }
  EXPECT_NE(s->IMAP.Port, s->SMTP.Port);
  store::Account a = s->Account("Demo", "Alex");
  EXPECT_EQ(a.Name, "Demo");
  EXPECT_EQ(a.DisplayName, "Alex");
  EXPECT_EQ(a.Email, DefaultEmail);
  EXPECT_EQ(a.Username, DefaultEmail);
  EXPECT_EQ(a.IMAP, s->IMAP);
  EXPECT_EQ(a.SMTP, s->SMTP);
  EXPECT_EQ(a.ID, 0);
  EXPECT_TRUE(a.Auth.empty() && a.Signature.empty() && a.Color.empty() && a.Picture.empty());

  // Both clients connect before the Close below, so that it has open connections to end.
  testing::LineClient imap(static_cast<uint16_t>(s->IMAP.Port));
  // Only the start is compared, because the capability list goes on after it.
  EXPECT_THAT(imap.ReadLine(), StartsWith("* OK [CAPABILITY IMAP4rev2 IMAP4rev1"));
  testing::LineClient smtp(static_cast<uint16_t>(s->SMTP.Port));
  EXPECT_EQ(smtp.ReadLine(), "220 localhost ESMTP Service Ready");
  // The sink's size cap is the IMAP server's APPEND limit.
  std::vector<std::string> ehlo;
  // Cmd returns just the last line of the reply, so SIZE has to be the final capability; the lines
  // before it are found in ehlo. The number is 100 * 1024 * 1024.
  EXPECT_EQ(smtp.Cmd("EHLO test.example", &ehlo), "250 SIZE 104857600");
  EXPECT_THAT(ehlo, ::testing::Contains("250-AUTH PLAIN"));
  s->Close();
  // Closed reads one byte and wants end of input, so every earlier reply must have been read by
  // now; a leftover byte or a time-out gives false.
  EXPECT_TRUE(imap.Closed());
  EXPECT_TRUE(smtp.Closed());
  s->Close();  // harmless
}

TEST(Server, DeliverCountRecreate) {
  auto s = start(false);
  auto st = s->Deliver("Nowhere", "Subject: x\r\n\r\nx\r\n");
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().Text(), HasSubstr("[TRYCREATE] No such mailbox"));
  // The failed delivery must not have made the mailbox as a side effect.
  EXPECT_FALSE(s->Count("Nowhere").has_value());

  // The \Seen flag given here is why the message does not count as unseen below.
  ASSERT_TRUE(s->Deliver("Trash", "Subject: x\r\n\r\nx\r\n", {"\\Seen"}).has_value());
  EXPECT_EQ(status(*s, "Trash").NumUnseen, 0u);
  EXPECT_EQ(*s->Count("Trash"), 1u);
  ASSERT_TRUE(s->Recreate("Trash").has_value());
  EXPECT_EQ(*s->Count("Trash"), 0u);
  // Mailboxes 1 to 6 exist from the start, so the remade Trash gets 7. A new UIDVALIDITY tells an
  // IMAP client that the UIDs it remembers for this name no longer hold.
  EXPECT_EQ(status(*s, "Trash").UIDValidity, 7u);
  // A missing mailbox is simply made.
  ASSERT_TRUE(s->Recreate("Work").has_value());
  EXPECT_EQ(status(*s, "Work").UIDValidity, 8u);
}

// The environment belongs to the whole process, so the cases set and unset it in turn and the
// variable is removed again at the end.
TEST(Password, FromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    std::string want;
  };
  // Unset, empty and blank all fall back to the default; a value with other characters is taken as
  // it is.
  for (const Case& c : std::vector<Case>{{nullptr, "demo"}, {"", "demo"}, {"  ", "demo"}, {"abcd", "abcd"}}) {
    if (c.value) {
      setenv("OSTREL_DEMO_PASSWORD", c.value, 1);
    } else {
      unsetenv("OSTREL_DEMO_PASSWORD");
    }
    EXPECT_EQ(ConfiguredPassword(), c.want) << (c.value ? c.value : "(unset)");
  }
  unsetenv("OSTREL_DEMO_PASSWORD");
  EXPECT_EQ(DefaultPassword.size(), 4u);
}

// Follows the cross-reference table as a PDF reader would: find the table, jump to each offset in
// it and check that the object with that number starts there.
TEST(FakePDF, OffsetsPointAtObjectsAndTable) {
  std::string pdf = FakePDF("Q3 roadmap");
  EXPECT_THAT(pdf, StartsWith("%PDF-1.4\n"));
  EXPECT_THAT(pdf, HasSubstr("BT /F1 24 Tf 72 720 Td (Q3 roadmap) Tj ET"));
  // The stream is the text line above without its line end: 29 bytes of operators and brackets
  // plus the 12 of "(Q3 roadmap)" would count the brackets twice, so it is 31 bytes around the 10
  // of the title, 41 in all.
  EXPECT_THAT(pdf, HasSubstr("<< /Length 41 >>\nstream\n"));
  // "0 6" announces entries for objects 0 to 5. Entry 0 is the head of the free list and points at
  // no object, so the loop below starts at 1.
  size_t xref = pdf.find("xref\n0 6\n0000000000 65535 f \n");
  ASSERT_NE(xref, std::string::npos);
  // Moves to the first byte after the entry of object 0.
  size_t line = pdf.find('\n', pdf.find("65535 f", xref)) + 1;
  for (int i = 1; i <= 5; ++i) {
    // An entry is exactly 20 bytes: a ten-digit offset, then the ten characters compared on the
    // next line. Readers find entries by this fixed width.
    std::string entry = pdf.substr(line, 20);
    EXPECT_EQ(entry.substr(10), " 00000 n \n") << i;
    size_t off = std::stoul(entry.substr(0, 10));
    // The 7 is the length of " 0 obj\n", so for object 1 the eight bytes "1 0 obj\n" are compared.
    EXPECT_EQ(pdf.substr(off, std::to_string(i).size() + 7), std::to_string(i) + " 0 obj\n") << i;
    line += 20;
  }
  // After five steps of 20 bytes the position is at the trailer. Comparing to the end of the
  // string also shows that nothing follows the end mark.
  EXPECT_EQ(pdf.substr(line), "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
}

using testing::plain;

// An SMTP conversation up to an authenticated session.
struct SinkClient {
  testing::LineClient c;
  // The greeting is read first, because Cmd reads one reply per command and would otherwise stay
  // one behind. Signing in is left to the test.
  explicit SinkClient(Server& s) : c(static_cast<uint16_t>(s.SMTP.Port)) {
    c.Reply();
    c.Cmd("EHLO test.example");
  }
  // Returns the refusal of MAIL, or else the reply to the closing dot; the replies to RCPT and
  // DATA are read but not compared. The body must end in CR LF, so that the dot stands on a line
  // of its own.
  std::string send(const std::vector<std::string>& rcpts, const std::string& body) {
    std::string r = c.Cmd("MAIL FROM:<someone@example.com>");
    if (r.substr(0, 3) != "250") return r;
    for (auto& to : rcpts) c.Cmd("RCPT TO:<" + to + ">");
    c.Cmd("DATA");
    c.Send(body);
    return c.Cmd(".");
  }
};

TEST(Sink, AuthRules) {
  auto s = start(false);
  struct Case {
    std::string name, authz, user, pass, want;
  };
  // The cases fix three rules: the authorization identity has no effect, the user name is compared
  // with its case, and the password must match in full, so the prefix "pas" fails.
  for (const Case& k : std::vector<Case>{
           {"right", "", std::string(DefaultEmail), "pass", "235 2.0.0 Authentication succeeded"},
           {"other identity", "boss@example.com", std::string(DefaultEmail), "pass",
            "235 2.0.0 Authentication succeeded"},
           {"user in other case", "", "ALEX@ostrel.example", "pass", "535 5.7.8 invalid credentials"},
           {"wrong password", "", std::string(DefaultEmail), "Pass", "535 5.7.8 invalid credentials"},
           {"password prefix", "", std::string(DefaultEmail), "pas", "535 5.7.8 invalid credentials"},
       }) {
    // Each case needs its own connection, as a session that has signed in refuses a second AUTH.
    SinkClient c(*s);
    // The refused MAIL must not open a transaction either, or the AUTH that follows would be
    // turned down.
    EXPECT_EQ(c.c.Cmd("MAIL FROM:<a@example.com>"), "502 5.7.0 Please authenticate first") << k.name;
    EXPECT_EQ(c.c.Cmd("AUTH PLAIN " + plain(k.authz, k.user, k.pass)), k.want) << k.name;
  }
}

TEST(Sink, DeliveryAndSentCopies) {
  auto s = start(false);
  SinkClient c(*s);
  ASSERT_THAT(c.c.Cmd("AUTH PLAIN " + plain("", DefaultEmail, "pass")), StartsWith("235 "));
  // Demo address among others, twice in different case: one delivery.
  EXPECT_EQ(c.send({"x@example.com", "Alex@Ostrel.Example", std::string(DefaultEmail)}, "Subject: one\r\n\r\n1\r\n"),
            "250 2.0.0 OK: queued");
  EXPECT_EQ(*s->Count("INBOX"), 1u);
  // Others only: kept, not delivered.
  EXPECT_EQ(c.send({"x@example.com"}, "Subject: two\r\n\r\n2\r\n"), "250 2.0.0 OK: queued");
  EXPECT_EQ(*s->Count("INBOX"), 1u);
  // RSET keeps the sign-in and drops the recipients.
  c.c.Cmd("MAIL FROM:<a@example.com>");
  // If RSET left this recipient in place, the third message would reach INBOX and the count below
  // would be 2.
  c.c.Cmd("RCPT TO:<" + std::string(DefaultEmail) + ">");
  EXPECT_EQ(c.c.Cmd("RSET"), "250 2.0.0 Session reset");
  // No new AUTH is sent, so acceptance shows that the session is still signed in.
  EXPECT_EQ(c.send({"y@example.com"}, "Subject: three\r\n\r\n3\r\n"), "250 2.0.0 OK: queued");
  EXPECT_EQ(*s->Count("INBOX"), 1u);
  auto sent = s->Sent();
  // Every accepted message is kept once, oldest first, whether or not it was delivered to the demo
  // address.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], "Subject: one\r\n\r\n1\r\n");
  EXPECT_EQ(sent[1], "Subject: two\r\n\r\n2\r\n");
  EXPECT_EQ(sent[2], "Subject: three\r\n\r\n3\r\n");
  // The delivered message is unread.
  EXPECT_EQ(status(*s, "INBOX").NumUnseen, 1u);
}

TEST(Sink, FailedDeliveryFailsData) {
  auto s = start(false);
  // Without an INBOX the delivery has nowhere to go, which forces the error path.
  ASSERT_TRUE(s->user().Delete("INBOX").has_value());
  SinkClient c(*s);
  c.c.Cmd("AUTH PLAIN " + plain("", DefaultEmail, "pass"));
  EXPECT_EQ(c.send({std::string(DefaultEmail)}, "Subject: lost\r\n\r\nx\r\n"),
            "554 5.0.0 imap: NO [TRYCREATE] No such mailbox");
  // The message is kept although the client was told that it failed.
  EXPECT_EQ(s->Sent().size(), 1u);
}

TEST(Sink, KeepsACappedNumberOfMessages) {
  auto s = start(false);
  for (size_t i = 0; i < MaxSentKept + 5; ++i) {
    // Calls the sink directly, without SMTP. The recipient is not the demo address, so no mailbox
    // is involved.
    ASSERT_TRUE(s->received("m" + std::to_string(i), {"x@example.com"}).has_value());
  }
  auto sent = s->Sent();
  ASSERT_EQ(sent.size(), MaxSentKept);
  // Five messages over the cap push out the five oldest, m0 to m4.
  EXPECT_EQ(sent.front(), "m5");
  EXPECT_EQ(sent.back(), "m" + std::to_string(MaxSentKept + 4));
}

}  // namespace
}  // namespace ostrel::demo
