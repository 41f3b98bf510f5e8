// The command families against a scripted server: the lines they write, the
// results they read from tagged replies, IDLE and its restart, APPEND's
// literal and the MOVE fallback.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "imap/client.h"
#include "script_server.h"

namespace ostrel::imap {
namespace {

using namespace std::chrono_literals;

using scripted::start;
using scripted::text;

// Commands run here against a scripted server that checks each line they write and then decides
// how they end. Tags count up from T1 per connection, and a command refused before writing uses
// none, so the tags also show what was really sent. Calls that block until the server answers,
// such as Idle or a write behind a synchronising literal, run in std::async while the test thread
// plays the server. Silent covers the opposite case, where nothing may be written within the given
// time.
TEST(Commands, MailboxLines) {
  auto [c, s] = start();
  // The commands have different result types, so the table holds them as CommandBase and the lines
  // without their tags.
  struct Case {
    std::function<std::shared_ptr<CommandBase>()> run;
    std::string line;
  };
  SelectOptions cond{false, true};
  SelectOptions examine{true, false};
  CreateOptions use{{"\\Sent", "\\Archive"}};
  StatusOptions st;
  st.UIDValidity = true;
  // The lambdas borrow the option objects above, which must stay alive until the loop has run.
  // Non-ASCII names go out in modified UTF-7: U+00ED is written &AO0-.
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
    // CommandBase has no typed result to fetch, so the loop waits for completion alone, and each
    // command is finished before the next is issued.
    cmd->Done().Wait();
    ++tag;
  }

  StatusOptions recent;
  recent.NumRecent = true;
  auto bad = c->Status("INBOX", &recent);
  // The refusal is made by the client and shows up in Wait, not in the call to Status. The map
  // drops the value so that text can take the outcome as a plain status.
  EXPECT_EQ(text(bad->Wait().map([](const StatusData&) {})), "StatusOptions.NumRecent is not supported in imapclient");
  EXPECT_TRUE(s->Silent(50ms));

  auto refused = c->Delete("INBOX");
  // Ten table entries used T1 to T10. The refused STATUS took no tag, so this is T11.
  EXPECT_EQ(s->Line(), "T11 DELETE INBOX");
  s->Send("T11 NO [CANNOT] no\r\n");
  auto err = refused->Wait();
  ASSERT_FALSE(err);
  // The general error wraps the server's reply; As finds the typed one, whose Code is the word
  // from the brackets.
  auto detail = base::As<Error>(err.error());
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->Code, "CANNOT");
}

