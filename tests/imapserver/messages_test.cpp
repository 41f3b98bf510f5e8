// APPEND, STORE, COPY, MOVE, EXPUNGE and SEARCH against the in-memory store.
#include <gmock/gmock.h>

#include "harness.h"

namespace ostrel::imapserver::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A line to send and its whole answer, untagged lines included, so an unexpected extra update
// fails the step too.
struct Step {
  std::string line;
  std::vector<std::string> want;
};

// Every step goes out under the default tag "a" on the one connection, and its effects stay for
// the steps after it.
void run(Client& c, const std::vector<Step>& steps) {
  for (const auto& k : steps) EXPECT_EQ(c.Cmd(k.line), k.want) << k.line;
}

// The number appears in both subject and body, so a search for "message 3" or "body 4" hits one
// message. There is no Date header, which the SENT searches rely on.
std::string msg(int i) {
  return "From: ann@example.com\r\nSubject: message " + std::to_string(i) + "\r\n\r\nbody " + std::to_string(i) +
         "\r\n";
}

// At the start of each test INBOX holds five unseen messages whose sequence numbers equal their
// UIDs, 1 to 5. The two drift apart once something is expunged.
class Messages : public ::testing::Test {
 protected:
  // Mail is delivered before SELECT, so the five messages are part of the opening view and don't
  // turn up as EXISTS lines in the first answers of a test.
  void SetUp() override {
    for (int i = 1; i <= 5; ++i) s.Deliver("INBOX", msg(i));
    c.Login();
    c.Cmd("SELECT INBOX");
  }
  TestServer s;
  // This must stay below the server: its initializer needs the port, and members are destroyed in
  // reverse order, so the client goes before the server does.
  Client c{s.Port()};
};

TEST_F(Messages, AppendTable) {
  // This is the fourth mailbox of the store, hence UIDVALIDITY 4 in the APPENDUID below.
  c.Cmd("CREATE Drafts");
  // A {5} literal has to wait for the "+" line. The message is then exactly "hello"; the CRLF sent
  // after it ends the command, which is why STATUS gives SIZE 5.
  c.Send("a APPEND Drafts (\\Draft) \" 7-Jul-2024 09:05:00 +0200\" {5}\r\n");
  EXPECT_EQ(c.ReadLine(), "+ Ready for literal data");
  c.Send("hello\r\n");
  EXPECT_THAT(c.Until("a"), ElementsAre("a OK [APPENDUID 4 1] APPEND completed"));
  run(c, {
             {"STATUS Drafts (MESSAGES SIZE)", {"* STATUS \"Drafts\" (MESSAGES 1 SIZE 5)", "a OK STATUS completed"}},
         });
  // With {5+} the client sends on without waiting. INBOX is selected here, so its new size is
  // announced before the tagged OK.
  c.Send("b APPEND INBOX UTF8 (~{5+}\r\nworld)\r\n");
  EXPECT_THAT(c.Until("b"), ElementsAre("* 6 EXISTS", "b OK [APPENDUID 1 6] APPEND completed"));
  // The literal is already on its way when the extension is refused. The server has to read it
  // anyway, or "world" would be taken for the next command.
  c.Send("d APPEND INBOX FOO {5+}\r\nworld\r\n");
  EXPECT_THAT(c.Until("d"), ElementsAre("d BAD [CLIENTBUG] Unknown APPEND data extension"));
  // One byte over the limit of 104857600 (100 * 1024 * 1024). The NO comes in place of the "+"
  // line, so the client has sent no data and the next command can follow at once.
  c.Send("e APPEND INBOX {104857601}\r\n");
  EXPECT_THAT(c.Until("e"), ElementsAre("e NO [TOOBIG] Literals are limited to 104857600 bytes for this command"));
  c.Send("f APPEND Nope {2+}\r\nhi\r\n");
  EXPECT_THAT(c.Until("f"), ElementsAre("f NO [TRYCREATE] No such mailbox"));
  // A single clean answer shows that none of the refused commands left bytes behind in the stream.
  EXPECT_THAT(c.Cmd("NOOP", "g"), ElementsAre("g OK NOOP completed"));
}

TEST(MessagesUnauth, AppendBeforeLoginReadsTheLiteral) {
  TestServer s;
  Client c(s.Port());
  c.Send("a APPEND INBOX {5}\r\n");
  EXPECT_EQ(c.ReadLine(), "+ Ready for literal data");
  // The five literal bytes are "a OK ", chosen to look like a line of the protocol. If the server
  // refused the command without reading them, they would be parsed as a command of their own and
  // the NOOP below would get the wrong answer.
  c.Send("a OK \r\n");
  EXPECT_THAT(c.Until("a"),
              ElementsAre("a BAD [CLIENTBUG] This command is only valid in the authenticated state"));
  EXPECT_THAT(c.Cmd("NOOP", "b"), ElementsAre("b OK NOOP completed"));
}

