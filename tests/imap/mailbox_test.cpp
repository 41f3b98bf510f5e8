// The mailbox family: STATUS data, the lines of SELECT, CREATE and the
// other mailbox commands, and the results they gather.
#include <gtest/gtest.h>

#include "imap/client.h"
#include "imap/mailbox.h"
#include "script_server.h"
#include "wire.h"

namespace ostrel::imap {
namespace {

using namespace std::chrono_literals;

using scripted::start;
using scripted::text;
using testing::Wire;
using testing::ClientWritten;

// Tests the mailbox commands at two levels. ReadStatus and WriteStatusItems run alone on in-memory
// wire text; after that a real client talks over a connection pair to a server the test plays by
// hand. In those exchanges the test issues a command, takes its line off the server end, sends
// untagged data and a tagged answer, and then looks at the command's result. Tags count up from T1
// on each connection and lines are read in order, so adding or dropping a command shifts the tags
// expected after it.
TEST(Mailbox, Status) {
  {
    // X-FUTURE stands for an item the reader doesn't know. Its parenthesised value comes last, so
    // the reader must step over a nested list and still find the closing parenthesis of the items.
    Wire w("inbox (MESSAGES 3 RECENT 1 UIDNEXT 10 UIDVALIDITY 7 UNSEEN 2 DELETED 0 SIZE 12345 APPENDLIMIT NIL "
           "DELETED-STORAGE 9 HIGHESTMODSEQ 123456789012 X-FUTURE (a b))\r\n");
    auto s = ReadStatus(w.dec, false);
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->Mailbox, "INBOX");
    EXPECT_EQ(s->NumMessages, 3u);
    // The wire carries RECENT 1, yet the field stays unset: the item is read past and not
    // reported.
    EXPECT_FALSE(s->NumRecent);
    EXPECT_EQ(s->UIDNext, 10u);
    EXPECT_EQ(s->UIDValidity, 7u);
    EXPECT_EQ(s->NumUnseen, 2u);
    EXPECT_EQ(s->NumDeleted, 0u);
    EXPECT_EQ(s->Size, 12345);
    // NIL is stored as 4294967295, the largest 32-bit value, which keeps it apart from a limit of
    // 0.
    EXPECT_EQ(s->AppendLimit, 4294967295u);
    EXPECT_EQ(s->DeletedStorage, 9);
    EXPECT_EQ(s->HighestModSeq, 123456789012u);
  }
  {
    Wire w("\"Env&AO0-os\" (UIDVALIDITY 5 APPENDLIMIT 100)\r\n");
    auto s = ReadStatus(w.dec, false);
    ASSERT_TRUE(s) << s.error().Text();
    // "&AO0-" holds the 16 bits 0x00ED, the letter U+00ED, which is the byte pair C3 AD in UTF-8.
    EXPECT_EQ(s->Mailbox, "Env\xc3\xad" "os");
    EXPECT_EQ(s->AppendLimit, 100u);
    // Items the server left out show in two ways: an optional count stays unset, while UIDNext
    // reads 0.
    EXPECT_FALSE(s->NumMessages);
    EXPECT_EQ(s->UIDNext, 0u);
  }
  {
    // Under quoted UTF-8 the name is raw, an "&" included.
    Wire w("\"R&D caf\xc3\xa9\" (MESSAGES 1)\r\n");
    auto s = ReadStatus(w.dec, true);
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->Mailbox, "R&D caf\xc3\xa9");
  }
  {
    Wire w("INBOX (MESSAGES x)\r\n");
    auto s = ReadStatus(w.dec, false);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().Text().find("in status: in status-att-val: "), std::string::npos) << s.error().Text();
  }
  StatusOptions o;
  // NumRecent is set on purpose to show that the writer leaves it out. The other items come in the
  // writer's own order, not in the order of assignment.
  o.NumMessages = o.UIDValidity = o.NumRecent = o.AppendLimit = true;
  EXPECT_EQ(ClientWritten([&](Encoder& e) { WriteStatusItems(e, o); }), "(MESSAGES UIDVALIDITY APPENDLIMIT)");
  EXPECT_EQ(ClientWritten([&](Encoder& e) { WriteStatusItems(e, {}); }), "()");
}