TEST(Commands, FetchStoreSearchListSortLines) {
  auto [c, s] = start("IMAP4rev1 ESEARCH");
  int tag = 1;
  // One full exchange: check the line, answer OK, wait for the end, and move on to the next tag.
  // Commands that are checked by hand must keep tag in step themselves.
  auto expect = [&](const std::shared_ptr<CommandBase>& cmd, const std::string& line) {
    EXPECT_EQ(s->Line(), "T" + std::to_string(tag) + " " + line);
    s->Send("T" + std::to_string(tag) + " OK done\r\n");
    cmd->Done().Wait();
    ++tag;
  };
  FetchOptions summary;
  summary.Flags = true;
  summary.ChangedSince = 5;
  auto f = c->Fetch(NumSet(UIDSet::Of(1, 2, 3)), &summary);
  // UID is added to the items because the set holds UIDs, and the run 1, 2, 3 is written as 1:3.
  expect(f, "UID FETCH 1:3 (UID FLAGS) (CHANGEDSINCE 5)");
  EXPECT_TRUE(f->Close());
  EXPECT_TRUE(f->Close());  // the same result again
  auto plain = c->Fetch(NumSet(SeqSet::Of(4)));
  // Without options the item list is empty but its parentheses are still written.
  expect(plain, "FETCH 4 ()");
  auto [msgs, ferr] = plain->Collect();
  EXPECT_TRUE(msgs.empty());
  EXPECT_FALSE(ferr);

  auto st = c->Store(NumSet(UIDSet::Of(5, 6, 7, 8, 9)), StoreFlags{StoreFlagsOp::Add, true, {"\\Seen"}});
  expect(st, "UID STORE 5:9 +FLAGS.SILENT (\\Seen)");
  StoreOptions since{12345};
  // Set with no flags clears them all, so the empty list must be written. The false leaves out
  // .SILENT, and the option puts UNCHANGEDSINCE between the set and the flags.
  auto st2 = c->Store(NumSet(SeqSet::Of(1)), StoreFlags{StoreFlagsOp::Set, false, {}}, &since);
  expect(st2, "STORE 1 (UNCHANGEDSINCE 12345) FLAGS ()");
  // The value 3 is outside the enum. Nothing is written for it and no tag is used: the COPY below
  // still follows directly after the previous STORE.
  auto badOp = c->Store(NumSet(SeqSet::Of(1)), StoreFlags{static_cast<StoreFlagsOp>(3), false, {}});
  EXPECT_EQ(text(badOp->Close()), "imapclient: unknown store flags op: 3");

  auto cp = c->Copy(NumSet(UIDSet::Of(1, 2)), "Archive");
  expect(cp, "UID COPY 1:2 \"Archive\"");

  SearchCriteria unseen;
  unseen.NotFlag = {"\\Seen"};
  SearchOptions count;
  count.ReturnCount = true;
  auto se = c->UIDSearch(unseen, &count);
  // A negated \Seen has a search key of its own, UNSEEN, which is used instead of NOT SEEN.
  expect(se, "UID SEARCH RETURN (COUNT) UNSEEN");
  auto all = c->UIDSearch({});
  expect(all, "UID SEARCH ALL");
  SearchCriteria subj;
  subj.Header = {{"Subject", "caf\xc3\xa9"}};
  // The text is not ASCII, so it goes as a synchronising literal and Search blocks until the
  // server says "+". It has to run on another thread, or the script could never send that line.
  auto u8f = std::async(std::launch::async, [&] { return c->Search(subj); });
  // The literal counts bytes, not characters: the four letters take five bytes in UTF-8.
  EXPECT_EQ(s->Line(), "T" + std::to_string(tag) + " SEARCH CHARSET UTF-8 SUBJECT {5}");
  s->Send("+ go\r\n");
  EXPECT_EQ(s->Bytes(5), "caf\xc3\xa9");
  // The literal ended the command, so all that follows it is the line end.
  EXPECT_EQ(s->Line(), "");
  // The increment here takes the place of the one in expect; without it the following lines would
  // be checked against a used tag.
  s->Send("T" + std::to_string(tag++) + " OK done\r\n");
  EXPECT_TRUE(u8f.get()->Wait());

  ListOptions lo;
  lo.ReturnSpecialUse = true;
  auto li = c->List("", "*", &lo);
  expect(li, "LIST \"\" \"*\" RETURN (SPECIAL-USE)");
  EXPECT_TRUE(li->Close());

  SortOptions so;
  // The flag belongs to each key: REVERSE precedes DATE alone and does not carry over to SUBJECT.
  so.SortCriteria = {{"DATE", true}, {"SUBJECT", false}};
  expect(c->Sort(so), "SORT (REVERSE DATE SUBJECT) UTF-8 ALL");
  expect(c->UIDThread(ThreadOptions{"REFERENCES", {}}), "UID THREAD REFERENCES UTF-8 ALL");
  expect(c->Expunge(), "EXPUNGE");
  expect(c->UIDExpunge(UIDSet::Of(3, 4)), "UID EXPUNGE 3:4");
}

TEST(Commands, UTF8ServerTakesRawText) {
  // With IMAP4rev2 the server takes UTF-8 in quoted strings, so the search needs neither CHARSET
  // nor a literal and does not block as it did above.
  auto [c, s] = start("IMAP4rev2");
  SearchCriteria subj;
  subj.Header = {{"Subject", "caf\xc3\xa9"}};
  auto cmd = c->Search(subj);
  EXPECT_EQ(s->Line(), "T1 SEARCH SUBJECT \"caf\xc3\xa9\"");
  s->Send("T1 OK done\r\n");
  EXPECT_TRUE(cmd->Wait());
  // Mailbox names go out as raw UTF-8, "&" included.
  auto create = c->Create("R&D caf\xc3\xa9");
  // In modified UTF-7 a lone ampersand would have to be written &-. Here it must go out as it is,
  // or the server would create a mailbox with a different name.
  EXPECT_EQ(s->Line(), "T2 CREATE \"R&D caf\xc3\xa9\"");
  s->Send("T2 OK done\r\n");
  EXPECT_TRUE(create->Wait());
}

