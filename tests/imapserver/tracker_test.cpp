// The update tracker: number translation, what each poll may write, two
// connections on one mailbox, and IDLE.
#include <gmock/gmock.h>

#include "harness.h"
#include "imapserver/tracker.h"

namespace ostrel::imapserver::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(Tracker, NumberTranslation) {
  // Of the old messages 1 to 5, the two expunges leave 1, 3 and 4, now numbered 1, 2 and 3. The
  // session hasn't been told, so it still speaks in the old numbers.
  MailboxTracker m(5);
  auto a = m.NewSession();
  m.QueueExpunge(2);
  m.QueueExpunge(4);  // the old 5
  struct Case {
    uint32_t in, decoded;
  };
  // Decoding turns the client's number into the current one: 3 becomes 2, while the expunged 2 and
  // 5 give 0, as does 0 itself.
  for (auto [in, want] : std::vector<Case>{{2, 0}, {3, 2}, {5, 0}, {1, 1}, {0, 0}}) {
    EXPECT_EQ(a->DecodeSeqNum(in), want) << in;
  }
  // Encoding goes the other way: the current third message is the one the client calls 4.
  EXPECT_EQ(a->EncodeSeqNum(3), 4u);
  EXPECT_EQ(a->EncodeSeqNum(2), 3u);

  MailboxTracker n(5);
  auto b = n.NewSession();
  n.QueueNumMessages(6);
  // The sixth message exists, but this session hasn't heard of it, so it has no number to show yet
  // and gets 0.
  EXPECT_EQ(b->EncodeSeqNum(6), 0u);
  EXPECT_EQ(b->EncodeSeqNum(5), 5u);
}

TEST(Tracker, FaultsOnBrokenRules) {
  // With two messages, only 1 and 2 can be expunged, and a queued count may not fall below 2. A
  // mailbox shrinks through QueueExpunge alone.
  MailboxTracker m(2);
  EXPECT_THROW(m.QueueExpunge(0), ProgrammingFault);
  EXPECT_THROW(m.QueueExpunge(3), ProgrammingFault);
  EXPECT_THROW(m.QueueNumMessages(1), ProgrammingFault);
}

TEST(Tracker, MessageFlagsSkipTheSource) {
  TestServer s;
  for (int i = 0; i < 2; ++i) s.Deliver("INBOX", "Subject: x\r\n\r\ny\r\n");
  Client a(s.Port()), b(s.Port());
  a.Login();
  b.Login();
  a.Cmd("SELECT INBOX");
  b.Cmd("SELECT INBOX");
  // The STORE answer itself tells b of the change. Its next NOOP must not repeat it, while the
  // other connection learns of it from its own poll.
  EXPECT_THAT(b.Cmd("STORE 1 +FLAGS (\\Flagged)"),
              ElementsAre("* 1 FETCH (UID 1 FLAGS (\\Flagged))", "a OK STORE completed"));
  EXPECT_THAT(b.Cmd("NOOP"), ElementsAre("a OK NOOP completed"));
  EXPECT_THAT(a.Cmd("NOOP"), ElementsAre("* 1 FETCH (UID 1 FLAGS (\\Flagged))", "a OK NOOP completed"));
}

// EXPUNGE never reaches a client while it is answered FETCH; the poll of
// the next NOOP brings it, and the numbers stay the client's until then.
TEST(Tracker, ExpungeWaitsUntilAllowed) {
  TestServer s;
  for (int i = 1; i <= 3; ++i) s.Deliver("INBOX", "Subject: m" + std::to_string(i) + "\r\n\r\nx\r\n");
  Client a(s.Port()), b(s.Port());
  a.Login();
  b.Login();
  a.Cmd("SELECT INBOX");
  b.Cmd("SELECT INBOX");
  b.Cmd("STORE 2 +FLAGS.SILENT (\\Deleted)");
  EXPECT_THAT(b.Cmd("EXPUNGE"), ElementsAre("* 2 EXPUNGE", "a OK EXPUNGE completed"));
  b.Send("b APPEND INBOX {14+}\r\nSubject: m4\r\n\r\n");
  // Waiting for the tagged line makes sure the APPEND is done before the other connection is asked
  // anything.
  b.Until("b");
  // A still knows three messages; 3 is the old third.
  EXPECT_THAT(a.Cmd("FETCH 1:* UID"), ElementsAre("* 1 FETCH (UID 1)", "* 3 FETCH (UID 3)",
                                                  "* 2 FETCH (UID 2 FLAGS (\\Deleted))", "a OK FETCH completed"));
  EXPECT_THAT(a.Cmd("SEARCH ALL"), ElementsAre("* SEARCH 1 3", "a OK SEARCH completed"));
  // Three known, less one expunged, plus one appended makes 3 again. The numbers shift only from
  // here on, so UID 3 is message 2 in the next FETCH.
  EXPECT_THAT(a.Cmd("NOOP"), ElementsAre("* 2 EXPUNGE", "* 3 EXISTS", "a OK NOOP completed"));
  EXPECT_THAT(a.Cmd("FETCH 1:* UID"), ElementsAre("* 1 FETCH (UID 1)", "* 2 FETCH (UID 3)", "* 3 FETCH (UID 4)",
                                                  "a OK FETCH completed"));
}