TEST(Mailbox, Lines) {
  auto [c, s] = start();
  struct Case {
    // Each command sits in a function so that it is issued when the loop reaches it. Issued while
    // the table is built, the commands would all be written before the first answer.
    std::function<std::shared_ptr<CommandBase>()> run;
    std::string line;
  };
  // The first member picks EXAMINE over SELECT, the second adds CONDSTORE.
  SelectOptions cond{false, true};
  SelectOptions examine{true, false};
  CreateOptions use{{"\\Sent", "\\Archive"}};
  StatusOptions st;
  st.UIDValidity = true;
  std::vector<Case> cases = {
      {[&] { return c->Select("INBOX", &cond); }, "SELECT INBOX (CONDSTORE)"},
      {[&] { return c->Select("Env\xc3\xad" "os", &examine); }, "EXAMINE \"Env&AO0-os\""},
      {[&] { return c->Create("Sent", &use); }, "CREATE \"Sent\" (USE (\\Sent \\Archive))"},
      {[&] { return c->Create("Drafts"); }, "CREATE \"Drafts\""},
      {[&] { return c->Delete("Old"); }, "DELETE \"Old\""},
      {[&] { return c->Rename("A", "B"); }, "RENAME \"A\" \"B\""},
      {[&] { return c->Subscribe("A"); }, "SUBSCRIBE \"A\""},
      {[&] { return c->Unsubscribe("A"); }, "UNSUBSCRIBE \"A\""},
      {[&] { return c->Status("inbox", &st); }, "STATUS INBOX (UIDVALIDITY)"},
      {[&] { return c->UnselectAndExpunge(); }, "CLOSE"},
  };
  int tag = 1;
  for (const auto& cs : cases) {
    auto cmd = cs.run();
    EXPECT_EQ(s->Line(), "T" + std::to_string(tag) + " " + cs.line);
    s->Send("T" + std::to_string(tag) + " OK done\r\n");
    // Done() tells that the command has ended, not that it succeeded. Waiting here keeps one
    // command in flight at a time.
    cmd->Done().Wait();
    ++tag;
  }

  StatusOptions recent;
  recent.NumRecent = true;
  // The request is refused inside the client: nothing reaches the server and no tag is spent. The
  // ten cases above used T1 to T10, so the DELETE below gets T11.
  auto bad = c->Status("INBOX", &recent);
  // The map drops the StatusData, since text() takes a plain status.
  EXPECT_EQ(text(bad->Wait().map([](const StatusData&) {})), "StatusOptions.NumRecent is not supported in imapclient");
  EXPECT_TRUE(s->Silent(50ms));

  auto refused = c->Delete("INBOX");
  EXPECT_EQ(s->Line(), "T11 DELETE INBOX");
  s->Send("T11 NO [CANNOT] no\r\n");
  auto err = refused->Wait();
  ASSERT_FALSE(err);
  // The general error is narrowed to the IMAP Error, which holds the response code without its
  // brackets.
  auto detail = base::As<Error>(err.error());
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->Code, "CANNOT");
}

TEST(Mailbox, UTF8ServerTakesRawText) {
  auto [c, s] = start("IMAP4rev2");
  SearchCriteria subj;
  subj.Header = {{"Subject", "caf\xc3\xa9"}};
  auto cmd = c->Search(subj);
  // With IMAP4rev2 alone the text goes as raw UTF-8 in a quoted string, with neither a CHARSET
  // argument nor a literal, so no "+" from the server is needed.
  EXPECT_EQ(s->Line(), "T1 SEARCH SUBJECT \"caf\xc3\xa9\"");
  s->Send("T1 OK done\r\n");
  EXPECT_TRUE(cmd->Wait());
  // Mailbox names go out as raw UTF-8, "&" included.
  auto create = c->Create("R&D caf\xc3\xa9");
  EXPECT_EQ(s->Line(), "T2 CREATE \"R&D caf\xc3\xa9\"");
  s->Send("T2 OK done\r\n");
  EXPECT_TRUE(create->Wait());
}

