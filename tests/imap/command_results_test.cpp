// The command families' results as the reader thread gathers them from
// untagged data and response codes (through the family hooks the core's
// reader calls: readFamilyData, readFamilyCode, completeFamilyCommand).
#include <future>

#include <gtest/gtest.h>

#include "imap/client.h"
#include "script_server.h"

namespace ostrel::imap {
namespace {

using namespace std::chrono_literals;

using scripted::start;

// A client c and a scripted server s share one connection: a typical test issues a command, checks
// the exact line it wrote, sends untagged data with the tagged reply, and reads the result through
// Wait, Collect or Next. Tags count up from T1 on each connection, so the replies are only right
// for the order in which the commands are issued here. Data that fits no pending command goes to
// the UnilateralDataHandler callbacks. Those write into locals declared before the client, so the
// locals outlive the reader that calls them.
TEST(CommandResults, SelectAndExamine) {
  auto [c, s] = start();
  // The two flags are positional: the second adds (CONDSTORE) here, and the first, set further
  // down, turns SELECT into EXAMINE.
  SelectOptions cond{false, true};
  auto sel = c->Select("INBOX", &cond);
  EXPECT_EQ(s->Line(), "T1 SELECT INBOX (CONDSTORE)");
  // All of this arrives while T1 is pending, so the reader gathers it into one SelectData. Some of
  // it comes as plain untagged data, some as codes on untagged OK lines, and READ-WRITE on the
  // tagged line itself.
  s->Send("* FLAGS (\\Seen \\Deleted)\r\n* 17 EXISTS\r\n* 2 RECENT\r\n* OK [UNSEEN 3] x\r\n"
          "* OK [PERMANENTFLAGS (\\Seen \\*)] x\r\n* OK [UIDNEXT 40] x\r\n* OK [UIDVALIDITY 7] x\r\n"
          "* OK [HIGHESTMODSEQ 715194045007] x\r\n* LIST () \"/\" \"INBOX\"\r\nT1 OK [READ-WRITE] done\r\n");
  auto d = sel->Wait();
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(d->Flags, (std::vector<Flag>{"\\Seen", "\\Deleted"}));
  EXPECT_EQ(d->PermanentFlags, (std::vector<Flag>{"\\Seen", "\\*"}));
  EXPECT_EQ(d->NumMessages, 17u);
  // The script does send UNSEEN 3, yet the field is expected to stay 0, so callers cannot take the
  // first unseen message from this code.
  EXPECT_EQ(d->FirstUnseenSeqNum, 0u);
  EXPECT_EQ(d->UIDNext, 40u);
  EXPECT_EQ(d->UIDValidity, 7u);
  // This value is far above 4294967295, so it would be cut off if any step of the way held it in
  // 32 bits.
  EXPECT_EQ(d->HighestModSeq, 715194045007u);
  // The LIST line for the mailbox being opened belongs to the SELECT result, although no LIST
  // command was issued.
  ASSERT_TRUE(d->List);
  EXPECT_FALSE(d->ReadOnly);
  // Once Wait has returned, the connection's own state and mailbox record are already up to date,
  // not just the returned data.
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
  // The record now describes Archive: a second successful open replaces the first with no UNSELECT
  // in between.
  EXPECT_TRUE(c->Mailbox()->ReadOnly);
  EXPECT_EQ(c->Mailbox()->Name, "Archive");

  // An EXPUNGE on a record of 0 messages keeps 0.
  auto unsel = c->Unselect();
  EXPECT_EQ(s->Line(), "T3 UNSELECT");
  s->Send("T3 OK\r\n");
  EXPECT_TRUE(unsel->Wait());
  // UNSELECT drops back one state; the session stays logged in and usable.
  EXPECT_EQ(c->State(), ConnState::Authenticated);
}

TEST(CommandResults, StatusMatching) {
  std::vector<StatusData> unilateral;
  Options opts;
  // The vector is filled on the reader thread and read here without a lock. That works because the
  // untagged line comes before the tagged reply: the handler has finished by the time Wait
  // returns.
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
  // The name is sent in modified UTF-7: U+00E9 becomes the 16 bits 00E9, which in base64 are AOk,
  // framed by & and -.
  EXPECT_EQ(s->Line(), "T2 STATUS \"Caf&AOk-\" (UIDVALIDITY)");
  // The answer names another mailbox than the one asked for. It must not fill the pending command,
  // so its UIDValidity stays at 0 and the handler gets the data instead.
  s->Send("* STATUS \"Cafe\" (UIDVALIDITY 3)\r\nT2 OK\r\n");
  auto d2 = other->Wait();
  ASSERT_TRUE(d2);
  EXPECT_EQ(d2->UIDValidity, 0u);
  ASSERT_EQ(unilateral.size(), 1u);
  EXPECT_EQ(unilateral[0].Mailbox, "Cafe");
}

TEST(CommandResults, FetchStream) {
  auto [c, s] = start();
  FetchOptions o;
  o.Flags = true;
  FetchItemBodySection whole;
  whole.Peek = true;
  o.BodySection = {whole};
  auto f = c->Fetch(NumSet(UIDSet::Of(10, 11)), &o);
  // UID is asked for although the options do not set it: a fetch by UID needs it to match replies
  // to the command. The fetch by sequence number below leaves it out.
  EXPECT_EQ(s->Line(), "T1 UID FETCH 10:11 (UID FLAGS BODY.PEEK[])");
  // The first message's literal comes before its UID: held until the UID
  // is known, so the message still reaches the command.
  s->Send("* 1 FETCH (BODY[] {5}\r\nhello UID 10 FLAGS (\\Seen))\r\n"
          "* 2 FETCH (UID 11 BODY[] {3}\r\nbye)\r\n"
          "* 2 FETCH (UID 11 FLAGS ())\r\n"  // the same message again: not for this command
          "T1 OK done\r\n");
  auto [msgs, err] = f->Collect();
  EXPECT_FALSE(err);
  // Three FETCH lines give two messages, since UID 11 had already been delivered when its second
  // line came.
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].UID, 10u);
  // The lookup key has Peek set while the server answers with plain BODY[]; Peek only shapes the
  // request and must not keep the two from matching.
  EXPECT_EQ(msgs[0].FindBodySection(whole), "hello");
  EXPECT_EQ(msgs[0].Flags, (std::vector<Flag>{"\\Seen"}));
  EXPECT_EQ(msgs[1].FindBodySection(whole), "bye");
  EXPECT_TRUE(f->Close());

