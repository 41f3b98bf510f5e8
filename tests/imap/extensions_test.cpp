// The extension commands (ACL, METADATA, NAMESPACE, NOTIFY, QUOTA):
// arguments and responses, lines and results.
#include <gtest/gtest.h>

#include "imap/client.h"
#include "imap/extensions.h"
#include "script_server.h"
#include "wire.h"

namespace ostrel::imap {
namespace {

using namespace std::chrono_literals;

using scripted::start;
using testing::Wire;
using testing::ClientWritten;

TEST(Extensions, ArgsAndResponses) {
  NotifyOptions bad;
  // Neither a mailbox spec nor a mailbox list is given, which the check refuses.
  bad.Items = {NotifyItem{"", {}, false, {"MessageNew"}}};
  EXPECT_EQ(CheckNotifyOptions(&bad).error().Text(),
            "invalid NOTIFY item: must specify either MailboxSpec or Mailboxes");
  // Null options mean NONE. The argument writers begin with a space, since they follow the command
  // name on the line.
  EXPECT_EQ(ClientWritten([&](Encoder& e) { WriteNotifyArgs(e, nullptr); }), " NONE");
  NotifyOptions set;
  set.Status = true;
  set.Items = {NotifyItem{"selected", {}, false, {"MessageNew", "MessageExpunge"}},
               NotifyItem{"", {"Work"}, true, {"MessageNew"}}};
  ASSERT_TRUE(CheckNotifyOptions(&set));
  // The status flag comes before the items. A spec is written bare, while named mailboxes go in a
  // list, with SUBTREE ahead of it when the item's third value is true.
  EXPECT_EQ(ClientWritten([&](Encoder& e) { WriteNotifyArgs(e, &set); }),
            " SET (STATUS) (selected (MessageNew MessageExpunge)) (SUBTREE (\"Work\") (MessageNew))");

  GetMetadataOptions mo;
  mo.MaxSize = 1024;
  // ASSERT_TRUE inside the lambda leaves just the lambda, so the text is still compared after a
  // failure.
  EXPECT_EQ(ClientWritten([&](Encoder& e) { ASSERT_TRUE(WriteGetMetadataArgs(e, {"/private/comment"}, &mo)); }),
            " (MAXSIZE 1024) (\"/private/comment\")");
  // -1 is written as infinity. MaxSize is still set from above, so both options share one list.
  mo.Depth = -1;
  EXPECT_EQ(ClientWritten([&](Encoder& e) { ASSERT_TRUE(WriteGetMetadataArgs(e, {"/a"}, &mo)); }),
            " (MAXSIZE 1024 DEPTH infinity) (\"/a\")");
  // With no option set, the option list is left out altogether and not written as ().
  GetMetadataOptions none;
  EXPECT_EQ(ClientWritten([&](Encoder& e) { ASSERT_TRUE(WriteGetMetadataArgs(e, {"/a"}, &none)); }), " (\"/a\")");

  // Three lists in the order personal, other, shared. NIL reads as an empty list, and the X-PARAM
  // extension after the delimiter does not disturb the descriptor.
  Wire ns("((\"\" \"/\")) NIL ((\"Shared/\" \"/\" \"X-PARAM\" (\"a\" \"b\")))\r\n");
  auto n = ReadNamespace(ns.dec);
  ASSERT_TRUE(n) << n.error().Text();
  ASSERT_EQ(n->Personal.size(), 1u);
  EXPECT_EQ(n->Personal[0].Delim, U'/');
  EXPECT_TRUE(n->Other.empty());
  ASSERT_EQ(n->Shared.size(), 1u);
  EXPECT_EQ(n->Shared[0].Prefix, "Shared/");

  // A parenthesised list pairs entries with values and fills EntryValues; bare names, as in the
  // next sample, fill EntryList. A NIL value keeps its key in the map with no value behind it.
  Wire meta("INBOX (/private/comment NIL /shared/x {3}\r\nabc)\r\n");
  auto m = ReadMetadata(meta.dec, false);
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_FALSE(m->EntryValues.at("/private/comment"));
  EXPECT_EQ(m->EntryValues.at("/shared/x"), "abc");
  Wire names("\"Work\" /shared/a /shared/b\r\n");
  m = ReadMetadata(names.dec, false);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->EntryList, (std::vector<std::string>{"/shared/a", "/shared/b"}));

  // Each resource is a triple of name, usage and limit, so STORAGE 10 512 has limit 512. Names are
  // stored in capitals: "message" is found as MESSAGE.
  Wire quota("\"\" (STORAGE 10 512 message 1 100)\r\n");
  auto q = ReadQuota(quota.dec);
  ASSERT_TRUE(q) << q.error().Text();
  EXPECT_EQ(q->Resources.at("STORAGE").Limit, 512);
  EXPECT_EQ(q->Resources.at("MESSAGE").Usage, 1);
  // The first name is the mailbox and the rest are roots. The empty string is a root of its own
  // and must not be dropped.
  Wire roots("INBOX \"\" user\r\n");
  auto r = ReadQuotaRoot(roots.dec, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->second, (std::vector<std::string>{"", "user"}));
  Wire acl("Work fred rwipsldexta bob lr\r\n");
  auto a = ReadACL(acl.dec, false);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Rights.at("bob").Rights, "lr");
  Wire badq("\"\" (STORAGE x 1)\r\n");
  auto bq = ReadQuota(badq.dec);
  ASSERT_FALSE(bq);
  // rfind with position 0 tests that the message begins with this text.
  EXPECT_EQ(bq.error().Text().rfind("in quota-response: in quota-resource: ", 0), 0u) << bq.error().Text();
}