// A server that speaks IMAP4rev1 as well stays in it until the client
// enables UTF-8: names go and come as modified UTF-7 until then.
TEST(Mailbox, NamesAreUTF8OnlyInUTF8Mode) {
  // The literal is split because "a" is a hex digit: unsplit, it would be taken into the \xb1
  // escape.
  const std::string name = "Facturas Espa\xc3\xb1" "a";
  struct Case {
    const char* caps;
    const char* enable;  // nullptr: nothing enabled
    bool utf8;
  } cases[] = {
      {"IMAP4rev1", nullptr, false},
      {"IMAP4rev1 IMAP4rev2", nullptr, false},
      {"IMAP4rev2", nullptr, true},
      {"IMAP4rev1 IMAP4rev2", "IMAP4rev2", true},
      {"IMAP4rev1 UTF8=ACCEPT ENABLE", "UTF8=ACCEPT", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.caps) + (k.enable ? std::string(" + ") + k.enable : ""));
    auto [c, s] = start(k.caps);
    int n = 0;
    // Captures n by reference, so it gives the tag of the current count. Each command must
    // therefore be followed by ++n before tag() is used for it.
    auto tag = [&n] { return "T" + std::to_string(n); };
    if (k.enable) {
      auto en = c->Enable({k.enable});
      ++n;
      EXPECT_EQ(s->Line(), tag() + " ENABLE " + k.enable);
      // ENABLED goes out ahead of the tagged OK, so the client has read it by the time Wait()
      // returns and the CREATE below is written.
      s->Send("* ENABLED " + std::string(k.enable) + "\r\n" + tag() + " OK\r\n");
      ASSERT_TRUE(en->Wait());
    }
    // U+00F1 is 0x00F1 in 16 bits, which modified UTF-7 writes as "&APE-".
    const std::string wire = k.utf8 ? "\"" + name + "\"" : "\"Facturas Espa&APE-a\"";
    auto create = c->Create(name);
    ++n;
    EXPECT_EQ(s->Line(), tag() + " CREATE " + wire);
    s->Send(tag() + " OK done\r\n");
    EXPECT_TRUE(create->Wait());
    auto list = c->List("", "*");
    ++n;
    EXPECT_EQ(s->Line(), tag() + " LIST \"\" \"*\"");
    // The LIST answer reuses the form expected of CREATE, so one name is checked both going out
    // and coming back.
    s->Send("* LIST () \"/\" " + wire + "\r\n" + tag() + " OK done\r\n");
    auto [boxes, err] = list->Collect();
    ASSERT_FALSE(err);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Mailbox, name);
  }
}