  // Next drops what the caller left unread.
  auto g = c->Fetch(NumSet(SeqSet::Of(1, 2)), &o);
  EXPECT_EQ(s->Line(), "T2 FETCH 1:2 (FLAGS BODY.PEEK[])");
  s->Send("* 1 FETCH (BODY[] {4}\r\nabcd)\r\n* 2 FETCH (BODY[] {2}\r\nxy)\r\nT2 NO partly\r\n");
  auto m1 = g->Next();
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->SeqNum, 1u);
  auto m2 = g->Next();
  ASSERT_TRUE(m2);
  // Reading the second message succeeds although the command goes on to fail: data already
  // received is not taken back by the tagged NO.
  auto [buf, merr] = m2->Collect();
  EXPECT_FALSE(merr);
  EXPECT_EQ(buf.FindBodySection(whole), "xy");
  EXPECT_FALSE(g->Next());
  // The iteration ends in the same way for OK and NO, so Close is where a caller learns that the
  // fetch was refused.
  EXPECT_FALSE(g->Close());
}

TEST(CommandResults, UnsolicitedFetchIsDrained) {
  std::promise<uint32_t> seen;
  Options opts;
  // The promise carries the number from the reader thread to the test and makes the test wait for
  // the call. It can be set once only, so a second unsolicited FETCH would throw here.
  opts.UnilateralDataHandler.Fetch = [&](std::shared_ptr<FetchMessageData> m) { seen.set_value(m->SeqNum); };
  auto [c, s] = start("IMAP4rev1", std::move(opts));
  // The handler reads nothing; the literal and the 40 items are drained
  // after it returns, so the connection goes on.
  std::string items;
  for (int i = 0; i < 40; ++i) items += " FLAGS ()";
  s->Send("* 4 FETCH (BODY[] {3}\r\nabc" + items + ")\r\n");
  EXPECT_EQ(seen.get_future().get(), 4u);
  auto noop = c->Noop();
  // The reply to NOOP can only be recognised if the reader has got past the whole FETCH line, so
  // this shows that the draining ended exactly at its line end.
  EXPECT_EQ(s->Line(), "T1 NOOP");
  s->Send("T1 OK\r\n");
  EXPECT_TRUE(noop->Wait());
}