TEST_F(Messages, StoreTable) {
  // Message 1 is carried through the first rows: FLAGS replaces the set with \Flagged and \Seen,
  // "-flags" takes \Flagged away, and adding an empty list changes nothing yet still reports
  // \Seen. The parentheses may be left out, and names may be in lower case. The last row uses
  // $custom, which matches the known $Custom, so no second announcement comes and the first
  // spelling is shown.
  run(c, {
             {"STORE 1 +FLAGS.SILENT (\\Seen)", {"a OK STORE completed"}},
             {"STORE 1 FLAGS \\Seen \\Flagged", {"* 1 FETCH (UID 1 FLAGS (\\Flagged \\Seen))", "a OK STORE completed"}},
             {"store 1 -flags.silent \\Flagged", {"a OK STORE completed"}},
             {"STORE 1 +FLAGS ()", {"* 1 FETCH (UID 1 FLAGS (\\Seen))", "a OK STORE completed"}},
             {"STORE 1 LABELS (a)", {"a BAD [CLIENTBUG] STORE can only change FLAGS"}},
             // A new keyword is announced before the FETCH that shows it.
             {"UID STORE 2:3 +FLAGS ($Custom)",
              {"* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft $Custom)",
               "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft $Custom \\*)] Permanent flags",
               "* 2 FETCH (UID 2 FLAGS ($Custom))", "* 3 FETCH (UID 3 FLAGS ($Custom))", "a OK UID STORE completed"}},
             // Silently, the announcement still comes before the answer.
             {"STORE 5 +FLAGS.SILENT ($Other)",
              {"* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft $Custom $Other)",
               "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft $Custom $Other \\*)] Permanent "
               "flags",
               "a OK STORE completed"}},
             {"UID STORE 4 +FLAGS ($custom)", {"* 4 FETCH (UID 4 FLAGS ($Custom))", "a OK UID STORE completed"}},
         });
  // With nothing selected the answer is still about LABELS, so the syntax is checked before the
  // connection state.
  c.Cmd("UNSELECT");
  EXPECT_THAT(c.Cmd("STORE 1 LABELS (a)"), ElementsAre("a BAD [CLIENTBUG] STORE can only change FLAGS"));
}

// Flags compare without regard to case but go out as other programs
// expect them: system flags in their standard case, keywords as the
// mailbox first stored them, and FLAGS always listing the system flags.
TEST_F(Messages, FlagsKeepTheirStandardCase) {
  // A second connection with INBOX open from before the APPEND. What it misses is queued and read
  // by its NOOP further down.
  Client other(s.Port());
  other.Login();
  other.Cmd("SELECT INBOX");
  // INBOX is selected on this connection, so the new keyword is announced first, then the new
  // count, then the tagged OK.
  c.Send("a APPEND INBOX (\\seen \\FLAGGED $label1) {5+}\r\nhello\r\n");
  EXPECT_THAT(c.Until("a"), ElementsAre("* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft $label1)",
                                        "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft $label1 "
                                        "\\*)] Permanent flags",
                                        "* 6 EXISTS", "a OK [APPENDUID 1 6] APPEND completed"));
  // STORE FLAGS replaces the whole set: \Flagged and \Seen disappear, and \ANSWERED comes back in
  // its standard case. The SEARCH then finds the keyword under a third spelling.
  run(c, {
             {"FETCH 6 FLAGS", {"* 6 FETCH (UID 6 FLAGS ($label1 \\Flagged \\Seen))", "a OK FETCH completed"}},
             {"STORE 6 FLAGS ($LABEL1 \\ANSWERED)",
              {"* 6 FETCH (UID 6 FLAGS ($label1 \\Answered))", "a OK STORE completed"}},
             {"SEARCH KEYWORD $Label1 ANSWERED", {"* SEARCH 6", "a OK SEARCH completed"}},
         });
  // The other connection hears of the keyword and the message's flags in
  // the same spelling.
  EXPECT_THAT(other.Cmd("NOOP"),
              ElementsAre("* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft $label1)",
                          "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft $label1 \\*)] "
                          "Permanent flags",
                          "* 6 EXISTS", "* 6 FETCH (UID 6 FLAGS ($label1 \\Answered))", "a OK NOOP completed"));
  // A copy keeps the spelling in its new mailbox.
  c.Cmd("COPY 6 Archive");
  c.Cmd("SELECT Archive");
  EXPECT_THAT(c.Cmd("FETCH 1 FLAGS"),
              ElementsAre("* 1 FETCH (UID 1 FLAGS ($label1 \\Answered))", "a OK FETCH completed"));
}