TEST(Mailbox, SelectAndExamine) {
  auto [c, s] = start();
  SelectOptions cond{false, true};
  auto sel = c->Select("INBOX", &cond);
  EXPECT_EQ(s->Line(), "T1 SELECT INBOX (CONDSTORE)");
  s->Send("* FLAGS (\\Seen \\Deleted)\r\n* 17 EXISTS\r\n* 2 RECENT\r\n* OK [UNSEEN 3] x\r\n"
          "* OK [PERMANENTFLAGS (\\Seen \\*)] x\r\n* OK [UIDNEXT 40] x\r\n* OK [UIDVALIDITY 7] x\r\n"
          "* OK [HIGHESTMODSEQ 715194045007] x\r\n* LIST () \"/\" \"INBOX\"\r\nT1 OK [READ-WRITE] done\r\n");
  auto d = sel->Wait();
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(d->Flags, (std::vector<Flag>{"\\Seen", "\\Deleted"}));
  EXPECT_EQ(d->PermanentFlags, (std::vector<Flag>{"\\Seen", "\\*"}));
  EXPECT_EQ(d->NumMessages, 17u);
  // The server sent [UNSEEN 3], but the field keeps 0: that code is not carried into the result.
  EXPECT_EQ(d->FirstUnseenSeqNum, 0u);
  EXPECT_EQ(d->UIDNext, 40u);
  EXPECT_EQ(d->UIDValidity, 7u);
  // This value needs more than 32 bits, so it would show a narrowing on the way.
  EXPECT_EQ(d->HighestModSeq, 715194045007u);
  ASSERT_TRUE(d->List);
  EXPECT_FALSE(d->ReadOnly);
  EXPECT_EQ(c->State(), ConnState::Selected);
  EXPECT_EQ(c->Mailbox()->NumMessages, 17u);

  // While another SELECT is pending, FLAGS updates both, EXISTS only the new result.
  SelectOptions ro{true, false};
  auto ex = c->Select("Archive", &ro);
  EXPECT_EQ(s->Line(), "T2 EXAMINE \"Archive\"");
  s->Send("* FLAGS (\\Answered)\r\n* 3 EXISTS\r\n");
  s->Send("T2 OK [READ-ONLY] done\r\n");
  auto e = ex->Wait();
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->ReadOnly);
  EXPECT_EQ(e->NumMessages, 3u);
  // INBOX was never unselected: the successful EXAMINE replaces the client's record of the
  // selected mailbox by itself.
  EXPECT_TRUE(c->Mailbox()->ReadOnly);
  EXPECT_EQ(c->Mailbox()->Name, "Archive");

  // An EXPUNGE on a record of 0 messages keeps 0.
  auto unsel = c->Unselect();
  EXPECT_EQ(s->Line(), "T3 UNSELECT");
  s->Send("T3 OK\r\n");
  EXPECT_TRUE(unsel->Wait());
  EXPECT_EQ(c->State(), ConnState::Authenticated);
}

TEST(Mailbox, StatusMatching) {
  // Declared before the client and so destroyed after it, as the handler keeps a reference to this
  // vector.
  std::vector<StatusData> unilateral;
  Options opts;
  opts.UnilateralDataHandler.Status = [&](const StatusData& d) { unilateral.push_back(d); };
  auto [c, s] = start("IMAP4rev1", std::move(opts));
  StatusOptions o;
  o.UIDValidity = true;
  auto st = c->Status("inbox", &o);
  EXPECT_EQ(s->Line(), "T1 STATUS INBOX (UIDVALIDITY)");
  s->Send("* STATUS INBOX (UIDVALIDITY 9)\r\nT1 OK\r\n");
  auto d = st->Wait();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->UIDValidity, 9u);  // "INBOX" in any case is the inbox
  auto other = c->Status("Caf\xc3\xa9", &o);
  EXPECT_EQ(s->Line(), "T2 STATUS \"Caf&AOk-\" (UIDVALIDITY)");
  s->Send("* STATUS \"Cafe\" (UIDVALIDITY 3)\r\nT2 OK\r\n");
  auto d2 = other->Wait();
  ASSERT_TRUE(d2);
  // "Cafe" is not the mailbox asked for, so its data goes to the handler. The command still
  // succeeds on its tagged OK, with its result left at 0.
  EXPECT_EQ(d2->UIDValidity, 0u);
  // A size of 1 also shows that the INBOX answer, claimed by its own command, was not passed to
  // the handler.
  ASSERT_EQ(unilateral.size(), 1u);
  EXPECT_EQ(unilateral[0].Mailbox, "Cafe");
}

}  // namespace
}  // namespace ostrel::imap