TEST(Commands, ExtensionLines) {
  auto [c, s] = start("IMAP4rev1 ACL METADATA NAMESPACE NOTIFY QUOTA");
  NotifyOptions bad;
  // The item is left empty, which Notify refuses. It returns the error in place of a command, so
  // callers check its result before they dereference it, as the next use does.
  bad.Items = {NotifyItem{}};
  auto refused = c->Notify(&bad);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(s->Silent(50ms));  // nothing of the line was written

  int tag = 1;
  auto expect = [&](const std::shared_ptr<CommandBase>& cmd, const std::string& line) {
    EXPECT_EQ(s->Line(), "T" + std::to_string(tag) + " " + line);
    s->Send("T" + std::to_string(tag) + " OK done\r\n");
    cmd->Done().Wait();
    ++tag;
  };
  // Null options do not mean defaults: they turn notifications off with NOTIFY NONE.
  expect(*c->Notify(nullptr), "NOTIFY NONE");
  // The character is put in front of the rights to add to those the user has. With 0, as in the
  // next call, there is no prefix and the list replaces them.
  expect(c->SetACL("Work", "fred", '+', RightSet{"lrs"}), "SETACL \"Work\" \"fred\" \"+lrs\"");
  expect(c->SetACL("Work", "fred", 0, RightSet{"lr"}), "SETACL \"Work\" \"fred\" \"lr\"");
  expect(c->MyRights("Work"), "MYRIGHTS \"Work\"");
  expect(c->GetACL("INBOX"), "GETACL INBOX");
  // An entry without a value is sent as NIL, which asks the server to remove it.
  expect(c->SetMetadata("INBOX", {{"/private/comment", std::nullopt}}), "SETMETADATA INBOX (\"/private/comment\" NIL)");
  expect(c->Namespace(), "NAMESPACE");
  expect(c->GetQuota(""), "GETQUOTA \"\"");
  expect(c->GetQuotaRoot("INBOX"), "GETQUOTAROOT INBOX");
  expect(c->SetQuota("", {{"STORAGE", 512}}), "SETQUOTA \"\" (STORAGE 512)");
  GetMetadataOptions deep;
  deep.Depth = 7;
  auto g = c->GetMetadata("INBOX", {"/a"}, &deep);
  // The bad depth is found before anything is written, but the call still returns a command; the
  // error comes in the second half of the pair from Wait.
  EXPECT_EQ(g->Wait().second->Text(), "imapclient: unknown GETMETADATA depth 7");
  EXPECT_TRUE(s->Silent(50ms));
}

TEST(Commands, MoveFallback) {
  {
    // MOVE on the server: one command.
    auto [c, s] = start("IMAP4rev1 MOVE UIDPLUS");
    auto mv = c->Move(NumSet(UIDSet::Of(4)), "Trash");
    EXPECT_EQ(s->Line(), "T1 UID MOVE 4 \"Trash\"");
    s->Send("T1 OK done\r\n");
    EXPECT_TRUE(mv->Wait());
  }
  {
    // Without MOVE: COPY, STORE of \Deleted, UID EXPUNGE of the same set,
    // each written only once the one before it succeeded.
    auto [c, s] = start("IMAP4rev1 UIDPLUS");
    auto mv = c->Move(NumSet(UIDSet::Of(5, 6)), "Trash");
    // Wait covers all three commands and returns only after the last reply, so it runs beside the
    // script.
    auto done = std::async(std::launch::async, [&] { return mv->Wait(); });
    EXPECT_EQ(s->Line(), "T1 UID COPY 5:6 \"Trash\"");
    // STORE must not follow until COPY has succeeded: flagging and expunging messages whose copy
    // failed would lose them.
    EXPECT_TRUE(s->Silent(50ms));
    s->Send("T1 OK done\r\n");
    EXPECT_EQ(s->Line(), "T2 UID STORE 5:6 +FLAGS.SILENT (\\Deleted)");
    s->Send("T2 OK done\r\n");
    // The expunge names the same UIDs, so other messages that carry \Deleted are left alone.
    EXPECT_EQ(s->Line(), "T3 UID EXPUNGE 5:6");
    s->Send("T3 OK done\r\n");
    EXPECT_TRUE(done.get());
  }
  {
    auto [c, s] = start("IMAP4rev1 UIDPLUS");
    auto mv = c->Move(NumSet(UIDSet::Of(5)), "Trash");
    EXPECT_EQ(s->Line(), "T1 UID COPY 5 \"Trash\"");
    s->Send("T1 NO [TRYCREATE] no such mailbox\r\n");
    EXPECT_FALSE(mv->Wait());
    EXPECT_TRUE(s->Silent(50ms));  // nothing flagged, nothing expunged
  }
  {
    // Without UIDPLUS (or by sequence numbers) the fallback would need a
    // plain EXPUNGE, which removes other clients' deleted mail: refused.
    auto [c, s] = start("IMAP4rev1");
    auto mv = c->Move(NumSet(UIDSet::Of(5)), "Trash");
    EXPECT_FALSE(mv->Wait());
    auto seq = c->Move(NumSet(SeqSet::Of(1)), "Trash");
    EXPECT_FALSE(seq->Wait());
    // One check covers both refused moves, since neither may write even the COPY that would start
    // the fallback.
    EXPECT_TRUE(s->Silent(50ms));
  }
}

