// The LIST family: arguments and responses, the lines of LIST and its
// results with STATUS.
#include <gtest/gtest.h>

#include "imap/client.h"
#include "imap/list.h"
#include "script_server.h"
#include "wire.h"

namespace ostrel::imap {
namespace {

using scripted::start;
using testing::Wire;
using testing::ClientWritten;

// Two tests work on the wire text alone: one compares what WriteListArgs writes, the other feeds
// ReadList the part of a response after its name. The other two send LIST through a client to a
// scripted server, covering the full command line and the joining of STATUS replies to the entries
// they belong to. Mailbox names pass through modified UTF-7 unless the utf8 flag is set, in which
// case they stay raw.
TEST(List, Args) {
  auto args = [](const ListOptions* o, bool utf8 = false, std::string_view pattern = "*") {
    return ClientWritten([&](Encoder& e) { WriteListArgs(e, "", pattern, o); }, utf8);
  };
  EXPECT_EQ(args(nullptr), " \"\" \"*\"");
  ListOptions all;
  all.SelectSpecialUse = all.SelectRecursiveMatch = all.SelectRemote = all.SelectSubscribed = true;
  all.ReturnSpecialUse = all.ReturnChildren = all.ReturnSubscribed = true;
  all.ReturnStatus = StatusOptions{};
  all.ReturnStatus->UIDNext = true;
  // Selection options go before the reference and RETURN options after the pattern, in the
  // writer's own order and not that of the assignments above.
  EXPECT_EQ(args(&all),
            " (SUBSCRIBED REMOTE RECURSIVEMATCH SPECIAL-USE) \"\" \"*\" RETURN (SUBSCRIBED CHILDREN STATUS (UIDNEXT) "
            "SPECIAL-USE)");
  ListOptions empty;
  empty.ReturnStatus = StatusOptions{};
  // A StatusOptions that is present but asks for nothing still writes its item, with an empty
  // list.
  EXPECT_EQ(args(&empty), " \"\" \"*\" RETURN (STATUS ())");
  // The í is U+00ED, written as &AO0-, while the slash and the wildcard pass through unchanged.
  EXPECT_EQ(args(nullptr, false, "Env\xc3\xad" "os/*"), " \"\" \"Env&AO0-os/*\"");
  // Under quoted UTF-8 names go out raw, "&" included.
  EXPECT_EQ(args(nullptr, true, "R&D caf\xc3\xa9"), " \"\" \"R&D caf\xc3\xa9\"");
  EXPECT_EQ(args(nullptr, true, "inbox"), " \"\" \"INBOX\"");
}

TEST(List, Responses) {
  struct Case {
    const char* wire;
    bool utf8;
    std::function<void(const ListData&)> check;
  };
  std::vector<Case> cases = {
      {"(\\HasNoChildren \\sent) \"/\" \"Sent\"\r\n", false,
       [](const ListData& d) {
         // The server sent \sent in lower case; known attributes come back in their standard
         // spelling, so callers can compare them directly.
         EXPECT_EQ(d.Attrs, (std::vector<MailboxAttr>{"\\HasNoChildren", "\\Sent"}));
         EXPECT_EQ(d.Delim, U'/');
         EXPECT_EQ(d.Mailbox, "Sent");
       }},
      {"() NIL inbox\r\n", false,
       [](const ListData& d) {
         // A NIL delimiter is read as 0, meaning the name has no hierarchy.
         EXPECT_EQ(d.Delim, 0u);
         EXPECT_EQ(d.Mailbox, "INBOX");
       }},
      {"(\\NonExistent) \".\" \"Foo\" (CHILDINFO (\"SUBSCRIBED\") X-OTHER ((1 2) (3)))\r\n", false,
       [](const ListData& d) {
         ASSERT_TRUE(d.ChildInfo);
         // The unknown X-OTHER item holds nested lists, which must be skipped whole for the line
         // to be read to its end.
         EXPECT_TRUE(d.ChildInfo->Subscribed);
       }},
      {"() \"/\" \"New\" (\"OLDNAME\" (\"Old&AOk-\"))\r\n", false,
       [](const ListData& d) {
         EXPECT_EQ(d.OldName, "Old\xc3\xa9");
         EXPECT_FALSE(d.ChildInfo);
       }},
      {"() \"\xc2\xb7\" \"R&D\"\r\n", true,
       [](const ListData& d) {
         // The delimiter is two bytes on the wire but one code point, so its length is judged in
         // characters; "ab" below is two and is refused.
         EXPECT_EQ(d.Delim, U'\u00b7');
         EXPECT_EQ(d.Mailbox, "R&D");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    Wire w(c.wire);
    auto d = ReadList(w.dec, c.utf8);
    ASSERT_TRUE(d) << d.error().Text();
    c.check(*d);
  }
  Wire two("() \"ab\" \"x\"\r\n");
  auto d = ReadList(two.dec, false);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Text(), "in LIST: mailbox delimiter must be a single rune");
}

TEST(List, Lines) {
  auto [c, s] = start("IMAP4rev1 ESEARCH");
  scripted::Tags t{s.get()};
  ListOptions lo;
  lo.ReturnSpecialUse = true;
  auto li = c->List("", "*", &lo);
  t.Expect(li, "LIST \"\" \"*\" RETURN (SPECIAL-USE)");
  EXPECT_TRUE(li->Close());
}

TEST(List, WithStatus) {
  auto [c, s] = start();
  ListOptions o;
  o.ReturnStatus = StatusOptions{};
  o.ReturnStatus->NumMessages = true;
  auto l = c->List("", "*", &o);
  EXPECT_EQ(s->Line(), "T1 LIST \"\" \"*\" RETURN (STATUS (MESSAGES))");
  // Only b has a STATUS, and it arrives after b's own LIST line, so an entry can't be taken as
  // complete when that line is read. The entries on either side must stay without a status.
  s->Send("* LIST () \"/\" \"a\"\r\n* LIST () \"/\" \"b\"\r\n* STATUS \"b\" (MESSAGES 2)\r\n* LIST () \"/\" \"c\"\r\n"
          "T1 OK\r\n");
  auto [all, err] = l->Collect();
  EXPECT_FALSE(err);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_FALSE(all[0].Status);
  ASSERT_TRUE(all[1].Status);
  EXPECT_EQ(all[1].Status->NumMessages, 2u);
  EXPECT_EQ(all[2].Mailbox, "c");
  EXPECT_FALSE(all[2].Status);
}

}  // namespace
}  // namespace ostrel::imap