// A sequence number the client was never given is its own error (RFC
// 9051), "*" of an empty mailbox included; UIDs may name anything.
TEST_F(Messages, NumbersBeyondTheMailboxAreBad) {
  const std::vector<std::string> bad = {"a BAD [CLIENTBUG] Message sequence number out of range"};
  // INBOX has five messages, so 6 is the first bad number. A range is refused as a whole when one
  // end is beyond the mailbox: 4:9 gives nothing for 4 and 5. The same numbers as UIDs simply
  // match nothing and get OK.
  run(c, {
             {"FETCH 6 FLAGS", bad},
             {"FETCH 4:9 FLAGS", bad},
             {"STORE 7 +FLAGS (\\Seen)", bad},
             {"COPY 2:6 Archive", bad},
             {"MOVE 8 Trash", bad},
             {"UID FETCH 6:9 FLAGS", {"a OK UID FETCH completed"}},
             {"FETCH 5:* UID", {"* 5 FETCH (UID 5)", "a OK FETCH completed"}},
         });
  // Archive is empty, which also shows that the refused COPY 2:6 didn't copy its valid part. "*"
  // has no message to stand for here, so even 1:* is out of range.
  c.Cmd("SELECT Archive");
  run(c, {
             {"FETCH 1:* FLAGS", bad},
             {"STORE * +FLAGS (\\Seen)", bad},
             {"UID FETCH 1:* FLAGS", {"a OK UID FETCH completed"}},
         });
  // Nothing was changed or copied by the refused commands.
  run(c, {{"STATUS INBOX (MESSAGES UNSEEN)", {"* STATUS INBOX (MESSAGES 5 UNSEEN 5)", "a OK STATUS completed"}}});
}

TEST_F(Messages, CopyMoveExpunge) {
  // COPYUID gives the target's UIDVALIDITY, the source UIDs and the new UIDs, so "3 2,4 1:2" means
  // that UIDs 2 and 4 became 1 and 2 in Trash. MOVE sends it untagged, ahead of the EXPUNGE lines.
  // Those run from the highest number down, so that removing 4 doesn't renumber 2. The three
  // messages left are then 1:3 by sequence, though their UIDs are 1, 3 and 5. Deleting them
  // doesn't touch the copies in Archive.
  run(c, {
             {"UID COPY 1:3 Archive", {"a OK [COPYUID 2 1:3 1:3] COPY completed"}},
             {"COPY 1 INBOX", {"a NO Source and destination mailboxes are identical"}},
             {"COPY 1 Nope", {"a NO [TRYCREATE] No such mailbox"}},
             {"UID COPY 100 Archive", {"a OK COPY completed"}},
             {"MOVE 2,4 Trash",
              {"* OK [COPYUID 3 2,4 1:2] COPY completed", "* 4 EXPUNGE", "* 2 EXPUNGE", "a OK MOVE completed"}},
             {"UID MOVE 100 Trash", {"* OK COPY completed", "a OK UID MOVE completed"}},
             {"STORE 1:3 +FLAGS.SILENT (\\Deleted)", {"a OK STORE completed"}},
             {"EXPUNGE", {"* 3 EXPUNGE", "* 2 EXPUNGE", "* 1 EXPUNGE", "a OK EXPUNGE completed"}},
             {"STATUS Archive (MESSAGES)", {"* STATUS \"Archive\" (MESSAGES 3)", "a OK STATUS completed"}},
         });
}

TEST_F(Messages, UIDExpungeOnlyInSet) {
  // All five carry \Deleted, but only UIDs 2 and 4 may go. The survivors are renumbered 1 to 3 and
  // keep UIDs 1, 3 and 5.
  run(c, {
             {"STORE 1:5 +FLAGS.SILENT (\\Deleted)", {"a OK STORE completed"}},
             {"UID EXPUNGE 2,4", {"* 4 EXPUNGE", "* 2 EXPUNGE", "a OK UID EXPUNGE completed"}},
             {"UID FETCH 1:* UID", {"* 1 FETCH (UID 1)", "* 2 FETCH (UID 3)", "* 3 FETCH (UID 5)",
                                     "a OK UID FETCH completed"}},
         });
}