TEST(Extensions, Lines) {
  auto [c, s] = start("IMAP4rev1 ACL METADATA NAMESPACE NOTIFY QUOTA");
  NotifyOptions bad;
  bad.Items = {NotifyItem{}};
  // The options are checked before a tag is used up, which is why the first command below still
  // goes out as T1.
  auto refused = c->Notify(&bad);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(s->Silent(50ms));  // nothing of the line was written

  int tag = 1;
  // Takes a command already sent, checks its line, answers it with OK and waits for it to finish.
  // Tags are counted here, so each command sent in this stretch must pass through once and in
  // order.
  auto expect = [&](const std::shared_ptr<CommandBase>& cmd, const std::string& line) {
    EXPECT_EQ(s->Line(), "T" + std::to_string(tag) + " " + line);
    s->Send("T" + std::to_string(tag) + " OK done\r\n");
    cmd->Done().Wait();
    ++tag;
  };
  // Notify can refuse its options and so returns a result to dereference; the others hand back the
  // command directly.
  expect(*c->Notify(nullptr), "NOTIFY NONE");
  // '+' goes in front of the rights, to add them to those present; 0 writes the rights alone,
  // which replaces them.
  expect(c->SetACL("Work", "fred", '+', RightSet{"lrs"}), "SETACL \"Work\" \"fred\" \"+lrs\"");
  expect(c->SetACL("Work", "fred", 0, RightSet{"lr"}), "SETACL \"Work\" \"fred\" \"lr\"");
  expect(c->MyRights("Work"), "MYRIGHTS \"Work\"");
  expect(c->GetACL("INBOX"), "GETACL INBOX");
  // A missing value is written as NIL, which asks the server to remove the entry.
  expect(c->SetMetadata("INBOX", {{"/private/comment", std::nullopt}}), "SETMETADATA INBOX (\"/private/comment\" NIL)");
  expect(c->Namespace(), "NAMESPACE");
  expect(c->GetQuota(""), "GETQUOTA \"\"");
  expect(c->GetQuotaRoot("INBOX"), "GETQUOTAROOT INBOX");
  expect(c->SetQuota("", {{"STORAGE", 512}}), "SETQUOTA \"\" (STORAGE 512)");
  GetMetadataOptions deep;
  deep.Depth = 7;
  auto g = c->GetMetadata("INBOX", {"/a"}, &deep);
  // The unknown depth is reported by Wait and not by the call itself, and the line is not sent.
  EXPECT_EQ(g->Wait().second->Text(), "imapclient: unknown GETMETADATA depth 7");
  EXPECT_TRUE(s->Silent(50ms));
}

TEST(Extensions, Results) {
  std::vector<std::string> changed;
  Options opts;
  // The handler writes to changed by reference, so changed is declared before the client and
  // outlives it.
  opts.UnilateralDataHandler.Metadata = [&](const std::string&, const std::vector<std::string>& e) { changed = e; };
  auto [c, s] = start("IMAP4rev1", std::move(opts));
  auto roots = c->GetQuotaRoot("INBOX");
  EXPECT_EQ(s->Line(), "T1 GETQUOTAROOT INBOX");
  // QUOTAROOT names the roots and one QUOTA line follows for each. The result holds them in that
  // order, so index 1 is "user".
  s->Send("* QUOTAROOT INBOX \"\" user\r\n* QUOTA \"\" (STORAGE 10 512)\r\n* QUOTA user (MESSAGE 1 9)\r\nT1 OK\r\n");
  auto q = roots->Wait();
  ASSERT_TRUE(q);
  ASSERT_EQ(q->size(), 2u);
  EXPECT_EQ((*q)[1].Root, "user");
  auto none = c->GetQuota("other");
  EXPECT_EQ(s->Line(), "T2 GETQUOTA \"other\"");
  s->Send("T2 OK\r\n");
  auto nq = none->Wait();
  ASSERT_TRUE(nq);
  // Two levels: the command succeeded, but no QUOTA line came, so the inner value is empty.
  EXPECT_FALSE(*nq);
  auto meta = c->GetMetadata("INBOX", {"/private/comment"});
  EXPECT_EQ(s->Line(), "T3 GETMETADATA INBOX (\"/private/comment\")");
  // The line with values answers the command. The one with bare names is a change notice and goes
  // to the handler, even though the command is still in flight.
  s->Send("* METADATA INBOX (/private/comment NIL)\r\n* METADATA Work /shared/x\r\nT3 OK\r\n");
  auto [md, merr] = meta->Wait();
  EXPECT_FALSE(merr);
  // The entry must be present with no value; a missing key would make at() throw below.
  ASSERT_EQ(md.Entries.count("/private/comment"), 1u);
  EXPECT_FALSE(md.Entries.at("/private/comment"));
  EXPECT_EQ(changed, (std::vector<std::string>{"/shared/x"}));
  auto ns = c->Namespace();
  EXPECT_EQ(s->Line(), "T4 NAMESPACE");
  s->Send("* NAMESPACE ((\"\" \"/\")) NIL NIL\r\nT4 OK\r\n");
  auto [nd, nerr] = ns->Wait();
  EXPECT_FALSE(nerr);
  EXPECT_EQ(nd.Personal.size(), 1u);
}

}  // namespace
}  // namespace ostrel::imap