TEST(Tracker, PollWithoutExpungeStopsAtTheFirst) {
  TestServer s;
  for (int i = 1; i <= 5; ++i) s.Deliver("INBOX", "Subject: x\r\n\r\ny\r\n");
  Client a(s.Port()), b(s.Port());
  a.Login();
  b.Login();
  a.Cmd("SELECT INBOX");
  b.Cmd("SELECT INBOX");
  b.Send("b APPEND INBOX {2+}\r\nhi\r\n");
  b.Until("b");
  b.Cmd("STORE 3 +FLAGS.SILENT (\\Deleted)");
  b.Cmd("EXPUNGE");
  b.Cmd("STORE 1 +FLAGS.SILENT (\\Seen)");
  // The queue holds EXISTS, the flags of 3, the EXPUNGE and the flags of 1, in that order. This
  // poll writes up to the EXPUNGE and keeps all that follows, although the flags of 1 would be
  // harmless alone; order is preserved for the NOOP.
  EXPECT_THAT(a.Cmd("STORE 4 -FLAGS.SILENT (\\Draft)"), ElementsAre("* 6 EXISTS", "* 3 FETCH (UID 3 FLAGS (\\Deleted))", "a OK STORE completed"));
  EXPECT_THAT(a.Cmd("NOOP"),
              ElementsAre("* 3 EXPUNGE", "* 1 FETCH (UID 1 FLAGS (\\Seen))", "a OK NOOP completed"));
}

TEST(Idle, ChangeOnSecondConnection) {
  TestServer s;
  s.Deliver("INBOX", "Subject: x\r\n\r\ny\r\n");
  Client a(s.Port()), b(s.Port());
  a.Login();
  b.Login();
  a.Cmd("SELECT INBOX");
  a.Send("i IDLE\r\n");
  EXPECT_EQ(a.ReadLine(), "+ idling");
  b.Send("b APPEND INBOX {2+}\r\nhi\r\n");
  b.Until("b");
  // Nothing was sent on this connection since IDLE began, so the line is pushed by the server. The
  // appending connection didn't need to select INBOX for it.
  EXPECT_EQ(a.ReadLine(), "* 2 EXISTS");
  b.Cmd("SELECT INBOX");
  b.Cmd("STORE 1 +FLAGS.SILENT (\\Deleted)");
  b.Cmd("EXPUNGE");
  EXPECT_EQ(a.ReadLine(), "* 1 FETCH (UID 1 FLAGS (\\Deleted))");
  // Unlike FETCH, IDLE lets expunges through at once.
  EXPECT_EQ(a.ReadLine(), "* 1 EXPUNGE");
  a.Send("DONE\r\n");
  EXPECT_THAT(a.Until("i"), ElementsAre("i OK IDLE completed"));
}

TEST(Idle, LowerCaseDoneIsASyntaxError) {
  TestServer s;
  Client a(s.Port());
  a.Login();
  a.Cmd("SELECT INBOX");
  a.Send("i IDLE\r\n");
  EXPECT_EQ(a.ReadLine(), "+ idling");
  a.Send("done\r\n");
  // DONE is matched exactly. A wrong word ends the IDLE under its own tag, and the connection goes
  // on to take the NOOP as a normal command.
  EXPECT_THAT(a.Until("i"), ElementsAre("i BAD [CLIENTBUG] Syntax error: expected DONE to end IDLE command"));
  EXPECT_THAT(a.Cmd("NOOP"), ElementsAre("a OK NOOP completed"));
}

TEST(Idle, WithoutSelectedMailbox) {
  TestServer s;
  Client a(s.Port());
  a.Login();
  // No mailbox is open, so there is nothing to report; IDLE must still start and end normally.
  a.Send("i IDLE\r\n");
  EXPECT_EQ(a.ReadLine(), "+ idling");
  a.Send("DONE\r\n");
  EXPECT_THAT(a.Until("i"), ElementsAre("i OK IDLE completed"));
}

}  // namespace
}  // namespace ostrel::imapserver::testing

namespace ostrel::imapserver::testing {
namespace {

// "*" of a sequence set is the largest number this connection was told of.
TEST(Tracker, SeqStarIsTheConnectionsOwnView) {
  TestServer s;
  for (int i = 1; i <= 3; ++i) s.Deliver("INBOX", "Subject: m\r\n\r\nx\r\n");
  Client a(s.Port()), b(s.Port());
  a.Login();
  b.Login();
  a.Cmd("SELECT INBOX");
  b.Send("b APPEND INBOX {2+}\r\nhi\r\n");
  b.Until("b");
  // "*" is settled before the poll at the end of the command, so it means 3 although the store
  // holds four messages. EXISTS then arrives, and the repeated command gets 4.
  EXPECT_THAT(a.Cmd("FETCH * UID"), ElementsAre("* 3 FETCH (UID 3)", "* 4 EXISTS", "a OK FETCH completed"));
  EXPECT_THAT(a.Cmd("FETCH * UID"), ElementsAre("* 4 FETCH (UID 4)", "a OK FETCH completed"));
  b.Cmd("SELECT INBOX");
  b.Cmd("STORE 4 +FLAGS.SILENT (\\Deleted)");
  b.Cmd("EXPUNGE");
  // The expunged 4 is still in A's view but answers nothing itself.
  EXPECT_THAT(a.Cmd("FETCH 3:* UID"), ElementsAre("* 3 FETCH (UID 3)", "* 4 FETCH (UID 4 FLAGS (\\Deleted))",
                                                  "a OK FETCH completed"));
}

}  // namespace
}  // namespace ostrel::imapserver::testing