// "*" is the largest UID present, so a range above it still names the
// last message.
TEST_F(Messages, UIDStarIsLargestPresent) {
  // With UID 5 gone, "*" is 4 and 9:* means 4:9, as the ends of a range may come in either order.
  // Were "*" taken from UIDNEXT instead, it would be 5 and nothing would match.
  run(c, {
             {"STORE 5 +FLAGS.SILENT (\\Deleted)", {"a OK STORE completed"}},
             {"EXPUNGE", {"* 5 EXPUNGE", "a OK EXPUNGE completed"}},
             {"UID FETCH 9:* UID", {"* 4 FETCH (UID 4)", "a OK UID FETCH completed"}},
         });
}

TEST_F(Messages, SearchTable) {
  // These two lines fix the results below: 2 and 4 are seen, 3 is flagged, and 1, 3 and 5 are
  // unseen.
  c.Cmd("STORE 2,4 +FLAGS.SILENT (\\Seen)");
  c.Cmd("STORE 3 +FLAGS.SILENT (\\Flagged)");
  // RETURN switches the answer to ESEARCH. With no hits MIN and MAX are left out, but COUNT still
  // reports 0. Keys side by side are all required: NOT SEEN leaves 1, 3 and 5, and the OR keeps 5.
  // An empty string matches any text, but HEADER still needs the field to exist, so X-Foo finds
  // nothing. The SINCE forms include the day named and the BEFORE forms exclude it. The SAVE row
  // must come before the two that use "$", which reuse its result of 2 and 4.
  run(c, {
             {"SEARCH UNSEEN", {"* SEARCH 1 3 5", "a OK SEARCH completed"}},
             {"UID SEARCH RETURN (MIN MAX) UNSEEN", {"* ESEARCH (TAG \"a\") UID MIN 1 MAX 5", "a OK UID SEARCH completed"}},
             {"UID SEARCH RETURN (MIN MAX) DELETED", {"* ESEARCH (TAG \"a\") UID", "a OK UID SEARCH completed"}},
             {"SEARCH RETURN () ALL", {"* ESEARCH (TAG \"a\") ALL 1:5", "a OK SEARCH completed"}},
             {"SEARCH RETURN (COUNT) DELETED", {"* ESEARCH (TAG \"a\") COUNT 0", "a OK SEARCH completed"}},
             {"SEARCH CHARSET ISO-8859-1 TEXT x",
              {"a NO [BADCHARSET] Only US-ASCII and UTF-8 are supported SEARCH charsets"}},
             {"search charset utf-8 subject \"message 3\"", {"* SEARCH 3", "a OK SEARCH completed"}},
             {"SEARCH 1:5 NOT SEEN OR FROM nobody SUBJECT \"message 5\"", {"* SEARCH 5", "a OK SEARCH completed"}},
             {"SEARCH FROBNICATE", {"a BAD [CLIENTBUG] invalid search-key \"FROBNICATE\""}},
             {"SEARCH SINCE 31-Feb-2024", {"a NO [SERVERBUG] Internal server error"}},
             {"SEARCH ON 5-Mar-2024", {"* SEARCH 1 2 3 4 5", "a OK SEARCH completed"}},
             {"SEARCH BEFORE 5-Mar-2024", {"* SEARCH", "a OK SEARCH completed"}},
             {"SEARCH TEXT \"\"", {"* SEARCH 1 2 3 4 5", "a OK SEARCH completed"}},
             {"SEARCH BODY \"body 4\"", {"* SEARCH 4", "a OK SEARCH completed"}},
             {"SEARCH HEADER X-Foo \"\"", {"* SEARCH", "a OK SEARCH completed"}},
             {"SEARCH HEADER From \"\"", {"* SEARCH 1 2 3 4 5", "a OK SEARCH completed"}},
             // Without a Date the internal date (5 March 2024) stands in.
             {"SEARCH SENTSINCE 1-Jan-2000", {"* SEARCH 1 2 3 4 5", "a OK SEARCH completed"}},
             {"SEARCH SENTSINCE 6-Mar-2024", {"* SEARCH", "a OK SEARCH completed"}},
             {"SEARCH SENTBEFORE 6-Mar-2024", {"* SEARCH 1 2 3 4 5", "a OK SEARCH completed"}},
             {"SEARCH SENTBEFORE 5-Mar-2024", {"* SEARCH", "a OK SEARCH completed"}},
             {"SEARCH SENTON 5-Mar-2024", {"* SEARCH 1 2 3 4 5", "a OK SEARCH completed"}},
             {"SEARCH FLAGGED LARGER 10 SMALLER 1000", {"* SEARCH 3", "a OK SEARCH completed"}},
             {"SEARCH RETURN (SAVE) SEEN", {"* ESEARCH (TAG \"a\") ALL 2,4", "a OK SEARCH completed"}},
             {"UID SEARCH $", {"* SEARCH 2 4", "a OK UID SEARCH completed"}},
             {"COPY $ Archive", {"a OK [COPYUID 2 2,4 1:2] COPY completed"}},
         });
}