TEST(Commands, Append) {
  auto [c, s] = start("IMAP4rev1 LITERAL+");
  // 4096 bytes go without waiting; 4097 wait for "+".
  std::string small(4096, 'a');
  // The size is announced in the APPEND line before any data, so it must be known here and the
  // writes must add up to it exactly.
  auto a = c->Append("INBOX", static_cast<int64_t>(small.size()));
  ASSERT_TRUE(a->Write(small));
  ASSERT_TRUE(a->Close());
  // The plus in {4096+} marks a literal the server need not confirm. That is why the writes above
  // could finish on this thread with no reply sent yet.
  EXPECT_EQ(s->Line(), "T1 APPEND INBOX {4096+}");
  EXPECT_EQ(s->Bytes(4096), small);
  EXPECT_EQ(s->Line(), "");
  s->Send("T1 OK done\r\n");
  ASSERT_TRUE(a->Wait());

  AppendOptions opts;
  opts.Flags = {"\\Seen", "$Forwarded"};
  // The last argument is the offset in seconds, so 3600 gives +0100. A day below 10 is padded with
  // a space, which keeps the date at a fixed width.
  opts.Time = base::Time::DateOffset(2025, 3, 5, 9, 7, 3, 0, 3600);
  std::string big(4097, 'b');
  // One byte above the limit makes the literal synchronising even though the server has LITERAL+,
  // so the append blocks until the "+" below.
  auto writer = std::async(std::launch::async, [&] {
    auto b = c->Append("Sent", static_cast<int64_t>(big.size()), &opts);
    auto st = b->Write(big);
    auto cl = b->Close();
    return std::make_tuple(b, st, cl);
  });
  EXPECT_EQ(s->Line(), "T2 APPEND \"Sent\" (\\Seen $Forwarded) \" 5-Mar-2025 09:07:03 +0100\" {4097}");
  s->Send("+ go\r\n");
  EXPECT_EQ(s->Bytes(4097), big);
  EXPECT_EQ(s->Line(), "");
  s->Send("T2 OK done\r\n");
  auto [b, st, cl] = writer.get();
  EXPECT_TRUE(st);
  EXPECT_TRUE(cl);
  EXPECT_TRUE(b->Wait());

  // A refused literal fails the writes with the server's answer.
  auto refused = std::async(std::launch::async, [&] {
    auto r = c->Append("Big", 10000);
    auto wr = r->Write(std::string(10000, 'x'));
    (void)r->Close();
    return std::make_pair(r, wr);
  });
  EXPECT_EQ(s->Line(), "T3 APPEND \"Big\" {10000}");
  // The tagged NO comes where the client waits for "+". It must wake the waiting write and fail
  // it, or the thread would hang.
  s->Send("T3 NO [TOOBIG] too big\r\n");
  auto [r, wst] = refused.get();
  EXPECT_FALSE(wst);
  EXPECT_FALSE(r->Wait());

  // Wait can be called again and gives the same error, here with the code from the brackets.
  auto refusal = base::As<Error>(r->Wait().error());
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->Code, "TOOBIG");
}

TEST(Commands, AppendShortLiteralClosesConnection) {
  auto [c, s] = start("IMAP4rev1 LITERAL+");
  auto a = c->Append("INBOX", 10);
  ASSERT_TRUE(a->Write("12345"));
  auto st = a->Close();
  ASSERT_FALSE(st);
  // Ten bytes were announced and five written, which leaves the five named in the message.
  EXPECT_EQ(st.error().Text(), "wrote too few bytes in literal (5 remaining)");
  // The server would read the next command as the missing bytes.
  c->Closed().Wait();
  EXPECT_FALSE(a->Wait());
  // The loss of the connection also reaches commands issued later: they come back as failed rather
  // than waiting for a reply.
  EXPECT_FALSE(c->Noop()->Wait());
}