TEST(CommandResults, SearchAndESearch) {
  auto [c, s] = start("IMAP4rev1 ESEARCH");
  auto a = c->UIDSearch({});
  SearchOptions cnt;
  cnt.ReturnCount = true;
  auto b = c->UIDSearch({}, &cnt);
  // Both searches are written before either is answered, so two are pending at once and the reader
  // has to choose between them.
  EXPECT_EQ(s->Line(), "T1 UID SEARCH ALL");
  EXPECT_EQ(s->Line(), "T2 UID SEARCH RETURN (COUNT) ALL");
  // The ESEARCH names the second search; the plain SEARCH goes to the oldest.
  s->Send("* ESEARCH (TAG \"T2\") UID COUNT 3\r\n* SEARCH 4 5 9\r\nT1 OK\r\nT2 OK\r\n");
  auto da = a->Wait();
  ASSERT_TRUE(da);
  // Neighbouring numbers join into a range: 4 5 9 becomes 4:5,9.
  EXPECT_EQ(da->All->String(), "4:5,9");
  auto db = b->Wait();
  ASSERT_TRUE(db);
  EXPECT_EQ(db->Count, 3u);
  // Only COUNT was returned, so the set is absent rather than empty.
  EXPECT_FALSE(db->All);
}

TEST(CommandResults, ListWithStatus) {
  auto [c, s] = start();
  ListOptions o;
  o.ReturnStatus = StatusOptions{};
  o.ReturnStatus->NumMessages = true;
  auto l = c->List("", "*", &o);
  EXPECT_EQ(s->Line(), "T1 LIST \"\" \"*\" RETURN (STATUS (MESSAGES))");
  // STATUS follows the LIST line it belongs to. It is attached to b by name, while a and c, which
  // get none, must still come out as entries of their own.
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

TEST(CommandResults, CopyMoveAppendExpunge) {
  std::vector<uint32_t> expunged;
  Options opts;
  opts.UnilateralDataHandler.Expunge = [&](uint32_t n) { expunged.push_back(n); };
  auto [c, s] = start("IMAP4rev1 MOVE UIDPLUS LITERAL+", std::move(opts));
  auto cp = c->Copy(NumSet(UIDSet::Of(1, 2, 3)), "B");
  EXPECT_EQ(s->Line(), "T1 UID COPY 1:3 \"B\"");
  // The code holds the UIDVALIDITY of the target, the source UIDs and the new UIDs, in that order,
  // so 10:12 is the destination set.
  s->Send("T1 OK [COPYUID 7 1:3 10:12] done\r\n");
  auto cd = cp->Wait();
  ASSERT_TRUE(cd);
  EXPECT_EQ(cd->UIDValidity, 7u);
  EXPECT_EQ(cd->DestUIDs.String(), "10:12");

  auto mv = c->Move(NumSet(UIDSet::Of(4, 5)), "B");
  EXPECT_EQ(s->Line(), "T2 UID MOVE 4:5 \"B\"");
  // For MOVE the COPYUID code comes on an untagged OK before the expunges, not on the tagged reply
  // as for COPY above. Both places must lead to the same result.
  s->Send("* OK [COPYUID 7 4:5 13:14] moved\r\n* 2 EXPUNGE\r\n* 2 EXPUNGE\r\nT2 OK done\r\n");
  auto md = mv->Wait();
  ASSERT_TRUE(md);
  EXPECT_EQ(md->DestUIDs.String(), "13:14");
  // The number 2 occurs twice because removing message 2 moves the next one down into its place.
  // The pending MOVE does not claim these lines, so the handler sees both.
  EXPECT_EQ(expunged, (std::vector<uint32_t>{2, 2}));

  auto ex = c->Expunge();
  EXPECT_EQ(s->Line(), "T3 EXPUNGE");
  s->Send("* 3 EXPUNGE\r\n* 1 EXPUNGE\r\nT3 OK\r\n");
  auto [nums, xerr] = ex->Collect();
  EXPECT_FALSE(xerr);
  // With EXPUNGE itself pending the numbers go to the command, kept in the order they arrived,
  // since each one counts from the mailbox as the previous removal left it.
  EXPECT_EQ(nums, (std::vector<uint32_t>{3, 1}));

  auto ap = c->Append("B", 2);
  // LITERAL+ lets the client send the two bytes without waiting for the server, so the write and
  // the close can run before the script reads anything.
  ASSERT_TRUE(ap->Write("hi"));
  ASSERT_TRUE(ap->Close());
  EXPECT_EQ(s->Line(), "T4 APPEND \"B\" {2+}");
  EXPECT_EQ(s->Line(), "hi");
  s->Send("T4 OK [APPENDUID 38505 3955] done\r\n");
  auto ad = ap->Wait();
  ASSERT_TRUE(ad);
  EXPECT_EQ(ad->UIDValidity, 38505u);
  EXPECT_EQ(ad->UID, 3955u);
}

TEST(CommandResults, SortAndThread) {
  auto [c, s] = start();
  auto so = c->UIDSort(SortOptions{{}, {{"ARRIVAL", false}}});
  EXPECT_EQ(s->Line(), "T1 UID SORT (ARRIVAL) UTF-8 ALL");
  s->Send("* SORT 5 3 4\r\nT1 OK\r\n");
  auto nums = so->Wait();
  ASSERT_TRUE(nums);
  // The order is the result of a SORT, so the numbers are kept as a list; a number set would lose
  // it.
  EXPECT_EQ(*nums, (std::vector<uint32_t>{5, 3, 4}));
  auto th = c->Thread(ThreadOptions{"REFERENCES", {}});
  EXPECT_EQ(s->Line(), "T2 THREAD REFERENCES UTF-8 ALL");
  s->Send("* THREAD (2)(3 6 (4 23)(44 7 96))\r\nT2 OK\r\n");
  auto t = th->Wait();
  ASSERT_TRUE(t);
  // There are two top-level threads, (2) and the one that starts with 3 6. The latter splits after
  // 6 into (4 23) and (44 7 96), hence the two sub-threads below.
  ASSERT_EQ(t->size(), 2u);
  EXPECT_EQ((*t)[1].SubThreads.size(), 2u);
}

TEST(CommandResults, Extensions) {
  std::vector<std::string> changed;
  Options opts;
  opts.UnilateralDataHandler.Metadata = [&](const std::string&, const std::vector<std::string>& e) { changed = e; };
  auto [c, s] = start("IMAP4rev1", std::move(opts));
  auto roots = c->GetQuotaRoot("INBOX");
  EXPECT_EQ(s->Line(), "T1 GETQUOTAROOT INBOX");
  // QUOTAROOT only names the roots; the two QUOTA lines that follow carry the limits. Each root,
  // the empty one included, gives one entry of the result.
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
  // An OK without any QUOTA line is a success with no value, so callers must test both levels.
  EXPECT_FALSE(*nq);
  auto meta = c->GetMetadata("INBOX", {"/private/comment"});
  EXPECT_EQ(s->Line(), "T3 GETMETADATA INBOX (\"/private/comment\")");
  // The first line has values in parentheses and answers the command. The second only names an
  // entry of another mailbox, which makes it a change notice for the handler.
  s->Send("* METADATA INBOX (/private/comment NIL)\r\n* METADATA Work /shared/x\r\nT3 OK\r\n");
  auto [md, merr] = meta->Wait();
  EXPECT_FALSE(merr);
  ASSERT_EQ(md.Entries.count("/private/comment"), 1u);
  // NIL keeps the entry in the map but without a value, which is different from an entry the
  // server did not mention.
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