TEST(Search, BodyLooksIntoDecodedTextOnly) {
  TestServer s;
  // The first part matches only once its base64 is decoded. The second isn't text, so the word
  // "attachment" in it must not be found.
  s.Deliver("INBOX",
            "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\naGlkZGVuIHdvcmQ=\r\n--b\r\n"
            "Content-Type: application/octet-stream\r\n\r\nsecret attachment\r\n--b--\r\n");
  // There is no Content-Type, so the body counts as plain text. The query is in capitals, which
  // means case is ignored for É as well as for ASCII.
  s.Deliver("INBOX", "Content-Transfer-Encoding: quoted-printable\r\n\r\ncaf=C3=A9 au lait\r\n");
  // Text inside an attached message, and inside a digest's message.
  s.Deliver("INBOX",
            "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\nContent-Type: message/rfc822\r\n\r\n"
            "Subject: forwarded\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\nZOlq4CB2dQ==\r\n--o--\r\n");
  // A digest part without a Content-Type is a message by default, so the empty part header is
  // followed by the header of the inner message. The "=" at the line end is a soft break, which
  // joins the two halves into "softbreak".
  s.Deliver("INBOX",
            "Content-Type: multipart/digest; boundary=d\r\n\r\n--d\r\n\r\nContent-Type: text/plain\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n\r\nsoft=\r\nbreak\r\n--d--\r\n");
  Client c(s.Port());
  c.Login();
  c.Cmd("SELECT INBOX");
  // The hit for "DÉJÀ VU" needs the inner message's ISO-8859-1 text converted before comparing.
  // The search for "soft=" must fail, since TEXT looks at the decoded body and not at the raw one.
  run(c, {
             {"SEARCH BODY \"hidden word\"", {"* SEARCH 1", "a OK SEARCH completed"}},
             {"SEARCH BODY attachment", {"* SEARCH", "a OK SEARCH completed"}},
             {"SEARCH BODY \"CAFÉ\"", {"* SEARCH 2", "a OK SEARCH completed"}},
             {"SEARCH BODY \"DÉJÀ VU\"", {"* SEARCH 3", "a OK SEARCH completed"}},
             {"SEARCH TEXT forwarded", {"* SEARCH 3", "a OK SEARCH completed"}},
             {"SEARCH BODY softbreak", {"* SEARCH 4", "a OK SEARCH completed"}},
             {"SEARCH TEXT \"soft=\"", {"* SEARCH", "a OK SEARCH completed"}},
         });
}

TEST(Search, PlainSearchWithIMAP4rev2EnabledIsESearch) {
  TestServer s;
  s.Deliver("INBOX", msg(1));
  Client c(s.Port());
  c.Login();
  // After this, a SEARCH without RETURN is answered as if RETURN (ALL) had been given. The same
  // command gets a "* SEARCH" line in the tests above that don't enable IMAP4rev2.
  c.Cmd("ENABLE IMAP4rev2");
  c.Cmd("SELECT INBOX");
  EXPECT_THAT(c.Cmd("SEARCH ALL"), ElementsAre("* ESEARCH (TAG \"a\") ALL 1", "a OK SEARCH completed"));
}

}  // namespace
}  // namespace ostrel::imapserver::testing

namespace ostrel::imapserver::testing {
namespace {

// A command line full of NOT must not exhaust the connection task's stack.
TEST(Search, DeepNestingIsRefused) {
  TestServer s;
  s.Deliver("INBOX", "Subject: x\r\n\r\ny\r\n");
  Client c(s.Port());
  c.Login();
  c.Cmd("SELECT INBOX");
  std::string nots;
  // 12000 keys of four bytes make a line of about 48 kB, which still has to be accepted as a line
  // for the nesting check to be what refuses it.
  for (int i = 0; i < 12000; ++i) nots += "NOT ";
  EXPECT_THAT(c.Cmd("SEARCH " + nots + "ALL"), ElementsAre("a BAD [CLIENTBUG] Search keys nested too deeply"));
  // The connection survives the refusal, and modest nesting still works: two NOTs cancel out and
  // message 1 is found.
  EXPECT_THAT(c.Cmd("SEARCH NOT NOT ALL"), ElementsAre("* SEARCH 1", "a OK SEARCH completed"));
}

}  // namespace
}  // namespace ostrel::imapserver::testing