TEST(Commands, Idle) {
  auto [c, s] = start("IMAP4rev1 IDLE");
  // Idle returns only once the server has sent its "+", so it needs its own thread.
  auto started = std::async(std::launch::async, [&] { return c->Idle(); });
  EXPECT_EQ(s->Line(), "T1 IDLE");
  s->Send("+ idling\r\n");
  auto idle = started.get();
  ASSERT_TRUE(idle) << idle.error().Text();
  // Another command waits for the writer while IDLE runs.
  auto noop = std::async(std::launch::async, [&] { return c->Noop(); });
  EXPECT_TRUE(s->Silent(100ms));
  ASSERT_TRUE((*idle)->Close());
  EXPECT_EQ(s->Line(), "DONE");
  // A second Close is an error and writes nothing: the next line the server sees is the waiting
  // NOOP, not another DONE.
  EXPECT_EQ(text((*idle)->Close()), "imapclient: IDLE already closed");
  EXPECT_EQ(s->Line(), "T2 NOOP");
  // Both replies come at once; each is matched by its tag, so the two commands end independently.
  s->Send("T1 OK idle done\r\nT2 OK noop\r\n");
  EXPECT_TRUE((*idle)->Wait());
  EXPECT_TRUE(noop.get()->Wait());

  // A refused IDLE is returned at once and frees the writer.
  auto refused = std::async(std::launch::async, [&] { return c->Idle(); });
  EXPECT_EQ(s->Line(), "T3 IDLE");
  s->Send("T3 BAD not now\r\n");
  // No "+" ever came, so the failure is returned by Idle itself and there is no command object to
  // close.
  auto r = refused.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "imap: BAD not now");
  // This call is made on the test thread, so it would hang if the refused IDLE still held the
  // writer.
  auto after = c->Noop();
  EXPECT_EQ(s->Line(), "T4 NOOP");
  s->Send("T4 OK\r\n");
  EXPECT_TRUE(after->Wait());
}

TEST(Commands, IdleRestarts) {
  auto [c, s] = start("IMAP4rev1 IDLE");
  IdleOptions opts;
  opts.Restart = 200ms;  // the 28 minutes, shortened
  auto started = std::async(std::launch::async, [&] { return c->Idle(opts); });
  EXPECT_EQ(s->Line(), "T1 IDLE");
  s->Send("+ idling\r\n");
  auto idle = started.get();
  ASSERT_TRUE(idle);
  // Each restart ends the IDLE and starts the next; the replies to the ended
  // ones are absorbed by the reader.
  for (int i = 2; i <= 3; ++i) {
    // In the first round the client writes DONE and T2 IDLE, and only then gets the reply to T1
    // together with the "+" for T2. The new IDLE therefore does not wait for the end of the old
    // one.
    EXPECT_EQ(s->Line(), "DONE");
    EXPECT_EQ(s->Line(), "T" + std::to_string(i) + " IDLE");
    s->Send("T" + std::to_string(i - 1) + " OK done\r\n+ idling\r\n");
  }
  // This must happen before the next restart is due, or a further IDLE would be written and T3
  // would no longer be the last one.
  ASSERT_TRUE((*idle)->Close());
  EXPECT_EQ(s->Line(), "DONE");
  s->Send("T3 NO [ALERT] last reply\r\n");
  auto st = (*idle)->Wait();
  ASSERT_FALSE(st);
  // Wait reports the reply to the last IDLE only. The OK replies to T1 and T2 do not hide its NO.
  EXPECT_EQ(st.error().Text(), "imap: NO [ALERT] last reply");
}

TEST(Commands, IdleConnectionDrop) {
  auto [c, s] = start("IMAP4rev1 IDLE");
  auto started = std::async(std::launch::async, [&] { return c->Idle(); });
  EXPECT_EQ(s->Line(), "T1 IDLE");
  s->Send("+ idling\r\n");
  auto idle = started.get();
  ASSERT_TRUE(idle);
  (void)s->conn->Close();
  // The checks below need the client to have noticed the drop, which happens on its reader thread.
  c->Closed().Wait();
  // There is nobody left to send DONE to and no tagged reply will come, so both calls must fail
  // instead of waiting.
  EXPECT_FALSE((*idle)->Close());
  EXPECT_FALSE((*idle)->Wait());
}

}  // namespace
}  // namespace ostrel::imap
